/*
 * Exercises the SQLite reader against real database files, with a second, writable connection
 * building the data and contending for locks. The fixture creates a five-row table before each
 * test, and the test then opens its own reader on that file. Queries run through a row callback;
 * one helper turns rows into text, another turns a thrown runtime error into its message, so
 * results and failures compare as plain values. Lock tests depend on order: the reader stays open
 * while the writer probes, which shows that ending the query, not closing the connection, gives
 * the lock back.
 */
#include "core/app.h"
#include "pagescript/sqlite.h"
#include "support/sqlite_db.h"
#include "support/ui.h"

#include <sqlite3.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using app::tabx::Sqlite;

constexpr char kOpenFailed[] = "SQLite 를 열지 못했습니다";
constexpr char kPrepareFailed[] = "SQLite 쿼리 준비 실패";

// The message of the runtime error that fn throws ("" when it throws none).
template <typename F> std::string ErrorOf(F&& fn)
{
    // Only runtime errors become text; an exception of another type passes through and fails the
    // calling test.
    try
    {
        fn();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query as text, `columns` columns each.
Rows All(Sqlite& db, const std::string& sql, const std::vector<std::int64_t>& binds, int columns, int maxRows = 1000)
{
    Rows rows;
    db.Query(
        sql, binds,
        [&](const Sqlite::Row& row)
        {
            std::vector<std::string> cells;
            // The caller's count must match the SELECT list, since the row is not asked how many
            // columns it has. NULL arrives as an empty string, so the two look alike here.
            for (int c = 0; c < columns; ++c)
                cells.push_back(row.Text(c));
            rows.push_back(std::move(cells));
        },
        maxRows);
    return rows;
}

// Whether another connection can take the write lock at once: it cannot
// while a query of the reader still holds its read lock.
bool WriterCanLock(const fs::path& file)
{
    // Opening stays outside the try block, so a file that cannot be opened raises an error instead
    // of passing for a locked one.
    zt::SqlDb other(file);
    // With no wait, a held read lock makes BEGIN EXCLUSIVE fail at once instead of hiding behind a
    // retry. The COMMIT that follows it drops the lock again, so the probe leaves nothing behind.
    sqlite3_busy_timeout(other.get(), 0);
    try
    {
        other.Exec("BEGIN EXCLUSIVE; COMMIT;");
        return true;
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
}

class SqliteReader : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = zt::FreshDir("sqlite");
        file_ = dir_ / L"history.db";
        // This connection is local, so it is gone before the test body opens the reader or takes
        // locks.
        zt::SqlDb db(file_);
        db.Exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visits INTEGER);"
                "INSERT INTO urls VALUES(1, 'https://a.example/', 'A', 3), (2, 'https://b.example/', NULL, 0),"
                "(3, 'https://c.example/', '씨', 12), (4, 'https://d.example/', 'D', 1),"
                "(5, 'https://e.example/', 'E', 7);");
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(SqliteReader, OpenRefusesWhatIsNotAnExistingFileAndCreatesNothing)
{
    const struct
    {
        const char* why;
        fs::path path;
    } cases[] = {
        {"a missing file", dir_ / L"missing.db"},
        {"a file in a missing folder", dir_ / L"no-folder" / L"missing.db"},
        {"a folder", dir_},
        {"a name below a file", file_ / L"inner.db"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ErrorOf([&] { Sqlite db(c.path); }), kOpenFailed) << c.why;
        // The folder case is left out because that path exists from the start.
        if (c.path != dir_)
        {
            EXPECT_FALSE(fs::exists(c.path)) << c.why << ": the reader never creates a database";
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / L"no-folder")) << "nor a folder";
}

TEST_F(SqliteReader, OpensAPathOutsideAsciiAndReadsItsRows)
{
    const fs::path other = dir_ / L"기록 ü.db";
    fs::copy_file(file_, other);
    Sqlite db(other);
    EXPECT_EQ(All(db, "SELECT id, url FROM urls WHERE id <= 2 ORDER BY id", {}, 2),
              (Rows{{"1", "https://a.example/"}, {"2", "https://b.example/"}}));
}

TEST_F(SqliteReader, IntegerParametersBindInOrder)
{
    Sqlite db(file_);
    // Ids 2 to 5 pass the first condition with visits 0, 12, 1 and 7; more than 2 visits leaves
    // ids 3 and 5.
    EXPECT_EQ(All(db, "SELECT id FROM urls WHERE id >= ? AND visits > ? ORDER BY id", {2, 2}, 1), (Rows{{"3"}, {"5"}}))
        << "value 0 to parameter 1, value 1 to parameter 2";
    EXPECT_EQ(All(db, "SELECT id FROM urls WHERE id = ?2 OR id = ?1 ORDER BY id", {4, 1}, 1), (Rows{{"1"}, {"4"}}));

    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> got;
    // The two plain marks take numbers 1 and 2, so three values fill ?1 to ?3 and ?4 stays
    // unbound. The differing extremes also prove the order: column 0 must be the minimum and
    // column 1 the maximum.
    db.Query(
        "SELECT ?, ?, typeof(?3), ?4", {kMin, kMax, 5},
        [&](const Sqlite::Row& row)
        {
            got = {row.Int(0), row.Int(1)};
            EXPECT_EQ(row.Text(0), "-9223372036854775808");
            EXPECT_EQ(row.Text(2), "integer") << "bound as an integer, not as text";
            EXPECT_EQ(row.Text(3), "") << "a parameter without a value is NULL";
        },
        10);
    EXPECT_EQ(got, (std::vector<std::int64_t>{kMin, kMax})) << "the whole 64-bit range";
}

TEST_F(SqliteReader, RowLimitDeliversAtMostMaxRowsAndFreesTheQuery)
{
    const struct
    {
        // Limits of zero or below deliver nothing, and 6 still gives 5 because the table has no
        // more rows.
        int maxRows;
        size_t delivered;
    } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {3, 3}, {5, 5}, {6, 5}, {1000, 5}};
    Sqlite db(file_);
    for (const auto& c : cases)
    {
        size_t delivered = 0;
        db.Query(
            "SELECT id FROM urls ORDER BY id", {}, [&](const Sqlite::Row&) { ++delivered; }, c.maxRows);
        EXPECT_EQ(delivered, c.delivered) << "maxRows " << c.maxRows;
        // The reader is still open here. After a limit of 1, four rows remain unread, and a
        // statement left unfinished at that point would keep its read lock and make this probe
        // fail.
        EXPECT_TRUE(WriterCanLock(file_)) << "maxRows " << c.maxRows << ": the query is finalised, its lock gone";
    }
}

