// The password CSV import: the CSV splitter and the import of one file into a
// vault that already holds logins. Properties of the splitter: every row has
// a field; writing the rows back (every field quoted) and splitting that
// again gives the same rows; and a text without quotes splits as its lines
// split at commas, carriage returns dropped. Properties of the import: the
// answer and the vault's logins afterwards are those of a model of the rules
// (the header names, the limits of a login, valid UTF-8, http(s) addresses
// only, the first login of the same origin and user name updated, no new
// login once the vault holds 5000); logins already there keep their id,
// flags and times unless their password changed, new ones get a fresh id.
//
// Two lanes. Every input is read and merged into the vault's logins in
// memory (app::ReadCsvLogins, app::MergeCsvLogins), which is all that the
// input decides. The whole import through the files (the CSV file written,
// the vault file read, decrypted, encrypted and written, then loaded again to
// check it) costs three protection calls and a dozen file operations, far
// dearer under Wine than the rest: the seeds, every input of a new outcome
// (into the small vault) and one input in 32 take it, where an import that
// fails must also leave the vault file as it was, byte for byte.
#include "engine.h"
#include "protection.h"
#include "scratch.h"

#include "pagescript/tabx.h"
#include "vault/format.h"
#include "vault/vault.h"

#include <windows.h>

#include <set>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using app::Item;
// The splitter's rows as plain texts, to compare, show and model.
using CsvRows = std::vector<std::vector<std::string>>;
using app::json;
namespace tabx = app::tabx;

// The vault before each import: a few logins (two of them the same login),
// or so many that the vault fills up during the import.
std::string g_smallVault;
std::string g_fullVault;
std::vector<Item> g_small;
std::vector<Item> g_full;
// Which of the two the vault file holds now; null after an import changed it.
const std::string* g_fileHolds = nullptr;
// The floor's own files, beside the system's.
fs::path g_floorDir;
// One input in this many goes through the files, besides the seeds and the
// inputs of a new outcome.
constexpr std::uint64_t kFileOneIn = 32;

Item Login(const std::string& id, const std::string& origin, const std::string& user, const std::string& password,
           bool agent, std::int64_t used)
{
    Item item;
    item.id = id;
    item.origin = origin;
    item.username = user;
    item.password = password;
    item.updated = 1700000000000;
    item.agent = agent;
    item.used = used;
    return item;
}

void SetUp()
{
    fz::HoldProtectionProvider();
    app::g_root = fz::ScratchDir("fuzz-csv");
    g_small = {Login("0000000000000001", "https://a.example", "u", "old-a", true, 5),
               Login("0000000000000002", "https://b.example:8443", "", "old-b", false, 0),
               Login("0000000000000003", "http://10.0.0.1", "x", "old-c", false, -1),
               Login("0000000000000004", "https://dup.example", "d", "first", false, 0),
               Login("0000000000000005", "https://dup.example", "d", "second", true, 7)};
    app::SaveVault(g_small);
    g_smallVault = fz::ReadBytes(app::VaultPath());
    g_full = g_small;
    for (std::size_t i = g_full.size(); i < app::kMaxItems - 2; ++i)
        g_full.push_back(
            Login("f" + std::to_string(i), "https://fill" + std::to_string(i) + ".example", "u", "p", false, 0));
    app::SaveVault(g_full);
    g_fullVault = fz::ReadBytes(app::VaultPath());
    g_floorDir = app::g_root / L"floor";
    fs::create_directories(g_floorDir);
    fz::WriteBytes(g_floorDir / "vault", g_smallVault);
}

CsvRows Split(const std::string& text)
{
    CsvRows out;
    for (const auto& row : app::ParseCsv(text))
    {
        out.emplace_back();
        for (const app::Secret& field : row)
            out.back().push_back(field.str());
    }
    return out;
}

std::string Show(const CsvRows& rows)
{
    return app::Dump(json(rows));
}

std::string Quoted(const CsvRows& rows)
{
    std::string out;
    for (const auto& row : rows)
    {
        for (std::size_t i = 0; i < row.size(); ++i)
        {
            if (i)
                out.push_back(',');
            out.push_back('"');
            for (char c : row[i])
            {
                out.push_back(c);
                if (c == '"')
                    out.push_back('"');
            }
            out.push_back('"');
        }
        out.push_back('\n');
    }
    return out;
}

