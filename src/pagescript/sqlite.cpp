#include "pagescript/sqlite.h"

#include "core/app.h"

#include <windows.h>

#include <stdexcept>

namespace app::tabx
{
namespace
{

constexpr int kOpenReadWrite = 0x00000002; // SQLITE_OPEN_READWRITE: no create, no URI names
constexpr int kRow = 100;                  // SQLITE_ROW
constexpr int kDone = 101;                 // SQLITE_DONE
constexpr int kBusyWaitMs = 2000;

constexpr char kOpenFailed[] = "SQLite 를 열지 못했습니다";
constexpr char kPrepareFailed[] = "SQLite 쿼리 준비 실패";

// The library's C interface as the system exports it. Its handles are opaque
// here. WINAPI is the convention of the system's build (on x64 the only one).
struct Api
{
    int(WINAPI* open)(const char*, void**, int, const char*) = nullptr;
    int(WINAPI* close)(void*) = nullptr;
    int(WINAPI* prepare)(void*, const char*, int, void**, const char**) = nullptr;
    int(WINAPI* step)(void*) = nullptr;
    int(WINAPI* finalize)(void*) = nullptr;
    int(WINAPI* bindInt64)(void*, int, long long) = nullptr;
    const unsigned char*(WINAPI* columnText)(void*, int) = nullptr;
    int(WINAPI* columnBytes)(void*, int) = nullptr;
    long long(WINAPI* columnInt64)(void*, int) = nullptr;
    int(WINAPI* busyTimeout)(void*, int) = nullptr;
    bool bound = false;
};

template <typename F> bool Bind(HMODULE lib, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    return slot != nullptr;
}

// Bound once per process, from the system folder only: a file of the same
// name beside the program or in the current folder is never loaded. The
// library stays loaded; a failure is final for the process.
const Api& Lib()
{
    static const Api api = []
    {
        Api a;
        HMODULE lib = LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!lib)
            return a;
        a.bound = Bind(lib, "sqlite3_open_v2", a.open) && Bind(lib, "sqlite3_close_v2", a.close) &&
                  Bind(lib, "sqlite3_prepare_v2", a.prepare) && Bind(lib, "sqlite3_step", a.step) &&
                  Bind(lib, "sqlite3_finalize", a.finalize) && Bind(lib, "sqlite3_bind_int64", a.bindInt64) &&
                  Bind(lib, "sqlite3_column_text", a.columnText) && Bind(lib, "sqlite3_column_bytes", a.columnBytes) &&
                  Bind(lib, "sqlite3_column_int64", a.columnInt64) && Bind(lib, "sqlite3_busy_timeout", a.busyTimeout);
        return a;
    }();
    return api;
}

// Finalises a compiled query on every way out of Query.
class Statement
{
  public:
    explicit Statement(void* stmt) : stmt_(stmt) {}
    ~Statement()
    {
        if (stmt_)
            Lib().finalize(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] void* get() const { return stmt_; }

  private:
    void* stmt_;
};

} // namespace

Sqlite::Sqlite(const std::filesystem::path& file)
{
    const Api& api = Lib();
    if (!api.bound)
        throw std::runtime_error(kOpenFailed);
    void* db = nullptr;
    if (api.open(U(file.wstring()).c_str(), &db, kOpenReadWrite, nullptr) != 0)
    {
        // The library may hand out a handle even when the open failed.
        if (db)
            api.close(db);
        throw std::runtime_error(kOpenFailed);
    }
    db_ = db;
    api.busyTimeout(db_, kBusyWaitMs);
}

Sqlite::~Sqlite()
{
    if (db_)
        Lib().close(db_);
}

void Sqlite::Query(const std::string& sql, const std::vector<std::int64_t>& binds,
                   const std::function<void(const Row&)>& onRow, int maxRows)
{
    const Api& api = Lib();
    void* raw = nullptr;
    const int prepared = api.prepare(db_, sql.c_str(), -1, &raw, nullptr);
    Statement stmt(raw);
    // No statement at all (an empty or comment-only text) is a failure too.
    if (prepared != 0 || !stmt.get())
        throw std::runtime_error(kPrepareFailed);
    for (size_t i = 0; i < binds.size(); ++i)
        api.bindInt64(stmt.get(), static_cast<int>(i + 1), binds[i]);

    int budget = maxRows < 1 ? 0 : maxRows;
    int rc;
    while ((rc = api.step(stmt.get())) == kRow)
    {
        if (budget == 0)
            return; // the limit is reached; the row just stepped is not delivered
        onRow(Row(stmt.get()));
        --budget;
    }
    if (rc != kDone)
        throw std::runtime_error("SQLite 읽기 실패(" + std::to_string(rc) + ")");
}

std::string Sqlite::Row::Text(int col) const
{
    const Api& api = Lib();
    const unsigned char* text = api.columnText(stmt_, col);
    if (!text)
        return {};
    const int bytes = api.columnBytes(stmt_, col);
    return std::string(reinterpret_cast<const char*>(text), bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

std::int64_t Sqlite::Row::Int(int col) const
{
    return Lib().columnInt64(stmt_, col);
}

} // namespace app::tabx
