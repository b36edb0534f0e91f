// The tab-feature commands in a browser world, and a way to run a tab timer
// at once instead of waiting for it.
#pragma once

#include "support/pump.h"
#include "support/tabworld.h"
#include "tabfeatures/downloads.h"
#include "tabfeatures/pagetools.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>

namespace app::tb
{
extern std::map<std::uint64_t, std::function<void()>> g_timers;
} // namespace app::tb

namespace zt
{

// Runs the armed tab timer `id` now, as if its time had come.
inline bool FireTimer(std::uint64_t id)
{
    const auto it = app::tb::g_timers.find(id);
    if (it == app::tb::g_timers.end())
        return false;
    std::function<void()> fn = std::move(it->second);
    app::tb::g_timers.erase(it);
    fn();
    return true;
}

// One tab in a window with the tab-feature commands.
class FeatureTest : public OneTabTest
{
  protected:
    void SetUp() override
    {
        OneTabTest::SetUp();
        ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
        events_->events.clear();
    }
    // The reply of a command from the fixture's window (or `from`).
    app::json Send(const std::string& cmd, const app::json& args, int from = 0)
    {
        const auto reply = Request(from ? from : win_, cmd, args, std::chrono::seconds(15));
        return reply ? *reply : app::json{{"ok", false}, {"error", "<no reply>"}};
    }
    // The runtime's journal entries of that event (and DevTools method).
    std::vector<app::json> Journal(const std::string& event, const std::string& method = "")
    {
        std::vector<app::json> out;
        const app::json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
            if (e["event"] == event && (method.empty() || e["method"] == method))
                out.push_back(e);
        return out;
    }
    // The parameters of the tab's calls of a DevTools method, in order.
    std::vector<app::json> Sent(const std::string& method)
    {
        std::vector<app::json> out;
        for (const auto& e : Journal("devtools", method))
            out.push_back(app::json::parse(e["params"].get<std::string>()));
        return out;
    }
    void Navigate(const std::string& url)
    {
        ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", url}}), "");
        ASSERT_TRUE(PumpUntil([&] { return app::TabUrl(id_) == url; })) << url;
        control_.Idle();
    }
};

} // namespace zt