// How a text without quotes splits: lines, then commas, with carriage
// returns gone; a last line without its line feed counts unless it is empty.
CsvRows LinesAndCommas(const std::string& text)
{
    CsvRows rows;
    std::string line;
    const auto take = [&rows](const std::string& l)
    {
        std::vector<std::string> row(1);
        for (char c : l)
        {
            if (c == ',')
                row.emplace_back();
            else if (c != '\r')
                row.back().push_back(c);
        }
        rows.push_back(row);
    };
    for (char c : text)
    {
        if (c == '\n')
        {
            take(line);
            line.clear();
        }
        else
            line.push_back(c);
    }
    if (line.find_first_not_of('\r') != std::string::npos)
        take(line);
    return rows;
}

int Column(const std::vector<std::string>& header, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return static_cast<int>(i);
    return -1;
}

std::string At(const std::vector<std::string>& row, int column)
{
    return static_cast<std::size_t>(column) < row.size() ? row[static_cast<std::size_t>(column)] : std::string();
}

bool FreshId(const std::string& id)
{
    if (id.size() != 16)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Whether the vault file keeps a text unchanged: the JSON library reads it
// back as it is once written (invalid UTF-8 would be replaced).
bool KeptAsIs(const std::string& s)
{
    return json::parse(app::Dump(json(s))).get<std::string>() == s;
}

struct Expected
{
    std::string error; // the failure text, or "" for an import
    int imported = 0;
    int skipped = 0;
    std::vector<Item> items;
    std::vector<bool> changed; // per login: its password was set by the import
};

Expected Model(const CsvRows& rows, const std::vector<Item>& before)
{
    Expected e;
    if (rows.empty())
    {
        e.error = "빈 CSV";
        return e;
    }
    std::vector<std::string> header;
    for (const std::string& cell : rows[0])
        header.push_back(tabx::Lower(tabx::Trim(cell)));
    const int site = Column(header, {"url", "website", "login_uri", "origin", "uri"});
    const int user = Column(header, {"username", "login", "user", "login_username", "email"});
    const int pass = Column(header, {"password", "login_password"});
    if (site < 0 || user < 0 || pass < 0)
    {
        e.error = "알 수 없는 CSV 머리줄";
        return e;
    }
    e.items = before;
    e.changed.assign(before.size(), false);
    for (std::size_t r = 1; r < rows.size(); ++r)
    {
        const auto& row = rows[r];
        if (row.size() == 1 && row[0].empty())
            continue;
        const tabx::Url url = tabx::ParseUrl(tabx::Trim(At(row, site)));
        const std::string username = At(row, user);
        const std::string password = At(row, pass);
        bool taken = false;
        if (!password.empty() && tabx::U16Len(password) <= 1024 && tabx::U16Len(username) <= 512 &&
            KeptAsIs(username) && KeptAsIs(password) && tabx::IsHttp(url))
        {
            const std::string origin = tabx::OriginOf(url);
            std::size_t i = 0;
            while (i < e.items.size() && !(e.items[i].origin == origin && e.items[i].username == username))
                ++i;
            if (i < e.items.size())
            {
                e.items[i].password = password;
                e.changed[i] = true;
                taken = true;
            }
            else if (e.items.size() < app::kMaxItems)
            {
                e.items.push_back(Login("", origin, username, password, false, 0));
                e.changed.push_back(true);
                taken = true;
            }
        }
        ++(taken ? e.imported : e.skipped);
    }
    return e;
}

// The logins after an import against the model's.
void CheckLogins(const std::vector<Item>& after, const Expected& want, const std::vector<Item>& before,
                 std::int64_t start)
{
    fz::Check(after.size() == want.items.size(),
              std::to_string(after.size()) + " logins after the import, expected " + std::to_string(want.items.size()));
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        const Item& got = after[i];
        const Item& w = want.items[i];
        // Written only for a failure: a nearly full vault has 5000 logins.
        const auto fail = [&](const std::string& what)
        {
            fz::Fail("login " + std::to_string(i) + " (" + fz::Escape(got.origin, 60) + " " +
                     fz::Escape(got.username, 40) + "): " + what);
        };
        if (got.origin != w.origin || got.username != w.username)
            fail("expected " + fz::Escape(w.origin, 60) + " " + fz::Escape(w.username, 40));
        if (!(got.password == w.password))
            fail("the wrong password");
        if (got.agent != w.agent || got.used != w.used)
            fail("its flags or use time changed");
        if (i < before.size())
        {
            if (got.id != w.id)
                fail("its id changed");
            if (!(want.changed[i] ? got.updated >= start : got.updated == w.updated))
                fail("updated " + std::to_string(got.updated));
        }
        else
        {
            if (!FreshId(got.id))
                fail("new id " + fz::Escape(got.id));
            if (got.updated < start)
                fail("updated " + std::to_string(got.updated));
            if (!tabx::IsHttpUrl(got.origin) || tabx::OriginOfUrl(got.origin) != got.origin)
                fail("the origin is not one");
        }
    }
}

