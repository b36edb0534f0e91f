/*
 * Follows a tab from CreateTab to RemoveTab: which lookups find it in each state, in what order
 * hooks, load waiters and the creator's callback run, and how the tab limit and the active tab
 * behave. Creation ends asynchronously, so a test starts it and pumps messages until the callback
 * has run. Hooks and callbacks write to the shared g_trace, whose order the tests compare. The
 * hooks stay registered for the whole run; a test changes what they do through g_created and
 * g_closed, which the fixture clears before and after it.
 */
#include "tabs/page.h"

#include "core/window.h"
#include "support/bridge.h"
#include "support/errors.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using app::json;
using app::tb::Tab;

// Hooks cannot be removed, so the tests register one of each and steer them.
std::function<void(const std::string&)> g_created;
std::function<void(const std::string&)> g_closed;
std::vector<std::string> g_trace;

void RegisterHooksOnce()
{
    // The static's initialiser runs on the first call only; registering again would double the
    // entries in g_trace.
    static const bool done = []
    {
        app::OnTabCreated(
            [](const std::string& id)
            {
                // Traced before the steering function runs, since that function may throw or close
                // the tab.
                g_trace.push_back("created1 " + id);
                if (g_created)
                    g_created(id);
            });
        // This hook only traces, so a test can see whether the hooks after a throwing or closing
        // one still run.
        app::OnTabCreated([](const std::string& id) { g_trace.push_back("created2 " + id); });
        app::OnTabClosed(
            [](const std::string& id)
            {
                g_trace.push_back("closed " + id);
                if (g_closed)
                    g_closed(id);
            });
        return true;
    }();
    (void)done;
}

// The outcome of one creation. The calls are counted as well as flagged, so that a callback that
// runs twice is noticed.
struct Made
{
    bool called = false;
    int calls = 0;
    std::string id;
    std::string error;
};

// Starts a creation straight through the engine and records its outcome.
std::shared_ptr<Made> Start(int win, bool inPrivate = false)
{
    // Shared with the callback, so the record stays valid even when the caller drops the returned
    // pointer before the creation ends.
    auto made = std::make_shared<Made>();
    app::tb::CreateTab(win, inPrivate, false,
                       [made](Tab* tab, const std::string& error)
                       {
                           made->called = true;
                           ++made->calls;
                           // A failed creation passes no tab. The id is then empty and the trace
                           // entry is "done " followed by the error; on success it is "done "
                           // followed by the id.
                           made->id = tab ? tab->id : "";
                           made->error = error;
                           g_trace.push_back("done " + made->id + error);
                       });
    return made;
}

// Ids are a "t" and a decimal number, so "t12" gives 12.
int Number(const std::string& id)
{
    return std::stoi(id.substr(1));
}

class TabRegistry : public zt::BrowserTest
{
  protected:
    static void SetUpTestSuite()
    {
        // Set before the base set-up runs, because the throwing-hook test reads native.log.
        SetEnvironmentVariableW(L"ZELT_LOG", L"1");
        BrowserTest::SetUpTestSuite();
        RegisterHooksOnce();
    }
    void SetUp() override
    {
        BrowserTest::SetUp();
        // Cleared after the base set-up, so that nothing traced there counts towards the test.
        g_trace.clear();
        g_created = nullptr;
        g_closed = nullptr;
    }
    void TearDown() override
    {
        // Cleared before the base tear-down, so that a tab closed there does not run a test's
        // function.
        g_created = nullptr;
        g_closed = nullptr;
        BrowserTest::TearDown();
    }
};

TEST_F(TabRegistry, ACreatingTabIsFoundOnlyByTheAnyStateLookup)
{
    auto made = Start(win_);
    // The callback has not delivered the id yet, so it is built from the newest sequence number: 5
    // gives "t5".
    const std::string id = "t" + std::to_string(app::tb::g_tabSeq);
    ASSERT_NE(app::tb::FindTabAny(id), nullptr);
    EXPECT_EQ(app::tb::FindTab(id), nullptr);
    // Until the tab is ready the accessors treat it as absent: owner 0, an empty address, and an
    // exception for the core, which has no empty answer.
    EXPECT_EQ(app::TabOwner(id), 0);
    EXPECT_EQ(app::TabUrl(id), "");
    EXPECT_THROW(app::TabCore(id), app::BridgeError);
    ASSERT_TRUE(zt::PumpUntil([&] { return made->called; }));
    EXPECT_EQ(made->id, id);
    EXPECT_EQ(made->error, "");
    EXPECT_EQ(app::TabOwner(id), win_);
    EXPECT_EQ(app::TabUrl(id), "about:blank");
    EXPECT_NE(app::TabCore(id), nullptr);
    EXPECT_FALSE(app::TabIsPrivate(id));
    EXPECT_FALSE(app::TabIsBackground(id));
    EXPECT_FALSE(app::TabIsAgentMode(id));
    // Hooks run after ready and before the creator hears of it.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"created1 " + id, "created2 " + id, "done " + id}));
}

