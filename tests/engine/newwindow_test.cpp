// New windows and page-started navigations of the stand-in runtime in engine
// mode, driven directly (no system code): a window a real page opens raises
// NewWindowRequested with what the page asked for, waits for the handlers
// (and their deferral) before it loads anything, and becomes the view handed
// back, is refused, or opens as the engine's own; NavigationStarting tells a
// click of the user's from a script's navigation, and a history step the page
// takes asks before anything commits.
#include <gtest/gtest.h>

#include "support/engine_suite.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/reply_server.h"

#include <algorithm>
#include <memory>

namespace
{

using zt::HtmlPage;

// A link filling the page's top left corner, where the tests click.
constexpr const char* kCorner = "style=\"position:absolute;left:0;top:0;width:200px;height:100px;display:block\"";

// Routes on the path alone, so a test can give its window a query of its own, such as "/popup?s",
// get the ordinary page for "/popup" and still count the requests for that exact target through
// Seen.
zt::HttpResponse Site(const zt::HttpRequest& q)
{
    // Without a '?' find gives npos and substr keeps the whole target; "/popup?s" becomes
    // "/popup".
    const std::string path = q.target.substr(0, q.target.find('?'));
    // The link covers 200 by 100 pixels from the top left corner, so a click at (20, 20) lands on
    // it, and its target=_blank turns that click into a request for a new window.
    if (path == "/opener")
        return HtmlPage(std::string("<title>Opener</title><a id=l href=\"/linked\" target=_blank ") + kCorner +
                        ">new window</a>");
    // The same link without a target: a click here navigates the page itself.
    if (path == "/clickable")
        return HtmlPage(std::string("<title>Clickable</title><a id=l href=\"/second\" ") + kCorner + ">next</a>");
    if (path == "/popup")
        return HtmlPage("<title>Popup</title><p>popup</p>");
    // Two images, each watched by a filter of its own.
    if (path == "/filtered")
        return HtmlPage("<title>Filtered</title><img src=\"/res/before.gif\"><img src=\"/res/after.gif\">");
    // The images answer 404, which is enough: the filter test looks at the requests for them, not
    // at what they show.
    if (path.rfind("/res/", 0) == 0)
        return HtmlPage("", 404);
    // The title is the path without its slash, so "/first" is titled "first".
    if (path == "/first" || path == "/second" || path == "/linked")
        return HtmlPage("<title>" + path.substr(1) + "</title><p>page</p>");
    return HtmlPage("<title>Not found</title>", 404);
}

// What one NewWindowRequested carried, and the request kept for a decision
// taken later.
struct Request
{
    // Counts up over requests, while the fields below are overwritten by the latest one.
    int count = 0;
    std::string uri, name;
    // -1 is neither TRUE nor FALSE, so a flag whose getter never filled it fails a comparison with
    // either.
    BOOL user = -1;
    BOOL hasPosition = -1, hasSize = -1, menuBar = -1, toolbar = -1, status = -1, scrollBars = -1;
    UINT32 left = 0, top = 0, width = 0, height = 0;
    // Kept past the handler's return, so a test that took a deferral can still hand over a view
    // through it.
    app::Ptr<ICoreWebView2NewWindowRequestedEventArgs> args;
    // Stays empty unless the test's callback takes a deferral; the window is then held until the
    // test calls Complete on it.
    app::Ptr<ICoreWebView2Deferral> deferral;
};

// Watch puts a handler on the page's view that copies a request into request_ and then lets the
// test's callback decide about it. A test calls Watch before it makes the page open a window,
// pumps until Asked, and then reads request_.
class EngineWindows : public zt::EngineSuite<EngineWindows>
{
  public:
    static constexpr auto Serve = &Site;
    static constexpr const char* kProfile = "windows";

  protected:
    // The target is matched with its query: "/popup?s" and "/popup?h" are counted apart although
    // Site serves them the same page.
    static int Seen(const std::string& target) { return server_->seenCount(target); }

