/*
 * Feeds the tab's navigation handlers with fake runtime events, in chosen orders and with chosen
 * ids, and checks the tab record, the load waiters, the completion hooks and the events sent to
 * the UI. Most tests call the handlers directly through the fixture's helpers, which gives control
 * over stale and overlapping navigations; the last two send real commands and pump until the
 * runtime's answers arrive. A navigation runs from start to content loading to completion, matched
 * by its id, and a command may mark one as asked for before the runtime announces it. The hooks
 * stay registered for the whole process, so their trace is shared and cleared for each test.
 */
#include "tabs/page.h"

#include "support/pump.h"
#include "support/tabworld.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using app::tb::Tab;

// Filled by both completion hooks in the order they run, which lets a test see whether the second
// one was reached.
std::vector<std::string> g_navTrace;
// Extra work for the first hook. It runs before the second hook is called, so it can remove the
// tab in the middle of the chain.
std::function<void(const std::string&)> g_onNav;

class TabNavigation : public zt::BrowserTest
{
  protected:
    static void SetUpTestSuite()
    {
        BrowserTest::SetUpTestSuite();
        // The static initializer runs once per process. Registering again would put each hook's
        // line into the trace twice.
        static const bool hooked = []
        {
            app::OnTabNavigationCompleted(
                [](const std::string& id, bool ok)
                {
                    // The trace entry comes before the callback, so it is recorded even when the
                    // callback closes the tab.
                    g_navTrace.push_back("nav1 " + id + (ok ? " ok" : " failed"));
                    if (g_onNav)
                        g_onNav(id);
                });
            app::OnTabNavigationCompleted([](const std::string& id, bool) { g_navTrace.push_back("nav2 " + id); });
            return true;
        }();
        (void)hooked;
    }
    void SetUp() override
    {
        BrowserTest::SetUp();
        id_ = zt::CreateTab(win_);
        ASSERT_FALSE(id_.empty());
        // Creation ends with the reply and what the runtime posted for the new view.
        ASSERT_TRUE(control_.Idle());
        // Cleared only after the control is idle, or the new view's own first navigation could
        // still add entries to the test's trace and events.
        g_navTrace.clear();
        g_onNav = nullptr;
        events_->events.clear();
    }
    void TearDown() override
    {
        // Reset before the base teardown, so a completion raised while the window closes doesn't
        // run the test's callback.
        g_onNav = nullptr;
        BrowserTest::TearDown();
    }

    // Returns whether the navigation may go on, read from the cancel flag the handler leaves on
    // the arguments. The id is chosen by the caller and ties this start to later Loading and
    // Completed calls.
    bool Start(const std::string& uri, UINT64 nav)
    {
        auto args = zt::Make<zt::FakeNavigationStartingArgs>();
        args->uri = uri;
        args->navigationId = nav;
        app::tb::OnNavigationStarting(id_, args.get());
        return !args->cancel;
    }
    void Loading(UINT64 nav)
    {
        auto args = zt::Make<zt::FakeContentLoadingArgs>();
        args->navigationId = nav;
        app::tb::OnContentLoading(id_, args.get());
    }
    // The id need not be the current one; tests pass an older id to play a late completion.
    void Completed(UINT64 nav, bool ok = true)
    {
        auto args = zt::Make<zt::FakeNavigationCompletedArgs>();
        args->navigationId = nav;
        args->success = ok;
        app::tb::OnNavigationCompleted(id_, args.get());
    }
    // False stands for a step within the same document, such as a fragment, and true for a new
    // document.
    void SourceChanged(bool newDocument)
    {
        auto args = zt::Make<zt::FakeSourceChangedArgs>();
        args->newDocument = newDocument;
        app::tb::OnSourceChanged(id_, args.get());
    }
    void HistoryChanged() { app::tb::OnHistoryChanged(id_); }
    // What a navigation command does to the tab once the runtime took its call.
    void Ask()
    {
        // The shown page is captured first, because ResetLoaded changes the tab it is read from.
        // MarkNavigationAsked then gets the state from before the command.
        const app::tb::ShownPage shown = app::tb::ShownPageOf(tab());
        app::tb::ResetLoaded(tab());
        app::tb::MarkNavigationAsked(tab(), shown);
    }
    // Looked up at each call, so no pointer is kept across a removal. Null once the tab is gone.
    Tab* tab() const { return app::tb::FindTabAny(id_); }

