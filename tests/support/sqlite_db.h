// Test databases made with the real SQLite library of the test prefix's
// system folder (linked through its import library, so the test program loads
// the same "winsqlite3.dll" that the system binds).
#pragma once

#include <filesystem>
#include <string>

struct sqlite3;

namespace zt
{

// One connection of the test's own, creating the file when it is missing.
class SqlDb
{
  public:
    explicit SqlDb(const std::filesystem::path& file);
    ~SqlDb();
    SqlDb(const SqlDb&) = delete;
    SqlDb& operator=(const SqlDb&) = delete;

    // Runs one or more statements; throws std::runtime_error with the
    // library's message when one fails.
    void Exec(const std::string& sql);
    [[nodiscard]] sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

} // namespace zt
