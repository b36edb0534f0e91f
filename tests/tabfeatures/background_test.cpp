/*
 * Drives hidden tabs through creation, the limit of eight, expiry, reveal, load waits and argument
 * checks. Requests enter through app::Dispatch or the fixture's helpers, control_ decides when a
 * held page load finishes, and results are read from replies, recorded events and the tab's own
 * fields. Much of the work completes on later message-loop turns, so tests pump until a condition
 * holds before reading state. Expiry and time-outs are run by firing a timer id by hand, which
 * avoids real waiting.
 */
#include "tabfeatures/features.h"

#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using app::json;

// A bridge request whose reply may come later.
struct Pending
{
    // Copies of a Pending and the reply callback share this one slot, so an answer that arrives
    // after Send has returned still shows up in the caller's copy.
    std::shared_ptr<std::optional<json>> reply = std::make_shared<std::optional<json>>();
    bool Done() const { return reply->has_value(); }
    json Result() const { return Done() ? (**reply)["result"] : json(); }
    // A reply without an error field gives an empty string, so an unanswered request needs its own
    // text to be told apart from success.
    std::string Error() const { return Done() ? (**reply).value("error", std::string()) : "<pending>"; }
};

class BackgroundTabs : public zt::BrowserTest
{
  protected:
    void SetUp() override
    {
        // The reset is sent before the base set-up and, in TearDown, after the base tear-down, so
        // it does not fall in between while the test's world is in use.
        control_.Call({{"op", "reset"}});
        BrowserTest::SetUp();
    }
    void TearDown() override
    {
        BrowserTest::TearDown();
        control_.Call({{"op", "reset"}});
    }

    Pending Send(const std::string& cmd, const json& args)
    {
        // Static, so ids keep rising across calls and tests in the process; the first one sent is
        // 1000001.
        static std::int64_t seq = 1000000;
        Pending p;
        auto reply = p.reply;
        app::Dispatch(win_, json{{"id", ++seq}, {"cmd", cmd}, {"args", args}}.dump(),
                      [reply](const std::string& text) { *reply = json::parse(text); });
        return p;
    }
    std::string Background(const std::string& url, std::string* error = nullptr)
    {
        return zt::CreateTab(win_, {{"url", url}, {"background", true}}, error);
    }
    int ViewOf(const std::string& id) { return control_.ViewOf(app::tb::FindTabAny(id)->host); }
    void Hold(bool on) { control_.Call({{"op", "hold"}, {"on", on}}); }

    wv2::Control control_;
};

TEST_F(BackgroundTabs, ABackgroundTabIsParkedSilentAndNavigatesToItsAddress)
{
    const std::string id = Background("https://agent.example/start");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(zt::PumpUntil([&] { return app::tb::FindTab(id)->loaded; }));
    const app::tb::Tab* tab = app::tb::FindTab(id);
    EXPECT_TRUE(tab->background);
    EXPECT_FALSE(tab->inPrivate);
    // Placement is 2 here, 0 for a revealed tab that is not active and 1 once it is activated, as
    // the reveal test below shows.
    EXPECT_EQ(tab->placement, 2) << "parked off-screen";
    EXPECT_NE(tab->timer, 0u) << "its lifetime runs";
    EXPECT_EQ(app::TabUrl(id), "https://agent.example/start");
    // That an event is absent can only be shown by giving a late one time to arrive, hence the
    // fixed 150 ms before both checks.
    zt::PumpFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(Events("tab.state").empty()) << "background tabs send no state";
    EXPECT_TRUE(Events("tab.opened").empty());

    std::string error;
    EXPECT_TRUE(Background("file:///C:/x", &error).empty());
    EXPECT_EQ(error, "보이지 않는 탭은 http(s) 주소가 필요합니다");
}