TEST_F(SqliteReader, ALimitOfNoRowsStillStepsOnceAndReportsItsError)
{
    Sqlite db(file_);
    bool called = false;
    // An integer overflow is raised by the first step, after a clean compile.
    EXPECT_EQ(ErrorOf(
                  [&]
                  {
                      // The minimum is written as a subtraction because 9223372036854775808 does
                      // not fit a signed 64-bit literal. Its absolute value does not fit either,
                      // so the step fails with SQLite's general error, code 1, shown in the
                      // message's parentheses.
                      db.Query(
                          "SELECT abs(-9223372036854775807 - 1)", {}, [&](const Sqlite::Row&) { called = true; }, 0);
                  }),
              "SQLite 읽기 실패(1)");
    EXPECT_FALSE(called);
}

TEST_F(SqliteReader, ColumnsReadAsTextAndIntegers)
{
    Sqlite db(file_);
    // Integers follow SQLite's conversion: leading digits count, so '12abc' gives 12, a fraction
    // is cut off, so 3.75 gives 3, and text without leading digits gives 0. The blob holds a zero
    // byte, so its text must be taken by length; stopping at the terminator would return only "a".
    const struct
    {
        const char* expr;
        std::string text;
        std::int64_t number;
    } cases[] = {
        {"NULL", "", 0},
        {"42", "42", 42},
        {"-7", "-7", -7},
        {"'12abc'", "12abc", 12},
        {"3.75", "3.75", 3},
        {"'씨앗'", "\xEC\x94\xA8\xEC\x95\x97", 0},
        {"X'610062FF'", std::string("a\0b\xFF", 4), 0},
    };
    for (const auto& c : cases)
    {
        int rows = 0;
        db.Query(
            std::string("SELECT ") + c.expr, {},
            [&](const Sqlite::Row& row)
            {
                ++rows;
                EXPECT_EQ(row.Text(0), c.text) << c.expr << ": the stored bytes, unconverted";
                EXPECT_EQ(row.Int(0), c.number) << c.expr;
            },
            1);
        // Without this count, a callback that never ran would let the checks inside it pass
        // unnoticed.
        EXPECT_EQ(rows, 1) << c.expr;
    }
}