void CheckError(const std::string& error, const Expected& want, const char* how)
{
    fz::Check(error == want.error, std::string("the import ") + how + " " +
                                       (error.empty() ? "succeeded" : "failed with " + error) +
                                       (want.error.empty() ? ", expected it to succeed" : ", expected " + want.error));
}

// The import in memory: read, then merged into a copy of the logins.
void InMemory(const std::string& input, const Expected& want, const std::vector<Item>& before)
{
    const std::int64_t start = app::VaultNow();
    std::vector<Item> items = before;
    std::string error;
    app::CsvCounts counts;
    try
    {
        const app::CsvLogins logins = app::ReadCsvLogins(input);
        counts = app::MergeCsvLogins(logins, items);
    }
    catch (const app::BridgeError& e)
    {
        error = e.what();
    }
    CheckError(error, want, "in memory");
    if (!error.empty())
        return;
    fz::Check(counts.imported == want.imported && counts.skipped == want.skipped,
              "in memory: imported " + std::to_string(counts.imported) + ", skipped " + std::to_string(counts.skipped) +
                  ", expected " + std::to_string(want.imported) + " and " + std::to_string(want.skipped));
    CheckLogins(items, want, before, start);
}

// The whole import through the CSV file and the vault file.
void ThroughTheFiles(const std::string& input, const Expected& want, const std::vector<Item>& before,
                     const std::string& beforeBytes)
{
    fz::InLane();
    const fs::path vault = app::VaultPath();
    // A failed import leaves the file as it was (checked below): then it
    // need not be written again.
    if (g_fileHolds != &beforeBytes)
        fz::WriteBytes(vault, beforeBytes);
    g_fileHolds = nullptr;
    const fs::path csv = app::g_root / "in.csv";
    fz::WriteBytes(csv, input);
    const std::int64_t start = app::VaultNow();
    std::string error;
    json answer;
    try
    {
        answer = app::ImportVaultCsv(csv);
    }
    catch (const app::BridgeError& e)
    {
        error = e.what();
    }
    CheckError(error, want, "through the files");
    if (!error.empty())
    {
        fz::Check(fz::ReadBytes(vault) == beforeBytes, "a failed import changed the vault file");
        g_fileHolds = &beforeBytes;
        return;
    }
    const json expectedAnswer = {{"imported", want.imported}, {"skipped", want.skipped}};
    fz::Check(answer == expectedAnswer, "answer " + answer.dump() + ", expected " + expectedAnswer.dump());
    CheckLogins(app::LoadVault(), want, before, start);
}

std::set<std::uint64_t> g_outcomes; // so far