    std::string id_;
    wv2::Control control_;
};

TEST_F(TabNavigation, OnlyWebAndBlankPagesLoadAtTopLevel)
{
    const struct
    {
        const char* uri;
        bool allowed;
    } cases[] = {{"https://ok.example/", true},
                 {"about:blank#x", true},
                 {"data:text/html,hi", false},
                 {"file:///c:/x", false},
                 {"ms-settings:", false}};
    for (const auto& c : cases)
    {
        events_->events.clear();
        EXPECT_EQ(Start(c.uri, 5), c.allowed) << c.uri;
        // An allowed address must send no event at all; a refused one sends exactly one, with its
        // address and the reason.
        const std::vector<json> expected =
            c.allowed ? std::vector<json>{} : std::vector<json>{{{"tabId", id_}, {"url", c.uri}, {"reason", "scheme"}}};
        EXPECT_EQ(Events("tab.blocked"), expected) << c.uri;
    }
}

TEST_F(TabNavigation, AgentAndBackgroundTabsStayOffPrivateAddresses)
{
    // The same address is first let through for an ordinary tab, so the refusal below is due to
    // agent mode and not to the address alone.
    EXPECT_TRUE(Start("http://192.168.1.1/", 1)) << "a normal visible tab may";
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    events_->events.clear();
    EXPECT_FALSE(Start("http://192.168.1.1/", 2));
    EXPECT_FALSE(Start("http://012.0.0.1/", 3)) << "octal parts are read as a browser reads them";
    // 0x7f is 127 and the last part fills the remaining bytes, which gives the loopback address
    // 127.0.0.1.
    EXPECT_FALSE(Start("http://0x7f.1/", 4));
    EXPECT_TRUE(Start("https://public.example/", 5));
    const auto blocked = Events("tab.blocked");
    ASSERT_EQ(blocked.size(), 3u);
    EXPECT_EQ(blocked[0]["reason"], "private");
    EXPECT_TRUE(app::tb::BlockedPrivateTarget(tab(), "http://[::1]/"));
    // Agent mode goes off and background goes on, so the next check shows that background alone
    // brings the same restriction.
    tab()->agentMode = false;
    tab()->background = true;
    // A host name without a dot counts as private too, since such names usually resolve on the
    // local network.
    EXPECT_TRUE(app::tb::BlockedPrivateTarget(tab(), "http://printer/"));
    // This check concerns private hosts only. Refusing the mailto scheme is the separate rule
    // tested above.
    EXPECT_FALSE(app::tb::BlockedPrivateTarget(tab(), "mailto:x"));
}

TEST_F(TabNavigation, ProgressFollowsTheNavigationInProgressAndStaleCompletionsChangeNothing)
{
    std::vector<std::string> waited;
    // Set by hand so that the reset done by Start can be seen.
    tab()->loaded = true;
    ASSERT_TRUE(Start("https://first.example/", 11));
    EXPECT_FALSE(tab()->loaded);
    EXPECT_EQ(tab()->pendingUrl, "https://first.example/");
    EXPECT_EQ(tab()->progress, 0.1);
    tab()->loadWaiters.push_back([&](Tab* t, bool ok) { waited.push_back(t->id + (ok ? " ok" : " no")); });
    // A newer start takes over the tab but keeps the waiter added during navigation 11, which is
    // answered by the end of 12.
    ASSERT_TRUE(Start("https://second.example/", 12));
    Loading(11);
    EXPECT_EQ(tab()->progress, 0.1) << "content of the older navigation";
    Loading(12);
    EXPECT_EQ(tab()->progress, 0.5);
    // 11 is not the current id, so the tab and its waiters are left alone although the hooks still
    // run.
    Completed(11);
    EXPECT_EQ(tab()->navigationId, 12u);
    EXPECT_TRUE(waited.empty());
    EXPECT_EQ(g_navTrace, (std::vector<std::string>{"nav1 " + id_ + " ok", "nav2 " + id_}))
        << "hooks run for every completion";
    Completed(12, false);
    EXPECT_EQ(tab()->navigationId, 0u);
    EXPECT_EQ(tab()->progress, 1.0);
    EXPECT_EQ(tab()->pendingUrl, "");
    // Loaded means the load has ended, not that it went well; loadOk carries the result.
    EXPECT_TRUE(tab()->loaded);
    EXPECT_FALSE(tab()->loadOk);
    EXPECT_EQ(waited, (std::vector<std::string>{id_ + " no"}));
    // A second completion without a new start runs no waiter again.
    tab()->loadWaiters.push_back([&](Tab*, bool) { waited.push_back("again"); });
    // The idle tab's navigationId is also 0, so the ids match here. The waiter stays unanswered
    // because the tab is already loaded.
    Completed(0);
    EXPECT_EQ(waited.size(), 1u);
}

