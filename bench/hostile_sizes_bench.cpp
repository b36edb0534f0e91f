// What each hostile input costs its reader: the rows of the hostile sizes
// test that run without a tab (tests/hostile/sizes_test.cpp), each in a
// process of its own, so that its peak private bytes (the peak commit of
// that process) belong to that row alone. Printed beside the reader's cap:
// a refusal should cost about nothing, a cut about the cap, and the worst
// shape of a loop no more than one pass over the cap.
#include "claude/pipe.h"
#include "core/app.h"
#include "core/runtimejson.h"
#include "hostile/inputs.h"
#include "net/http.h"
#include "pagescript/tabx.h"
#include "signin/chatgpt.h"
#include "support/http_server.h"
#include "support/sqlite_db.h"
#include "vault/vault.h"

#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace
{

namespace fs = std::filesystem;
using app::json;

constexpr std::size_t kMiB = 1048576;
constexpr std::size_t kDeep = 100000;

// Nested(3) gives "[[[]]]", two bytes a level. The text is well-formed JSON, so depth is the only
// thing a reader can object to.
std::string Nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

// Encodes without '=' padding, as the parts of a JWT need: "Man" becomes "TWFu", "Ma" becomes
// "TWE" and "M" becomes "TQ". Empty input gives an empty string.
std::string Base64Url(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3)
    {
        // The casts matter where char is signed: a byte above 127 would otherwise be sign-extended
        // and spoil the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    // The loop leaves zero, one or two bytes. One byte yields two digits and two bytes yield
    // three, with the missing low bits as zeros.
    if (i + 1 == bytes.size())
    {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63]};
    }
    else if (i + 2 == bytes.size())
    {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63]};
    }
    return out;
}

