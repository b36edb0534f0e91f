// A reader of SQLite database files through the system's own SQLite library
// ("winsqlite3.dll" from the system folder, bound by name on first use; the
// program carries no SQLite engine of its own).
//
// One Sqlite object is one open connection. It lives on the stack of the code
// that reads one file, is used by one thread at a time and closes the
// connection when it goes out of scope. Reading only, although the connection
// is opened for reading and writing (the library must be allowed to finish a
// journal left behind by the writer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace app::tabx
{

class Sqlite
{
  public:
    // The current row of a query; valid only during the row callback.
    class Row
    {
      public:
        // The column's bytes as stored (no conversion of the text); "" for NULL.
        // Columns count from 0.
        std::string Text(int col) const;
        // The column as a 64-bit integer, by the library's own conversion.
        std::int64_t Int(int col) const;

      private:
        friend class Sqlite;
        explicit Row(void* stmt) : stmt_(stmt) {}
        void* stmt_; // borrowed from the running query
    };

    // Opens an existing database file; never creates one. Throws
    // std::runtime_error "SQLite 를 열지 못했습니다" when the system library or
    // one of its entry points is missing or the file cannot be opened.
    explicit Sqlite(const std::filesystem::path& file);
    ~Sqlite();
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    // Runs one statement with integer parameters (binds[i] to parameter i + 1)
    // and calls onRow for each row, at most maxRows times (below 1: none).
    // Throws std::runtime_error "SQLite 쿼리 준비 실패" when the text does not
    // compile to a statement and "SQLite 읽기 실패(<code>)" when a step ends
    // in an error; what onRow throws reaches the caller unchanged.
    void Query(const std::string& sql, const std::vector<std::int64_t>& binds,
               const std::function<void(const Row&)>& onRow, int maxRows);

  private:
    void* db_ = nullptr; // the connection; null when not open
};

} // namespace app::tabx