std::uint64_t Run(const std::string& input)
{
    // The splitter.
    const CsvRows rows = Split(input);
    for (const auto& row : rows)
        fz::Check(!row.empty(), "a row without fields");
    const CsvRows again = Split(Quoted(rows));
    fz::Check(again == rows,
              "the rows written back split as " + fz::Escape(Show(again)) + ", not as " + fz::Escape(Show(rows)));
    if (input.find('"') == std::string::npos)
    {
        const CsvRows lines = LinesAndCommas(input);
        fz::Check(rows == lines, "a text without quotes split as " + fz::Escape(Show(rows)) + ", its lines as " +
                                     fz::Escape(Show(lines)));
    }

    // The import, into a vault that is nearly full now and then (through the
    // files costly: 5000 logins decrypted, encrypted and decrypted again).
    const bool full = fz::Mix(11, input) % 256 == 0;
    const std::vector<Item>& before = full ? g_full : g_small;
    const bool bom = input.size() >= 3 && input.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const Expected want = Model(bom ? Split(input.substr(3)) : rows, before);
    InMemory(input, want, before);

    const std::uint64_t outcome = want.error.empty()
                                      ? fz::Mix(fz::Mix(full, std::min(want.imported, 3)), std::min(want.skipped, 3))
                                      : fz::Mix(full, want.error);
    // A nearly full vault through the files costs fifty times a small one:
    // only its share of the one in 32.
    const bool isNew = g_outcomes.insert(outcome).second && !full;
    if (isNew || fz::Seed() || fz::Mix(13, input) % kFileOneIn == 0)
        ThroughTheFiles(input, want, before, full ? g_fullVault : g_smallVault);
    return outcome;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "csv";
    t.maxLength = 65536;
    t.setUp = SetUp;
    t.tearDown = [] { fz::RemoveScratchDir(app::g_root); };
    t.dictionary = {"\"",
                    "\"\"",
                    ",",
                    "\n",
                    "\r\n",
                    "\r",
                    "\xEF\xBB\xBF",
                    "url,username,password\n",
                    "name,url,username,password,note\n",
                    " URL ",
                    "Website",
                    "login_uri",
                    "origin",
                    "uri",
                    "login",
                    "user",
                    "Login_Username",
                    "email",
                    "Login_Password",
                    "password",
                    "https://a.example",
                    "https://A.EXAMPLE:443/x?y",
                    "http://10.0.0.1",
                    "https://dup.example,d,",
                    "https://b.example:8443,,",
                    "ftp://a.example",
                    "http://[::1]:8080/",
                    "https://u:p@a.example/",
                    "javascript:alert(1)",
                    "\xf0\x9f\x94\x91",
                    "\xff",
                    "\t"};
    t.nesting = {{"\"", "\""}};
    t.mutate = [](std::string& input, std::uint64_t r)
    {
        // A long password or user name of just under, at or over its limit in
        // UTF-16 units, sometimes ending in a surrogate pair.
        const std::size_t lengths[] = {511, 512, 513, 1023, 1024, 1025};
        const std::size_t n = lengths[r % 6];
        const std::string piece = (r >> 8) % 2 ? std::string(n, 'p') : std::string(n - 2, 'p') + "\xf0\x9f\x94\x91";
        input.insert(std::min<std::size_t>(input.size(), (r >> 16) % (input.size() + 1)), piece);
    };
    t.run = Run;
    // What an import through the files that succeeds asks of the platform,
    // without the system's code in between: the input written to its file,
    // measured and read; the vault read and unprotected, protected and
    // saved (flushed, moved into place); and read and unprotected by the
    // check.
    t.floorWhat = "the platform's part of one import through the files that succeeds, few logins: the input's file "
                  "written and read, the vault read, unprotected, protected, saved and flushed, then read and "
                  "unprotected by the check";
    t.lane = "through the files (the seeds, each new outcome of the small vault and one input in 32)";
    t.floor = [](const std::string& input)
    {
        const fs::path csv = g_floorDir / "in.csv";
        const fs::path vault = g_floorDir / "vault";
        fz::WriteBytes(csv, input);
        std::error_code ec;
        (void)fs::file_size(csv, ec);
        (void)fz::ReadBytes(csv);
        (void)fz::ReadBytes(vault);
        fz::ProtectionCalls(app::VaultText(g_small), 1, 2);
        fz::ReplaceFlushed(vault, g_smallVault);
        (void)fz::ReadBytes(vault);
    };
    return fz::Main(argc, argv, t);
}