// The process id in the folder name keeps each row's files apart from those of other processes.
// The folder is made on demand, and RunRow removes it through the parent of such a path.
fs::path Scratch(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("zelt-hostile-bench-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    return dir / name;
}

// Points g_root at the file's own folder before importing. An exception becomes the answer text,
// so a refusal is printed as the row's result and does not end the process.
std::string ImportCsv(const fs::path& file)
{
    app::g_root = file.parent_path();
    try
    {
        return app::ImportVaultCsv(file).dump();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// Wraps the payload as header.payload.signature. The payloads in Rows carry the email "new" while
// the record passed beside them holds "old", so the printed answer tells which of the two came
// through.
std::string TokenEmail(const std::string& payload)
{
    const std::string token = Base64Url(R"({"alg":"none"})") + "." + Base64Url(payload) + ".s";
    return app::chatgpt::TokenRecord({{"access_token", "a"}, {"id_token", token}}, {{"email", "old"}})
        .value("email", "");
}

// `write` must create the file at the path it is given, after the profile folder exists and before
// the import runs. The answer is a count, or the message of the exception.
std::string Bookmarks(const std::function<void(const fs::path&)>& write)
{
    app::Source source;
    source.folder = Scratch("profile");
    fs::create_directories(source.folder);
    write(source.folder / L"Bookmarks");
    try
    {
        return std::to_string(app::RunImport(source, true, false)["bookmarks"].size()) + " bookmarks";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// The entries a history import finds in a profile's database made by `fill`.
std::string History(bool firefox, const std::string& fill)
{
    app::Source source;
    source.firefox = firefox;
    source.folder = Scratch(firefox ? "places" : "history");
    fs::create_directories(source.folder);
    {
        // The inner block ends the life of db before RunImport opens the same file.
        zt::SqlDb db(source.folder / (firefox ? L"places.sqlite" : L"History"));
        db.Exec(fill);
    }
    try
    {
        return std::to_string(app::RunImport(source, false, true)["history"].size()) + " entries";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// 500,000 visits, the newest ten with titles of 30,000 units.
std::string Visits(const char* table, const char* url, const char* time, const char* now)
{
    // The names and the time expression are spliced in as SQL text, so they must be constants of
    // this program. Row i gets the time now - i, which makes i = 1 the newest and puts the ten
    // long titles first in a newest-first read.
    return std::string("CREATE TABLE ") + table + "(id INTEGER PRIMARY KEY, " + url + " TEXT, title TEXT, " + time +
           " INTEGER);WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) INSERT INTO " +
           table + "(" + url + ", title, " + time +
           ") SELECT 'https://h.example/' || i, CASE WHEN i <= 10 THEN printf('%.30000c', 't') ELSE 't' END, " + now +
           " - i FROM n";
}

// A response whose head is 4x the size the client reads.
std::string BigHead()
{
    zt::HttpServer server([](const zt::HttpRequest&, zt::HttpConn& conn) { zt::SendHugeHead(conn, 8); });
    app::Cancel cancel;
    // The deadline is a point on TickNow's clock, not a duration.
    cancel.deadline = app::TickNow() + 60000;
    json head;
    const app::FetchResult r = app::FetchOnce(server.Url("/head"), {}, cancel, kMiB, false, &head);
    return "code " + std::to_string(r.code) + ", head " + head.dump();
}

// One measurement. RunRow calls stage if there is one, then times feed and prints the start of the
// text it returns.
struct Row
{
    const char* reader;
    const char* shape;
    // Only a label for the printout; changing it does not change the limit that a reader applies.
    const char* cap;
    std::function<void()> stage; // outside the measured time
    std::function<std::string()> feed;
};

// The inputs are built by `stage` into these, outside the measured time.
std::string g_text;
// The lambdas in Rows capture nothing, so stage hands its input to feed through these globals. A
// process runs a single row, so no row sees another's input.
fs::path g_file;

// The position in this table is what the parent passes to its child as the row number. Both run
// the same executable, so the numbers agree. Rows with a null stage make their input inside feed,
// and that work counts in their time.
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"DevTools JSON reader", "nested 100,000 levels", "1024 levels", [] { g_text = Nested(kDeep); },
         [] { return app::ParseRuntimeJson(g_text, 1024).is_discarded() ? "refused" : "read"; }},
        {"ChatGPT id_token payload", "100x its cap", "64 KiB",
         [] { g_text = R"({"email":"new","pad":")" + std::string(100 * 65536, 'p') + "\"}"; },
         [] { return TokenEmail(g_text); }},
        {"ChatGPT id_token payload", "nested 100,000 levels", "64 levels",
         [] { g_text = R"({"email":"new","deep":)" + Nested(kDeep) + "}"; }, [] { return TokenEmail(g_text); }},
        {"page JWT search (FindJwt)", "nested 100,000 levels", "64 levels",
         [] { g_text = R"({"a":)" + Nested(kDeep) + "}"; },
         [] { return "[" + std::string(app::tabx::FindJwt(g_text).view()) + "]"; }},
        {"password CSV import", "100x its cap", "10 MiB",
         []
         {
             g_file = Scratch("big.csv");
             std::ofstream(g_file, std::ios::binary) << "url,username,password\n";
             // The stream is a temporary, closed at the end of its statement, so the file can be
             // resized here. Growing it to 1000 MiB this way never holds the content in memory,
             // which would raise the measured peak.
             fs::resize_file(g_file, 100 * 10 * kMiB);
         },
         [] { return ImportCsv(g_file); }},
        {"password CSV import", "one 4 MiB field, then separators", "10 MiB",
         []
         {
             std::string text = "url,username,password\n" + std::string(4 * kMiB, 'f');
             // Fills up to exactly 10 MiB in total, so the file meets the cap without passing it:
             // after the 22-byte header and the 4 MiB field come 6,291,434 commas.
             text.resize(10 * kMiB, ',');
             g_file = Scratch("commas.csv");
             std::ofstream(g_file, std::ios::binary) << text;
         },
         [] { return ImportCsv(g_file); }},
        {"Chromium Bookmarks JSON", "100x its cap", "64 MiB", nullptr,
         []
         {
             return Bookmarks(
                 [](const fs::path& f)
                 {
                     std::ofstream(f, std::ios::binary) << "{}";
                     fs::resize_file(f, 100 * 64 * kMiB);
                 });
         }},
        {"Chromium Bookmarks JSON", "nested 100,000 levels", "256 levels", nullptr,
         []
         {
             return Bookmarks(
                 [](const fs::path& f)
                 { std::ofstream(f, std::ios::binary) << R"({"roots":{"other":)" + Nested(kDeep) + "}}"; });
         }},
        {"HTTP response head", "4x its cap in header lines", "4 MiB", nullptr, [] { return BigHead(); }},
        {"Chromium History", "100x its entries, titles 100x", "5,000", nullptr,
         []
         {
             return History(false, Visits("urls", "url", "last_visit_time",
                                          "(CAST(strftime('%s','now') AS INTEGER) + 11644473600) * 1000000"));
         }},
        {"Firefox places", "100x its entries, titles 100x", "5,000", nullptr,
         []
         {
             return History(true, Visits("moz_places", "url", "last_visit_date",
                                         "CAST(strftime('%s','now') AS INTEGER) * 1000000"));
         }},
        {"control pipe request", "100x its cap, one byte a read", "64 KiB", nullptr,
         []
         { return zt::ControlRequest("ZELT1 " + std::string(zt::kHostileToken) + " open 1\n", 100 * 64 * 1024, 1); }},
    };
    return rows;
}

// The process's peak commit (its private bytes) and its peak working set.
// Wine fills the first from what it tracks of the process's own commits,
// the second from the system's resident peak: both are printed.
PROCESS_MEMORY_COUNTERS_EX Memory()
{
    // cb has to be set before the call, and the size passed tells Windows that the extended
    // structure stands behind the cast pointer.
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
    return pmc;
}

// Runs one row in the current process. at() throws for an index outside the table.
int RunRow(std::size_t index)
{
    const Row& row = Rows().at(index);
    if (row.stage)
        row.stage();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string answer = row.feed();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The peaks count from the start of the process, so memory used by stage is included although
    // its time is not. They are read before the printing and cleanup below.
    const PROCESS_MEMORY_COUNTERS_EX m = Memory();
    std::printf("%-28s %-36s cap %-10s %9.1f ms  peak private %7.1f MiB  peak resident %7.1f MiB  -> %s\n", row.reader,
                row.shape, row.cap, ms, static_cast<double>(m.PeakPagefileUsage) / kMiB,
                static_cast<double>(m.PeakWorkingSetSize) / kMiB, answer.substr(0, 40).c_str());
    std::fflush(stdout);
    std::error_code ec;
    // Scratch("x") serves only to name the folder; no file x is made. With the error code, a
    // failed removal does not throw and the row still succeeds.
    fs::remove_all(Scratch("x").parent_path(), ec);
    return 0;
}

} // namespace

// Plays two parts: with --row N it measures that row and exits, otherwise it starts itself once
// for each row and counts the failures.
int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"--row")
        return RunRow(static_cast<std::size_t>(_wtoi(argv[2])));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    int failed = 0;
    for (std::size_t i = 0; i < Rows().size(); ++i)
    {
        // The quotes keep a path with spaces in one piece, so that the child still sees exactly
        // three arguments.
        std::wstring cmd = L"\"" + std::wstring(self) + L"\" --row " + std::to_wstring(i);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write to the command line, hence the mutable buffer. Passing TRUE
        // lets the child inherit handles, so its line can reach a redirected output too.
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        {
            std::printf("row %zu: cannot start\n", i);
            ++failed;
            continue;
        }
        // One child at a time: rows do not compete for memory or processor, and their lines come
        // out in table order.
        WaitForSingleObject(pi.hProcess, INFINITE);
        // Starts as a failure, so a row whose exit code cannot be read is not counted as passed.
        DWORD status = 1;
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // RunRow returns 0 whatever the reader answered, so a refusal is no failure. Another
        // status means that the child ended early, for example by a crash or an uncaught
        // exception.
        if (status != 0)
        {
            std::printf("row %zu (%s, %s): ended with status %lu\n", i, Rows()[i].reader, Rows()[i].shape, status);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