TEST_F(BackgroundTabs, AtMostEightExistOrAreBeingMadeAcrossWindows)
{
    const int other = zt::OpenBrowserWindow();
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i)
        made.push_back(Background("https://a.example/" + std::to_string(i)));
    // Three more still being made, in the other window.
    int started = 0;
    // Five finished tabs plus three in creation make eight across both windows. Nothing is pumped
    // after these calls, so the next request meets g_bgCreating at 3 and must be refused by an
    // exception.
    for (int i = 0; i < 3; ++i)
    {
        app::tb::CreateBackground(other, "https://b.example/",
                                  [&](app::tb::Tab* t, const std::string&) { started += t != nullptr; });
    }
    EXPECT_EQ(app::tb::g_bgCreating, 3);
    EXPECT_THROW(app::tb::CreateBackground(win_, "https://c.example/", [](app::tb::Tab*, const std::string&) {}),
                 app::BridgeError);
    ASSERT_TRUE(zt::PumpUntil([&] { return started == 3; }));
    EXPECT_EQ(app::tb::g_bgCreating, 0);
    std::string error;
    EXPECT_TRUE(Background("https://c.example/", &error).empty());
    EXPECT_EQ(error, "보이지 않는 탭은 동시에 8개까지");
    ASSERT_EQ(Error("tab.close", {{"tabId", made[0]}}), "");
    EXPECT_FALSE(Background("https://c.example/").empty()) << "closing one makes room";
}

TEST_F(BackgroundTabs, AnUnrevealedTabExpiresSilentlyAndARevealedOneStays)
{
    // The active tab matters later: the reveal is expected to name it as openerTabId and to leave
    // it active.
    const std::string active = zt::CreateTab(win_);
    ASSERT_EQ(Error("tab.activate", {{"tabId", active}}), "");
    ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}}), "");
    const std::string expiring = Background("https://a.example/");
    const std::string kept = Background("https://b.example/");
    ASSERT_TRUE(zt::PumpUntil([&] { return app::tb::FindTab(kept)->loaded && app::tb::FindTab(expiring)->loaded; }));
    events_->events.clear();

    // The lifetime timer is fired directly, and the tab must be gone when that returns, before any
    // pumping.
    ASSERT_TRUE(zt::FireTabTimer(app::tb::FindTab(expiring)->timer));
    EXPECT_EQ(app::tb::FindTabAny(expiring), nullptr);
    control_.Idle();
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(events_->events.size(), 0u)
        << "the UI is told nothing: " << (events_->events.empty() ? "" : events_->events[0].second.dump());
    EXPECT_EQ(Error("tab.wait", {{"tabId", expiring}, {"timeoutMs", 0}}), "없는 탭");

    // Read before the reveal, which sets the tab's timer to 0; the old id is needed to show that
    // it no longer fires.
    const std::uint64_t lifetime = app::tb::FindTab(kept)->timer;
    ASSERT_EQ(Error("tab.reveal", {{"tabId", kept}}), "");
    EXPECT_FALSE(zt::FireTabTimer(lifetime)) << "the expiry is cancelled";
    const app::tb::Tab* tab = app::tb::FindTab(kept);
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->background);
    EXPECT_EQ(tab->timer, 0u);
    EXPECT_EQ(tab->placement, 0) << "hidden like any inactive tab until the UI activates it";
    EXPECT_EQ(app::ActiveTab(win_), active) << "not made active";
    EXPECT_EQ(Events("tab.opened"),
              (std::vector<json>{{{"openerTabId", active}, {"tabId", kept}, {"url", "https://b.example/"}}}));
    EXPECT_TRUE(zt::PumpUntil([&] { return !Events("tab.state").empty(); }));
    ASSERT_FALSE(Events("tab.state").empty()) << "an ordinary tab from now on";
    EXPECT_EQ(Events("tab.state").back()["tabId"], kept);

    events_->events.clear();
    EXPECT_EQ(Error("tab.reveal", {{"tabId", kept}}), "") << "an ordinary tab is left as it is";
    EXPECT_EQ(Error("tab.reveal", {{"tabId", active}}), "");
    EXPECT_TRUE(Events("tab.opened").empty());
    EXPECT_EQ(Error("tab.activate", {{"tabId", kept}}), "");
    EXPECT_EQ(app::tb::FindTab(kept)->placement, 1);
}

