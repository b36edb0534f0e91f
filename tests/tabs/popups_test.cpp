/*
 * Raises new-window requests on an opener tab with fake arguments and checks whether a tab opens,
 * what the UI is told, and when the runtime gets its deferral back. An accepted request takes a
 * deferral, creates a tab, hands its view to the runtime before the tab is ready, and completes
 * the deferral once the set-up calls are answered or given up. A refused request is marked handled
 * without a deferral. The tests also cover what a pop-up takes over from its opener, the shared
 * agent budget and the tab limit. The tab-created hook is registered once for the process and
 * calls whatever g_setUp holds.
 */
#include "tabs/page.h"

#include "support/pump.h"
#include "support/tabworld.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>

namespace app::tb
{
// Declared here so the tests can look into the tab timers and fire one without waiting out its
// time.
extern std::map<std::uint64_t, std::function<void()>> g_timers;
} // namespace app::tb

namespace
{

using app::json;
using zt::FakeNewWindowArgs;

// What the tab-created hook of these tests does for a new tab, when set: the
// DevTools set-up of a later subsystem (the page channels, for one).
std::function<void(const std::string&)> g_setUp;

class TabPopups : public zt::OneTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        OneTabTest::SetUpTestSuite();
        // Registered once per process, since the hook outlives each test. What it does is switched
        // through g_setUp.
        static const bool hooked = []
        {
            app::OnTabCreated(
                [](const std::string& id)
                {
                    if (g_setUp)
                        g_setUp(id);
                });
            return true;
        }();
        (void)hooked;
    }
    void TearDown() override
    {
        // The function may hold references to locals of the finished test, so it is dropped before
        // the base teardown runs.
        g_setUp = nullptr;
        OneTabTest::TearDown();
    }

    // Raises a new-window request on `from` and waits until it is settled.
    app::Ptr<FakeNewWindowArgs> Request(const std::string& from, const std::string& uri, bool byUser)
    {
        auto args = zt::Make<FakeNewWindowArgs>();
        args->uri = uri;
        args->userInitiated = byUser;
        app::tb::OnNewWindow(from, args.get());
        // The result is ignored on purpose: a refused request takes no deferral, so callers judge
        // by the counts on the returned arguments.
        zt::Settled(args->deferrals);
        return args;
    }

    // A reference and not a copy, so it follows the id the base fixture assigns in its set-up,
    // after this member was bound.
    const std::string& opener_ = id_; // the fixture's tab opens the pop-ups
};

TEST_F(TabPopups, AUserStartedPopupBecomesATabOfTheSameWindow)
{
    auto args = Request(opener_, "https://pop.example/x", true);
    EXPECT_TRUE(args->handled);
    EXPECT_EQ(args->deferrals.Completed(), 1);
    const auto opened = Events("tab.opened");
    ASSERT_EQ(opened.size(), 1u);
    const std::string id = opened[0]["tabId"];
    // The whole object is compared, so an extra or lost field fails as well as a wrong value.
    EXPECT_EQ(opened[0],
              (json{{"tabId", id}, {"url", "https://pop.example/x"}, {"openerTabId", opener_}, {"private", false}}));
    ASSERT_NE(app::tb::FindTab(id), nullptr);
    EXPECT_EQ(app::TabOwner(id), win_);
    EXPECT_EQ(args->newWindow.get(), app::TabCore(id)) << "the new tab's view is handed to the runtime";
    // Opening a pop-up does not activate it; that is left to the UI.
    EXPECT_NE(app::ActiveTab(win_), id);
}

