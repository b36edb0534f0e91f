// The vault file and the history import against their bare platform work.
// 1. Saving and loading a 5000-login vault (SaveVault then LoadVault) against
//    bare CryptProtectData and CryptUnprotectData of the same plaintext
//    (goal: at most 1.5 times the bare time).
// 2. Importing the 20,000 history rows one import reads at most (RunImport
//    of a Chromium-family profile: copy, open, query, keep) against a bare
//    sqlite3_step loop over the same query in the same library (goal: the
//    import at least half as fast, a ratio of at least 0.5).
#include "core/app.h"
#include "support/sqlite_db.h"
#include "vault/vault.h"

#include <sqlite3.h>

#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace
{

namespace fs = std::filesystem;

constexpr int kItems = 5000;
constexpr int kRounds = 9;
// Has to match the LIMIT written out in the history query, since the bare read is checked against
// this number of rows.
constexpr int kRows = 20000;
constexpr char kLabel[] = "ZELTBrowser.vault.v1";

// Measures elapsed time on a clock that never runs backwards, so disk waits are included.
double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The blob points into s and copies nothing. The const_cast is needed because DATA_BLOB has a
// non-const pointer even for data that is only read.
DATA_BLOB Blob(const std::string& s)
{
    return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// Builds the logins and their JSON text once, then times the vault's round trip and the bare one
// on them and prints the better round of each.
void VaultFigures()
{
    std::vector<app::Item> items;
    for (int i = 0; i < kItems; ++i)
    {
        app::Item item;
        // The ids repeat after 100 items: items 7 and 107 both end in 7. Origin, username and
        // password differ for each item.
        item.id = "0123456789abcd" + std::to_string(i % 100);
        item.origin = "https://site" + std::to_string(i) + ".example.com";
        item.username = "user" + std::to_string(i) + "@example.com";
        item.password = "correct horse battery staple " + std::to_string(i);
        item.updated = 1700000000000 + i;
        items.push_back(std::move(item));
    }
    // An untimed first save, so that no timed round is the one that creates the vault.
    app::SaveVault(items);
    std::string plain;
    {
        // Built before the timing starts, so the bare side pays for encryption alone and not for
        // producing JSON.
        app::json array = app::json::array();
        for (const app::Item& item : items)
            array.push_back({{"id", item.id},
                             {"origin", item.origin},
                             {"password", item.password.str()},
                             {"updated", item.updated},
                             {"username", item.username}});
        plain = app::Dump(array);
    }

    // The machine is shared: each side is timed in alternating rounds and the
    // best round of each counts.
    std::size_t loaded = 0;
    // A start value in seconds far above a real round, so the first measurement always replaces
    // it.
    double vault = 1e9;
    double bare = 1e9;
    for (int r = 0; r < kRounds; ++r)
    {
        vault = std::min(vault, Seconds(
                                    [&]
                                    {
                                        app::SaveVault(items);
                                        // Summed over the rounds and checked at the end: 9 rounds
                                        // of 5000 logins must give 45000. Using the size also
                                        // keeps the load from being dead work.
                                        loaded += app::LoadVault().size();
                                    }));
        bare = std::min(bare, Seconds(
                                  [&]
                                  {
                                      DATA_BLOB in = Blob(plain);
                                      DATA_BLOB entropy = Blob(std::string(kLabel, sizeof kLabel - 1));
                                      DATA_BLOB sealed{};
                                      DATA_BLOB opened{};
                                      // With UI forbidden, the call fails instead of showing a
                                      // prompt that would stall the measurement.
                                      CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr,
                                                       CRYPTPROTECT_UI_FORBIDDEN, &sealed);
                                      CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr,
                                                         CRYPTPROTECT_UI_FORBIDDEN, &opened);
                                      // Both output buffers are allocated by the crypt calls and
                                      // must be released with LocalFree. They start zeroed, so
                                      // freeing one that was never filled does nothing.
                                      LocalFree(sealed.pbData);
                                      LocalFree(opened.pbData);
                                  }));
    }
    // Above 1 the vault is slower: 6 ms against 5 ms bare prints 1.20.
    std::printf("vault save+load of %d logins: %.1f ms, bare protect+unprotect: %.1f ms, ratio %.2f (goal <= 1.5)%s\n",
                kItems, vault * 1000, bare * 1000, vault / bare,
                loaded == static_cast<std::size_t>(kItems) * kRounds ? "" : " [load lost items]");
}

