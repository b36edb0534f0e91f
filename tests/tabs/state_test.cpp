#include "tabs/tabs.h"

#include "core/clock.h"
#include "support/bridge.h"
#include "support/held_clock.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using app::tb::Tab;

// The 100 ms between two states run on the held clock: a state is sent at
// once or held by the test's own steps alone, never by the machine's speed.
// Events are recorded as they are emitted on this thread, so a state sent at
// once is there when EmitState returns.
class TabState : public zt::OneTabTest
{
  protected:
    void SetUp() override
    {
        OneTabTest::SetUp();
        // Creation has ended once the runtime has run what it posted for the
        // new view and no state of the tab waits for its gap; the gap after
        // creation's own state then passes on the test clock.
        ASSERT_TRUE(control_.Idle());
        ASSERT_TRUE(zt::PumpUntil([&] { return !tab()->statePending; }));
        app::AdvanceClock(kGap);
        events_->events.clear();
    }

    static constexpr std::chrono::milliseconds kGap{100};
    std::vector<json> States() const { return Events("tab.state"); }
    Tab* tab() const { return app::tb::FindTab(id_); }

    zt::HeldClock held_;
};

TEST_F(TabState, RequestsWithinTheGapMergeIntoOneDelayedEvent)
{
    app::tb::EmitState(tab());
    ASSERT_EQ(States().size(), 1u) << "the first goes at once";
    tab()->url = "https://changed.example/";
    app::AdvanceClock(kGap - std::chrono::milliseconds(1));
    app::tb::EmitState(tab());
    app::tb::EmitState(tab());
    EXPECT_TRUE(tab()->statePending);
    EXPECT_EQ(States().size(), 1u) << "1 ms of the gap is left";
    ASSERT_TRUE(zt::PumpUntil([&] { return States().size() == 2; })) << "the delayed one comes by itself";
    zt::PumpFor(std::chrono::milliseconds(150));
    ASSERT_EQ(States().size(), 2u);
    EXPECT_EQ(States()[1]["url"], "https://changed.example/") << "read when it is sent";
    EXPECT_FALSE(tab()->statePending);

    app::AdvanceClock(kGap);
    app::tb::EmitState(tab());
    EXPECT_EQ(States().size(), 3u) << "a whole gap after the delayed one: at once";
}

TEST_F(TabState, AClosedTabSendsNoPendingEvent)
{
    app::tb::EmitState(tab());
    app::tb::EmitState(tab());
    ASSERT_TRUE(tab()->statePending);
    const std::uint64_t delayed = zt::NewestTabTimer();
    app::tb::RemoveTab(tab());
    // The delay's own timer, run now instead of when due.
    (void)zt::FireTabTimer(delayed);
    zt::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(States().size(), 1u);
}

TEST_F(TabState, PayloadReportsProgressSecurityAndCuts)
{
    const struct
    {
        const char* url;
        bool secure;
    } cases[] = {{"HTTPS://A.B/", true}, {"https://a", true}, {"http://a.b/", false}, {"https:/", false}};
    for (const auto& c : cases)
    {
        events_->events.clear();
        tab()->url = c.url;
        tab()->lastStateTick = 0;
        app::tb::EmitState(tab());
        ASSERT_EQ(States().size(), 1u);
        EXPECT_EQ(States()[0]["secure"], c.secure) << c.url;
    }
    events_->events.clear();
    tab()->url = "https://a.b/" + std::string(9000, 'x');
    tab()->navigationId = 42;
    tab()->progress = 0.5;
    tab()->blockedCount = 3;
    tab()->lastStateTick = 0;
    app::tb::EmitState(tab());
    ASSERT_EQ(States().size(), 1u);
    const json s = States()[0];
    EXPECT_EQ(s["url"].get<std::string>().size(), 8192u);
    EXPECT_EQ(s["loading"], true);
    EXPECT_EQ(s["progress"], 0.5);
    EXPECT_EQ(s["blocked"], 3);
    EXPECT_EQ(s["tabId"], id_);
    EXPECT_EQ(s["canBack"], false);
    EXPECT_TRUE(s.contains("title") && s.contains("canForward"));

    events_->events.clear();
    tab()->navigationId = 0;
    tab()->progress = 0.1;
    tab()->lastStateTick = 0;
    app::tb::EmitState(tab());
    EXPECT_EQ(States().at(0)["progress"], 1.0) << "not loading: always 1";
}

TEST_F(TabState, BackgroundTabsStaySilent)
{
    tab()->background = true;
    tab()->lastStateTick = 0;
    app::tb::EmitState(tab());
    app::tb::EmitBlocked(tab(), "https://x/", "scheme");
    zt::PumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(events_->events.empty());
    tab()->background = false;
    app::tb::EmitBlocked(tab(), "https://x/", "scheme");
    EXPECT_EQ(events_->To("tab.blocked").size(), 1u);
}

} // namespace