// The runtime takes a new window's settings and document scripts when the
// view is handed over, and request filters and DevTools state only after:
// the view goes over set up but before the tab is ready (its tab-created
// hooks, which set up DevTools, run after). A view the runtime refuses opens
// nothing.
TEST_F(TabPopups, ThePopUpsViewIsHandedOverSetUpButBeforeTheTabIsReady)
{
    // Searches the registry by view, because at the hand-over no event has given the new tab's id
    // yet.
    auto tabOf = [](ICoreWebView2* view) -> app::tb::Tab*
    {
        for (const auto& [id, tab] : app::tb::g_tabs)
            if (tab->webview.get() == view)
                return tab.get();
        return nullptr;
    };
    // The answer is what the fake returns when it is given the view, so both the accepting and the
    // refusing path run through the same checks.
    for (const HRESULT answer : {S_OK, E_INVALIDARG})
    {
        SCOPED_TRACE(answer);
        events_->events.clear();
        const std::size_t tabsBefore = app::tb::g_tabs.size();
        auto args = zt::Make<FakeNewWindowArgs>();
        args->uri = "https://pop.example/set-up";
        args->userInitiated = true;
        int handOvers = 0;
        args->onNewWindow = [&](ICoreWebView2* view)
        {
            ++handOvers;
            const app::tb::Tab* tab = tabOf(view);
            // An expectation followed by a plain return, as a fatal assertion can't be used in a
            // lambda that returns a value.
            EXPECT_TRUE(tab && !tab->ready) << "handed over once the tab is ready";
            if (!tab)
                return answer;
            // The state is read from the control at the moment of the hand-over. Checked after the
            // request has settled, it could not show what was already in place by then.
            const json state = control_.Call({{"op", "view"}, {"view", control_.ViewOf(tab->host)}});
            EXPECT_EQ(state["documentScripts"].size(), 1u) << "the document script is added first";
            const std::string ua = state["userAgent"];
            // 16 is the length of the expected suffix with its leading space: 1 + 11 + 4
            // characters. Only the end is compared, so the runtime's own part of the string may
            // vary.
            EXPECT_EQ(ua.substr(ua.size() - 16), " ZELTBrowser/0.1") << "the settings are applied first";
            EXPECT_TRUE(state["devtools"].empty()) << state["devtools"].dump();
            return answer;
        };
        app::tb::OnNewWindow(opener_, args.get());
        zt::Settled(args->deferrals);
        EXPECT_EQ(handOvers, 1);
        // Once in both rounds: a refused view must give the deferral back as well, or the opener's
        // request would stay open.
        EXPECT_EQ(args->deferrals.Completed(), 1);
        if (SUCCEEDED(answer))
        {
            ASSERT_EQ(Events("tab.opened").size(), 1u);
            EXPECT_EQ(args->newWindow.get(), app::TabCore(Events("tab.opened")[0]["tabId"]));
        }
        else
        {
            EXPECT_TRUE(Events("tab.opened").empty()) << "a refused view opens no tab";
            EXPECT_EQ(app::tb::g_tabs.size(), tabsBefore) << "and leaves none behind";
        }
    }
}

