/*
 * Opens a SQLite file for a test and runs statements on it, turning the library's error codes into
 * exceptions.
 */
#include "support/sqlite_db.h"

#include "core/app.h"

#include <sqlite3.h>

#include <stdexcept>

namespace zt
{

SqlDb::SqlDb(const std::filesystem::path& file)
{
    const std::string name = app::U(file.wstring());
    if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    {
        // The message belongs to the handle, so it is copied before the close.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        // A constructor that throws gets no destructor call, so the handle is already closed here.
        throw std::runtime_error("cannot make " + name + ": " + why);
    }
}

SqlDb::~SqlDb()
{
    sqlite3_close_v2(db_);
}

void SqlDb::Exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
    {
        const std::string why = error ? error : sqlite3_errmsg(db_);
        // The error text was allocated by SQLite and must be freed through it.
        sqlite3_free(error);
        throw std::runtime_error(why + " in: " + sql);
    }
}

} // namespace zt