    // Records every request of the page's view; `decide` runs in the handler.
    void Watch(std::function<void(Request&)> decide)
    {
        // The handler holds the callback by value but whatever the callback captured by reference
        // must outlive the registration. Each call of Watch adds another handler, and token_
        // remembers the last one.
        page_->view->add_NewWindowRequested(
            app::Handler<ICoreWebView2NewWindowRequestedEventHandler>(
                [this, decide](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a)
                {
                    Request& r = request_;
                    ++r.count;
                    // The getters allocate the string and the caller frees it with CoTaskMemFree;
                    // the same pointer is used again for the name below, after this one is freed.
                    LPWSTR text = nullptr;
                    a->get_Uri(&text);
                    r.uri = zt::Narrow(text);
                    CoTaskMemFree(text);
                    a->get_IsUserInitiated(&r.user);
                    // The window's name is on the second version of the arguments' interface, so
                    // it has to be queried for; if that fails, r.name is left as it was.
                    app::Ptr<ICoreWebView2NewWindowRequestedEventArgs2> a2;
                    if (SUCCEEDED(a->QueryInterface(__uuidof(ICoreWebView2NewWindowRequestedEventArgs2),
                                                    reinterpret_cast<void**>(a2.put()))) &&
                        SUCCEEDED(a2->get_Name(&text)))
                    {
                        r.name = zt::Narrow(text);
                        CoTaskMemFree(text);
                    }
                    // If the features cannot be had, the flags keep the values they held, which is
                    // -1 on a first request, and the tests that compare them fail.
                    app::Ptr<ICoreWebView2WindowFeatures> f;
                    if (SUCCEEDED(a->get_WindowFeatures(f.put())) && f)
                    {
                        f->get_HasPosition(&r.hasPosition);
                        f->get_HasSize(&r.hasSize);
                        f->get_Left(&r.left);
                        f->get_Top(&r.top);
                        f->get_Width(&r.width);
                        f->get_Height(&r.height);
                        f->get_ShouldDisplayMenuBar(&r.menuBar);
                        f->get_ShouldDisplayToolbar(&r.toolbar);
                        f->get_ShouldDisplayStatus(&r.status);
                        f->get_ShouldDisplayScrollBars(&r.scrollBars);
                    }
                    // Set before decide runs, because the callbacks reach the arguments through
                    // r.args.
                    r.args = app::Ptr<ICoreWebView2NewWindowRequestedEventArgs>::Share(a);
                    // Runs inside the event: without a deferral, what the callback sets before it
                    // returns is the final decision.
                    decide(r);
                    return S_OK;
                }),
            &token_);
    }

    // Stays true after the first request. To wait for a later one, compare request_.count or reset
    // request_ first.
    bool Asked() const { return request_.count > 0; }

    // Handlers write here in place, so a reference to it taken by a test shows the newest request,
    // not the one it was taken for.
    Request request_;
    // Needed to remove the handler when a test watches again with another callback.
    EventRegistrationToken token_{};
};

// Follows one window through the deferred path: the request is raised and read, nothing is loaded,
// a view is handed over, and completing the deferral releases the load into that view.
TEST_F(EngineWindows, AScriptsWindowWaitsForTheDeferralAndOpensInTheViewHandedBack)
{
    ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
    zt::EngineView into(*env_);
    ASSERT_TRUE(into);
    bool added = false;
    into.view->AddScriptToExecuteOnDocumentCreated(
        L"window.carried = 'yes';", app::Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                                        [&](HRESULT, LPCWSTR)
                                        {
                                            added = true;
                                            return S_OK;
                                        }));
    // Adding the script is asynchronous. Waiting for its completion ensures it is registered
    // before the view receives the window, so its effect can be checked in the first document.
    ASSERT_TRUE(zt::PumpUntil([&] { return added; }));
    // The handler returns with the decision still open; only the deferral is taken here.
    Watch([](Request& r) { r.args->GetDeferral(r.deferral.put()); });