TEST_F(TabRegistry, IdsCompareExactlyAndAreNeverReused)
{
    const std::string a = zt::CreateTab(win_);
    ASSERT_FALSE(a.empty());
    std::string upper = a;
    upper[0] = 'T';
    EXPECT_EQ(app::tb::FindTab(upper), nullptr);
    ASSERT_TRUE(zt::Request(win_, "tab.close", json{{"tabId", a}}).value()["ok"].get<bool>());
    const std::string b = zt::CreateTab(win_);
    // Closing does not free a number: after "t4" is closed the next tab is "t5", so a late message
    // for the old id cannot hit a new tab.
    EXPECT_EQ(Number(b), Number(a) + 1);
}

TEST_F(TabRegistry, ClosingWhileTheControllerIsOnItsWayEndsTheCreation)
{
    auto made = Start(win_);
    const std::string id = "t" + std::to_string(app::tb::g_tabSeq);
    const auto reply = zt::Request(win_, "tab.close", json{{"tabId", id}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE((*reply)["ok"].get<bool>());
    EXPECT_EQ(app::tb::FindTabAny(id), nullptr) << "removed at once";
    ASSERT_TRUE(zt::PumpUntil([&] { return made->called; }));
    // Pumping on gives a late controller time to arrive; a second callback would then show in
    // calls.
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(made->calls, 1);
    EXPECT_EQ(made->error, "탭이 닫혔습니다");
    EXPECT_EQ(g_trace, (std::vector<std::string>{"done 탭이 닫혔습니다"})) << "no created or closed hook";
}

TEST_F(TabRegistry, AHookThatClosesTheTabStopsTheRestAndTheCreatorHearsItClosed)
{
    // Closes the tab from inside the first created hook, while the engine is still going through
    // its hooks.
    g_created = [](const std::string& id) { app::tb::RemoveTab(app::tb::FindTabAny(id)); };
    auto made = Start(win_);
    ASSERT_TRUE(zt::PumpUntil([&] { return made->called; }));
    zt::PumpFor(std::chrono::milliseconds(50));
    const std::string id = "t" + std::to_string(app::tb::g_tabSeq);
    EXPECT_EQ(made->calls, 1);
    EXPECT_EQ(made->error, "탭이 닫혔습니다");
    // No "created2", as the remaining created hooks are skipped. The closed hook does run here,
    // unlike in the test above, because the tab had already become ready.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"created1 " + id, "closed " + id, "done 탭이 닫혔습니다"}));
}

TEST_F(TabRegistry, AThrowingHookIsLoggedAndTheNextStillRuns)
{
    g_created = [](const std::string&) { throw std::runtime_error("x"); };
    g_closed = [](const std::string&) { throw std::runtime_error("y"); };
    const std::string id = zt::CreateTab(win_);
    ASSERT_FALSE(id.empty());
    // Entry 0 is "created1", traced before the throw, so entry 1 shows that the next hook was
    // reached.
    EXPECT_EQ(g_trace[1], "created2 " + id);
    app::tb::RemoveTab(app::tb::FindTab(id));
    std::string log;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"native.log", log));
    EXPECT_NE(log.find("tab created hook failed"), std::string::npos);
    EXPECT_NE(log.find("tab closed hook failed"), std::string::npos);
}

TEST_F(TabRegistry, RemovalAnswersWaitersOnceAndIgnoresAStalePointer)
{
    const std::string id = zt::CreateTab(win_);
    Tab* tab = app::tb::FindTab(id);
    ASSERT_NE(tab, nullptr);
    std::vector<std::string> seen;
    // The waiter still gets a usable tab, with its id readable, though the tab is already marked
    // closing and hidden from the accessors.
    tab->loadWaiters.push_back(
        [&](Tab* t, bool ok)
        {
            seen.push_back(t->id + (ok ? " ok" : " no"));
            EXPECT_TRUE(t->closing);
            EXPECT_EQ(app::TabUrl(id), "") << "a closing tab is absent for the accessors";
        });
    // Copied out beforehand, as the tab must not be read once it has been removed.
    const HWND host = tab->host;
    ASSERT_TRUE(IsWindow(host));
    app::tb::RemoveTab(tab);
    app::tb::RemoveTab(tab); // already erased: nothing happens
    EXPECT_EQ(seen, (std::vector<std::string>{id + " no"}));
    EXPECT_FALSE(IsWindow(host)) << "the host window goes with the tab";
    EXPECT_EQ(app::tb::FindTabAny(id), nullptr);
}

