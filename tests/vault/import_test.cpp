// Other browsers' profiles are built here, at test time, in the prefix's own
// application-data folders; every case starts from none installed.
#include "vault/vault.h"

#include "core/handle.h"
#include "files/filetools.h"
#include "support/bridge.h"
#include "support/sqlite_db.h"
#include "support/ui.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <tuple>

namespace
{

namespace fs = std::filesystem;
using app::json;

fs::path Local()
{
    return app::KnownFolder(FOLDERID_LocalAppData);
}

fs::path Roaming()
{
    return app::KnownFolder(FOLDERID_RoamingAppData);
}

fs::path ChromeData()
{
    return Local() / L"Google" / L"Chrome" / L"User Data";
}

fs::path FirefoxProfiles()
{
    return Roaming() / L"Mozilla" / L"Firefox" / L"Profiles";
}

// The default content is enough for a scan, which goes by the names of the files. Missing parent
// folders are made, so a path below "History" turns "History" itself into a folder.
void Put(const fs::path& file, const std::string& bytes = "x")
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// "id label kinds" per source, in scan order.
std::vector<std::string> Scan()
{
    std::vector<std::string> out;
    for (const app::Source& s : app::ScanImportSources())
    {
        std::string line = s.id + " | " + s.label + " |";
        for (const std::string& k : s.kinds)
            line += " " + k;
        out.push_back(line);
    }
    return out;
}

class ImportSources : public ::testing::Test
{
  protected:
    // The error_code overload keeps a folder that is not there from throwing. For Edge only its
    // own folder below Microsoft is removed, since other programs keep data beside it.
    void SetUp() override
    {
        zt::EnsureUiThread();
        std::error_code ec;
        for (const wchar_t* vendor : {L"Google", L"Microsoft\\Edge", L"Naver", L"BraveSoftware"})
            fs::remove_all(Local() / vendor, ec);
        fs::remove_all(Roaming() / L"Mozilla", ec);
        ASSERT_FALSE(Local().empty());
        ASSERT_FALSE(Roaming().empty());
    }
};

TEST_F(ImportSources, NothingInstalledGivesAnEmptyList)
{
    // The command goes through the module, which has to be set up first; the other scan tests call
    // ScanImportSources directly and do without.
    zt::InitModule("vault");
    const auto reply = zt::Request(1, "import.scan", json::object(), std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_EQ((*reply)["result"].dump(), R"({"sources":[]})");
}

TEST_F(ImportSources, ChromiumProfilesAreFoundByNameAndFilesAndLabelledFromLocalState)
{
    const fs::path data = ChromeData();
    Put(data / L"Default" / L"Bookmarks");
    Put(data / L"Default" / L"History");
    Put(data / L"Profile 3" / L"History");
    Put(data / L"Profile 10" / L"Bookmarks");
    Put(data / L"Profile 2" / L"History");
    // The folder prefix is matched with its case, so this one is left out although Local State has
    // a name for it.
    Put(data / L"profile 4" / L"History");
    // A profile with neither bookmarks nor history has nothing to import and is not listed.
    Put(data / L"Profile 5" / L"Preferences");
    // This makes "History" a folder, which does not count as a history file.
    Put(data / L"Profile 6" / L"History" / L"not a file");
    // Other folder names, a non-ASCII one and an overlong one are all given a history file, so
    // only the name can exclude them. The last has 8 + 73 = 81 characters; the one put below has 8
    // + 72 = 80 and is accepted.
    for (const std::wstring& rejected :
         {std::wstring(L"Guest Profile"), std::wstring(L"System Profile"), std::wstring(L"Crashpad"),
          std::wstring(L"Default2"), std::wstring(L"Profile \uD55C"), L"Profile " + std::wstring(73, L'x')})
        Put(data / rejected / L"History");
    Put(data / (L"Profile " + std::wstring(72, L'y')) / L"Bookmarks");
    // Names are looked up without regard to case, so "PROFILE 3" labels "Profile 3". An empty name
    // or a number falls back to the folder name, and the 90 letters for "Default" are cut to 80.
    Put(data / L"Local State", R"({"profile":{"info_cache":{
            "PROFILE 3":{"name":"Work"},
            "profile 4":{"name":"Never"},
            "Profile 2":{"name":""},
            "Default":{"name":)" + json(std::string(90, 'n')).dump() +
                                   R"(},
            "Profile 10":{"name":7}}}})");

    const std::string longName = "Profile " + std::string(72, 'y');
    // The profiles are sorted as text, not by number: "Profile 10" comes before "Profile 2".
    EXPECT_EQ(Scan(), (std::vector<std::string>{
                          "chrome:Default | Chrome · " + std::string(80, 'n') + " | bookmarks history",
                          "chrome:Profile 10 | Chrome · Profile 10 | bookmarks",
                          "chrome:Profile 2 | Chrome · Profile 2 | history",
                          "chrome:Profile 3 | Chrome · Work | history",
                          "chrome:" + longName + " | Chrome · " + longName + " | bookmarks",
                      }));
}