    // Opened on a later turn of the page, so that the script's own answer
    // does not wait for window.open.
    ASSERT_EQ(page_->Script("setTimeout(() => { window.w = window.open('/popup?s', 'named', "
                            "'left=10,top=20,width=300,height=200'); }, 0); 1"),
              "1");
    ASSERT_TRUE(zt::PumpUntil([&] { return Asked(); }));
    const Request& r = request_;
    // The page asked for a relative address; the request carries the resolved one, query included.
    EXPECT_EQ(r.uri, Url("/popup?s"));
    EXPECT_EQ(r.user, FALSE) << "a script's own window.open has no gesture";
    EXPECT_EQ(r.name, "named");
    EXPECT_EQ(r.hasPosition, TRUE);
    EXPECT_EQ(r.hasSize, TRUE);
    EXPECT_EQ(r.left, 10u);
    EXPECT_EQ(r.top, 20u);
    EXPECT_EQ(r.width, 300u);
    EXPECT_EQ(r.height, 200u);
    EXPECT_EQ(r.menuBar, FALSE) << "a pop-up shows none of the window's bars";
    EXPECT_EQ(r.toolbar, FALSE);
    ASSERT_TRUE(r.deferral);
    // Read before the view is handed over and the deferral completed, the last moment at which a
    // request would be too early.
    EXPECT_EQ(Seen("/popup?s"), 0) << "the window loads nothing while the deferral holds it";

    // The view must be set before Complete, which ends the time for deciding. Complete is called
    // from within NextCompleted so that the load it releases is the one waited for.
    ASSERT_EQ(r.args->put_NewWindow(into.view.get()), S_OK);
    const auto end = into.NextCompleted([&] { r.deferral->Complete(); });
    ASSERT_TRUE(end.done);
    EXPECT_TRUE(end.ok);
    EXPECT_EQ(into.Source(), Url("/popup?s"));
    EXPECT_EQ(into.Title(), "Popup");
    // One request in all: the hand-over neither loaded the page early nor loaded it twice.
    EXPECT_EQ(Seen("/popup?s"), 1);
    ASSERT_FALSE(into.events.empty());
    EXPECT_EQ(into.events.front().rfind("NavigationStarting ", 0), 0u) << "the view's page asks first";
    // Script gives results as JSON text, hence the quotes around the expected address.
    EXPECT_EQ(into.Script("window.opener && window.opener.location.href"), "\"" + Url("/opener") + "\"")
        << "the new window knows its opener";
    EXPECT_EQ(into.Script("window.carried"), "\"yes\"") << "the view's document scripts run in its new page";
    EXPECT_EQ(page_->Script("window.w.document.title"), "\"Popup\"") << "the opener's window object is the view's page";
    // Starts as TRUE, the wrong answer, so a getter that writes nothing fails the check.
    BOOL back = TRUE;
    into.view->get_CanGoBack(&back);
    EXPECT_FALSE(back) << "the new window's first page has nothing behind it";
    EXPECT_EQ(request_.count, 1);
}

// Covers two ways to a handled window: the user's click on a link, whose request is checked in
// full, and then a script's window.open, which gives the page a window object to watch closing.
TEST_F(EngineWindows, AClickOnALinkToANewWindowIsTheUsersAndHandledItNeverLoads)
{
    ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
    // Handled with no view set means the window is dropped, not opened by the engine.
    Watch([](Request& r) { r.args->put_Handled(TRUE); });
    ASSERT_TRUE(zt::RealClick(page_->view.get(), 20, 20));
    ASSERT_TRUE(zt::PumpUntil([&] { return Asked(); }));
    const Request& r = request_;
    EXPECT_EQ(r.uri, Url("/linked"));
    EXPECT_EQ(r.user, TRUE) << "the user's click opened it";
    EXPECT_EQ(r.name, "") << "a new window of a link has no name";
    EXPECT_EQ(r.hasPosition, FALSE);
    EXPECT_EQ(r.hasSize, FALSE);
    EXPECT_EQ(r.menuBar, TRUE) << "a link opens a window, not a pop-up";
    EXPECT_EQ(r.toolbar, TRUE);
    EXPECT_EQ(r.status, TRUE);
    EXPECT_EQ(r.scrollBars, TRUE);

    // Handled without a view: window.open's window closes unloaded.
    ASSERT_EQ(page_->Script("window.h = window.open('/popup?h'); 1"), "1");
    // Polled, since the window may close some time after window.open has returned its object to
    // the script.
    EXPECT_TRUE(zt::PumpUntil([&] { return page_->Script("window.h.closed") == "true"; }))
        << "the handled window was never closed";
    // One request from the click and one from the script. The second has overwritten request_, and
    // r refers to it, so the checks on the link's request have to stand above it.
    EXPECT_EQ(request_.count, 2);
    EXPECT_EQ(Seen("/linked"), 0);
    EXPECT_EQ(Seen("/popup?h"), 0);
    EXPECT_EQ(page_->Source(), Url("/opener")) << "the opener stays where it was";
}

