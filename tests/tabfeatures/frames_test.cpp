#include "tabfeatures/features.h"

#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

namespace
{

using app::json;

// Frames reported by the stand-in runtime, as a page with iframes would.
class TabFrames : public zt::OneTabTest
{
  protected:
    // No block list beside this process: the blocker stays out of its tabs.
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        // Set before the base class sets up, so that the tab it works with is already made without
        // a block list.
        app::g_exeDir = zt::FreshDir("no-blocklist");
        OneTabTest::SetUpTestSuite();
    }
    void TearDown() override
    {
        // Done here and not at the end of a test, because a failed ASSERT leaves the test early
        // and the switch would stay off for the next one.
        control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Frame7"}, {"on", true}});
        control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_4"}, {"on", true}});
        OneTabTest::TearDown();
    }

    app::tb::Tab* tab() { return app::tb::FindTabAny(id_); }
    // A tab that is gone counts as 0 frames.
    std::size_t Tracked() { return tab() ? tab()->frames.size() : 0; }

    // A new frame of the page (parent 0) or of another frame; its number.
    int Frame(int parent, const std::string& name)
    {
        json req = {{"op", "frame"}, {"view", view_}, {"name", name}, {"uri", "https://frames.example/" + name}};
        if (parent)
            req["parent"] = parent;
        const int frame = control_.Call(req)["frame"].get<int>();
        zt::PumpFor(std::chrono::milliseconds(5));
        return frame;
    }
    void Destroy(int frame)
    {
        control_.Call({{"op", "destroyFrame"}, {"frame", frame}});
        zt::PumpFor(std::chrono::milliseconds(5));
    }
    // The names of the tracked frames, in list order.
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const auto& f : tab()->frames)
        {
            wchar_t* raw = nullptr;
            // A frame whose name cannot be read shows up as "?", so the result keeps one entry for
            // each tracked frame.
            out.push_back(SUCCEEDED(f->get_Name(&raw)) ? app::Take(raw) : "?");
        }
        return out;
    }
};

TEST_F(TabFrames, NestedFramesAreTrackedAtEveryDepthInReportOrder)
{
    const int a = Frame(0, "a");
    const int b = Frame(a, "b");
    Frame(b, "c");
    Frame(0, "d");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The same object the runtime hands out: its events reach the list.
    Destroy(b);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d"})) << "b and its child c are gone";
    Destroy(a);
    // The second call must not take another entry away: d has to survive it.
    Destroy(a); // reported once only
    EXPECT_EQ(Names(), (std::vector<std::string>{"d"}));
}

TEST_F(TabFrames, WithoutChildFrameEventsOnlyThePagesOwnFramesAreTracked)
{
    // Switched off before the frames are made, so the tab cannot subscribe to the children of a.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Frame7"}, {"on", false}});
    const int a = Frame(0, "a");
    Frame(a, "nested");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));

    // The frame's other events are still followed: its permission requests
    // are decided, and its end takes it off the list.
    const json asked = control_.Call(
        {{"op", "fireFrame"}, {"frame", a}, {"event", "PermissionRequested"}, {"args", {{"kind", 1}}}})["result"];
    EXPECT_EQ(asked.value("handled", false), true) << asked.dump();
    Destroy(a);
    EXPECT_TRUE(Names().empty()) << "its end is followed";
}

TEST_F(TabFrames, AViewWithoutFrameEventsTracksNothing)
{
    // Only tabs made from now on lack the interface.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_4"}, {"on", false}});
    const std::string other = zt::CreateTab(win_);
    // On again before the frame is reported: what counts is that the interface was missing when
    // the tab was made.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_4"}, {"on", true}});
    const int view = control_.ViewOf(app::tb::FindTab(other)->host);
    control_.Call({{"op", "frame"}, {"view", view}, {"name", "x"}});
    zt::PumpFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(app::tb::FindTab(other)->frames.empty());
    const json frames = control_.Call({{"op", "frames"}, {"view", view}})["frames"];
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["handlers"]["Destroyed"], 0) << frames.dump();
}

TEST_F(TabFrames, ANewDocumentTakesTheOldPagesFramesAway)
{
    // The inner call runs first, and its number becomes the parent of "older", so both a page
    // frame and a nested one are there to be dropped.
    Frame(Frame(0, "old"), "older");
    ASSERT_EQ(Tracked(), 2u);
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "https://next.example/"}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return tab()->loaded; }));
    EXPECT_EQ(Tracked(), 0u);
    Frame(0, "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"new"}));
}

TEST_F(TabFrames, RemovalReleasesTheFramesAndAClosingTabKeepsNone)
{
    Frame(0, "a");
    const long before = control_.Call({{"op", "live"}})["kinds"].value("Frame", 0L);
    ASSERT_GE(before, 1);
    ASSERT_EQ(Error("tab.close", {{"tabId", id_}}), "");
    EXPECT_TRUE(zt::PumpUntil(
        [&] {
            return control_.Call({{"op", "live"}})["kinds"].value("Frame", 0L) <= before - 1;
        }));
    // The wait above ends at before - 1 or less; this demands exactly one release.
    EXPECT_EQ(control_.Call({{"op", "live"}})["kinds"].value("Frame", 0L), before - 1)
        << "neither the tab nor a handler keeps the frame";

    // A frame reported while its tab is closing never enters the list.
    const std::string other = zt::CreateTab(win_);
    app::tb::Tab* t = app::tb::FindTab(other);
    ASSERT_NE(t, nullptr);
    const int view = control_.ViewOf(t->host);
    // Only the flag is set, without a real close. Clearing it below lets the same tab take a frame
    // again, which shows that the flag alone kept "late" out.
    t->closing = true;
    control_.Call({{"op", "frame"}, {"view", view}, {"name", "late"}});
    zt::PumpFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(t->frames.empty());
    t->closing = false;
    control_.Call({{"op", "frame"}, {"view", view}, {"name", "in time"}});
    EXPECT_EQ(t->frames.size(), 1u);
}

TEST_F(TabFrames, WithoutABlockListNoTabGetsFiltersOrABlockerHandler)
{
    EXPECT_TRUE(app::tb::BlockDomains().empty());
    const json view = control_.Call({{"op", "view"}, {"view", view_}});
    EXPECT_TRUE(view["filters"].empty()) << view["filters"].dump();
    EXPECT_EQ(view["handlers"]["WebResourceRequested"], 0);
    // The other handlers are still there, once each: a missing block list leaves out the blocker
    // and nothing else.
    EXPECT_EQ(view["handlers"]["FrameCreated"], 1);
    EXPECT_EQ(view["handlers"]["PermissionRequested"], 1);
    EXPECT_EQ(view["handlers"]["ContainsFullScreenElementChanged"], 1);
}

} // namespace