TEST_F(ImportSources, ALocalStateThatCannotBeUsedLeavesFolderNames)
{
    const std::string named = R"({"profile":{"info_cache":{"Profile 3":{"name":"Work"}}}})";
    const struct
    {
        const char* what;
        // An empty text stands for no file at all. For the depth cases, four objects surround the
        // brackets: 4 + 60 = 64 levels are still read, 4 + 61 = 65 are not. The oversized text is
        // valid JSON padded with spaces to one byte over 20 MiB, so its size is the only
        // objection.
        std::string localState;
        const char* label;
    } cases[] = {
        {"usable", named, "Chrome · Work"},
        {"missing", "", "Chrome · Profile 3"},
        {"not JSON", "{\"profile\":", "Chrome · Profile 3"},
        {"65 levels deep",
         R"({"profile":{"info_cache":{"Profile 3":{"name":"Work","x":)" + std::string(61, '[') + std::string(61, ']') +
             "}}}}",
         "Chrome · Profile 3"},
        {"64 levels deep",
         R"({"profile":{"info_cache":{"Profile 3":{"name":"Work","x":)" + std::string(60, '[') + std::string(60, ']') +
             "}}}}",
         "Chrome · Work"},
        {"an empty name", R"({"profile":{"info_cache":{"Profile 3":{"name":""}}}})", "Chrome · Profile 3"},
        {"comments are not JSON", "/* c */" + named, "Chrome · Profile 3"},
        {"over 20 MiB", named + std::string(20971521 - named.size(), ' '), "Chrome · Profile 3"},
    };
    for (const auto& c : cases)
    {
        // Each case starts from an empty data folder; otherwise the Local State of the case before
        // would still be there for "missing".
        std::error_code ec;
        fs::remove_all(ChromeData(), ec);
        Put(ChromeData() / L"Profile 3" / L"History");
        if (!c.localState.empty())
            Put(ChromeData() / L"Local State", c.localState);
        const std::vector<std::string> found = Scan();
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0], std::string("chrome:Profile 3 | ") + c.label + " | history") << c.what;
    }
}