TEST_F(TabRegistry, AWaiterThatClosesTheTabLeavesTheRestToTheRemoval)
{
    const struct
    {
        const char* how; // who answers the waiters: a load or a removal
        bool byLoad;
    } cases[] = {{"load", true}, {"removal", false}};
    for (const auto& c : cases)
    {
        const std::string id = zt::CreateTab(win_);
        Tab* tab = app::tb::FindTab(id);
        ASSERT_NE(tab, nullptr) << c.how;
        std::vector<std::string> seen;
        int closed = 0;
        const std::string closer = id;
        // Pushed directly into the engine's list so that it can be popped at the end of this pass.
        // It refers to this pass's closed counter, so nothing between push and pop may leave the
        // loop early; that is why only EXPECT checks stand there.
        app::tb::g_onClosed.push_back([&, closer](const std::string& gone) { closed += gone == closer; });
        tab->loadWaiters.push_back(
            [&](Tab* t, bool ok)
            {
                seen.push_back(std::string("first ") + (ok ? "ok" : "no"));
                app::tb::RemoveTab(t); // at once again during the removal: nothing more happens
            });
        tab->loadWaiters.push_back([&](Tab* t, bool ok)
                                   { seen.push_back((t->id == id ? "second " : "other ") + std::string(ok ? "ok" : "no")); });
        if (c.byLoad)
        {
            tab->loaded = false;
            auto args = zt::Make<zt::FakeNavigationCompletedArgs>();
            args->success = true;
            app::tb::OnNavigationCompleted(id, args.get());
            // The load succeeded, yet the second waiter hears "no": the first one closed the tab,
            // and that removal answered those still waiting.
            EXPECT_EQ(seen, (std::vector<std::string>{"first ok", "second no"})) << c.how;
        }
        else
        {
            app::tb::RemoveTab(tab);
            EXPECT_EQ(seen, (std::vector<std::string>{"first no", "second no"})) << c.how;
        }
        EXPECT_EQ(app::tb::FindTabAny(id), nullptr) << c.how;
        EXPECT_EQ(closed, 1) << c.how << ": the closed hooks run once";
        app::tb::g_onClosed.pop_back();
    }
}

TEST_F(TabRegistry, TwoHundredTabsAtMost)
{
    std::vector<std::shared_ptr<Made>> made;
    // Counts from the tabs that exist already. Tabs still being created take up places too, so the
    // limit is reached before one of these creations has to finish.
    for (std::size_t i = app::tb::g_tabs.size(); i < app::tb::kMaxTabs; ++i)
        made.push_back(Start(win_));
    // At the limit CreateTab throws at once and does not report through the callback; the bridge
    // request further down gets the same text as its error.
    EXPECT_EQ(zt::BridgeErrorOf([&] { Start(win_); }), "탭이 너무 많습니다") << "no 201st tab";
    EXPECT_EQ(app::tb::g_tabs.size(), app::tb::kMaxTabs);
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            for (const auto& m : made)
                if (!m->called)
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    std::string error;
    EXPECT_EQ(zt::CreateTab(win_, json::object(), &error), "");
    EXPECT_EQ(error, "탭이 너무 많습니다");
    // One removal frees one place, so the next creation succeeds.
    app::tb::RemoveTab(app::tb::FindTab(made.front()->id));
    EXPECT_NE(zt::CreateTab(win_), "");
}

TEST_F(TabRegistry, ActiveTabAndShownFollowTheWindowRecord)
{
    EXPECT_EQ(app::ActiveTab(987654), "");
    EXPECT_EQ(app::tb::g_wt.count(987654), 0u) << "a query creates no record";
    const std::string id = zt::CreateTab(win_);
    // Creating a tab does not make it active; that takes the separate request below.
    EXPECT_EQ(app::ActiveTab(win_), "");
    ASSERT_TRUE(zt::Request(win_, "tab.activate", json{{"tabId", id}}).value()["ok"].get<bool>());
    EXPECT_EQ(app::ActiveTab(win_), id);
    EXPECT_FALSE(app::TabIsShown(id)) << "the layout starts invisible";
    ASSERT_TRUE(zt::Request(win_, "tab.layout", json{{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}})
                    .value()["ok"]
                    .get<bool>());
    // Shown takes an active tab, a visible layout and a window that is not minimised; the steps
    // here add or remove them one at a time.
    EXPECT_TRUE(app::TabIsShown(id));
    ShowWindow(app::WindowHwnd(win_), SW_MINIMIZE);
    EXPECT_FALSE(app::TabIsShown(id)) << "minimised";
    ShowWindow(app::WindowHwnd(win_), SW_RESTORE);
    EXPECT_TRUE(app::TabIsShown(id));
    app::tb::FindTab(id)->closing = true;
    EXPECT_EQ(app::ActiveTab(win_), "") << "a closing active tab is absent";
    // Looked up in any state because the tab is marked closing. The mark is taken back so that the
    // tear-down meets an ordinary tab.
    app::tb::FindTabAny(id)->closing = false;
}

} // namespace
