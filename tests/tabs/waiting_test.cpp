// Requests that wait on their tab's view (a DevTools answer, a script's
// completion, the runtime's find) when the view goes first: the tab closed by
// the UI, its window closed, or the browser process lost (the view closes,
// the tab stays). The runtime drops a closed view's completions, so each such
// request must be answered by the tab engine itself, exactly once.
#include "vault/vaultworld.h"

#include "core/window.h"
#include "tabfeatures/pagetools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace
{

using app::json;
using namespace std::chrono_literals;

class Waiting : public zt::VaultTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        // The map service's drawing code, read once for the process.
        app::g_exeDir = zt::FreshDir("exe");
        std::filesystem::create_directories(app::g_exeDir / "ui");
        std::ofstream(app::g_exeDir / "ui" / "platform-overlay.js", std::ios::binary) << "async (x) => ({ok: true});\n";
        zt::VaultTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        zt::VaultTest::SetUp();
        app::tb::g_extractJs = "function(n){return {n:n}}";
        app::tb::g_agentJs = "async function(op, args){return {op, args}}";
        app::SaveVault(
            {Login("k", "https://site.example", "kim", "p"), Login("bot", "https://site.example", "bot", "p", true)});
    }

    // The view's next call of `method` gets no answer.
    void Never(int view, const std::string& method)
    {
        control_.Call({{"op", "devtools"}, {"method", method}, {"view", view}, {"never", true}});
    }

    // A tab of `win` on a login page, active and shown in a laid-out tab area.
    std::string ShownTab(int win)
    {
        const auto ok = [&](const std::string& cmd, const json& args)
        {
            const auto reply = zt::Request(win, cmd, args);
            EXPECT_TRUE(reply && (*reply)["ok"] == true) << cmd << ": " << (reply ? reply->dump() : "no reply");
        };
        ok("tab.layout", {{"x", 0}, {"y", 40}, {"width", 800}, {"height", 500}});
        const std::string tab = zt::CreateTab(win);
        ok("tab.activate", {{"tabId", tab}});
        ok("tab.navigate", {{"tabId", tab}, {"url", "https://site.example/login"}});
        EXPECT_TRUE(zt::PumpUntil([&] { return app::TabUrl(tab) == "https://site.example/login"; }));
        control_.Idle();
        return tab;
    }
};

struct Row
{
    const char* cmd;
    std::function<json(const std::string& tab)> args;
    // Leaves the command waiting on the view: what the view never answers,
    // and any state the command needs first (from the tab's window).
    std::function<void(int win, const std::string& tab, int view)> waitOn;
    // The one reply: the failure text, or "" for success; once the tab or
    // its window is closed, and once the runtime has lost the browser
    // process (the view goes, the tab stays).
    const char* answer;
    const char* lostAnswer;
};