// A navigation a command asked for that is a step within the document gets no
// NavigationStarting and no completion: its SourceChanged (not a new
// document), or for a history entry of the same address its HistoryChanged
// alone, ends it, and the tab is its page again, loaded, with the waiter
// answered. A new document's SourceChanged, and the HistoryChanged of a
// document that began loading before the command, are no such step.
TEST_F(TabNavigation, AStepWithinTheDocumentEndsTheNavigationACommandAskedFor)
{
    const std::function<void()> nothing = [] {};
    // Each case sets up the page's own traffic, then the command, then what follows it. Whether
    // HistoryChanged ends the asked navigation depends on whether it could still belong to a
    // document that was loading before the command.
    const struct
    {
        const char* what;
        std::function<void()> before; // the page's own navigation, before the command
        std::function<void()> step;   // what the runtime raises after the command
        bool ends;
    } cases[] = {
        {"a fragment or pushState address", nothing, [&] { SourceChanged(false); }, true},
        {"a history entry of the same address", nothing, [&] { HistoryChanged(); }, true},
        {"a page that ends loading meanwhile, then a fragment",
         [&]
         {
             // The history change of document 42 arrives before the command, so nothing of that
             // document is left to be confused with the step. Its completion still comes after the
             // command.
             ASSERT_TRUE(Start("https://one.example/", 42));
             Loading(42);
             HistoryChanged();
         },
         [&]
         {
             Completed(42);
             SourceChanged(false);
         },
         true},
        {"a new document's source", nothing, [&] { SourceChanged(true); }, false},
        {"the history change of a document loading before the command",
         [&]
         {
             // No HistoryChanged is raised for 43 yet. The one in the step may therefore be that
             // document's own and can't end the asked navigation.
             ASSERT_TRUE(Start("https://one.example/", 43));
             Loading(43);
         },
         [&] { HistoryChanged(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each round starts from a page that is fully loaded and whose own HistoryChanged has
        // passed, so a later one is not put down to this page.
        ASSERT_TRUE(Start("https://page.example/", 41));
        Loading(41);
        HistoryChanged();
        Completed(41);
        ASSERT_TRUE(tab()->loaded);
        c.before();
        Ask();
        std::vector<bool> waited;
        // Added after Ask, as a wait issued behind a command would be, so it must be answered by
        // the step and not by page 41.
        tab()->loadWaiters.push_back([&](Tab*, bool ok) { waited.push_back(ok); });
        c.step();
        if (c.ends)
        {
            EXPECT_EQ(tab()->navigationId, 0u) << "no navigation under way";
            EXPECT_TRUE(tab()->loaded);
            EXPECT_EQ(waited, (std::vector<bool>{true})) << "the waiter sees the page loaded";
            // The state event may come later than the change of the record, so it is waited for,
            // and only the newest one counts.
            EXPECT_TRUE(zt::PumpUntil(
                [&]
                {
                    const auto states = Events("tab.state");
                    return !states.empty() && states.back()["loading"] == false && states.back()["progress"] == 1.0;
                }))
                << json(Events("tab.state")).dump();
        }
        else
        {
            EXPECT_TRUE(app::tb::NavigationAsked(tab())) << "the asked navigation is still to come";
            EXPECT_TRUE(waited.empty());
        }
        // The asked navigation (or the page's own) ends, for the next case.
        tab()->loadWaiters.clear();
        ASSERT_TRUE(Start("https://next.example/", 44));
        Completed(44);
        events_->events.clear();
    }
}

// Stopped before the runtime announced it, a navigation asked for may never
// start: the tab is its loaded page again, and one that starts after all
// marks it anew.
TEST_F(TabNavigation, StopEndsANavigationAskedForThatHasNotStarted)
{
    ASSERT_TRUE(Start("https://page.example/", 51));
    Completed(51);
    // The page is loaded, a navigation is asked for and no start follows. This is the gap in which
    // tab.stop has no runtime navigation to end.
    Ask();
    std::vector<bool> waited;
    tab()->loadWaiters.push_back([&](Tab*, bool ok) { waited.push_back(ok); });
    ASSERT_EQ(Error("tab.stop", {{"tabId", id_}}), "");
    EXPECT_FALSE(app::tb::NavigationAsked(tab()));
    EXPECT_EQ(tab()->navigationId, 0u);
    // The answer is true because the page still shown had loaded well; stopping the request does
    // not count as a failed load.
    EXPECT_EQ(waited, (std::vector<bool>{true}));
    ASSERT_TRUE(Start("https://late.example/", 52));
    EXPECT_EQ(tab()->navigationId, 52u);
    EXPECT_FALSE(tab()->loaded);
}

TEST_F(TabNavigation, AWaiterAddedWhileWaitersRunBelongsToTheNextLoad)
{
    std::vector<std::string> waited;
    ASSERT_TRUE(Start("https://one.example/", 21));
    tab()->loadWaiters.push_back(
        [&](Tab* t, bool ok)
        {
            waited.push_back(std::string("first ") + (ok ? "ok" : "no"));
            t->loadWaiters.push_back([&](Tab*, bool later)
                                     { waited.push_back(std::string("late ") + (later ? "ok" : "no")); });
        });
    tab()->loadWaiters.push_back([&](Tab*, bool ok) { waited.push_back(std::string("second ") + (ok ? "ok" : "no")); });
    Completed(21);
    // The waiter added by the first one is not run in the same pass, so a waiter that adds itself
    // again can't loop forever.
    EXPECT_EQ(waited, (std::vector<std::string>{"first ok", "second ok"}));
    ASSERT_EQ(tab()->loadWaiters.size(), 1u) << "waits for the next load";
    ASSERT_TRUE(Start("https://two.example/", 22));
    Completed(22, false);
    // The late waiter gets the result of the second load, which failed, and not of the load during
    // which it was added.
    EXPECT_EQ(waited, (std::vector<std::string>{"first ok", "second ok", "late no"}));
}

TEST_F(TabNavigation, AWaiterThatClosesTheTabLeavesEveryOtherWaiterOneAnswer)
{
    std::vector<std::string> waited;
    ASSERT_TRUE(Start("https://one.example/", 31));
    tab()->loadWaiters.push_back(
        [&](Tab* t, bool)
        {
            waited.push_back("closer");
            // Added just before the removal, while the pass is under way, so it belongs to neither
            // the running list nor a later load. It must still be answered.
            t->loadWaiters.push_back([&](Tab* gone, bool ok)
                                     { waited.push_back(gone->id + (ok ? " next ok" : " next no")); });
            app::tb::RemoveTab(t);
        });
    tab()->loadWaiters.push_back([&](Tab* t, bool ok) { waited.push_back(t->id + (ok ? " ok" : " no")); });
    tab()->loadWaiters.push_back([&](Tab* t, bool ok) { waited.push_back(t->id + (ok ? " ok" : " no")); });
    Completed(31);
    // The navigation succeeded, yet the remaining waiters get "no", because the removal answers
    // them before the pass reaches them. Each appears once, and the one added last comes last.
    EXPECT_EQ(waited, (std::vector<std::string>{"closer", id_ + " no", id_ + " no", id_ + " next no"}))
        << "the rest answered by the removal, with the record still valid";
    EXPECT_EQ(app::tb::FindTabAny(id_), nullptr);
}

TEST_F(TabNavigation, NewContentResetsThePageCounters)
{
    tab()->dialogTimes = {1, 2, 3};
    tab()->dialogsBlocked = true;
    tab()->blockedCount = 4;
    // The idle tab's navigationId is 0, so this counts as content of the current navigation. The
    // counters are reset when content loads, without a start before it.
    Loading(0);
    EXPECT_TRUE(tab()->dialogTimes.empty());
    EXPECT_FALSE(tab()->dialogsBlocked);
    EXPECT_EQ(tab()->blockedCount, 0);
}

TEST_F(TabNavigation, AHookThatClosesTheTabStopsTheRest)
{
    g_onNav = [](const std::string& id) { app::tb::RemoveTab(app::tb::FindTabAny(id)); };
    Completed(0);
    // The second hook is not called, as it would be handed the id of a tab that no longer exists.
    EXPECT_EQ(g_navTrace, (std::vector<std::string>{"nav1 " + id_ + " ok"}));
    EXPECT_EQ(app::tb::FindTabAny(id_), nullptr);
}

TEST_F(TabNavigation, ARealNavigationCommitsTheUrlAndReportsState)
{
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "https://real.example/p"}}), "");
    // tab() is looked up again on each pass of the pump, and the flag turns true only once the
    // runtime's completion has been handled.
    ASSERT_TRUE(zt::PumpUntil([&] { return tab()->loaded; }));
    EXPECT_EQ(app::TabUrl(id_), "https://real.example/p");
    // The loaded page's state may wait out the gap after the one before it.
    EXPECT_TRUE(zt::PumpUntil(
        [&]
        {
            const auto states = Events("tab.state");
            return !states.empty() && states.back()["loading"] == false;
        }));
    const auto states = Events("tab.state");
    // An assertion and not an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["url"], "https://real.example/p");
    EXPECT_EQ(states.back()["loading"], false);
    EXPECT_EQ(states.back()["secure"], true);
}

