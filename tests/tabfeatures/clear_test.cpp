// "browsing.clear" against the runtime stand-in: through an ordinary tab's
// view, or through a temporary hidden controller when only private tabs (or
// none) are open, and every failure answered once.
#include "tabfeatures/world.h"

#include "core/window.h"

namespace
{

using app::json;

class BrowsingClear : public zt::BrowserTest
{
  protected:
    void SetUp() override
    {
        control_.Call({{"op", "reset"}});
        zt::BrowserTest::SetUp();
    }
    void TearDown() override
    {
        zt::BrowserTest::TearDown();
        control_.Call({{"op", "reset"}});
    }
    std::vector<json> Cleared()
    {
        std::vector<json> out;
        const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
            if (e["event"] == "clearBrowsingData")
                out.push_back(e);
        return out;
    }
    // Views made and closed since the journal was last cleared.
    std::pair<int, int> MadeAndClosed()
    {
        int made = 0, closed = 0;
        const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
        {
            // A comparison adds 1 or 0, so one pass gives both counts.
            made += e["event"] == "viewCreated";
            closed += e["event"] == "viewClosed";
        }
        return {made, closed};
    }
    // Returns the error text, empty on success. The idle call and the 20 ms of pumping follow the
    // answer, so that work finishing after it is in the journal before a test counts.
    std::string Clear(const json& kind)
    {
        const std::string e = Error("browsing.clear", {{"kind", kind}});
        control_.Idle();
        zt::PumpFor(std::chrono::milliseconds(20));
        return e;
    }

    wv2::Control control_;
};

TEST_F(BrowsingClear, AnOrdinaryTabsViewClearsTheSharedProfile)
{
    // Made before the ordinary tab, so that code taking simply the first tab would use this one
    // and fail the check of the view number.
    const std::string priv = zt::CreateTab(win_, {{"private", true}});
    const std::string tab = zt::CreateTab(win_);
    const int view = control_.ViewOf(app::tb::FindTab(tab)->host);
    // Drops whatever opening the tabs journaled, so the counts below belong to the two clears
    // alone.
    control_.Call({{"op", "journal"}, {"clear", true}});
    EXPECT_EQ(Clear("cookies"), "");
    EXPECT_EQ(Clear("cache"), "");
    const auto cleared = Cleared();
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0]["view"], view) << "never the private tab";
    // The kinds are bit flags added together: 64 for cookies and 32 for DOM storage make 96, 256
    // for the disk cache and 16 for cache storage make 272.
    EXPECT_EQ(cleared[0]["kinds"], 96) << "cookies and all DOM storage";
    EXPECT_EQ(cleared[1]["kinds"], 272) << "disk cache and cache storage";
    EXPECT_EQ(MadeAndClosed(), std::make_pair(0, 0)) << "no hidden view";
    (void)priv;
}

TEST_F(BrowsingClear, WithOnlyPrivateTabsAHiddenControllerIsMadeAndClosed)
{
    const std::string priv = zt::CreateTab(win_, {{"private", true}});
    ASSERT_FALSE(priv.empty());
    const int privateView = control_.ViewOf(app::tb::FindTab(priv)->host);
    const HWND parent = app::WindowHwnd(win_);
    // Counts all descendants of the browser window, since EnumChildWindows walks the whole tree.
    // The callback captures nothing, so the counter travels through its LPARAM.
    const auto childrenBefore = [&]
    {
        int n = 0;
        EnumChildWindows(
            parent,
            [](HWND, LPARAM p)
            {
                ++*reinterpret_cast<int*>(p);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&n));
        return n;
    };
    const int before = childrenBefore();
    control_.Call({{"op", "journal"}, {"clear", true}});
    EXPECT_EQ(Clear("cookies"), "");
    const auto cleared = Cleared();
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_NE(cleared[0]["view"], privateView);
    EXPECT_EQ(MadeAndClosed(), std::make_pair(1, 1)) << "the temporary controller is closed afterwards";
    EXPECT_EQ(childrenBefore(), before) << "and its window destroyed";
}

TEST_F(BrowsingClear, FailuresAnswerWithTheirTextsAndCleanUp)
{
    EXPECT_EQ(Error("browsing.clear", json::object()), "kind 없음");
    EXPECT_EQ(Error("browsing.clear", {{"kind", 1}}), "kind 형식 오류");
    EXPECT_EQ(Error("browsing.clear", {{"kind", std::string(17, 'c')}}), "kind 길이 오류");
    EXPECT_EQ(Error("browsing.clear", {{"kind", "Cookies"}}), "kind 는 cookies · cache");
    EXPECT_EQ(Error("browsing.clear", {{"kind", "history"}}), "kind 는 cookies · cache");

    // No tab has been opened yet, so each row needs the hidden controller. A failure before it
    // exists leaves {0, 0}; a later one must give {1, 1}, closing the temporary view on the
    // failing path too.
    const struct
    {
        json setup;
        const char* error;
        std::pair<int, int> views;
    } hidden[] = {
        {{{"op", "fail"}, {"call", "CreateCoreWebView2Controller"}, {"times", 1}}, "실패: 준비", {0, 0}},
        {{{"op", "fail"}, {"call", "controllerCompleted"}, {"times", 1}, {"async", true}}, "실패: 준비", {0, 0}},
        {{{"op", "switch"}, {"interface", "ICoreWebView2_13"}, {"on", false}}, "실패: 프로필", {1, 1}},
        {{{"op", "fail"}, {"call", "ClearBrowsingData"}, {"times", 1}, {"async", true}}, "실패: 지우기", {1, 1}},
    };
    for (const auto& c : hidden)
    {
        // Also empties the journal: without it the last row would count the previous row's view as
        // well and find {2, 2}.
        control_.Call({{"op", "reset"}});
        control_.Call(c.setup);
        EXPECT_EQ(Clear("cache"), c.error) << c.setup.dump();
        EXPECT_EQ(MadeAndClosed(), c.views) << c.setup.dump();
    }
    control_.Call({{"op", "reset"}});

    const std::string tab = zt::CreateTab(win_);
    // The same failures again, now through the view of an open tab. The switch must be back on
    // before the next failure is set up, or the profile text would hide it.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Profile2"}, {"on", false}});
    EXPECT_EQ(Clear("cookies"), "실패: 프로필");
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Profile2"}, {"on", true}});
    // Fails one call only, so the last clear shows that a failure does not block the next request.
    control_.Call({{"op", "fail"}, {"call", "ClearBrowsingData"}, {"times", 1}, {"async", true}});
    EXPECT_EQ(Clear("cookies"), "실패: 지우기");
    EXPECT_EQ(Clear("cookies"), "");
    (void)tab;
}

} // namespace
