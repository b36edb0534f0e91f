// A browser world for the page-scripting tests: the tab engine and this
// module's init (so that its tab hooks see every tab), one tab in one window,
// and helpers that put tabs on pages and script the stand-in's answers.
#pragma once

#include "pagescript/module.h"
#include "pagescript/tabx.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "tabs/tabs.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <string>

namespace zt
{

inline std::string MapUrl(const std::string& path = "/")
{
    return std::string("https://") + app::tabx::PlatformMapHost() + path;
}

class PageTest : public OneTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        BrowserTest::SetUpTestSuite();
        InitModule("stage6");
    }

    // Navigates the tab as the UI would and waits until the tab engine has
    // recorded the address.
    void Navigate(const std::string& tabId, const std::string& url)
    {
        const auto reply = Request(win_, "tab.navigate", {{"tabId", tabId}, {"url", url}});
        ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << url << ": " << (reply ? reply->dump() : "no reply");
        ASSERT_TRUE(PumpUntil([&] { return app::TabUrl(tabId) == url; })) << url << " is " << app::TabUrl(tabId);
    }

    int ViewOfTab(const std::string& tabId) { return control_.ViewOf(app::tb::FindTab(tabId)->host); }

    // The isolated world of every view (or of one) answers with this value.
    void IsolatedAnswers(const app::json& value, int view = 0, int times = 0)
    {
        app::json frame = {{"op", "devtools"},
                           {"method", "Page.getFrameTree"},
                           {"result", {{"frameTree", {{"frame", {{"id", "F1"}}}}}}}};
        app::json world = {
            {"op", "devtools"}, {"method", "Page.createIsolatedWorld"}, {"result", {{"executionContextId", 1}}}};
        app::json eval = {
            {"op", "devtools"}, {"method", "Runtime.evaluate"}, {"result", {{"result", {{"value", value}}}}}};
        for (app::json* r : {&frame, &world, &eval})
        {
            if (view)
                (*r)["view"] = view;
            if (times)
                (*r)["times"] = times;
            control_.Call(*r);
        }
    }

    // The runtime messages of one kind, in order.
    app::json Journal(const std::string& event)
    {
        app::json out = app::json::array();
        const app::json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
            if (e["event"] == event)
                out.push_back(e);
        return out;
    }
};

} // namespace zt