TEST_F(SqliteReader, TextThatIsNoStatementFailsToPrepare)
{
    Sqlite db(file_);
    // The first three compile without an error code in SQLite but yield no statement, so checking
    // the code alone would miss them. The last two are real compile errors, and all five must give
    // the same message.
    const char* cases[] = {"", "   ", "-- nothing but a comment", "SELEC id FROM urls", "SELECT * FROM no_such_table"};
    for (const char* sql : cases)
        EXPECT_EQ(ErrorOf(
                      [&]
                      {
                          db.Query(
                              sql, {}, [](const Sqlite::Row&) {}, 10);
                      }),
                  kPrepareFailed)
            << "'" << sql << "'";
}

TEST_F(SqliteReader, AFileThatIsNoDatabaseOpensButCannotBeQueried)
{
    const fs::path junk = dir_ / L"junk.db";
    ASSERT_TRUE(app::WriteAtomic(junk, std::string(4096, 'x')));
    Sqlite db(junk); // the library reads nothing before the first query
    EXPECT_EQ(ErrorOf(
                  [&]
                  {
                      db.Query(
                          "SELECT 1", {}, [](const Sqlite::Row&) {}, 1);
                  }),
              kPrepareFailed);
}

TEST_F(SqliteReader, AnExceptionFromTheRowCallbackPassesUnchangedAndFreesTheQuery)
{
    // Not derived from std::exception, so it arrives intact only if the reader neither wraps nor
    // replaces what the callback throws.
    struct Stop
    {
        int at;
    };
    Sqlite db(file_);
    int seen = 0;
    try
    {
        db.Query(
            "SELECT id FROM urls ORDER BY id", {},
            [&](const Sqlite::Row& row)
            {
                ++seen;
                if (row.Int(0) == 2)
                    throw Stop{2};
            },
            100);
        ADD_FAILURE() << "the callback's exception must reach the caller";
    }
    catch (const Stop& s)
    {
        EXPECT_EQ(s.at, 2);
    }
    // Ids 1 and 2 were delivered; no row follows the throw.
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(WriterCanLock(file_)) << "the query is finalised on the way out";
    EXPECT_EQ(All(db, "SELECT count(*) FROM urls", {}, 1), (Rows{{"5"}})) << "the connection stays usable";
}

TEST_F(SqliteReader, ALockedDatabaseIsWaitedForUpToTwoSeconds)
{
    Sqlite db(file_);
    // The schema is read now, so that what follows waits in the step itself.
    ASSERT_EQ(All(db, "SELECT count(*) FROM urls", {}, 1), (Rows{{"5"}}));

    {
        // Declared before the thread that uses it and joined before the block ends, so the
        // connection outlives its last use. Nothing between start and join may return early, as
        // destroying a joinable thread ends the process.
        zt::SqlDb writer(file_);
        writer.Exec("BEGIN EXCLUSIVE");
        // Released soon, so that a loaded machine still ends it far inside
        // the reader's two seconds.
        std::thread release(
            [&]
            {
                Sleep(100);
                writer.Exec("COMMIT");
            });
        Rows rows;
        const std::string error = ErrorOf([&] { rows = All(db, "SELECT count(*) FROM urls", {}, 1); });
        release.join();
        EXPECT_EQ(error, "") << "a lock released within the wait is waited for";
        EXPECT_EQ(rows, (Rows{{"5"}}));
    }
    {
        zt::SqlDb writer(file_);
        writer.Exec("BEGIN EXCLUSIVE");
        // The lock is held by this same thread, so it cannot be released during the query and the
        // reader must use up its whole wait. Code 5 is SQLite's busy result.
        EXPECT_EQ(ErrorOf([&] { All(db, "SELECT count(*) FROM urls", {}, 1); }), "SQLite 읽기 실패(5)")
            << "a lock held past the wait ends the query as busy";
        writer.Exec("COMMIT");
    }
}

} // namespace