// The runtime lets a pop-up's page run once the request's deferral completes,
// and promises nothing of a DevTools call still unanswered then: the page
// channels the tab-created hooks set up would miss the first document. The
// deferral completes once those calls are answered, or, bounded, when an
// answer never comes or the tab goes first; the watch ends with it.
TEST_F(TabPopups, ThePopUpsDeferralWaitsForItsSetUpCallsToBeAnswered)
{
    // Holds, for each answer, how often the deferral had completed when that answer arrived. 0
    // means the answer came first.
    std::vector<int> completedAtAnswer;
    int failedAnswers = 0;
    app::Ptr<FakeNewWindowArgs> args;
    // Sends two calls for each new tab, so a deferral that waited for the first answer only would
    // be noticed. args is captured by reference because each case replaces it.
    g_setUp = [&](const std::string& id)
    {
        for (int i = 0; i < 2; ++i)
            app::Cdp(id, "Test.setUp", json::object(),
                     [&](const json&, const std::string& error)
                     {
                         completedAtAnswer.push_back(args->deferrals.Completed());
                         failedAnswers += !error.empty();
                     });
    };
    // In the timer case the iterator moves on before the timer fires, so the loop survives if
    // firing removes the entry from the map.
    const struct
    {
        const char* what;
        bool answered;
        std::function<void(const std::string& popup)> end; // how an unanswered wait ends
        int failedAtEnd;                                   // the calls the end answers with a failure
    } cases[] = {
        {"the calls are answered", true, nullptr, 0},
        {"an answer never comes", false,
         [](const std::string&)
         {
             // The bound's time has come.
             for (auto it = app::tb::g_timers.begin(); it != app::tb::g_timers.end();)
                 zt::FireTabTimer((it++)->first);
         },
         0},
        // The removal answers what still waits on the view, with a failure.
        {"the tab is closed first", false,
         [&](const std::string& popup) {
             // Closing the tab ends the wait from the other side: both pending calls are answered
             // with an error, which gives the 2 expected below.
             ASSERT_EQ(Error("tab.close", {{"tabId", popup}}), "");
         },
         2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Drops the answers configured for the previous case before this one sets its own.
        control_.Call({{"op", "reset"}});
        if (c.answered)
            control_.Call({{"op", "devtools"}, {"method", "Test.setUp"}, {"result", json::object()}});
        else
            control_.Call({{"op", "devtools"}, {"method", "Test.setUp"}, {"never", true}});
        events_->events.clear();
        completedAtAnswer.clear();
        failedAnswers = 0;
        // Taken before the request, so a timer with a higher id was started during this case.
        const std::uint64_t timersBefore = zt::NewestTabTimer();
        args = zt::Make<FakeNewWindowArgs>();
        args->uri = "https://pop.example/channels";
        args->userInitiated = true;
        app::tb::OnNewWindow(opener_, args.get());
        // Waits for the event and not for the deferral, which in two of the cases completes only
        // after the case's own end has been run.
        ASSERT_TRUE(zt::PumpUntil([&] { return !Events("tab.opened").empty(); }));
        const std::string popup = Events("tab.opened")[0]["tabId"];
        // Gives answers that are going to come the time to arrive, so a count of 0 below means the
        // deferral is really held.
        ASSERT_TRUE(control_.Idle());
        if (c.answered)
        {
            ASSERT_TRUE(zt::Settled(args->deferrals));
            // Two entries of 0: both calls were answered, and the deferral was still open at each
            // of them.
            EXPECT_EQ(completedAtAnswer, (std::vector<int>{0, 0})) << "every answer came before the deferral";
        }
        else
        {
            EXPECT_EQ(args->deferrals.Completed(), 0) << "the page waits for its set-up";
            c.end(popup);
            EXPECT_EQ(args->deferrals.Completed(), 1);
            // When the bound fires, the calls stay unanswered and the list is empty. When the tab
            // is closed, both have been answered.
            EXPECT_EQ(completedAtAnswer.size(), static_cast<std::size_t>(c.failedAtEnd));
            EXPECT_EQ(failedAnswers, c.failedAtEnd);
        }
        EXPECT_EQ(args->deferrals.Completed(), 1) << "completed once";
        bool boundLeft = false;
        for (const auto& [id, fn] : app::tb::g_timers)
            boundLeft |= id > timersBefore;
        // Checked only where the answers came, since only there does the bound have to be
        // cancelled and not fired.
        EXPECT_FALSE(boundLeft && c.answered) << "the bound's timer is cancelled";
        // In the last case the tab is already gone. In the others it is closed here, so the next
        // case starts with the opener alone.
        if (app::tb::FindTab(popup))
            ASSERT_EQ(Error("tab.close", {{"tabId", popup}}), "");
        // After the timer case, closing the tab answers the two calls still pending. Those late
        // answers must not complete the deferral a second time.
        EXPECT_EQ(args->deferrals.Completed(), 1) << "and never again";
    }
}

TEST_F(TabPopups, RefusedRequestsSayWhyAndTakeNoDeferral)
{
    // A pop-up no user asked for is reported with an empty address, while a refused scheme is
    // reported with the address itself.
    const struct
    {
        const char* uri;
        bool byUser;
        const char* url;
        const char* reason;
    } cases[] = {
        {"https://pop.example/", false, "", "popup"},
        {"mailto:a@b.c", true, "mailto:a@b.c", "scheme"},
        {"javascript:x", true, "javascript:x", "scheme"},
    };
    for (const auto& c : cases)
    {
        events_->events.clear();
        auto args = Request(opener_, c.uri, c.byUser);
        // Handled is set on refusals too; otherwise the runtime would open a window of its own.
        EXPECT_TRUE(args->handled) << c.uri;
        EXPECT_EQ(args->deferrals.taken, 0) << c.uri;
        const auto blocked = Events("tab.blocked");
        ASSERT_EQ(blocked.size(), 1u) << c.uri;
        EXPECT_EQ(blocked[0], (json{{"tabId", opener_}, {"url", c.url}, {"reason", c.reason}})) << c.uri;
    }
    EXPECT_TRUE(Events("tab.opened").empty());
}

TEST_F(TabPopups, ABackgroundOpenerIsSwallowedSilently)
{
    app::tb::FindTab(opener_)->background = true;
    auto args = Request(opener_, "https://pop.example/", true);
    EXPECT_TRUE(args->handled);
    EXPECT_EQ(args->deferrals.taken, 0);
    EXPECT_TRUE(events_->events.empty());
    // An id that names no tab takes the same quiet path: the request is handled, with no deferral
    // and no event.
    auto gone = Request("t999999", "https://pop.example/", true);
    EXPECT_TRUE(gone->handled);
    EXPECT_EQ(gone->deferrals.taken, 0);
}

TEST_F(TabPopups, AgentModePopupsShareABudgetOfTen)
{
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", opener_}, {"on", true}}), "");
    std::vector<std::string> popups;
    // Nine requests without a user gesture, all of which open: for an agent tab the budget takes
    // the place of the gesture.
    for (int i = 0; i < 9; ++i)
    {
        Request(opener_, "https://pop.example/" + std::to_string(i), false);
        popups.push_back(Events("tab.opened").back()["tabId"]);
    }
    // The family shares one counter: a pop-up's own pop-up is the tenth.
    const std::string child = popups.back();
    EXPECT_TRUE(app::TabIsAgentMode(child)) << "a pop-up of an agent tab is itself in agent mode";
    EXPECT_EQ(app::tb::FindTab(child)->placement, 2) << "parked like its opener, not left hidden";
    // Sent from the pop-up and not from the opener, and still allowed, as 9 + 1 = 10 just reaches
    // the limit.
    Request(child, "https://pop.example/10", false);
    EXPECT_EQ(Events("tab.opened").size(), 10u);
    EXPECT_EQ(Events("tab.opened").back()["openerTabId"], child);
    events_->events.clear();
    // The opener made only nine itself, but the tenth came from its child, so the shared count is
    // used up. A user gesture doesn't help.
    auto refused = Request(opener_, "https://pop.example/11", true);
    EXPECT_EQ(Events("tab.blocked"), (std::vector<json>{{{"tabId", opener_}, {"url", ""}, {"reason", "popup"}}}));
    EXPECT_EQ(refused->deferrals.taken, 0);

    ASSERT_EQ(Error("tab.agentMode", {{"tabId", opener_}, {"on", false}}), "");
    // Switching agent mode off and on again starts a new count, although the ten earlier pop-ups
    // are still open.
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", opener_}, {"on", true}}), "");
    events_->events.clear();
    Request(opener_, "https://pop.example/again", false);
    EXPECT_EQ(Events("tab.opened").size(), 1u) << "a fresh budget";
}

TEST_F(TabPopups, APrivateOpenerMakesAPrivatePopup)
{
    const std::string secret = zt::CreateTab(win_, {{"private", true}});
    ASSERT_FALSE(secret.empty());
    ASSERT_TRUE(app::TabIsPrivate(secret));
    // Private is not part of the request, so the new tab can have it only from its opener.
    Request(secret, "https://pop.example/", true);
    const auto opened = Events("tab.opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["private"], true);
    EXPECT_TRUE(app::TabIsPrivate(opened[0]["tabId"]));
}

TEST_F(TabPopups, AtTheTabLimitNothingOpensAndTheDeferralIsGivenBack)
{
    SetEnvironmentVariableW(L"ZELT_LOG", L"1");
    // Kept to show that a request turned away at the limit uses up no tab number.
    const int saved = app::tb::g_tabSeq;
    // Fill the registry with placeholder records: the limit counts every state.
    std::vector<std::string> fillers;
    while (app::tb::g_tabs.size() < app::tb::kMaxTabs)
    {
        auto filler = std::make_unique<app::tb::Tab>();
        filler->id = "filler" + std::to_string(fillers.size());
        // The record has a window but no host or view, which is enough to be counted in the
        // registry.
        filler->window = win_;
        fillers.push_back(filler->id);
        app::tb::g_tabs[filler->id] = std::move(filler);
    }
    auto args = Request(opener_, "https://pop.example/", true);
    // The fillers go before the expectations, so neither the checks nor the teardown meets records
    // without a host or view.
    for (const auto& id : fillers)
        app::tb::g_tabs.erase(id);
    // Unlike the refusals above, this one has already taken its deferral when the limit stops it,
    // so it has to complete it.
    EXPECT_EQ(args->deferrals.Completed(), 1);
    EXPECT_TRUE(Events("tab.opened").empty());
    EXPECT_EQ(app::tb::g_tabSeq, saved);
}

TEST_F(TabPopups, ACloseRequestIsPassedToTheUi)
{
    app::tb::OnWindowCloseRequested(opener_);
    // The event asks the UI to close the tab and is not a report that it has gone; the record is
    // still there on the next line.
    EXPECT_EQ(Events("tab.closed"), (std::vector<json>{{{"tabId", opener_}}}));
    EXPECT_NE(app::tb::FindTab(opener_), nullptr) << "the UI decides";
    events_->events.clear();
    // A background tab's close request sends no event, just as its pop-up requests are dropped
    // silently.
    app::tb::FindTab(opener_)->background = true;
    app::tb::OnWindowCloseRequested(opener_);
    EXPECT_TRUE(events_->events.empty());
}

} // namespace