TEST_F(BackgroundTabs, WaitsAnswerOnceOnLoadTimeOutOrRemoval)
{
    // With loads held, the tab exists but stays unloaded, so the waits below meet an unfinished
    // page.
    Hold(true);
    const std::string id = Background("https://slow.example/");
    ASSERT_FALSE(id.empty());
    const int view = ViewOf(id);

    // The zero time-out is answered with loaded false while the two long waits stay pending until
    // the load completes.
    Pending quick = Send("tab.wait", {{"tabId", id}, {"timeoutMs", 0}});
    Pending first = Send("tab.wait", {{"tabId", id}, {"timeoutMs", 30000}});
    Pending second = Send("tab.wait", {{"tabId", id}, {"timeoutMs", 30000}});
    ASSERT_TRUE(zt::PumpUntil([&] { return quick.Done(); }));
    EXPECT_EQ(quick.Result()["loaded"], false);
    EXPECT_FALSE(first.Done());

    control_.Call({{"op", "complete"}, {"view", view}, {"title", "Slow page"}});
    ASSERT_TRUE(zt::PumpUntil([&] { return first.Done() && second.Done(); }));
    for (const Pending* p : {&first, &second})
        EXPECT_EQ(p->Result(), (json{{"loaded", true}, {"title", "Slow page"}, {"url", "https://slow.example/"}}));
    // Loaded: answered at once, also after a failed load.
    EXPECT_EQ(Send("tab.wait", {{"tabId", id}, {"timeoutMs", 5}}).Result()["loaded"], true);
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id}, {"url", "https://broken.example/"}}), "");
    // View numbers start at 1 and the array at 0, hence view - 1. Waiting for held makes sure the
    // new navigation has reached the runtime before it is completed as failed.
    ASSERT_TRUE(zt::PumpUntil([&] { return control_.Call({{"op", "views"}})["views"][view - 1]["held"] == true; }));
    control_.Call({{"op", "complete"}, {"view", view}, {"ok", false}});
    ASSERT_TRUE(zt::PumpUntil([&] { return app::tb::FindTab(id)->loaded; }));
    // The tab's own loaded flag is true after a failed load, whereas the wait reports false.
    // Nothing is pumped here, so the reply must come within Send; otherwise Result would be null,
    // which does not equal false.
    EXPECT_EQ(Send("tab.wait", {{"tabId", id}, {"timeoutMs", 5}}).Result()["loaded"], false);

    // Removing the tab answers a pending wait with loaded false, once: its
    // time-out, run now if it is still armed, finds it answered.
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id}, {"url", "https://again.example/"}}), "");
    zt::Answers closing(win_, "tab.wait", {{"tabId", id}, {"timeoutMs", 30000}});
    closing.Run();
    ASSERT_FALSE(closing.Any());
    // Taken right after the wait starts, while its time-out is the newest timer. Closing the tab
    // may cancel it, which is why the result of firing it later is ignored.
    const std::uint64_t timeOut = zt::NewestTabTimer();
    ASSERT_EQ(Error("tab.close", {{"tabId", id}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return closing.Any(); }));
    (void)zt::FireTabTimer(timeOut);
    zt::PumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(closing.All().size(), 1u) << "every answer attempt, also those the bridge drops";
    EXPECT_EQ(closing.All()[0]["result"]["loaded"], false);
    Hold(false);
}

TEST_F(BackgroundTabs, WaitAndDesktopModeCheckTheirArguments)
{
    const std::string id = zt::CreateTab(win_);
    const struct
    {
        json args;
        const char* error;
    } cases[] = {
        {{{"tabId", id}}, "timeoutMs 없음"},
        {{{"tabId", id}, {"timeoutMs", 30000.5}}, "timeoutMs 범위 오류"},
        {{{"tabId", id}, {"timeoutMs", -1}}, "timeoutMs 범위 오류"},
        {{{"tabId", id}, {"timeoutMs", "5"}}, "timeoutMs 형식 오류"},
        {{{"tabId", "t999"}, {"timeoutMs", 5}}, "없는 탭"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error("tab.wait", c.args), c.error) << c.args.dump();
    EXPECT_EQ(Error("tab.setDesktopMode", {{"tabId", id}, {"on", "yes"}}), "on 형식 오류");
    EXPECT_EQ(Error("tab.setDesktopMode", {{"tabId", id}, {"on", true}}), "");
    // This call leaves out "on" as well, yet the error expected is the one for the tab.
    EXPECT_EQ(Error("tab.setDesktopMode", {{"tabId", "t999"}}), "없는 탭");
    EXPECT_EQ(Error("tab.reveal", {{"tabId", id}}, zt::OpenBrowserWindow()), "없는 탭") << "another window's tab";
}

} // namespace