// The callback does nothing: no view, no deferral, Handled left unset. That is the case in which
// the engine opens a window itself.
TEST_F(EngineWindows, UnhandledTheEngineOpensAWindowOfItsOwn)
{
    ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
    Watch([](Request&) {});
    ASSERT_EQ(page_->Script("window.own = window.open('/popup?own'); 1"), "1");
    // No pumping is needed: the script calls window.open before it answers, and the request is
    // expected to have been raised by then.
    EXPECT_EQ(request_.count, 1);
    // The opener reads the title through its window object, so this becomes true only once the
    // page has loaded in a window of the same origin.
    EXPECT_TRUE(zt::PumpUntil([&] { return page_->Script("window.own.document.title") == "\"Popup\""; }))
        << "the engine's own window loaded the page";
    EXPECT_EQ(Seen("/popup?own"), 1);
}

// Runs three navigations in one view and checks the first event of each, which must be a
// NavigationStarting with the expected address and user flag.
TEST_F(EngineWindows, APageNavigationIsTheUsersOnlyAfterRealInput)
{
    struct Case
    {
        const char* what;
        std::function<void()> start;
        std::string uri;
        // Compared as text with the "user=" field of the recorded event, 1 for the user and 0 for
        // the page.
        int user;
    };
    ASSERT_TRUE(page_->Navigate(Url("/clickable")).ok);
    // The order matters, as each case starts where the one before ended: the click leads from
    // /clickable to /second, the script goes on to /first, and the step back returns to /second.
    const std::vector<Case> cases = {
        {"a real click on the link", [&] { zt::RealClick(page_->view.get(), 20, 20); }, Url("/second"), 1},
        {"a script's own location change", [&] { page_->Script("location.href = '/first'"); }, Url("/first"), 0},
        {"a script's history step", [&] { page_->Script("history.back()"); }, Url("/second"), 0},
    };
    for (const auto& c : cases)
    {
        // Marks the end of the log so far, so that the events of earlier cases are not taken for
        // this one's.
        const size_t from = page_->events.size();
        const auto end = page_->NextCompleted(c.start);
        // Stops the test on a failure, because the next case would start from the wrong page.
        ASSERT_TRUE(end.done && end.ok) << c.what;
        const auto events = page_->EventsSince(from);
        ASSERT_FALSE(events.empty()) << c.what;
        // The id must be the completed navigation's, tying the start to its end: for the click the
        // line reads "NavigationStarting", the id, the address of /second, "user=1 redirected=0".
        EXPECT_EQ(events.front(), "NavigationStarting " + std::to_string(end.id) + " " + c.uri +
                                      " user=" + std::to_string(c.user) + " redirected=0")
            << c.what;
    }
}

// Two loads build the history /first, /second. The same step back is then tried twice, first
// refused and then allowed, which also shows that the refusal left the history usable.
TEST_F(EngineWindows, AHistoryStepOfThePageAsksBeforeItCommitsAndCanBeCancelled)
{
    ASSERT_TRUE(page_->Navigate(Url("/first")).ok);
    ASSERT_TRUE(page_->Navigate(Url("/second")).ok);
    // The step back is aimed at /first, so its NavigationStarting matches and is cancelled.
    page_->cancelContaining = {"/first"};
    size_t from = page_->events.size();
    const auto refused = page_->NextCompleted([&] { page_->Script("history.back()"); });
    ASSERT_TRUE(refused.done);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    // The whole log of the refused step: a start and a failed completion with the same id. An
    // event between them, such as SourceChanged, would mean that something had committed.
    const std::vector<std::string> expected = {
        "NavigationStarting " + std::to_string(refused.id) + " " + Url("/first") + " user=0 redirected=0",
        "NavigationCompleted " + std::to_string(refused.id) +
            " ok=0 status=0 error=" + std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED),
    };
    EXPECT_EQ(page_->EventsSince(from), expected) << "nothing committed";
    EXPECT_EQ(page_->Source(), Url("/second"));
    // Asks the document as well as the view, since Source alone would not show a page that had
    // moved.
    EXPECT_EQ(page_->Script("location.pathname"), "\"/second\"") << "the page itself stayed";

    page_->cancelContaining.clear();
    const auto back = page_->NextCompleted([&] { page_->Script("history.back()"); });
    ASSERT_TRUE(back.done);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(page_->Source(), Url("/first"));
    // Starts as FALSE so that the getter has to set it; after the step back /second lies ahead.
    BOOL forward = FALSE;
    page_->view->get_CanGoForward(&forward);
    EXPECT_TRUE(forward);
}

