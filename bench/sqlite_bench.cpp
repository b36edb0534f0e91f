// The cost of the SQLite reader: 100,000 rows of a history-shaped table read
// through app::tabx::Sqlite::Query (every column taken through Row) against a
// bare sqlite3_step loop over the same query in the same system library, in
// the same run. Prints the times and the ratio (bare time / reader time; the
// goal is at least 0.8).
#include "core/app.h"
#include "pagescript/sqlite.h"
#include "support/sqlite_db.h"
#include "support/ui.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

constexpr int kRows = 100000;
constexpr int kRounds = 7;
constexpr char kQuery[] = "SELECT id, url, title, visit_count, last_visit_time FROM urls WHERE id > ? ORDER BY id";

template <typename F> double Seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What both loops take from each row, so that neither can skip the reads.
struct Tally
{
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    std::int64_t sum = 0;
};

Tally ThroughReader(const std::filesystem::path& file)
{
    Tally t;
    app::tabx::Sqlite db(file);
    db.Query(
        kQuery, {0},
        [&](const app::tabx::Sqlite::Row& row)
        {
            ++t.rows;
            t.sum += row.Int(0) + row.Int(3) + row.Int(4);
            t.bytes += row.Text(1).size() + row.Text(2).size();
        },
        kRows + 1);
    return t;
}

// The same open, busy wait, query and close as the reader, by hand.
Tally Bare(const std::filesystem::path& file)
{
    Tally t;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(app::U(file.wstring()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    {
        sqlite3_close_v2(db);
        return t;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr) != SQLITE_OK)
    {
        sqlite3_close_v2(db);
        return t;
    }
    sqlite3_bind_int64(stmt, 1, 0);
    while (sqlite3_step(stmt) == SQLITE_ROW)
    {
        ++t.rows;
        t.sum += sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 3) + sqlite3_column_int64(stmt, 4);
        for (int c : {1, 2})
        {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            const int n = sqlite3_column_bytes(stmt, c);
            if (text)
                t.bytes += std::string(reinterpret_cast<const char*>(text), n > 0 ? n : 0).size();
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return t;
}

} // namespace

int wmain()
{
    const std::filesystem::path file = zt::FreshDir("sqlite-bench") / L"History";
    {
        zt::SqlDb db(file);
        db.Exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,"
                " visit_count INTEGER DEFAULT 0 NOT NULL, last_visit_time INTEGER NOT NULL);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kRows) +
                ") INSERT INTO urls SELECT i, 'https://site' || (i % 977) || '.example/path/' || i || '?q=' || hex(i),"
                " '페이지 제목 ' || i || ' - a page title of ordinary length', i % 50,"
                " 13300000000000000 + i * 1000 FROM n;");
    }

    Tally reader{}, direct{};
    double readerBest = 1e9, bareBest = 1e9;
    for (int round = 0; round < kRounds; ++round)
    {
        readerBest = std::min(readerBest, Seconds([&] { reader = ThroughReader(file); }));
        bareBest = std::min(bareBest, Seconds([&] { direct = Bare(file); }));
    }
    if (reader.rows != kRows || direct.rows != kRows || reader.bytes != direct.bytes || reader.sum != direct.sum)
    {
        std::printf("sqlite: the two loops read different rows (%llu / %llu)\n",
                    static_cast<unsigned long long>(reader.rows), static_cast<unsigned long long>(direct.rows));
        return 1;
    }
    std::printf("sqlite: %d rows, best of %d: reader %.1f ms, bare step loop %.1f ms\n", kRows, kRounds,
                readerBest * 1000, bareBest * 1000);
    std::printf("sqlite: ratio bare/reader %.2f (goal >= 0.80)\n", bareBest / readerBest);
    return 0;
}