TEST_F(ImportSources, LocalStateHeldOpenByTheRunningBrowserIsStillRead)
{
    Put(ChromeData() / L"Default" / L"History");
    Put(ChromeData() / L"Local State", R"({"profile":{"info_cache":{"Default":{"name":"Home"}}}})");
    // The handle has write access, so Windows lets a second open succeed only if that one shares
    // writing too. A reader that shares only reading would fail here and the label would fall back
    // to "Default".
    const app::UniqueHandle held(CreateFileW((ChromeData() / L"Local State").c_str(), GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(Scan(), std::vector<std::string>{"chrome:Default | Chrome · Home | history"});
}

TEST_F(ImportSources, BrowsersComeInTheirOrderAndFirefoxProfilesByTheirOwnRule)
{
    // The profiles are made in the reverse of the expected order, so the order of creation cannot
    // produce the result.
    Put(Local() / L"BraveSoftware" / L"Brave-Browser" / L"User Data" / L"Default" / L"History");
    Put(Local() / L"Naver" / L"Naver Whale" / L"User Data" / L"Default" / L"Bookmarks");
    Put(Local() / L"Microsoft" / L"Edge" / L"User Data" / L"Profile 1" / L"History");
    Put(ChromeData() / L"Default" / L"History");
    const fs::path ff = FirefoxProfiles();
    // The label is what follows the first dot, so "a.b.c" becomes "b.c", and a name without a dot
    // is used whole. The non-ASCII folder and the one without places.sqlite are skipped. That one
    // database holds both kinds, so both are listed for every Firefox profile.
    Put(ff / L"k3x9w2qa.default-release" / L"places.sqlite");
    Put(ff / L"a.b.c" / L"places.sqlite");
    Put(ff / L"nodot" / L"places.sqlite");
    Put(ff / L"\uD504\uB85C\uD544" / L"places.sqlite");
    Put(ff / L"empty.default" / L"prefs.js");

    EXPECT_EQ(Scan(), (std::vector<std::string>{
                          "chrome:Default | Chrome · Default | history",
                          "edge:Profile 1 | Edge · Profile 1 | history",
                          "whale:Default | Whale · Default | bookmarks",
                          "brave:Default | Brave · Default | history",
                          "firefox:a.b.c | Firefox · b.c | bookmarks history",
                          "firefox:k3x9w2qa.default-release | Firefox · default-release | bookmarks history",
                          "firefox:nodot | Firefox · nodot | bookmarks history",
                      }));
}

TEST_F(ImportSources, SharedReadsRefuseMissingAndOversizedFiles)
{
    const fs::path file = ChromeData() / L"blob";
    Put(file, std::string(70000, 'b'));
    // The limit is inclusive: 70000 bytes pass a limit of 70000 and fail one of 69999.
    EXPECT_EQ(app::ReadShared(file, 70000).size(), 70000u);
    // Turns the exception into its text so that both failures can be compared as strings; "<read>"
    // shows that nothing was thrown.
    const auto failure = [&](const fs::path& p, std::uint64_t max)
    {
        try
        {
            app::ReadShared(p, max);
            return std::string("<read>");
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(failure(file, 69999), "파일이 너무 큽니다");
    EXPECT_EQ(failure(ChromeData() / L"missing", 10), "파일을 열지 못했습니다");
}

// ---- import.run ---------------------------------------------------------------------------

constexpr std::int64_t kEpochMs = 11644473600000LL;
constexpr std::int64_t kDayMs = 86400000LL;

// The path, with its folder made.
fs::path Made(const fs::path& file)
{
    // Returns the path so that the folder can be made inside the expression that opens the
    // database.
    fs::create_directories(file.parent_path());
    return file;
}

// A Chromium "History" database with visits (address, title, ms since 1970).
void ChromiumHistory(zt::SqlDb& db, const std::vector<std::tuple<std::string, std::string, std::int64_t>>& visits)
{
    db.Exec("CREATE TABLE IF NOT EXISTS urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_time INTEGER)");
    // One transaction for all rows: without it every INSERT would be a commit of its own, which is
    // slow for the 30000 rows of one test.
    db.Exec("BEGIN");
    // Chromium counts microseconds from 1601, so the offset between the epochs is added before
    // scaling: 0 ms is stored as 11644473600000000. The title "<null>" is written as SQL NULL, to
    // tell a missing title from an empty one.
    for (const auto& [url, title, ms] : visits)
        db.Exec("INSERT INTO urls(url, title, last_visit_time) VALUES(" + json(url).dump() + "," +
                (title == "<null>" ? std::string("NULL") : json(title).dump()) + "," +
                std::to_string((ms + kEpochMs) * 1000) + ")");
    db.Exec("COMMIT");
}

void FirefoxPlaces(zt::SqlDb& db)
{
    // last_visit_date is in microseconds since 1970, so callers multiply milliseconds by 1000
    // without the offset that ChromiumHistory adds. Rows added without a guid leave it NULL.
    db.Exec("CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_date INTEGER);"
            "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, title TEXT, "
            "guid TEXT)");
}

// The folders that every Firefox profile has, under their fixed guids: the
// root (1), the menu (2), the toolbar (3), the tags (4) and the unsorted
// bookmarks (5).
void FirefoxRoots(zt::SqlDb& db)
{
    db.Exec("INSERT INTO moz_bookmarks(id, type, fk, parent, title, guid) VALUES"
            "(1, 2, NULL, 0, '', 'root________'),(2, 2, NULL, 1, 'menu', 'menu________'),"
            "(3, 2, NULL, 1, 'toolbar', 'toolbar_____'),(4, 2, NULL, 1, 'tags', 'tags________'),"
            "(5, 2, NULL, 1, 'unfiled', 'unfiled_____')");
}

// Doubles each single quote, as SQL requires inside a literal: it's becomes 'it''s'.
std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

json Node(const std::string& name, json children)
{
    return {{"type", "folder"}, {"name", name}, {"children", std::move(children)}};
}

json Mark(const std::string& name, const std::string& url)
{
    return {{"type", "url"}, {"name", name}, {"url", url}};
}

// Counts the import's working folders by their name prefix; rfind from position 0 tests only the
// start of the name. GetTempPathW follows TMP, so inside ImportRun this looks at the fixture's own
// folder.
int ImportFolders()
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    int n = 0;
    for (const auto& e : fs::directory_iterator(temp))
        n += e.path().filename().wstring().rfind(L"zelt-import-", 0) == 0;
    return n;
}

// Adds what a real import needs to the emptied profiles: the vault module, a temporary folder that
// can be checked for leftovers, and one fixed moment from which the tests derive their visit
// times.
class ImportRun : public ImportSources
{
  protected:
    // A temporary folder of this process's own, so that ImportFolders sees
    // only its imports: other programs of the suite (the vault benchmark)
    // import into the shared one meanwhile.
    void SetUp() override
    {
        ImportSources::SetUp();
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        ownTemp_ = fs::path(temp) / (L"import-test-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(ownTemp_);
        wchar_t saved[MAX_PATH + 1];
        // For a buffer that is too small the call returns the size it needs, so only 1 to MAX_PATH
        // means that the value was copied. Otherwise savedTmp_ stays empty, which TearDown takes
        // as "was not set".
        const DWORD n = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH)
            savedTmp_ = saved;
        ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", ownTemp_.c_str()));
        zt::InitModule("vault");
        // Read once per test, so that a time written to a database and the time expected back come
        // from the same value.
        now_ = app::VaultNow();
    }
    void TearDown() override
    {
        // A null value deletes the variable. TMP is put back before the folder it points to is
        // removed.
        SetEnvironmentVariableW(L"TMP", savedTmp_ ? savedTmp_->c_str() : nullptr);
        std::error_code ec;
        fs::remove_all(ownTemp_, ec);
    }
    // The answer's result, or "error: " and the failure text.
    json Run(const json& args)
    {
        const auto reply = zt::Request(1, "import.run", args, std::chrono::seconds(120));
        if (!reply)
            return "<no reply>";
        // Checked for failed imports as well as successful ones, because it comes before the two
        // are told apart.
        EXPECT_EQ(ImportFolders(), 0) << "the import's folder is gone when the answer comes";
        // A failure becomes a JSON string, so its dump carries quotes; that is why the expected
        // errors in the table of cases are quoted.
        return (*reply)["ok"] == true ? (*reply)["result"] : json("error: " + (*reply)["error"].get<std::string>());
    }
    std::int64_t now_ = 0;
    fs::path ownTemp_;
    std::optional<std::wstring> savedTmp_;
};

TEST_F(ImportRun, ChromiumBookmarksComeDepthFirstWithTheirFolderPathAndHistoryNewestFirst)
{
    const fs::path profile = ChromeData() / L"Default";
    // The address prefix is 18 characters long, so "Long" has 4097 and is dropped while "Limit"
    // has exactly 4096 and stays. The javascript: and file: entries are dropped as well. A title
    // of 301 characters is cut to 300, and a name that is not text gives an empty title.
    const json bookmarks = {
        {"roots",
         {{"synced", Node("Mobile", {Mark("Phone", "https://m.example/")})},
          {"other", Node("Other", {Mark("Elsewhere", "http://o.example/")})},
          {"bookmark_bar",
           Node("Bookmarks bar",
                {Mark("Top", "https://top.example/"),
                 Node("Daily", {Node("News", {Mark("Paper", "https://news.example/a?b"),
                                              Mark("Script", "javascript:alert(1)"), Mark("File", "file:///C:/x.html"),
                                              Mark("Long", "https://l.example/" + std::string(4096 - 18 + 1, 'x')),
                                              Mark("Limit", "https://l.example/" + std::string(4096 - 18, 'x'))})}),
                 Mark(std::string(301, 't'), "https://t.example/"),
                 json{{"type", "url"}, {"name", 5}, {"url", "https://noname.example/"}}})}}}};
    Put(profile / L"Bookmarks", bookmarks.dump());
    {
        zt::SqlDb db(profile / L"History");
        // Two rows must go: the one 91 days old and the ftp address. The other three are stored
        // out of order and expected back by age: b at one day, a at two, c at three.
        ChromiumHistory(db, {{"https://old.example/", "Old", now_ - 91 * kDayMs},
                             {"https://a.example/", "A", now_ - 2 * kDayMs},
                             {"https://b.example/", "<null>", now_ - kDayMs},
                             {"ftp://f.example/", "F", now_ - kDayMs},
                             {"https://c.example/", std::string(301, 'c'), now_ - 3 * kDayMs}});
    }

    const json result = Run({{"id", "chrome:Default"}, {"kinds", {"history", "bookmarks"}}});
    ASSERT_TRUE(result.is_object()) << result;
    EXPECT_EQ(result.size(), 2u);
    std::vector<std::string> marks;
    // Titles and addresses are shortened for a readable comparison; the full length of the cut
    // title is checked separately below.
    for (const json& b : result["bookmarks"])
        marks.push_back(b["title"].get<std::string>().substr(0, 12) + " | " + b["folder"].get<std::string>() + " | " +
                        b["url"].get<std::string>().substr(0, 24));
    EXPECT_EQ(marks, (std::vector<std::string>{
                         "Top | Bookmarks bar | https://top.example/",
                         "Paper | Bookmarks bar / Daily / News | https://news.example/a?b",
                         "Limit | Bookmarks bar / Daily / News | https://l.example/xxxxxx",
                         "tttttttttttt | Bookmarks bar | https://t.example/",
                         " | Bookmarks bar | https://noname.example/",
                         "Elsewhere | Other | http://o.example/",
                         "Phone | Mobile | https://m.example/",
                     }));
    EXPECT_EQ(result["bookmarks"][3]["title"].get<std::string>().size(), 300u);

    ASSERT_EQ(result["history"].size(), 3u);
    EXPECT_EQ(result["history"][0].dump(),
              json({{"t", now_ - kDayMs}, {"title", ""}, {"url", "https://b.example/"}}).dump());
    EXPECT_EQ(result["history"][1]["url"], "https://a.example/");
    EXPECT_EQ(result["history"][2]["title"].get<std::string>(), std::string(300, 'c'));
}

TEST_F(ImportRun, OnlyTheKindsAskedForAreReadAndMissingOnesAreEmpty)
{
    Put(ChromeData() / L"Default" / L"Bookmarks",
        json{{"roots", {{"bookmark_bar", Node("Bar", {Mark("A", "https://a.example/")})}}}}.dump());
    {
        zt::SqlDb db(Made(ChromeData() / L"Profile 1" / L"History"));
        ChromiumHistory(db, {{"https://h.example/", "H", now_ - kDayMs}});
    }
    // Here roots is an array. The file is valid JSON, so the import gives no bookmarks instead of
    // an error.
    Put(ChromeData() / L"Profile 2" / L"Bookmarks", R"({"roots":[{"type":"url","url":"https://x.example/"}]})");
    const struct
    {
        const char* what;
        json args;
        // Null marks the row whose answer contains a time taken from now_ and so cannot be written
        // as a fixed text; its parts are checked in the loop instead.
        const char* answer;
    } cases[] = {
        {"bookmarks only",
         {{"id", "chrome:Default"}, {"kinds", {"bookmarks"}}},
         R"({"bookmarks":[{"folder":"Bar","title":"A","url":"https://a.example/"}],"history":[]})"},
        {"history only of a profile without history",
         {{"id", "chrome:Default"}, {"kinds", {"history"}}},
         R"({"bookmarks":[],"history":[]})"},
        {"both of a profile with history alone",
         {{"id", "chrome:Profile 1"}, {"kinds", {"bookmarks", "history"}}},
         nullptr},
        {"roots that are not an object",
         {{"id", "chrome:Profile 2"}, {"kinds", {"bookmarks"}}},
         R"({"bookmarks":[],"history":[]})"},
        {"the fifth element is not looked at",
         {{"id", "chrome:Default"}, {"kinds", {"a", "b", "c", "d", "history"}}},
         R"("error: kinds 는 bookmarks · history")"},
        {"kinds as a string",
         {{"id", "chrome:Default"}, {"kinds", "history"}},
         R"("error: kinds 는 bookmarks · history")"},
        {"no kinds", {{"id", "chrome:Default"}}, R"("error: kinds 는 bookmarks · history")"},
        {"no id", {{"kinds", {"history"}}}, R"("error: id 없음")"},
        {"a long id", {{"id", std::string(129, 'i')}, {"kinds", {"history"}}}, R"("error: id 길이 오류")"},
        {"an id no scan lists", {{"id", "chrome:Profile 9"}, {"kinds", {"history"}}}, R"("error: 없는 가져오기 대상")"},
    };
    for (const auto& c : cases)
    {
        const json got = Run(c.args);
        if (c.answer)
            EXPECT_EQ(got.dump(), c.answer) << c.what;
        else
        {
            EXPECT_EQ(got["bookmarks"], json::array()) << c.what;
            ASSERT_EQ(got["history"].size(), 1u) << c.what;
        }
    }

    // Bookmarks was this profile's only data file. Without it the scan no longer lists the
    // profile, and the answer is the same as for an id that never existed.
    fs::remove(ChromeData() / L"Default" / L"Bookmarks");
    EXPECT_EQ(Run({{"id", "chrome:Default"}, {"kinds", {"bookmarks"}}}), "error: 없는 가져오기 대상")
        << "a profile that lost its data files";
    // The file exists, so the profile is listed again, but its JSON breaks off. The error now
    // comes from reading and carries the import's own prefix.
    Put(ChromeData() / L"Default" / L"Bookmarks", R"({"roots":{"bookmark_bar":)");
    EXPECT_EQ(Run({{"id", "chrome:Default"}, {"kinds", {"bookmarks"}}}), "error: 가져오기 실패: 북마크 파일 형식 오류");
}

TEST_F(ImportRun, BookmarkFilesAreReadUpToTheirNestingLimitAndTheCount)
{
    // Each tree level nests two brackets: a bookmark 126 levels below its
    // root lies 255 brackets deep, one more level is past the 256 read.
    const auto chain = [](int levels)
    {
        // The innermost node is the bookmark and each pass wraps one folder around it. For 126
        // levels that is 125 folders with two brackets each, plus four around them and the
        // bookmark's own: 250 + 4 + 1 = 255.
        json node = Mark("deep", "https://deep.example/");
        for (int level = 1; level < levels; ++level)
            node = Node("d", {node});
        return node;
    };
    // With the deep bookmark there are 6001 in the file. The limit of 5000 leaves that one and m0
    // to m4998.
    json many = json::array();
    for (int i = 0; i < 6000; ++i)
        many.push_back(Mark("m" + std::to_string(i), "https://many.example/" + std::to_string(i)));
    Put(ChromeData() / L"Default" / L"Bookmarks",
        json{{"roots", {{"bookmark_bar", Node("Bar", {chain(126)})}, {"other", Node("Other", many)}}}}.dump());
    const json got = Run({{"id", "chrome:Default"}, {"kinds", {"bookmarks"}}});
    ASSERT_EQ(got["bookmarks"].size(), 5000u) << got.dump().substr(0, 200);
    EXPECT_EQ(got["bookmarks"][0]["title"], "deep");
    // Uncut, the path would be "Bar" followed by 125 times " / d", which is 3 + 500 = 503
    // characters.
    EXPECT_EQ(got["bookmarks"][0]["folder"].get<std::string>().size(), 300u) << "the folder path is cut";
    EXPECT_EQ(got["bookmarks"][1]["title"], "m0");
    EXPECT_EQ(got["bookmarks"][4999]["title"], "m4998") << "the first 5000 in tree order";

    // One folder more adds two brackets, 257 in all. The whole file is then refused, not just the
    // bookmark that lies too deep.
    Put(ChromeData() / L"Default" / L"Bookmarks",
        json{{"roots", {{"bookmark_bar", Node("Bar", {chain(127)})}}}}.dump());
    EXPECT_EQ(Run({{"id", "chrome:Default"}, {"kinds", {"bookmarks"}}}), "error: 가져오기 실패: 북마크 파일 형식 오류");
}

TEST_F(ImportRun, HistoryReadsTheNewest20000RowsAndKeepsThe5000NewestWebAddresses)
{
    zt::SqlDb db(Made(ChromeData() / L"Default" / L"History"));
    std::vector<std::tuple<std::string, std::string, std::int64_t>> visits;
    // Each row is one second older than the one before, so i counts from the newest. Even rows are
    // about: pages, which are not kept, and odd ones are web addresses.
    for (int i = 0; i < 30000; ++i)
        visits.emplace_back((i % 2 ? "https://w.example/" : "about:") + std::to_string(i), "", now_ - 1000 * (i + 1));
    ChromiumHistory(db, visits);
    const json got = Run({{"id", "chrome:Default"}, {"kinds", {"history"}}});
    ASSERT_EQ(got["history"].size(), 5000u);
    EXPECT_EQ(got["history"][0]["url"], "https://w.example/1");
    // Among the odd rows, entry n is row 2n + 1, so entry 4999 is row 9999.
    EXPECT_EQ(got["history"][4999]["url"], "https://w.example/9999");
}

TEST_F(ImportRun, DatabasesInUseAreCopiedWithTheirWriteAheadLogs)
{
    // Both browsers are running: their newest data is still in the logs.
    zt::SqlDb chrome(Made(ChromeData() / L"Default" / L"History"));
    // Without automatic checkpoints the committed rows stay in the -wal file. The connection must
    // also stay open during the import, since closing the last one would normally move them into
    // the main file and delete the log.
    chrome.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    ChromiumHistory(chrome, {{"https://same.example/", "Same", now_ - 5 * kDayMs}});
    ASSERT_TRUE(fs::exists(ChromeData() / L"Default" / L"History-wal"));

    const fs::path ff = FirefoxProfiles() / L"k3x9w2qa.default-release";
    fs::create_directories(ff);
    zt::SqlDb places(Made(ff / L"places.sqlite"));
    places.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    FirefoxPlaces(places);
    // The same moment as the Chrome visit above, in Firefox's unit. The untitled page is 1000
    // microseconds, so one millisecond, older, which fixes the order of the two in the answer.
    const std::int64_t visited = (now_ - 5 * kDayMs) * 1000;
    places.Exec("INSERT INTO moz_places VALUES(1, 'https://same.example/', 'Same', " + std::to_string(visited) +
                "),(2, 'https://untitled.example/', NULL, " + std::to_string(visited - 1000) +
                "),(3, 'https://old.example/', 'Old', " + std::to_string((now_ - 100 * kDayMs) * 1000) +
                "),(4, 'place:sort=8', 'Query', " + std::to_string(visited) + ")");
    // Type 1 is a bookmark and type 2 a folder, with fk naming the page. Row 22 is dropped because
    // its page is a place: query, and row 23 because it is a folder in spite of its fk. Folder 11
    // has no title, so the bookmark in it gets an empty folder path.
    places.Exec(
        "INSERT INTO moz_bookmarks(id, type, fk, parent, title) VALUES(10, 2, NULL, 0, 'Menu'),(11, 2, NULL, 0, NULL),"
        "(20, 1, 1, 10, 'Same mark'),(21, 1, 2, 11, NULL),(22, 1, 4, 10, 'Query'),(23, 2, 1, 10, " +
        Quote("a folder, not a bookmark") + ")");
    ASSERT_TRUE(fs::exists(ff / L"places.sqlite-wal"));

    const json fromChrome = Run({{"id", "chrome:Default"}, {"kinds", {"history"}}});
    ASSERT_EQ(fromChrome["history"].size(), 1u) << fromChrome;
    const json fromFirefox = Run({{"id", "firefox:k3x9w2qa.default-release"}, {"kinds", {"history", "bookmarks"}}});
    EXPECT_EQ(fromFirefox["bookmarks"].dump(),
              R"([{"folder":"Menu","title":"Same mark","url":"https://same.example/"},)"
              R"({"folder":"","title":"","url":"https://untitled.example/"}])");
    ASSERT_EQ(fromFirefox["history"].size(), 2u) << fromFirefox;
    // Chrome's time is stored from 1601 and Firefox's from 1970. The entries are equal only if
    // each is converted with its own epoch.
    EXPECT_EQ(fromFirefox["history"][0], fromChrome["history"][0]) << "both epochs give the same moment";
    EXPECT_EQ(fromFirefox["history"][1]["title"], "");
}

TEST_F(ImportRun, FirefoxTagsAreNotBookmarks)
{
    // A tag is a folder under the tags root holding one untitled row per
    // tagged page: the toolbar's page carries two tags, the folder's page
    // one, and a page that is tagged without being bookmarked one.
    const fs::path ff = FirefoxProfiles() / L"t4g5.default-release";
    zt::SqlDb places(Made(ff / L"places.sqlite"));
    FirefoxPlaces(places);
    FirefoxRoots(places);
    places.Exec("INSERT INTO moz_places VALUES(1, 'https://paper.example/', 'Paper', NULL),"
                "(2, 'https://cook.example/', 'Cook', NULL),(3, 'https://tagged.example/', 'Tagged', NULL)");
    // Pages 1 and 2 each have one row outside the tag folders, 20 and 21, and only those may come
    // back. Page 3 is referred to by row 43 alone, under a tag, so it must not appear at all.
    places.Exec("INSERT INTO moz_bookmarks(id, type, fk, parent, title, guid) VALUES"
                "(10, 2, NULL, 2, 'Daily', 'daily_______'),(20, 1, 1, 3, 'Paper', 'paper_______'),"
                "(21, 1, 2, 10, 'Recipes', 'recipes_____'),(30, 2, NULL, 4, 'news', 'tagnews_____'),"
                "(31, 2, NULL, 4, 'reading', 'tagreading__'),(40, 1, 1, 30, NULL, 'tagged1_____'),"
                "(41, 1, 1, 31, NULL, 'tagged2_____'),(42, 1, 2, 31, NULL, 'tagged3_____'),"
                "(43, 1, 3, 30, NULL, 'tagged4_____')");

    const json got = Run({{"id", "firefox:t4g5.default-release"}, {"kinds", {"bookmarks"}}});
    ASSERT_TRUE(got.is_object()) << got;
    std::vector<std::string> marks;
    for (const json& b : got["bookmarks"])
        marks.push_back(b.dump());
    // Sorted because this test is about which bookmarks come back and not about their order.
    std::sort(marks.begin(), marks.end());
    EXPECT_EQ(marks, (std::vector<std::string>{
                         R"({"folder":"Daily","title":"Recipes","url":"https://cook.example/"})",
                         R"({"folder":"toolbar","title":"Paper","url":"https://paper.example/"})",
                     }))
        << "each bookmarked page once, in its own folder";

    // Without any tag the same profile reads as before.
    places.Exec("DELETE FROM moz_bookmarks WHERE parent IN (30, 31) OR parent = 4");
    // The delete above removes the tag entries and the two tag folders. The tags root itself has
    // parent 1 and stays, as in a profile where no page was ever tagged.
    EXPECT_EQ(Run({{"id", "firefox:t4g5.default-release"}, {"kinds", {"bookmarks"}}})["bookmarks"].size(), 2u);
}

TEST_F(ImportRun, ADatabaseLockedAgainstSharingFailsTheImport)
{
    {
        // The block closes the database before the next step: opening a file with no sharing fails
        // while another handle to it is open.
        zt::SqlDb db(Made(ChromeData() / L"Default" / L"History"));
        ChromiumHistory(db, {{"https://a.example/", "A", now_ - kDayMs}});
    }
    // A share mode of 0 refuses every other open while this handle lives. The scan still lists the
    // profile, so the failure comes from the import's attempt to read the file.
    const app::UniqueHandle locked(CreateFileW((ChromeData() / L"Default" / L"History").c_str(), GENERIC_READ, 0,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(locked.valid());
    EXPECT_EQ(Run({{"id", "chrome:Default"}, {"kinds", {"history"}}}), "error: 가져오기 실패: 파일을 열지 못했습니다");
}

} // namespace
