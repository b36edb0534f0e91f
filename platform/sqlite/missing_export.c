/* A "winsqlite3.dll" that exports nine of the ten entry points a reader binds
   (sqlite3_busy_timeout is absent). Nothing here is ever meant to run: each
   function only fails. */
#define EXPORT __declspec(dllexport)

EXPORT int sqlite3_open_v2(const char* name, void** db, int flags, const char* vfs)
{
    (void)name, (void)flags, (void)vfs;
    if (db)
        *db = 0;
    return 14; /* cannot open */
}
EXPORT int sqlite3_close_v2(void* db) { return (void)db, 0; }
EXPORT int sqlite3_prepare_v2(void* db, const char* sql, int n, void** stmt, const char** tail)
{
    (void)db, (void)sql, (void)n, (void)tail;
    if (stmt)
        *stmt = 0;
    return 1;
}
EXPORT int sqlite3_step(void* stmt) { return (void)stmt, 1; }
EXPORT int sqlite3_finalize(void* stmt) { return (void)stmt, 0; }
EXPORT int sqlite3_bind_int64(void* stmt, int i, long long v) { return (void)stmt, (void)i, (void)v, 1; }
EXPORT const unsigned char* sqlite3_column_text(void* stmt, int i) { return (void)stmt, (void)i, (const unsigned char*)0; }
EXPORT int sqlite3_column_bytes(void* stmt, int i) { return (void)stmt, (void)i, 0; }
EXPORT long long sqlite3_column_int64(void* stmt, int i) { return (void)stmt, (void)i, 0; }