// A history step between two entries of one document (back over a pushState
// entry) makes no request: the runtime raises SourceChanged (not a new
// document) and HistoryChanged for it, no NavigationStarting, and keeps
// nothing of it, so the page's next navigation of its own is announced as the
// page's, without the user's gesture.
TEST_F(EngineWindows, AHistoryStepWithinTheDocumentIsNoNavigationAndLeavesNoneBehind)
{
    ASSERT_TRUE(page_->Navigate(Url("/first")).ok);
    // A baseline taken after the first load, so the comparison at the end does not depend on what
    // was counted earlier.
    const int loads = Seen("/first");
    const auto since = [&](size_t from)
    { return std::vector<std::string>(page_->events.begin() + from, page_->events.end()); };
    const auto stepped = [&](size_t from)
    {
        // Waits for HistoryChanged because it is the last of the two expected events; the list
        // compared afterwards then holds both.
        return zt::PumpUntil(
            [&]
            {
                const auto events = since(from);
                return std::find(events.begin(), events.end(), "HistoryChanged") != events.end();
            });
    };
    const std::vector<std::string> withinDocument = {"SourceChanged new=0", "HistoryChanged"};
    size_t from = page_->events.size();
    ASSERT_EQ(page_->Script("history.pushState(null, '', '/first?pushed'); 1"), "1");
    ASSERT_TRUE(stepped(from));
    EXPECT_EQ(since(from), withinDocument);
    EXPECT_EQ(page_->Source(), Url("/first?pushed"));

    from = page_->events.size();
    // This step comes from the view's own GoBack, not from a script, and must behave like any
    // other step within the document.
    ASSERT_EQ(page_->view->GoBack(), S_OK);
    ASSERT_TRUE(stepped(from));
    EXPECT_EQ(since(from), withinDocument) << "the step back made no navigation";
    EXPECT_EQ(page_->Source(), Url("/first"));
    // The query "?pushed" is gone from the page's address, so the document itself followed the
    // step and not just the view's Source.
    EXPECT_EQ(page_->Script("location.search"), "\"\"") << "the page itself went back";

    from = page_->events.size();
    const auto next = page_->NextCompleted([&] { page_->Script("location.href = '/second'"); });
    ASSERT_TRUE(next.done && next.ok);
    const auto events = page_->EventsSince(from);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(),
              "NavigationStarting " + std::to_string(next.id) + " " + Url("/second") + " user=0 redirected=0")
        << "the page's own navigation, not the history step";
    // Neither pushState nor the step back asked the server for /first again.
    EXPECT_EQ(Seen("/first"), loads) << "nothing loaded the first page again";
}

