#include "tabs/tabs.h"

#include "core/clock.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using app::tb::Tab;

class TabState : public zt::OneTabTest
{
  protected:
    void SetUp() override
    {
        OneTabTest::SetUp();
        zt::PumpFor(std::chrono::milliseconds(150)); // let creation's own events go by
        events_->events.clear();
    }

    std::vector<json> States() const { return Events("tab.state"); }
    Tab* tab() const { return app::tb::FindTab(id_); }
};

TEST_F(TabState, RequestsWithinTheGapMergeIntoOneDelayedEvent)
{
    app::tb::EmitState(tab());
    zt::PumpFor(std::chrono::milliseconds(5));
    ASSERT_EQ(States().size(), 1u) << "the first goes at once";
    tab()->url = "https://changed.example/";
    app::tb::EmitState(tab());
    app::tb::EmitState(tab());
    EXPECT_TRUE(tab()->statePending);
    zt::PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(States().size(), 1u);
    ASSERT_TRUE(zt::PumpUntil([&] { return States().size() == 2; }));
    zt::PumpFor(std::chrono::milliseconds(150));
    ASSERT_EQ(States().size(), 2u);
    EXPECT_EQ(States()[1]["url"], "https://changed.example/") << "read when it is sent";
    EXPECT_FALSE(tab()->statePending);
}

TEST_F(TabState, AClosedTabSendsNoPendingEvent)
{
    app::tb::EmitState(tab());
    app::tb::EmitState(tab());
    app::tb::RemoveTab(tab());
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
        zt::PumpFor(std::chrono::milliseconds(5));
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
    zt::PumpFor(std::chrono::milliseconds(5));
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
    zt::PumpFor(std::chrono::milliseconds(5));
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
    zt::PumpFor(std::chrono::milliseconds(5));
    EXPECT_EQ(events_->To("tab.blocked").size(), 1u);
}

} // namespace