// The runtime's steps within one document (a fragment of the page, and back
// and forward over it) raise SourceChanged and HistoryChanged only: each
// ends as the page loaded, and a wait asked right after the command sees it.
TEST_F(TabNavigation, StepsWithinTheDocumentEndLoadedAndAWaiterSeesThem)
{
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "https://real.example/p"}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return tab()->loaded; }));
    // What the runtime raised since the last look.
    const auto started = [&]
    {
        // Reading the journal also clears it, so each call returns only the navigation starts
        // since the previous call.
        std::vector<json> out;
        const json journal = control_.Call({{"op", "journal"}, {"clear", true}});
        for (const auto& e : journal["events"])
            if (e["event"] == "navigationStarting")
                out.push_back(e);
        return out;
    };
    // The order matters, as each case continues from the last: the fragment adds a history entry,
    // back returns to the plain address, and forward goes to the fragment again.
    const struct
    {
        const char* cmd;
        json args;
        const char* url;
    } cases[] = {
        {"tab.navigate", {{"url", "https://real.example/p#part"}}, "https://real.example/p#part"},
        {"tab.back", json::object(), "https://real.example/p"},
        {"tab.forward", json::object(), "https://real.example/p#part"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cmd);
        ASSERT_TRUE(control_.Idle());
        events_->events.clear();
        // Called for its clearing only, so starts from an earlier step are not counted in this
        // one.
        started();
        json args = c.args;
        args["tabId"] = id_;
        zt::Answers command(win_, c.cmd, args);
        command.Run();
        // In the same turn: the runtime's events come on later ones.
        zt::Answers wait(win_, "tab.wait", {{"tabId", id_}, {"timeoutMs", 10000}});
        // The wait is issued before any pumping, so it meets the tab while the command's
        // navigation is only asked for. It must not report the old page.
        wait.Run();
        ASSERT_TRUE(zt::PumpUntil([&] { return wait.Any(); }));
        EXPECT_EQ(wait.All()[0]["result"]["loaded"], true) << wait.All()[0].dump();
        EXPECT_EQ(wait.All()[0]["result"]["url"], c.url);
        EXPECT_TRUE(zt::PumpUntil(
            [&]
            {
                const auto states = Events("tab.state");
                return !states.empty() && states.back()["url"] == c.url && states.back()["loading"] == false;
            }))
            << json(Events("tab.state")).dump();
        // Idle comes before the journal is read, so a navigation start that arrives late would
        // still be caught.
        ASSERT_TRUE(control_.Idle());
        EXPECT_EQ(json(started()), json::array()) << "a step within the document starts no navigation";
    }
}

} // namespace