// The rows one import reads at most: 20,000 visits of the last days.
void HistoryFigures(const fs::path& profile)
{
    fs::create_directories(profile);
    const std::int64_t now = app::VaultNow();
    {
        // The inner scope closes the database before the import and the bare loop open it.
        zt::SqlDb db(profile / L"History");
        // The recursive query generates the rows inside SQLite. Adding 11644473600000 moves the
        // time in milliseconds from the 1970 epoch to 1601, and the factor 1000 makes it
        // microseconds, as Chromium stores it. Each row lies one second further back, so row 20000
        // is about 5.6 hours old.
        db.Exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,"
                " visit_count INTEGER DEFAULT 0 NOT NULL, last_visit_time INTEGER NOT NULL);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kRows) +
                ") INSERT INTO urls SELECT i, 'https://site' || (i % 977) || '.example/path/' || i || '?q=' || hex(i),"
                " '페이지 제목 ' || i || ' - a page title of ordinary length', i % 50, " +
                std::to_string((now + 11644473600000LL) * 1000) + " - i * 1000000 FROM n;");
    }
    // Only history is listed as a kind, so the measured import is asked for nothing else.
    app::Source source;
    source.id = "chrome:Default";
    source.browser = "chrome";
    source.folder = profile;
    source.kinds = {"history"};

    // With 0 bound as the lower limit every generated row qualifies, and the newest come first.
    const std::string query = "SELECT url, title, last_visit_time FROM urls WHERE last_visit_time > ?1 ORDER BY "
                              "last_visit_time DESC LIMIT 20000";
    std::size_t imported = 0;
    std::size_t read = 0;
    double import = 1e9;
    double bare = 1e9;
    for (int r = 0; r < kRounds; ++r)
    {
        import = std::min(import, Seconds([&] { imported = app::RunImport(source, false, true)["history"].size();
    }));
    bare = std::min(
        bare,
        Seconds(
            [&]
            {
                // Reset in each round, so the final check sees the last round alone and not a sum.
                read = 0;
                sqlite3* db = nullptr;
                // Opened without the create flag, so a missing database is an error and not a new
                // empty one.
                sqlite3_open_v2(app::U((profile / L"History").wstring()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_stmt* stmt = nullptr;
                sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
                sqlite3_bind_int64(stmt, 1, 0);
                while (sqlite3_step(stmt) == SQLITE_ROW)
                {
                    // Each non-empty text adds one to read. Copying it into a string makes the
                    // bare loop pay for owning the text as well.
                    for (int c : {0, 1})
                        if (const unsigned char* t = sqlite3_column_text(stmt, c))
                            read +=
                                std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt, c)).size() !=
                                0;
                    // The third point for a row, given for a non-zero time. A complete read
                    // therefore ends at 20000 * 3 = 60000.
                    read += sqlite3_column_int64(stmt, 2) != 0;
                }
                // The statement is finalized first, because sqlite3_close_v2 would otherwise put
                // off the real close and keep the file open.
                sqlite3_finalize(stmt);
                sqlite3_close_v2(db);
            }));
}
// The ratio is bare time over import time, so higher is better: 20 ms bare against 30 ms for the
// import gives 0.67.
std::printf("history import of %d rows: %.1f ms (%zu kept), bare read of the rows: %.1f ms, ratio bare/import "
            "%.2f (goal >= 0.5)%s\n",
            kRows, import * 1000, imported, bare * 1000, bare / import,
            read == static_cast<std::size_t>(kRows) * 3 ? "" : " [bare read lost rows]");
} // namespace

} // namespace

int wmain()
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // Set before either measurement runs, with the process id in the name so that parallel runs
    // stay apart.
    app::g_root = fs::path(temp) / (L"zelt-vault-bench-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(app::g_root);
    VaultFigures();
    HistoryFigures(app::g_root / L"profile");
    // The error_code overload keeps a failed delete from throwing once the figures have been
    // printed.
    std::error_code ec;
    fs::remove_all(app::g_root, ec);
    return 0;
}
