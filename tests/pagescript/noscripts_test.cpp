// The map and transcript commands when the ui folder lacks their page
// scripts: a clear failure, and the file is looked for again on every call.
#include "pagescript/pageworld.h"
#include "support/ui.h"

#include <fstream>

namespace
{

using app::json;

class MissingScripts : public zt::PageTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::g_exeDir = zt::FreshDir("exe");
        std::filesystem::create_directories(app::g_exeDir / "ui");
        zt::PageTest::SetUpTestSuite();
    }
};

TEST_F(MissingScripts, EachCommandSaysItHasNoCodeUntilTheFileAppears)
{
    const struct
    {
        const char* cmd;
        const char* file;
        const char* error;
        std::string url;
        json args;
    } cases[] = {
        {"tab.platformOverlay", "platform-overlay.js", "그리기 코드 없음", zt::MapUrl(), {{"plan", "{}"}}},
        {"tab.platformLaunch",
         "platform-launch.js",
         "코드 없음",
         zt::MapUrl(),
         {{"appId", "APP123456"}, {"launch", "{}"}}},
        {"tab.platformView", "platform-view.js", "코드 없음", zt::MapUrl(), json::object()},
        {"tab.ytTranscript", "youtube-transcript.js", "코드 없음", "https://youtube.com/watch?v=1", json::object()},
    };
    control_.Call(
        {{"op", "script"}, {"match", "=undefined;(async()=>"}, {"contains", true}, {"hr", static_cast<int>(E_FAIL)}});
    for (const auto& c : cases)
    {
        Navigate(id_, c.url);
        json args = c.args;
        args["tabId"] = id_;
        EXPECT_EQ(Error(c.cmd, args), c.error) << c.cmd;
        // Empty (a byte-order mark and a semicolon) is missing too.
        std::ofstream(app::g_exeDir / "ui" / c.file, std::ios::binary) << "\xEF\xBB\xBF ;";
        EXPECT_EQ(Error(c.cmd, args), c.error) << c.cmd;
        std::ofstream(app::g_exeDir / "ui" / c.file, std::ios::binary) << "async () => ({ok: true})";
        EXPECT_NE(Error(c.cmd, args), c.error) << c.cmd << ": read again once it is there";
        // Kept for the life of the process: later edits are not read.
        std::filesystem::remove(app::g_exeDir / "ui" / c.file);
        EXPECT_NE(Error(c.cmd, args), c.error) << c.cmd;
    }
}

} // namespace
