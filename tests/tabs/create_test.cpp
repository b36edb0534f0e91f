// Tab creation's failure paths and the security settings every tab view gets,
// read back from the stand-in runtime.
#include "tabs/tabs.h"

#include "core/window.h"
#include "support/dialog.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

class TabCreation : public zt::OneTabTest
{
  protected:
    void TearDown() override
    {
        control_.Call({{"op", "reset"}});
        control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Environment10"}, {"on", true}});
        OneTabTest::TearDown();
    }

    static std::size_t Tabs() { return app::tb::g_tabs.size(); }

    // Views of the runtime that are still open.
    int OpenViews()
    {
        const json views = control_.Call({{"op", "views"}}); // held: the loop reads into it
        int open = 0;
        for (const auto& v : views["views"])
            open += v["closed"].get<bool>() ? 0 : 1;
        return open;
    }
};

TEST_F(TabCreation, FailuresLeaveNoTabHostOrViewBehind)
{
    struct Case
    {
        const char* name;
        json setup;  // a runtime control message, null for none
        json args;
        const char* error;
    };
    const Case cases[] = {
        {"no private-profile interface",
         {{"op", "switch"}, {"interface", "ICoreWebView2Environment10"}, {"on", false}},
         {{"private", true}},
         "시크릿 탭을 만들지 못했습니다"},
        {"controller refused at once", {{"op", "fail"}, {"call", "CreateCoreWebView2Controller"}, {"times", 1}},
         json::object(), "탭을 만들지 못했습니다"},
        {"controller failing later",
         {{"op", "fail"}, {"call", "controllerCompleted"}, {"async", true}, {"times", 1}},
         json::object(), "탭을 만들지 못했습니다"},
        {"document script refused",
         {{"op", "fail"}, {"call", "AddScriptToExecuteOnDocumentCreated"}, {"times", 1}},
         json::object(), "탭을 만들지 못했습니다"},
    };
    for (const auto& c : cases)
    {
        const std::size_t tabs = Tabs();
        const int views = OpenViews();
        if (!c.setup.is_null())
            control_.Call(c.setup);
        std::string error;
        EXPECT_EQ(zt::CreateTab(win_, c.args, &error), "") << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // A failed view may close on a later turn.
        EXPECT_TRUE(zt::PumpUntil([&] { return Tabs() == tabs && OpenViews() == views; })) << c.name;
        EXPECT_EQ(Tabs(), tabs) << c.name << ": no record left";
        EXPECT_EQ(OpenViews(), views) << c.name << ": no view left open";
        control_.Call({{"op", "reset"}});
        control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Environment10"}, {"on", true}});
    }
}

TEST_F(TabCreation, ANavigationRefusedByTheViewStillGivesTheTab)
{
    control_.Call({{"op", "fail"}, {"call", "Navigate"}, {"times", 1}});
    std::string error;
    const std::string tab = zt::CreateTab(win_, {{"url", "https://refused.example/"}}, &error);
    EXPECT_EQ(error, "");
    ASSERT_NE(tab, "") << "the view's answer to Navigate is not examined";
    EXPECT_NE(app::tb::FindTab(tab), nullptr);
}

TEST_F(TabCreation, MovingAndDetachingFailuresKeepTheTabWhereItWas)
{
    const int other = zt::OpenBrowserWindow();
    // The host cannot take its new parent.
    control_.Call({{"op", "fail"}, {"call", "put_ParentWindow"}, {"times", 1}});
    EXPECT_EQ(Error("tab.moveTo", {{"tabId", id_}, {"windowId", other}}), "옮기지 못했습니다");
    ASSERT_NE(app::tb::FindTab(id_), nullptr);
    EXPECT_EQ(app::tb::FindTab(id_)->window, win_);
    control_.Call({{"op", "reset"}});

    // The new window's view is refused at once: the window is gone, and the
    // tab stays in its own window instead of going to a dead one.
    const auto before = app::WindowIds();
    control_.Call({{"op", "fail"}, {"call", "CreateCoreWebView2Controller"}, {"times", 1}});
    {
        zt::DialogPresser presser;  // the failed view's message
        EXPECT_EQ(Error("tab.detach", {{"tabId", id_}}), "새 창을 열지 못했습니다");
        const auto seen = presser.Result();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->text, L"화면을 띄우지 못했습니다.");
    }
    EXPECT_TRUE(zt::PumpUntil([&] { return app::WindowIds() == before; }));
    app::tb::Tab* tab = app::tb::FindTab(id_);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->window, win_);
    EXPECT_FALSE(tab->inTransit);
    EXPECT_EQ(app::WindowIds(), before) << "no window was left behind";
}

TEST_F(TabCreation, EveryTabViewGetsTheSecuritySettings)
{
    for (bool inPrivate : {false, true})
    {
        const std::string tab = zt::CreateTab(win_, {{"private", inPrivate}});
        ASSERT_NE(tab, "");
        const int view = control_.ViewOf(app::tb::FindTab(tab)->host);
        const json v = control_.Call({{"op", "view"}, {"view", view}}); // held: the loop reads into it
        const json& s = v["settings"];
        EXPECT_EQ(s["IsWebMessageEnabled"], false) << inPrivate;
        EXPECT_EQ(s["AreHostObjectsAllowed"], false) << inPrivate;
        EXPECT_EQ(s["AreDefaultScriptDialogsEnabled"], false) << inPrivate;
        EXPECT_EQ(s["IsPasswordAutosaveEnabled"], false) << inPrivate;
        // The script that removes the page bridge runs in every document.
        bool removesBridge = false;
        for (const auto& script : v["documentScripts"])
            removesBridge = removesBridge || script.dump().find("webview") != std::string::npos;
        EXPECT_TRUE(removesBridge) << v["documentScripts"].dump();
        // The user-agent suffix is added once, however often settings are applied.
        const std::string agent = v["userAgent"].get<std::string>();
        EXPECT_EQ(agent.find("ZELTBrowser/"), agent.rfind("ZELTBrowser/")) << agent;
        EXPECT_NE(agent.find("ZELTBrowser/"), std::string::npos) << agent;
    }
}

} // namespace