TEST_F(Waiting, ARequestWaitingOnItsViewIsAnsweredOnceWhenTheTabOrItsWindowGoes)
{
    const auto tabOnly = [](const std::string& tab) { return json{{"tabId", tab}}; };
    const Row rows[] = {
        {"tab.reload",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"noCache", true}};
         },
         [this](int, const std::string&, int view) { Never(view, "Page.reload"); }, "실패: 없는 탭", "실패: 없는 탭"},
        {"tab.extract",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"maxChars", 10}};
         },
         [this](int, const std::string&, int view) { Never(view, "Runtime.evaluate"); }, "없는 탭", "없는 탭"},
        {"tab.agent",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"op", "snapshot"}};
         },
         [this](int, const std::string&, int view) { Never(view, "Runtime.evaluate"); }, "없는 탭", "없는 탭"},
        {"tab.screenshot", tabOnly, [this](int, const std::string&, int view) { Never(view, "Page.getLayoutMetrics"); },
         // With the tab still there, a failed measure is the screenshot's own failure.
         "없는 탭", "화면을 찍지 못함"},
        // The runtime's find has started, and no change of the match count
        // follows: the count's wait answers, tab or no tab.
        {"tab.find",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"text", "needle"}};
         },
         [](int, const std::string&, int) {}, "", ""},
        {"vault.fill",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"id", "k"}};
         },
         [this](int, const std::string&, int view) { Never(view, "Runtime.evaluate"); }, "없는 탭", "없는 탭"},
        {"vault.agentFill",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"id", "bot"}};
         },
         [this](int win, const std::string& tab, int view)
         {
             const auto reply = zt::Request(win, "tab.agentMode", {{"tabId", tab}, {"on", true}});
             ASSERT_TRUE(reply && (*reply)["ok"] == true);
             Never(view, "Runtime.evaluate");
         },
         "없는 탭", "없는 탭"},
        // The map service's first run in the page's own world: its failure
        // is reported in the result, as every failure of a drawing is.
        {"tab.platformOverlay",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"plan", "{}"}};
         },
         [this](int win, const std::string& tab, int view)
         {
             const auto reply = zt::Request(win, "tab.navigate", {{"tabId", tab}, {"url", zt::MapUrl()}});
             ASSERT_TRUE(reply && (*reply)["ok"] == true);
             ASSERT_TRUE(zt::PumpUntil([&] { return app::TabUrl(tab) == zt::MapUrl(); }));
             control_.Idle();
             control_.Call({{"op", "script"},
                            {"match", "=undefined;(async()=>"},
                            {"contains", true},
                            {"view", view},
                            {"never", true}});
         },
         "", ""},
        // A load waiter is answered by the removal as not loaded, and by its
        // own time-out when only the view goes.
        {"tab.wait",
         [](const std::string& tab) {
             return json{{"tabId", tab}, {"timeoutMs", 3000}};
         },
         [this](int win, const std::string& tab, int view)
         {
             control_.Call({{"op", "hold"}, {"view", view}, {"on", true}});
             const auto reply =
                 zt::Request(win, "tab.navigate", {{"tabId", tab}, {"url", "https://site.example/next"}});
             ASSERT_TRUE(reply && (*reply)["ok"] == true);
         },
         "", ""},
    };

    enum class Goes
    {
        Tab,
        Window,
        BrowserProcess,
    };
    // A DevTools call that the removal fails answers through the command's
    // own failure path ("tab.reload" prefixes its DevTools errors).
    for (const Goes goes : {Goes::Tab, Goes::Window, Goes::BrowserProcess})
        for (const Row& row : rows)
        {
            const std::string what = std::string(row.cmd) + (goes == Goes::Tab      ? ", the tab closed"
                                                             : goes == Goes::Window ? ", its window closed"
                                                                                    : ", the browser process lost");
            const int win = goes == Goes::Window ? zt::OpenBrowserWindow() : win_;
            const std::string tab = ShownTab(win);
            const int view = ViewOfTab(tab);
            IsolatedAnswers("unset", view);
            row.waitOn(win, tab, view);
            control_.Idle();

            static std::int64_t seq = 3000000;
            auto replies = std::make_shared<std::vector<json>>();
            app::Dispatch(win, json{{"id", ++seq}, {"cmd", row.cmd}, {"args", row.args(tab)}}.dump(),
                          [replies](const std::string& text) { replies->push_back(json::parse(text)); });
            ASSERT_TRUE(control_.Idle()) << what;
            zt::PumpFor(50ms);
            ASSERT_TRUE(replies->empty()) << what << ": answered before the tab went: " << replies->front().dump();

            if (goes == Goes::Window)
                DestroyWindow(app::WindowHwnd(win));
            else if (goes == Goes::Tab)
                ASSERT_EQ(Error("tab.close", {{"tabId", tab}}), "") << what;
            else
                control_.Call({{"op", "fire"}, {"view", view}, {"event", "ProcessFailed"}, {"args", {{"kind", 0}}}});
            EXPECT_TRUE(zt::PumpUntil([&] { return !replies->empty(); }, 20s)) << what << ": no reply";
            control_.Idle();
            zt::PumpFor(100ms);
            EXPECT_EQ(replies->size(), 1u) << what;
            if (!replies->empty())
            {
                const json& reply = replies->front();
                const char* answer = goes == Goes::BrowserProcess ? row.lostAnswer : row.answer;
                if (*answer)
                    EXPECT_EQ(reply.value("error", reply.dump()), answer) << what;
                else
                    EXPECT_EQ(reply["ok"], true) << what << ": " << reply.dump();
                if (std::string(row.cmd) == "tab.platformOverlay")
                    EXPECT_EQ(reply["result"], (json{{"ok", false}, {"error", "지도 그리기 실패: 없는 탭"}})) << what;
            }
            if (goes == Goes::BrowserProcess)
                ASSERT_EQ(Error("tab.close", {{"tabId", tab}}), "") << what;
            EXPECT_EQ(app::TabUrl(tab), "") << what << ": the tab is gone";
        }
}

} // namespace
