#include "tabs/page.h"

#include "core/clock.h"
#include "support/held_clock.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

int g_completions = 0;

constexpr std::chrono::milliseconds kNoReload(500);

class TabCrash : public zt::BrowserTest
{
  protected:
    static void SetUpTestSuite()
    {
        SetEnvironmentVariableW(L"ZELT_LOG", L"1");
        BrowserTest::SetUpTestSuite();
        static const bool hooked = []
        {
            app::OnTabNavigationCompleted([](const std::string&, bool) { ++g_completions; });
            return true;
        }();
        (void)hooked;
    }
    void SetUp() override
    {
        BrowserTest::SetUp();
        id_ = zt::CreateTab(win_, {{"url", "https://page.example/"}});
        ASSERT_FALSE(id_.empty());
        ASSERT_TRUE(zt::PumpUntil([&] { return app::tb::FindTab(id_)->loaded; }));
        events_->events.clear();
    }

    // Fails the tab's process and reports whether a reload followed within
    // `limit` (short where none may follow, generous where one must).
    bool Fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        auto args = zt::Make<zt::FakeProcessFailedArgs>();
        args->kind = kind;
        const int before = g_completions;
        app::tb::OnProcessFailed(id_, args.get());
        // A reload runs a navigation of the page to its end.
        return zt::PumpUntil([&] { return g_completions > before; }, limit);
    }
    std::size_t Crashes() const { return Events("tab.blocked").size(); }

    std::string id_;
    wv2::Control control_;
};

TEST_F(TabCrash, TwoReloadsAMinuteThenTheTabIsMarkedCrashed)
{
    // The minute passes on the held clock alone, however long the reloads take.
    const zt::HeldClock held;
    EXPECT_TRUE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
    EXPECT_TRUE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
    EXPECT_EQ(Crashes(), 0u);
    // Inside the minute: both still count.
    app::AdvanceClock(std::chrono::milliseconds(59000));
    events_->events.clear();
    EXPECT_FALSE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, kNoReload));
    const auto blocked = Events("tab.blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0], (json{{"tabId", id_}, {"url", app::TabUrl(id_)}, {"reason", "crash"}}));
    ASSERT_FALSE(events_->events.empty());
    EXPECT_EQ(events_->events.back().second["event"], "tab.state") << "a state follows the crash";
    EXPECT_TRUE(app::tb::FindTab(id_)->crashed);

    // Once crashed, every failure is reported again and never reloads, also
    // after the old failures aged out.
    app::AdvanceClock(std::chrono::milliseconds(61000));
    EXPECT_FALSE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, kNoReload));
    EXPECT_EQ(Crashes(), 2u);

    // The UI's reload clears the mark; with the old failures gone it reloads
    // again. The UI's own reload ends first, so that only the failure's
    // reload can end the wait below.
    const int reloads = g_completions;
    ASSERT_EQ(Error("tab.reload", {{"tabId", id_}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return g_completions > reloads; }));
    EXPECT_TRUE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
}

TEST_F(TabCrash, FailuresMoreThanAMinuteApartAlwaysReload)
{
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)) << i;
        app::AdvanceClock(std::chrono::milliseconds(30001));
    }
    EXPECT_EQ(Crashes(), 0u);
}

TEST_F(TabCrash, LosingTheBrowserProcessIsACrashAtOnce)
{
    EXPECT_FALSE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, kNoReload));
    EXPECT_EQ(Crashes(), 1u);
    EXPECT_TRUE(app::tb::FindTab(id_)->crashed);
    std::string log;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"native.log", log));
    EXPECT_NE(log.find("tab process failed 0"), std::string::npos);
}

TEST_F(TabCrash, AFrameProcessOnlyRefreshesTheState)
{
    app::tb::FindTab(id_)->navigationId = 9;
    EXPECT_FALSE(Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, kNoReload));
    EXPECT_EQ(Crashes(), 0u);
    EXPECT_EQ(app::tb::FindTab(id_)->navigationId, 0u);
    EXPECT_FALSE(Events("tab.state").empty());
    EXPECT_FALSE(app::tb::FindTab(id_)->crashed);
}

TEST_F(TabCrash, AReloadForATabClosedMeanwhileDoesNothing)
{
    // Another tab of the window stays: the deferred reload must not find it.
    const std::string other = zt::CreateTab(win_, {{"url", "https://other.example/"}});
    ASSERT_TRUE(zt::PumpUntil([&] { return app::tb::FindTab(other) && app::tb::FindTab(other)->loaded; }));
    control_.Call({{"op", "journal"}, {"clear", true}});
    events_->events.clear();
    const int before = g_completions;

    auto args = zt::Make<zt::FakeProcessFailedArgs>();
    app::tb::OnProcessFailed(id_, args.get());
    app::tb::RemoveTab(app::tb::FindTab(id_));
    zt::PumpFor(std::chrono::milliseconds(300));

    const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
    for (const auto& e : journal["events"])
    {
        EXPECT_NE(e["event"], "reload") << e.dump();
        EXPECT_NE(e["event"], "navigate") << e.dump();
    }
    EXPECT_EQ(g_completions, before) << "no page loaded again";
    for (const auto& [window, message] : events_->events)
        if (message["event"] == "tab.state" || message["event"] == "tab.blocked")
            EXPECT_NE(message["data"].value("tabId", ""), id_) << message.dump();
    EXPECT_EQ(Crashes(), 0u);
}

} // namespace
