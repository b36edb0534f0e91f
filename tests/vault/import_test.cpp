// Other browsers' profiles are built here, at test time, in the prefix's own
// application-data folders; every case starts from none installed.
#include "vault/vault.h"

#include "core/handle.h"
#include "files/filetools.h"
#include "support/bridge.h"
#include "support/ui.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <fstream>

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
    Put(data / L"profile 4" / L"History");
    Put(data / L"Profile 5" / L"Preferences");
    Put(data / L"Profile 6" / L"History" / L"not a file");
    for (const std::wstring& rejected :
         {std::wstring(L"Guest Profile"), std::wstring(L"System Profile"), std::wstring(L"Crashpad"),
          std::wstring(L"Default2"), std::wstring(L"Profile \uD55C"), L"Profile " + std::wstring(73, L'x')})
        Put(data / rejected / L"History");
    Put(data / (L"Profile " + std::wstring(72, L'y')) / L"Bookmarks");
    Put(data / L"Local State", R"({"profile":{"info_cache":{
            "PROFILE 3":{"name":"Work"},
            "profile 4":{"name":"Never"},
            "Profile 2":{"name":""},
            "Default":{"name":)" + json(std::string(90, 'n')).dump() +
                                   R"(},
            "Profile 10":{"name":7}}}})");

    const std::string longName = "Profile " + std::string(72, 'y');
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
        std::string localState;
        const char* label;
    } cases[] = {
        {"usable", named, "Chrome · Work"},
        {"missing", "", "Chrome · Profile 3"},
        {"not JSON", "{\"profile\":", "Chrome · Profile 3"},
        {"65 levels deep", std::string(63, '[') + named + std::string(63, ']'), "Chrome · Profile 3"},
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
    const app::UniqueHandle held(CreateFileW((ChromeData() / L"Local State").c_str(), GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(Scan(), std::vector<std::string>{"chrome:Default | Chrome · Home | history"});
}

TEST_F(ImportSources, BrowsersComeInTheirOrderAndFirefoxProfilesByTheirOwnRule)
{
    Put(Local() / L"BraveSoftware" / L"Brave-Browser" / L"User Data" / L"Default" / L"History");
    Put(Local() / L"Naver" / L"Naver Whale" / L"User Data" / L"Default" / L"Bookmarks");
    Put(Local() / L"Microsoft" / L"Edge" / L"User Data" / L"Profile 1" / L"History");
    Put(ChromeData() / L"Default" / L"History");
    const fs::path ff = FirefoxProfiles();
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
    EXPECT_EQ(app::ReadShared(file, 70000).size(), 70000u);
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

} // namespace