// The view handed back shows new content: the request filters and the
// DevTools state it had before the hand-over are not the new page's, while
// those set after it (and answered before the deferral completes) are there
// for its first document: the new page answers the view's calls from the
// hand-over on, and runs once the deferral completes.
TEST_F(EngineWindows, TheViewHandedBackTakesFiltersAndDevToolsStateSetAfterTheHandOverOnly)
{
    ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
    zt::EngineView into(*env_);
    ASSERT_TRUE(into);
    std::vector<std::string> filtered;
    EventRegistrationToken token;
    into.view->add_WebResourceRequested(app::Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                            [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args)
                                            {
                                                app::Ptr<ICoreWebView2WebResourceRequest> request;
                                                // Null to begin with, so the CoTaskMemFree below
                                                // does nothing when the request or its address could
                                                // not be read.
                                                LPWSTR uri = nullptr;
                                                if (SUCCEEDED(args->get_Request(request.put())) &&
                                                    SUCCEEDED(request->get_Uri(&uri)))
                                                    filtered.push_back(zt::Narrow(uri));
                                                CoTaskMemFree(uri);
                                                return S_OK;
                                            }),
                                        &token);
    ASSERT_EQ(into.view->AddWebResourceRequestedFilter(L"*/res/before.gif", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              S_OK);
    // The binding is confirmed as accepted here, so its absence in the new page later is due to
    // the hand-over and not to a failed call.
    ASSERT_EQ(into.DevTools("Runtime.addBinding", R"({"name":"boundBefore"})").first, S_OK);
    Watch([](Request& r) { r.args->GetDeferral(r.deferral.put()); });
    ASSERT_EQ(page_->Script("setTimeout(() => { window.w = window.open('/filtered'); }, 0); 1"), "1");
    ASSERT_TRUE(zt::PumpUntil([&] { return Asked(); }));
    Request& r = request_;
    ASSERT_TRUE(r.deferral);
    // The dividing line of the test: the "before" filter and binding were set above it, the
    // "after" ones are set below it while the deferral still holds the page.
    ASSERT_EQ(r.args->put_NewWindow(into.view.get()), S_OK);
    ASSERT_EQ(into.view->AddWebResourceRequestedFilter(L"*/res/after.gif", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              S_OK);
    bool bound = false;
    into.view->CallDevToolsProtocolMethod(L"Runtime.addBinding", LR"({"name":"boundAfter"})",
                                          app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                                              [&](HRESULT hr, LPCWSTR)
                                              {
                                                  // A call that fails leaves bound false, and the wait
                                                  // below then runs out.
                                                  bound = SUCCEEDED(hr);
                                                  return S_OK;
                                              }));
    ASSERT_TRUE(zt::PumpUntil([&] { return bound; })) << "the call made after the hand-over is answered before the "
                                                         "deferral completes";
    EXPECT_EQ(Seen("/filtered"), 0) << "the new page waits for the deferral";
    const auto end = into.NextCompleted([&] { r.deferral->Complete(); });
    ASSERT_TRUE(end.done && end.ok);
    EXPECT_EQ(into.Script("typeof window.boundAfter"), "\"function\"")
        << "DevTools state set after the hand-over is the new page's";
    EXPECT_EQ(into.Script("typeof window.boundBefore"), "\"undefined\"")
        << "DevTools state from before the hand-over is not";
    // Both images must have reached the server first. Otherwise the missing report for before.gif
    // might only mean that it was never requested.
    ASSERT_TRUE(zt::PumpUntil([&] { return Seen("/res/after.gif") == 1 && Seen("/res/before.gif") == 1; }));
    // An assertion that stops the test, since the next line reads filtered[0].
    ASSERT_EQ(filtered.size(), 1u) << "only the filter added after the hand-over reports";
    EXPECT_EQ(filtered[0], Url("/res/after.gif"));
}

// Offers three views to one request: one that has navigated, one from another environment and a
// fresh one. The two refusals must not spoil the request, which the fresh view still receives.
TEST_F(EngineWindows, AViewThatNavigatedOrIsOfAnotherEnvironmentIsRefusedAsTheNewWindow)
{
    ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
    zt::EngineView navigated(*env_);
    ASSERT_TRUE(navigated);
    ASSERT_TRUE(navigated.Navigate(Url("/first")).ok);
    zt::EngineEnvironment otherEnv("windows-other");
    ASSERT_TRUE(otherEnv);
    zt::EngineView other(otherEnv);
    ASSERT_TRUE(other);
    zt::EngineView fresh(*env_);
    ASSERT_TRUE(fresh);
    // Each starts as the opposite of what is expected, so a handler that never ran fails all three
    // checks.
    HRESULT fromNavigated = S_OK, fromOther = S_OK, fromFresh = E_FAIL;
    Watch(
        [&](Request& r)
        {
            fromNavigated = r.args->put_NewWindow(navigated.view.get());
            fromOther = r.args->put_NewWindow(other.view.get());
            fromFresh = r.args->put_NewWindow(fresh.view.get());
            // With a view set, Handled does not drop the window: the load still arrives in the
            // fresh view, unlike in the tests that set Handled alone.
            r.args->put_Handled(TRUE);
        });
    // No deferral is taken, so the load may start as soon as the handler returns; waiting on the
    // fresh view from before the script runs catches its completion.
    const auto end = fresh.NextCompleted([&] { page_->Script("setTimeout(() => window.open('/popup?f'), 0); 1"); });
    EXPECT_TRUE(FAILED(fromNavigated)) << "a view that navigated already";
    EXPECT_TRUE(FAILED(fromOther)) << "a view of another environment";
    EXPECT_EQ(fromFresh, S_OK);
    ASSERT_TRUE(end.done && end.ok);
    EXPECT_EQ(fresh.Source(), Url("/popup?f"));
    EXPECT_EQ(navigated.Source(), Url("/first")) << "the refused view kept its page";
    EXPECT_EQ(Seen("/popup?f"), 1);
}

// A window opened without an opener (a link's new window, or "noopener")
// is still the window the request asked for: handed a view, it loads there.
TEST_F(EngineWindows, AWindowWithoutAnOpenerLoadsInTheViewHandedBack)
{
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"a real click on a link to a new window", [&] { zt::RealClick(page_->view.get(), 20, 20); }},
        {"window.open with noopener",
         [&] { page_->Script("setTimeout(() => window.open('/popup?n', '_blank', 'noopener'), 0); 1"); }},
    };
    // Matched to the cases by index, so both lists have to keep the same order.
    const std::string expected[] = {Url("/linked"), Url("/popup?n")};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].first);
        ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
        // A new view for each round, since one that has already navigated is refused as a new
        // window.
        zt::EngineView into(*env_);
        ASSERT_TRUE(into);
        // Clears the first round's address and count, so the checks below can only pass on this
        // round's request.
        request_ = Request{};
        // Captures this round's view by reference, which is why the handler is removed at the end
        // of the round, before the view goes out of scope.
        Watch([&](Request& r) { EXPECT_EQ(r.args->put_NewWindow(into.view.get()), S_OK); });
        const auto end = into.NextCompleted(cases[i].second);
        ASSERT_TRUE(end.done);
        EXPECT_TRUE(end.ok);
        EXPECT_EQ(request_.uri, expected[i]);
        EXPECT_EQ(into.Source(), expected[i]);
        EXPECT_EQ(into.Script("window.opener"), "null") << "the page has no opener";
        EXPECT_EQ(Seen(expected[i].substr(expected[i].find('/', 8))), 1);
        page_->view->remove_NewWindowRequested(token_);
    }
}

// A window handled without a view loads nothing, however quickly the
// decision comes (several times over: the engine may start its request early).
TEST_F(EngineWindows, AHandledWindowWithoutAViewNeverReachesTheServer)
{
    ASSERT_TRUE(page_->Navigate(Url("/opener")).ok);
    Watch([](Request& r) { r.args->put_Handled(TRUE); });
    constexpr int kTimes = 20;
    for (int i = 0; i < kTimes; ++i)
    {
        // A query of its own for each round shows which window a stray request came from. The
        // closing 1 makes the script answer a plain number instead of a window object.
        const std::string script = "window.h = window.open('/popup?d" + std::to_string(i) + "'); 1";
        ASSERT_EQ(page_->Script(script), "1");
        // Each window must be closed before the next round, which reuses window.h for its own.
        ASSERT_TRUE(zt::PumpUntil([&] { return page_->Script("window.h.closed") == "true"; })) << i;
    }
    // A load of the opener's own after the last: requests the engine had
    // sent for the windows would have come before it.
    ASSERT_TRUE(page_->Navigate(Url("/first")).ok);
    // Checked after the opener's further load and not within the loop, so that a request sent
    // early but counted late is still found.
    for (int i = 0; i < kTimes; ++i)
        EXPECT_EQ(Seen("/popup?d" + std::to_string(i)), 0) << i;
    // request_ is not reset between rounds, so the count reaches 20: one request for each window.
    EXPECT_EQ(request_.count, kTimes);
}

} // namespace
