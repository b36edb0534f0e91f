// The simulated runtime keeps the promises the program's tests rely on:
// completions and events never arrive inside the call that caused them,
// navigations run their documented sequence under one id, mapped folders
// serve pages, and everything is freed when the program lets go.
#include <WebView2.h>
#include <WebView2Control.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/com.h"
#include "support/dialog.h"
#include "support/pump.h"
#include "support/ui.h"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using json = nlohmann::json;

// The static initialiser registers the class once, on the first call, although each test makes at
// least one window. The window stays hidden because WS_VISIBLE is not among its styles.
HWND MakeParent()
{
    static ATOM atom = []
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZtWebView2Parent";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    return CreateWindowExW(0, L"ZtWebView2Parent", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// The fixture for the tests below: a simulated runtime steered through control, a hidden parent
// window, and the chain of environment, controller and view that CreateView fills in. Tests that
// need only a part of the chain call CreateEnvironment instead, or nothing. Call sends a request
// expected to succeed, Raw one whose refusal is to be examined.
struct Runtime : ::testing::Test
{
    wv2::Control control;
    app::Ptr<ICoreWebView2Environment> env;
    app::Ptr<ICoreWebView2Controller> controller;
    app::Ptr<ICoreWebView2> view;
    HWND parent = nullptr;

    void SetUp() override
    {
        // Some tests switch interfaces off, inject failures or register script answers and do not
        // undo it. The reset at the start keeps such settings from reaching the next test in the
        // same process.
        control.Call({{"op", "reset"}});
        parent = MakeParent();
        ASSERT_TRUE(parent);
    }
    // Google Test calls this even when SetUp or the test body ended at a failed ASSERT, hence the
    // checks for an empty controller and parent. The view is closed first, then the references go,
    // then the window that was its parent. Idle comes last, so that work still queued is finished
    // before the next test begins.
    void TearDown() override
    {
        if (controller)
            controller->Close();
        view.reset();
        controller.reset();
        env.reset();
        if (parent)
            DestroyWindow(parent);
        control.Idle();
    }

    // Creates an environment in a data folder that does not exist yet, waits for it and stores it
    // in env. The runtime must have made the folder by then. A second call replaces env with
    // another environment, which the test of the new window uses to get a foreign view.
    void CreateEnvironment()
    {
        bool called = false;
        const auto folder = zt::FreshDir("wv2") / L"data";
        HRESULT hr =
            control.CreateEnvironment()(nullptr, folder.c_str(), nullptr,
                                        app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                            [&](HRESULT result, ICoreWebView2Environment* e)
                                            {
                                                called = true;
                                                EXPECT_EQ(result, S_OK);
                                                env = app::Ptr<ICoreWebView2Environment>::Share(e);
                                                return S_OK;
                                            }));
        ASSERT_EQ(hr, S_OK);
        // Nothing has pumped messages since the call, so called can be true here only if the
        // handler ran inside it. The wait that follows also keeps the locals the handler writes to
        // alive until it has run.
        EXPECT_FALSE(called) << "completion ran inside the creating call";
        ASSERT_TRUE(zt::PumpUntil([&] { return called; }));
        ASSERT_TRUE(env);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }

    // Builds the whole chain: environment, controller under parent, and the view taken from the
    // controller. As with the environment, the completion must not have run when the creating call
    // returns.
    void CreateView()
    {
        CreateEnvironment();
        bool called = false;
        ASSERT_EQ(env->CreateCoreWebView2Controller(
                      parent, app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                  [&](HRESULT result, ICoreWebView2Controller* c)
                                  {
                                      called = true;
                                      EXPECT_EQ(result, S_OK);
                                      controller = app::Ptr<ICoreWebView2Controller>::Share(c);
                                      return S_OK;
                                  })),
                  S_OK);
        EXPECT_FALSE(called);
        ASSERT_TRUE(zt::PumpUntil([&] { return called; }));
        ASSERT_TRUE(controller);
        ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
    }

    // A further view of the environment, or empty when it cannot be made.
    app::Ptr<ICoreWebView2Controller> MakeController()
    {
        // Because this helper returns a value it cannot use ASSERT, which needs a void function;
        // failures are reported by an empty pointer and the caller asserts on that. The new
        // controller is not stored in the fixture, so TearDown does not close it.
        app::Ptr<ICoreWebView2Controller> c;
        bool called = false;
        const HRESULT hr = env->CreateCoreWebView2Controller(
            parent, app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                        [&](HRESULT, ICoreWebView2Controller* made)
                        {
                            called = true;
                            c = app::Ptr<ICoreWebView2Controller>::Share(made);
                            return S_OK;
                        }));
        // The result is tested first: when the call itself failed no completion is due, and
        // pumping for one would only run into the time limit. A completion that brings a null
        // controller also ends in an empty return value.
        if (FAILED(hr) || !zt::PumpUntil([&] { return called; }))
            return {};
        return c;
    }

    // Looks the view up by its parent window; 0 means that none was found. With two views under
    // one parent the later one is given, as the deferral test shows, so a test that needs the
    // first view's number must ask before it makes another.
    int ViewId()
    {
        const int id = control.ViewOf(parent);
        EXPECT_NE(id, 0) << control.Call({{"op", "views"}}).dump() << " parent " << reinterpret_cast<intptr_t>(parent);
        return id;
    }
};

TEST_F(Runtime, ControllerOwnsARealChildWindowOfItsParent)
{
    CreateView();
    json v = control.Call({{"op", "view"}, {"view", ViewId()}});
    // The handle arrives as a JSON integer and goes through intptr_t back to a pointer of full
    // width.
    HWND child = reinterpret_cast<HWND>(static_cast<intptr_t>(v["hwnd"].get<long long>()));
    ASSERT_TRUE(IsWindow(child));
    EXPECT_EQ(GetParent(child), parent);

    // The four numbers are left, top, right and bottom in the parent's client coordinates: a
    // window of 100 by 50 at (10, 20).
    RECT r{10, 20, 110, 70};
    ASSERT_EQ(controller->put_Bounds(r), S_OK);
    RECT got{};
    GetWindowRect(child, &got);
    // GetWindowRect answers in screen coordinates. A RECT is laid out as two points, so mapping 2
    // points turns both corners into the parent's coordinates, where left must be 10 and bottom 70
    // again.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, 10);
    EXPECT_EQ(got.bottom, 70);

    ASSERT_EQ(controller->put_IsVisible(FALSE), S_OK);
    // The child's own style bit is read because IsWindowVisible also asks the ancestors. The
    // parent is hidden here, so that call would answer FALSE whatever put_IsVisible had done.
    EXPECT_FALSE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);

    HWND other = MakeParent();
    ASSERT_EQ(controller->put_ParentWindow(other), S_OK);
    EXPECT_EQ(GetParent(child), other);
    // The child has to move back before other is destroyed, since DestroyWindow takes the child
    // windows down with it.
    ASSERT_EQ(controller->put_ParentWindow(parent), S_OK);
    DestroyWindow(other);

    // The first member is the alpha value. 128 lies between fully transparent 0 and opaque 255, so
    // the colour must be refused.
    COREWEBVIEW2_COLOR half{128, 1, 2, 3};
    auto c2 = app::Try<ICoreWebView2Controller2>(controller);
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->put_DefaultBackgroundColor(half), E_INVALIDARG) << "only opaque or transparent colours";

    // Closing destroys the child window, but the references held by the test stay usable as
    // objects. Calls on the controller and on the view must then answer with the invalid state
    // error.
    ASSERT_EQ(controller->Close(), S_OK);
    EXPECT_FALSE(IsWindow(child));
    BOOL visible = TRUE;
    EXPECT_EQ(controller->get_IsVisible(&visible), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(view->Navigate(L"https://a.test/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

// The event log of one view: which event, with which navigation id.
struct Log
{
    // events and ids grow together, so the same index in both belongs to one event. A test that
    // clears only events loses this pairing and must read events alone from then on.
    std::vector<std::string> events;
    std::vector<UINT64> ids;
    // A test sets inCall around a call that must not raise events. Should one arrive meanwhile,
    // early becomes true and stays true, even after inCall is false again.
    bool inCall = false;
    bool early = false;
    // An event without a navigation id is stored with id 0, so that both lists keep the same
    // length.
    void Add(const std::string& e, UINT64 id = 0)
    {
        early |= inCall;
        events.push_back(e);
        ids.push_back(id);
    }
};

// Subscribes to six events and writes each to log under a short name. The handlers refer to log,
// which must therefore outlive the delivery of events; cancel is copied. The registration tokens
// are overwritten one after another, as the handlers are not removed individually.
void Watch(ICoreWebView2* view, Log& log, bool cancel = false)
{
    EventRegistrationToken t;
    view->add_NavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [&log, cancel](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a)
                                     {
                                         UINT64 id = 0;
                                         a->get_NavigationId(&id);
                                         log.Add("starting", id);
                                         // The event is logged before it is cancelled, so a
                                         // cancelled navigation still shows its start and its id.
                                         if (cancel)
                                             a->put_Cancel(TRUE);
                                         return S_OK;
                                     }),
                                 &t);
    view->add_SourceChanged(app::Handler<ICoreWebView2SourceChangedEventHandler>(
                                [&log](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* a)
                                {
                                    BOOL isNew = FALSE;
                                    a->get_IsNewDocument(&isNew);
                                    // A move within the same document, such as to a fragment, is
                                    // kept apart from a new document by the name "source-same".
                                    log.Add(isNew ? "source" : "source-same");
                                    return S_OK;
                                }),
                            &t);
    view->add_ContentLoading(app::Handler<ICoreWebView2ContentLoadingEventHandler>(
                                 [&log](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* a)
                                 {
                                     UINT64 id = 0;
                                     a->get_NavigationId(&id);
                                     log.Add("loading", id);
                                     return S_OK;
                                 }),
                             &t);
    view->add_HistoryChanged(app::Handler<ICoreWebView2HistoryChangedEventHandler>(
                                 [&log](ICoreWebView2*, IUnknown*)
                                 {
                                     log.Add("history");
                                     return S_OK;
                                 }),
                             &t);
    view->add_DocumentTitleChanged(app::Handler<ICoreWebView2DocumentTitleChangedEventHandler>(
                                       [&log](ICoreWebView2*, IUnknown*)
                                       {
                                           log.Add("title");
                                           return S_OK;
                                       }),
                                   &t);
    view->add_NavigationCompleted(app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [&log](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a)
                                      {
                                          UINT64 id = 0;
                                          BOOL ok = FALSE;
                                          COREWEBVIEW2_WEB_ERROR_STATUS st{};
                                          a->get_NavigationId(&id);
                                          a->get_IsSuccess(&ok);
                                          a->get_WebErrorStatus(&st);
                                          // A failure carries its numeric status after the colon,
                                          // so a test can compare the whole text or only the
                                          // beginning "failed". The same id as in "starting" ties
                                          // the end of a navigation to its start.
                                          log.Add(ok ? "completed" : "failed:" + std::to_string(st), id);
                                          return S_OK;
                                      }),
                                  &t);
}

// Takes over a string that the runtime allocated: it is copied, then freed, so s must not be used
// afterwards. A null pointer gives an empty string, and CoTaskMemFree accepts null.
std::wstring Take(LPWSTR s)
{
    std::wstring out = s ? s : L"";
    CoTaskMemFree(s);
    return out;
}

TEST_F(Runtime, MappedHostServesItsFolderWithTheFullSequence)
{
    CreateView();
    const auto folder = zt::FreshDir("site");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the navigation reads it. The title has blanks at both ends and a line break in the
    // middle; it must come out as "Start page", trimmed and with the inner white space reduced to
    // one blank.
    std::ofstream(folder / "index.html") << "<html><head><title> Start\n page </title></head></html>";
    auto v3 = app::Try<ICoreWebView2_3>(view);
    ASSERT_TRUE(v3);
    // DENY refuses the folder's files to other origins. A page navigated to on the mapped host
    // itself is not affected, so index.html still loads.
    ASSERT_EQ(v3->SetVirtualHostNameToFolderMapping(L"app.invalid", folder.c_str(),
                                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY),
              S_OK);
    Log log;
    Watch(view.get(), log);
    // The flag spans just the call to Navigate. An event inside it would set log.early, and the
    // empty list checked right after shows the same thing directly.
    log.inCall = true;
    ASSERT_EQ(view->Navigate(L"https://app.invalid/index.html"), S_OK);
    log.inCall = false;
    EXPECT_TRUE(log.events.empty()) << "events ran inside Navigate";
    ASSERT_TRUE(control.Idle());
    // The position matters for the ids checked next: entries 0, 2 and 5 are the start, the loading
    // and the completion, which carry the navigation id. The three others log 0.
    const std::vector<std::string> want = {"starting", "source", "loading", "history", "title", "completed"};
    EXPECT_EQ(log.events, want);
    EXPECT_FALSE(log.early);
    const UINT64 id = log.ids[0];
    EXPECT_NE(id, 0u);
    EXPECT_EQ(log.ids[2], id);
    EXPECT_EQ(log.ids[5], id);
    LPWSTR title = nullptr;
    view->get_DocumentTitle(&title);
    EXPECT_EQ(Take(title), L"Start page");
    LPWSTR source = nullptr;
    view->get_Source(&source);
    EXPECT_EQ(Take(source), L"https://app.invalid/index.html");

    // A missing file fails the navigation (the built-in error page commits).
    log.events.clear();
    // The host is written in upper case although the mapping was made in lower case. Hosts without
    // a mapping, such as a.test in other tests, complete successfully here, so the failure also
    // shows that the mapping was found and only the file is missing.
    ASSERT_EQ(view->Navigate(L"https://APP.invalid/missing.html"), S_OK);
    ASSERT_TRUE(control.Idle());
    ASSERT_FALSE(log.events.empty());
    // rfind with position 0 can match only at the very beginning, so a result of 0 means "starts
    // with". The status number after the colon is left open.
    EXPECT_EQ(log.events.back().rfind("failed:", 0), 0u) << log.events.back();

    BOOL back = FALSE;
    view->get_CanGoBack(&back);
    EXPECT_TRUE(back);
}

TEST_F(Runtime, CancelledNavigationCompletesAsFailedAndKeepsThePage)
{
    CreateView();
    Log log;
    // With the last argument true the starting handler cancels the navigation. Only two events may
    // follow, the start and a failed end under the same id; no source, loading or history event
    // may appear, because no document was committed.
    Watch(view.get(), log, true);
    ASSERT_EQ(view->Navigate(L"https://a.test/"), S_OK);
    ASSERT_TRUE(control.Idle());
    const std::vector<std::string> want = {
        "starting", "failed:" + std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)};
    EXPECT_EQ(log.events, want);
    EXPECT_EQ(log.ids[0], log.ids[1]);
    LPWSTR source = nullptr;
    view->get_Source(&source);
    // about:blank is what a new view shows before its first navigation, so this address proves
    // that the cancelled one left the page alone.
    EXPECT_EQ(Take(source), L"about:blank");
}

TEST_F(Runtime, NewerNavigationEndsTheOlderOneWithItsOwnId)
{
    CreateView();
    Log log;
    Watch(view.get(), log);
    ASSERT_EQ(view->Navigate(L"https://a.test/one"), S_OK);
    // The second call comes before the message loop has run, so the first navigation has had no
    // chance to finish. That is why the log begins with two starts in a row.
    ASSERT_EQ(view->Navigate(L"https://a.test/two"), S_OK);
    ASSERT_TRUE(control.Idle());
    // Both start; the first ends failed under its id, the second completes.
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(log.events[0], "starting");
    EXPECT_EQ(log.events[1], "starting");
    const UINT64 first = log.ids[0], second = log.ids[1];
    EXPECT_NE(first, second);
    int failedFirst = 0, completedSecond = 0;
    // The remaining events of the second navigation lie between or after the two endings, so the
    // loop counts by name and id instead of comparing a full list. Each comparison adds 0 or 1.
    // Exactly one failure must carry the first id and one completion the second, and the first id
    // must not complete.
    for (size_t i = 0; i < log.events.size(); ++i)
    {
        failedFirst += log.events[i].rfind("failed", 0) == 0 && log.ids[i] == first;
        completedSecond += log.events[i] == "completed" && log.ids[i] == second;
        EXPECT_FALSE(log.events[i] == "completed" && log.ids[i] == first);
    }
    EXPECT_EQ(failedFirst, 1);
    EXPECT_EQ(completedSecond, 1);
}

// A document that asks before it is left: a navigation away raises the
// leave-page dialog first and starts only when the dialog is accepted; a
// fragment step does not ask, and the next document asks nothing.
TEST_F(Runtime, APageThatAsksBeforeItIsLeftStaysUnlessTheDialogIsAccepted)
{
    CreateView();
    auto settings = app::Ptr<ICoreWebView2Settings>();
    ASSERT_EQ(view->get_Settings(settings.put()), S_OK);
    // The runtime raises ScriptDialogOpening for the program only while its own default dialogs
    // are off.
    ASSERT_EQ(settings->put_AreDefaultScriptDialogsEnabled(FALSE), S_OK);
    // The page is loaded before Watch is called, so the log holds only what happens after the page
    // was told to ask.
    ASSERT_EQ(view->Navigate(L"https://a.test/page"), S_OK);
    ASSERT_TRUE(control.Idle());
    Log log;
    Watch(view.get(), log);
    bool accept = false;
    std::vector<std::wstring> asked;
    EventRegistrationToken token;
    view->add_ScriptDialogOpening(app::Handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                                      [&](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* a)
                                      {
                                          COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
                                          a->get_Kind(&kind);
                                          EXPECT_EQ(kind, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD);
                                          LPWSTR uri = nullptr;
                                          a->get_Uri(&uri);
                                          asked.push_back(Take(uri));
                                          log.Add("asked");
                                          // Returning without Accept stands for the user who
                                          // stays. accept is captured by reference, so the test
                                          // changes the answer of this one handler between
                                          // navigations.
                                          if (accept)
                                              a->Accept();
                                          return S_OK;
                                      }),
                                  &token);
    // This marks the document now in the view. The mark belongs to the document and not to the
    // view, which the last navigation of this test relies on.
    control.Call({{"op", "beforeunload"}, {"view", ViewId()}, {"on", true}});

    ASSERT_EQ(view->Navigate(L"https://a.test/page#part"), S_OK);
    ASSERT_TRUE(control.Idle());
    EXPECT_EQ(log.events, (std::vector<std::string>{"source-same", "history"})) << "a fragment step asks nothing";

    log.events.clear();
    ASSERT_EQ(view->Navigate(L"https://a.test/next"), S_OK);
    ASSERT_TRUE(control.Idle());
    EXPECT_EQ(log.events, (std::vector<std::string>{"asked"})) << "the user stayed: the navigation never starts";
    // The address in the dialog is that of the page being left, with the fragment from the step
    // before, and not that of the target. The single entry also shows that the fragment step did
    // not ask.
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"https://a.test/page#part"}));

    log.events.clear();
    accept = true;
    ASSERT_EQ(view->Navigate(L"https://a.test/next"), S_OK);
    ASSERT_TRUE(control.Idle());
    // The size is asserted first because the next two lines index the list.
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events[0], "asked");
    EXPECT_EQ(log.events[1], "starting");
    EXPECT_EQ(log.events.back(), "completed");

    log.events.clear();
    // accept is false again, so a question at this point would stop the navigation. It starts all
    // the same, since the document at /next was not told to ask.
    accept = false;
    ASSERT_EQ(view->Navigate(L"https://a.test/third"), S_OK);
    ASSERT_TRUE(control.Idle());
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events[0], "starting") << "the new document does not ask";
}

// A held navigation waits for the test; a redirect asks again under the same
// id, and the completion carries the outcome the test chose.
TEST_F(Runtime, HeldNavigationsRedirectAndCompleteAsTheTestSays)
{
    CreateView();
    const int id = ViewId();
    // With the view on hold Idle returns although the navigation is still open: it has started and
    // now waits for a redirect or complete request.
    control.Call({{"op", "hold"}, {"view", id}});
    Log log;
    Watch(view.get(), log);
    ASSERT_EQ(view->Navigate(L"https://a.test/login"), S_OK);
    ASSERT_TRUE(control.Idle());
    EXPECT_EQ(log.events, std::vector<std::string>{"starting"});
    control.Call({{"op", "redirect"}, {"view", id}, {"uri", "https://b.test/landing"}});
    ASSERT_TRUE(control.Idle());
    // The redirect adds a second entry to the log. Equal ids show that it continues the navigation
    // already under way and does not begin a new one.
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.ids[1], log.ids[0]) << "a redirect keeps the navigation id";
    // The outcome and the title come from this request, while the address comes from the redirect:
    // the view must end on b.test and not on the login page it was sent to.
    control.Call({{"op", "complete"}, {"view", id}, {"ok", true}, {"title", "Landing"}});
    ASSERT_TRUE(control.Idle());
    EXPECT_EQ(log.events.back(), "completed");
    EXPECT_EQ(log.ids.back(), log.ids[0]);
    LPWSTR source = nullptr, title = nullptr;
    view->get_Source(&source);
    view->get_DocumentTitle(&title);
    EXPECT_EQ(Take(source), L"https://b.test/landing");
    EXPECT_EQ(Take(title), L"Landing");
    EXPECT_FALSE(control.Raw({{"op", "complete"}, {"view", id}})["ok"].get<bool>()) << "nothing held any more";
}

TEST_F(Runtime, ScriptsAnswerNullUnlessAResponderMatches)
{
    CreateView();
    // The result is given as a JSON value and reaches the handler as JSON text, so the number 2
    // arrives as L"2". The second script has no such entry and gets L"null".
    control.Call({{"op", "script"}, {"match", "1+1"}, {"result", 2}});
    std::vector<std::wstring> answers;
    // The flag stays true over both calls of the loop, so an answer given inside either of them
    // sets early. It is lowered only before the loop that delivers messages runs.
    bool inCall = true;
    bool early = false;
    for (const wchar_t* s : {L"1+1", L"document.title"})
        ASSERT_EQ(view->ExecuteScript(s, app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                             [&](HRESULT hr, LPCWSTR result)
                                             {
                                                 early |= inCall;
                                                 EXPECT_EQ(hr, S_OK);
                                                 answers.push_back(result ? result : L"<null>");
                                                 return S_OK;
                                             })),
                  S_OK);
    inCall = false;
    ASSERT_TRUE(control.Idle());
    EXPECT_FALSE(early);
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"2", L"null"}));
    json v = control.Call({{"op", "view"}, {"view", ViewId()}});
    // The record lists the scripts in the order they were run, the unmatched one included. Two
    // strings in braces make a JSON array here.
    EXPECT_EQ(v["scripts"], json({"1+1", "document.title"}));
}

TEST_F(Runtime, AClosedViewRunsNoneOfItsCompletionsStillToCome)
{
    CreateView();
    // One counter serves three kinds of completion, a script, a protocol call and a capture. Since
    // it must remain 0, a single one that slips through fails the test, whichever it is.
    int completed = 0;
    ASSERT_EQ(view->ExecuteScript(L"1+1", app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                              [&](HRESULT, LPCWSTR)
                                              {
                                                  ++completed;
                                                  return S_OK;
                                              })),
              S_OK);
    ASSERT_EQ(view->CallDevToolsProtocolMethod(L"Browser.getVersion", L"{}",
                                               app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                                                   [&](HRESULT, LPCWSTR)
                                                   {
                                                       ++completed;
                                                       return S_OK;
                                                   })),
              S_OK);
    app::Ptr<IStream> stream;
    // The capture needs a stream to write to. The TRUE makes the stream own its memory, which is
    // freed with the last reference.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ASSERT_EQ(view->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.get(),
                                   app::Handler<ICoreWebView2CapturePreviewCompletedHandler>(
                                       [&](HRESULT)
                                       {
                                           ++completed;
                                           return S_OK;
                                       })),
              S_OK);
    // The answers are the runtime's already; the close comes before the loop
    // hands them over.
    ASSERT_EQ(controller->Close(), S_OK);
    ASSERT_TRUE(control.Idle());
    // Idle covers the work the runtime knows of; the extra 50 milliseconds of pumping give a late
    // message the chance to arrive and be counted.
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(completed, 0);
}

TEST_F(Runtime, EverythingIsFreedWhenTheProgramLetsGo)
{
    control.Idle();
    // The baseline is taken after the queue has been emptied and before a view exists, so what an
    // earlier test left behind is part of both readings and does not show as a difference.
    const long before = control.Call({{"op", "live"}})["live"].get<long>();
    CreateView();
    Log log;
    Watch(view.get(), log);
    app::Ptr<ICoreWebView2Settings> settings;
    ASSERT_EQ(view->get_Settings(settings.put()), S_OK);
    settings->put_IsScriptEnabled(TRUE);
    // The navigation and the script are started so that their handlers and arguments exist as
    // well. The following Idle lets both finish, after which the runtime has no more use for them.
    view->Navigate(L"https://a.test/");
    view->ExecuteScript(
        L"x", app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; }));
    control.Idle();
    settings.reset();
    view.reset();
    controller.reset(); // the last reference closes the view
    // Close is not called in this test: dropping settings, view, controller and environment has to
    // be enough. The event handlers registered by Watch must disappear with the view too. On a
    // difference the whole reply is printed.
    env.reset();
    control.Idle();
    json live = control.Call({{"op", "live"}});
    EXPECT_EQ(live["live"].get<long>(), before) << live.dump();
}

// The counters are this process's own: memory it commits, handles it opens
// and threads it starts show in them.
TEST_F(Runtime, ProcessCountersFollowThisProcess)
{
    const json before = control.Call({{"op", "process"}})["process"];
    // 32 shifted by 20 bits is 33,554,432 bytes, that is 32 MiB. Committed private memory counts
    // as soon as it is committed, so the block need not be written to.
    constexpr size_t kBytes = 32u << 20;
    char* block = static_cast<char*>(VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_TRUE(block);
    std::vector<void*> small;
    // These 4000 blocks of 1000 bytes raise the heap by at least 4,000,000 bytes. The lists of
    // pointers take heap memory as well, so the checks below ask for a minimum and not for an
    // exact sum.
    for (int i = 0; i < 4000; ++i)
        small.push_back(HeapAlloc(GetProcessHeap(), 0, 1000));
    std::vector<HANDLE> events;
    for (int i = 0; i < 20; ++i)
        events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The extra thread waits on this event, so it is certain to exist while the second reading is
    // taken. The event and the thread add handles beyond the 20 above, which is why 20 is only the
    // lower bound.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread waiter([stop] { WaitForSingleObject(stop, INFINITE); });
    const json during = control.Call({{"op", "process"}})["process"];
    // The order matters: the thread is released, then joined, and only then is the handle it waits
    // on closed.
    SetEvent(stop);
    waiter.join();
    CloseHandle(stop);
    for (HANDLE e : events)
        CloseHandle(e);
    VirtualFree(block, 0, MEM_RELEASE);
    for (void* p : small)
        HeapFree(GetProcessHeap(), 0, p);
    const json after = control.Call({{"op", "process"}})["process"];

    EXPECT_GE(during["privateBytes"].get<long long>() - before["privateBytes"].get<long long>(),
              static_cast<long long>(kBytes));
    EXPECT_GE(during["heapBytes"].get<long long>() - before["heapBytes"].get<long long>(), 4000 * 1000);
    EXPECT_GE(during["heapBlocks"].get<long long>() - before["heapBlocks"].get<long long>(), 4000);
    // Other threads of the test program may allocate meanwhile: a margin.
    EXPECT_LE(after["heapBlocks"].get<long long>(), during["heapBlocks"].get<long long>() - 3500);
    EXPECT_GE(during["handleTable"].get<long long>() - before["handleTable"].get<long long>(), 20);
    // This one is exact: the waiting thread must be the only difference between the two readings.
    EXPECT_EQ(during["threads"].get<long long>() - before["threads"].get<long long>(), 1);
    EXPECT_LT(after["privateBytes"].get<long long>(), during["privateBytes"].get<long long>() - 16 * 1024 * 1024);
    EXPECT_LE(after["handleTable"].get<long long>(), during["handleTable"].get<long long>() - 15);
}

// What the program posted is kept, but only the newest entries: a long run
// must not grow the program's memory through the runtime's records.
TEST_F(Runtime, ViewRecordsKeepTheirNewestEntries)
{
    CreateView();
    // 4100 messages meet a limit of 4096 entries, so the oldest four, "0" to "3", are dropped. The
    // list must then begin with "4" and end with "4099".
    for (int i = 0; i < 4100; ++i)
        ASSERT_EQ(view->PostWebMessageAsString(std::to_wstring(i).c_str()), S_OK);
    const json posted = control.Call({{"op", "view"}, {"view", ViewId()}})["posted"];
    ASSERT_EQ(posted.size(), 4096u);
    EXPECT_EQ(posted.front()["text"], "4");
    EXPECT_EQ(posted.back()["text"], "4099");
}

// Closed views keep their records for the tests, the newest 64 of them;
// older ones are forgotten, though still listed as closed.
TEST_F(Runtime, OnlyTheNewestClosedViewsKeepTheirRecords)
{
    CreateView();
    std::vector<int> ids;
    // Together with the view from CreateView, which stays open, this makes 66 views that are
    // closed one by one. 66 minus the 64 that are kept leaves two forgotten: ids[0] and ids[1].
    // ids[2] is the oldest that still has its message.
    for (int i = 0; i < 66; ++i)
    {
        app::Ptr<ICoreWebView2Controller> c = MakeController();
        ASSERT_TRUE(c);
        app::Ptr<ICoreWebView2> w;
        ASSERT_EQ(c->get_CoreWebView2(w.put()), S_OK);
        w->PostWebMessageAsString(L"kept");
        // Views are numbered from 1 in the order of creation and closed ones stay in the list, so
        // the length of the list is the number of the newest view.
        ids.push_back(static_cast<int>(control.Call({{"op", "views"}})["views"].size()));
        c->Close();
    }
    // Reads how many messages the record of a view holds: each view posted one, so 1 means that
    // the record was kept and 0 that it was given up.
    const auto posted = [&](int id) { return control.Call({{"op", "view"}, {"view", id}})["posted"].size(); };
    EXPECT_EQ(posted(ids[0]), 0u);
    EXPECT_EQ(posted(ids[1]), 0u);
    EXPECT_EQ(posted(ids[2]), 1u);
    EXPECT_EQ(posted(ids.back()), 1u);
    EXPECT_TRUE(control.Call({{"op", "view"}, {"view", ids[0]}})["closed"].get<bool>());
    const json views = control.Call({{"op", "views"}})["views"];
    ASSERT_EQ(views.size(), static_cast<size_t>(ids.back()));
    // The list starts at index 0 and the numbers at 1, hence the minus one. The forgotten view
    // must still stand at its own place, marked as closed.
    EXPECT_EQ(views[static_cast<size_t>(ids[0] - 1)]["view"], ids[0]);
    EXPECT_TRUE(views[static_cast<size_t>(ids[0] - 1)]["closed"].get<bool>());
    // A forgotten view is still a known number: the request is refused because the view is closed.
    EXPECT_EQ(control.Raw({{"op", "navigate"}, {"view", ids[0]}, {"uri", "https://a.test/"}})["error"],
              "view is closed");
    // Only the open views and the newest 64 closed ones are still held.
    const json counters = control.Call({{"op", "process"}})["process"];
    EXPECT_EQ(counters["views"].get<int>(), ids.back());
    // Open views have records too, so they are taken off first. What is left must be exactly the
    // 64 closed ones, however many were made.
    EXPECT_EQ(counters["viewRecords"].get<int>() - counters["openViews"].get<int>(), 64) << counters.dump();
}

// A closed view whose objects the program still holds keeps its state, but
// once it is past the newest closed views its records give their memory back.
TEST_F(Runtime, AHeldClosedViewGivesBackItsRecords)
{
    CreateView();
    // Filters of one character need no memory beyond the list's own.
    constexpr int kFilters = 20000;
    for (int i = 0; i < kFilters; ++i)
        ASSERT_EQ(view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE), S_OK);
    // This becomes the oldest closed view. The fixture's pointers keep its objects alive, so
    // memory given back later cannot come from their destruction.
    controller->Close(); // view and controller stay held
    app::Ptr<ICoreWebView2Controller> last;
    // The loop closes 63 of its 64 views, which with the held one makes 64 closed views, just
    // within the limit. The last one stays open.
    for (int i = 0; i < 64; ++i)
    {
        last = MakeController();
        ASSERT_TRUE(last);
        if (i < 63)
            last->Close();
    }
    control.Idle();
    // The reading is taken after Idle, so that queued work does not blur it. Only the closing of
    // the last view lies between the two readings: it makes 65 closed views and pushes out the
    // held one.
    const long long before = control.Call({{"op", "process"}})["process"]["heapBytes"].get<long long>();
    last->Close(); // the held view is now past the newest 64
    const long long after = control.Call({{"op", "process"}})["process"]["heapBytes"].get<long long>();
    // At 32 bytes for each of the 20000 filters at least 640,000 bytes must have come back.
    // Closing the last view frees something as well, but it had no filters of its own.
    EXPECT_GE(before - after, static_cast<long long>(kFilters) * 32) << before << " -> " << after;
}

// A handler that shows a message box sits in its modal loop; the runtime's
// completions must still arrive there, as they do from the real runtime.
TEST_F(Runtime, CompletionsArriveInsideNestedModalLoops)
{
    CreateView();
    bool answered = false;
    bool closedByCompletion = false;
    // The script is started before the message box opens, so its answer can be delivered only by
    // the loop that MessageBoxW runs. The handler then looks for the box by its title and presses
    // OK from inside that loop.
    ASSERT_EQ(view->ExecuteScript(L"1", app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                            [&](HRESULT, LPCWSTR)
                                            {
                                                answered = true;
                                                if (auto d = zt::FindDialog(0, L"modal"))
                                                    closedByCompletion = zt::PressButton(d->hwnd, IDOK);
                                                return S_OK;
                                            })),
              S_OK);
    // The safety net only presses when the completion never came.
    zt::DialogPresser safety(IDCANCEL, 0, L"modal", std::chrono::seconds(20), std::chrono::seconds(5));
    const int pressed = MessageBoxW(parent, L"waiting", L"modal", MB_OKCANCEL);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(closedByCompletion);
    EXPECT_EQ(pressed, IDOK);
}

// A deferral holds the request: the new window's navigation starts only when
// the handler completes it, and the record shows both steps.
TEST_F(Runtime, DeferralHoldsTheNewWindowUntilCompleted)
{
    CreateView();
    // The number is taken while the opener is the only view. Further down the same lookup by
    // parent gives the popup.
    const int opener = ViewId();
    // A second view to take the request.
    app::Ptr<ICoreWebView2Controller> popupController;
    bool made = false;
    ASSERT_EQ(env->CreateCoreWebView2Controller(parent,
                                                app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                                    [&](HRESULT, ICoreWebView2Controller* c)
                                                    {
                                                        popupController = app::Ptr<ICoreWebView2Controller>::Share(c);
                                                        made = true;
                                                        return S_OK;
                                                    })),
              S_OK);
    ASSERT_TRUE(zt::PumpUntil([&] { return made; }));
    app::Ptr<ICoreWebView2> popup;
    popupController->get_CoreWebView2(popup.put());
    Log popupLog;
    Watch(popup.get(), popupLog);

    // Both outlive the handler: the deferral is what lets the request go on, and the arguments are
    // needed to name the new window after the handler has returned.
    app::Ptr<ICoreWebView2Deferral> deferral;
    app::Ptr<ICoreWebView2NewWindowRequestedEventArgs> held;
    EventRegistrationToken t;
    view->add_NewWindowRequested(app::Handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a)
                                     {
                                         // The request is marked as handled and deferred, but no
                                         // window is named yet. Keeping a share of the arguments
                                         // lets the test do that later, as a program does whose
                                         // view is still being made.
                                         a->put_Handled(TRUE);
                                         a->GetDeferral(deferral.put());
                                         held = app::Ptr<ICoreWebView2NewWindowRequestedEventArgs>::Share(a);
                                         return S_OK;
                                     }),
                                 &t);
    json fired = control.Call({{"op", "fire"},
                               {"view", opener},
                               {"event", "NewWindowRequested"},
                               {"args", {{"uri", "https://a.test/popup"}, {"userInitiated", true}}}})["result"];
    // The reply arrives while the request is still open, so it shows the state at the handler's
    // return: deferred, handled and not completed.
    EXPECT_TRUE(fired["deferred"].get<bool>());
    EXPECT_FALSE(fired["deferralCompleted"].get<bool>());
    EXPECT_TRUE(fired["handled"].get<bool>());
    control.Idle();
    EXPECT_TRUE(popupLog.events.empty()) << "the request went on before its deferral completed";

    ASSERT_TRUE(held && deferral);
    // The window has to be set before Complete, because completing the deferral is what sends the
    // request on with the arguments as they are then.
    ASSERT_EQ(held->put_NewWindow(popup.get()), S_OK);
    ASSERT_EQ(deferral->Complete(), S_OK);
    control.Idle();
    ASSERT_FALSE(popupLog.events.empty());
    EXPECT_EQ(popupLog.events.front(), "starting");
    EXPECT_EQ(popupLog.events.back(), "completed");
    // The first reply was a picture of the moment, so the record is fetched again under its
    // number. It must now show the deferral as completed and the popup's view as the new window.
    json after = control.Call({{"op", "fired"}, {"fired", fired["fired"]}})["result"];
    EXPECT_TRUE(after["deferralCompleted"].get<bool>());
    EXPECT_EQ(after["newWindow"], control.ViewOf(parent)) << after.dump();
    // The fixture closes only its own controller, so this one is closed here.
    popupController->Close();
}

// The view handed back as the new window must be a fresh view of the
// opener's environment, and what it shows then is new content: the request
// filters it had do not apply to it.
TEST_F(Runtime, TheNewWindowIsAFreshViewOfTheOpenersEnvironmentAndKeepsNoFilters)
{
    CreateView();
    const int opener = ViewId();
    // An empty controller gives an empty view, so a failed creation is caught by the ASSERT on the
    // views.
    auto viewOf = [](const app::Ptr<ICoreWebView2Controller>& c)
    {
        app::Ptr<ICoreWebView2> v;
        if (c)
            c->get_CoreWebView2(v.put());
        return v;
    };
    auto freshController = MakeController();
    auto navigatedController = MakeController();
    const auto fresh = viewOf(freshController), navigated = viewOf(navigatedController);
    ASSERT_TRUE(fresh && navigated);
    Log navigatedLog;
    Watch(navigated.get(), navigatedLog);
    ASSERT_EQ(navigated->Navigate(L"https://a.test/first"), S_OK);
    // The navigation must be over before the request is fired. This view then differs from fresh
    // in that it has already shown a document.
    ASSERT_TRUE(
        zt::PumpUntil([&] { return !navigatedLog.events.empty() && navigatedLog.events.back() == "completed"; }));
    ASSERT_EQ(fresh->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), S_OK);
    // CreateEnvironment overwrites env, and MakeController uses whatever env holds, so the next
    // view belongs to the new environment while the opener belongs to the old one.
    CreateEnvironment(); // another: the views made so far keep theirs alive
    auto otherController = MakeController();
    const auto other = viewOf(otherController);
    ASSERT_TRUE(other);
    // fresh was the first view made after the opener, so its number is the next one. The others
    // made later do not change it.
    const int freshId = opener + 1; // views count in creation order

    // Each value starts as the opposite of what is expected: success for the two that must be
    // refused, failure for the one that must be accepted. A handler that did not run would fail
    // the checks.
    HRESULT fromNavigated = S_OK, fromOther = S_OK, fromFresh = E_FAIL;
    EventRegistrationToken t;
    view->add_NewWindowRequested(app::Handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a)
                                     {
                                         // The two unfit views are offered first. Their refusal
                                         // must leave the request as it was, so that fresh can
                                         // still be set in the same call and is the one the record
                                         // names.
                                         fromNavigated = a->put_NewWindow(navigated.get());
                                         fromOther = a->put_NewWindow(other.get());
                                         fromFresh = a->put_NewWindow(fresh.get());
                                         return S_OK;
                                     }),
                                 &t);
    const json fired = control.Call({{"op", "fire"},
                                     {"view", opener},
                                     {"event", "NewWindowRequested"},
                                     {"args", {{"uri", "https://a.test/popup"}}}})["result"];
    control.Idle();
    EXPECT_TRUE(FAILED(fromNavigated)) << "a view that navigated already";
    EXPECT_TRUE(FAILED(fromOther)) << "a view of another environment";
    EXPECT_EQ(fromFresh, S_OK);
    EXPECT_EQ(fired["newWindow"], freshId) << fired.dump();
    const json state = control.Call({{"op", "view"}, {"view", freshId}});
    EXPECT_TRUE(state["filters"].empty()) << "the filter added before the hand-over: " << state.dump();
    // The list holds pointers, so no further references are made. These three controllers are not
    // the fixture's and have to be closed here.
    for (auto* c : {&freshController, &navigatedController, &otherController})
        (*c)->Close();
}

TEST_F(Runtime, SwitchedOffInterfacesAndInjectedFailures)
{
    // The interface is switched off before the environment is made. Version 15 must still be
    // found, which shows that a gap in the middle does not hide later versions.
    control.Call({{"op", "switch"}, {"interface", "ICoreWebView2Environment10"}});
    // The failure is aimed at the completion: the creating call still returns S_OK, and E_ABORT
    // comes through the handler with a null controller. The HRESULT is cast to int so that it
    // travels as a signed number.
    control.Call({{"op", "fail"},
                  {"call", "controllerCompleted"},
                  {"hr", static_cast<int>(E_ABORT)},
                  {"async", true},
                  {"times", 1}});
    CreateEnvironment();
    EXPECT_FALSE(app::Try<ICoreWebView2Environment10>(env)) << "switched off";
    EXPECT_TRUE(app::Try<ICoreWebView2Environment15>(env)) << "only the named version is off";
    HRESULT got = S_OK;
    bool called = false;
    ASSERT_EQ(env->CreateCoreWebView2Controller(parent,
                                                app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                                    [&](HRESULT hr, ICoreWebView2Controller* c)
                                                    {
                                                        got = hr;
                                                        called = true;
                                                        EXPECT_EQ(c, nullptr);
                                                        return S_OK;
                                                    })),
              S_OK);
    ASSERT_TRUE(zt::PumpUntil([&] { return called; }));
    EXPECT_EQ(got, E_ABORT);

    // Here the call itself is named, so the error is its return value and no completion is waited
    // for. One use was allowed, and this call takes it.
    control.Call({{"op", "fail"},
                  {"call", "CreateCoreWebView2Controller"},
                  {"hr", static_cast<int>(E_OUTOFMEMORY)},
                  {"times", 1}});
    EXPECT_EQ(env->CreateCoreWebView2Controller(parent,
                                                app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                                    [&](HRESULT, ICoreWebView2Controller*) { return S_OK; })),
              E_OUTOFMEMORY);
}

// Filters decide which requests the handler sees: glob wildcards on the
// normalised address, the resource context, and the request's source kinds
// (a filter added without kinds sees document requests only, and none of a
// frame of another origin than the page).
TEST_F(Runtime, ResourceFiltersMatchAsDocumented)
{
    CreateView();
    const int id = ViewId();
    int seen = 0;
    EventRegistrationToken t;
    // One handler serves the three filters, and it only counts. Whether it is called at all is
    // decided by the filters before it.
    view->add_WebResourceRequested(app::Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                       [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)
                                       {
                                           ++seen;
                                           return S_OK;
                                       }),
                                   &t);
    view->AddWebResourceRequestedFilter(L"https://ads.test/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->AddWebResourceRequestedFilter(L"*.png?", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
    auto v22 = app::Try<ICoreWebView2_22>(view);
    ASSERT_TRUE(v22);
    v22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"https://worker.test/*",
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    struct Case
    {
        const char* uri;
        int context;
        int source;
        bool matched;
        // The default lets the rows about ordinary requests leave this out; only the two framed
        // rows set it.
        bool otherOriginFrame = false;
    } cases[] = {
        {"https://ads.test/banner.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 1, true},
        {"https://ADS.test/x", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 1, true},  // host compared in lower case
        {"https://ads.test", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 1, false},   // the filter wants the slash
        {"https://ads.test/x", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 4, false}, // service worker: not by default
        {"https://a.test/i.png1", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, 1, true},
        {"https://a.test/i.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, 1, false}, // '?' is one character
        {"https://a.test/i.png1", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 1, false},
        {"https://worker.test/w", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 4, true},
        {"https://ads.test/framed", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 1, false, true}, // first filter kind
        {"https://worker.test/framed", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 1, true, true}, // with kinds
    };
    for (const Case& c : cases)
    {
        // seen keeps growing over the rows, so each is judged by the difference. The reply and the
        // handler are checked separately: matched says what the filters decided, the count that
        // the handler was called once or not at all. "*.png?" takes "i.png1" as an image but not
        // as a script, because address and context must both fit.
        const int before = seen;
        json r = control.Call({{"op", "request"},
                               {"view", id},
                               {"uri", c.uri},
                               {"context", c.context},
                               {"source", c.source},
                               {"otherOriginFrame", c.otherOriginFrame}})["result"];
        EXPECT_EQ(r["matched"].get<bool>(), c.matched) << c.uri;
        EXPECT_EQ(seen - before, c.matched ? 1 : 0) << c.uri;
    }
    // Removing a filter that was not added is an error and not silently accepted.
    EXPECT_EQ(view->RemoveWebResourceRequestedFilter(L"https://never.test/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              E_INVALIDARG);
}

// With web messages off the program's posts fail and reach no page; on
// again, they are sent.
TEST_F(Runtime, PostsFailWhileWebMessagesAreOff)
{
    CreateView();
    app::Ptr<ICoreWebView2Settings> settings;
    ASSERT_EQ(view->get_Settings(settings.put()), S_OK);
    ASSERT_EQ(settings->put_IsWebMessageEnabled(FALSE), S_OK);
    // Both ways of posting must report the failure to the program, since the switch covers text
    // and JSON alike.
    EXPECT_TRUE(FAILED(view->PostWebMessageAsString(L"off")));
    EXPECT_TRUE(FAILED(view->PostWebMessageAsJson(L"{\"off\":1}")));
    EXPECT_TRUE(control.Call({{"op", "view"}, {"view", ViewId()}})["posted"].empty()) << "nothing was sent";
    ASSERT_EQ(settings->put_IsWebMessageEnabled(TRUE), S_OK);
    ASSERT_EQ(view->PostWebMessageAsString(L"on"), S_OK);
    const json posted = control.Call({{"op", "view"}, {"view", ViewId()}})["posted"];
    // Exactly one entry: the refused posts were not stored up to be sent once messages are on
    // again.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["text"], "on");
}

// A response set by the handler replaces the document: a 403 fails the
// navigation, and the record carries the response.
TEST_F(Runtime, DocumentRequestsPassTheFiltersBeforeTheyLoad)
{
    CreateView();
    EventRegistrationToken t;
    // The handler answers each request it sees with the 403 and does not look at the address. The
    // choice is made by this filter alone, so open.test can complete while the handler is still
    // registered.
    view->AddWebResourceRequestedFilter(L"https://blocked.test/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    view->add_WebResourceRequested(app::Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                       [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a)
                                       {
                                           app::Ptr<ICoreWebView2WebResourceResponse> r;
                                           // The null stream means a response without a body; the
                                           // status is enough to decide how the navigation ends.
                                           env->CreateWebResourceResponse(nullptr, 403, L"Blocked",
                                                                          L"Content-Type: text/html", r.put());
                                           a->put_Response(r.get());
                                           return S_OK;
                                       }),
                                   &t);
    Log log;
    Watch(view.get(), log);
    view->Navigate(L"https://blocked.test/page");
    control.Idle();
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back().rfind("failed", 0), 0u) << log.events.back();
    log.events.clear();
    view->Navigate(L"https://open.test/page");
    control.Idle();
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), "completed");
}

TEST_F(Runtime, HtmlFromAStringPrintsToARealPdf)
{
    CreateView();
    std::wstring startUri;
    EventRegistrationToken t;
    // The address is taken at the start of the navigation because it differs later: a document
    // given as a string starts as a data: address, while the view's source afterwards reads
    // about:blank.
    view->add_NavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a)
                                     {
                                         LPWSTR u = nullptr;
                                         a->get_Uri(&u);
                                         startUri = Take(u);
                                         return S_OK;
                                     }),
                                 &t);
    ASSERT_EQ(view->NavigateToString(L"<html><title>Report</title><body><p>Hello PDF</p></body></html>"), S_OK);
    control.Idle();
    EXPECT_EQ(startUri.rfind(L"data:text/html", 0), 0u);
    LPWSTR source = nullptr;
    view->get_Source(&source);
    EXPECT_EQ(Take(source), L"about:blank");

    // Printing and print settings come from later versions of the two interfaces, so both are
    // asked for before use.
    auto v7 = app::Try<ICoreWebView2_7>(view);
    auto e6 = app::Try<ICoreWebView2Environment6>(env);
    ASSERT_TRUE(v7 && e6);
    app::Ptr<ICoreWebView2PrintSettings> settings;
    ASSERT_EQ(e6->CreatePrintSettings(settings.put()), S_OK);
    settings->put_ShouldPrintBackgrounds(TRUE);
    const auto file = zt::FreshDir("pdf") / L"out.pdf";
    bool done = false;
    BOOL ok = FALSE;
    ASSERT_EQ(v7->PrintToPdf(file.c_str(), settings.get(),
                             app::Handler<ICoreWebView2PrintToPdfCompletedHandler>(
                                 [&](HRESULT hr, BOOL success)
                                 {
                                     EXPECT_EQ(hr, S_OK);
                                     ok = success;
                                     done = true;
                                     return S_OK;
                                 })),
              S_OK);
    // Nothing has been pumped since PrintToPdf returned, so the completion cannot have run unless
    // it was called inside it. The file is read only after the completion has arrived.
    EXPECT_FALSE(done);
    ASSERT_TRUE(zt::PumpUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    // Binary mode keeps the bytes as they are; text mode would translate line ends on Windows. The
    // three checks look for the PDF header, the paragraph as a readable string and the end marker.
    std::ifstream in(file, std::ios::binary);
    std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf.find("(Hello PDF)"), std::string::npos);
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
}

TEST_F(Runtime, CookiesAreSentByDomainPathAndScheme)
{
    CreateView();
    control.Call({{"op", "cookies"},
                  {"view", ViewId()},
                  {"set",
                   {{{"name", "a"}, {"value", "1"}, {"domain", ".site.test"}, {"path", "/"}},
                    {{"name", "b"}, {"value", "2"}, {"domain", "www.site.test"}, {"path", "/docs"}},
                    {{"name", "s"}, {"value", "3"}, {"domain", "www.site.test"}, {"secure", true}}}}});
    auto v2 = app::Try<ICoreWebView2_2>(view);
    ASSERT_TRUE(v2);
    app::Ptr<ICoreWebView2CookieManager> cookies;
    ASSERT_EQ(v2->get_CookieManager(cookies.put()), S_OK);
    struct Case
    {
        const wchar_t* uri;
        // The expected names are joined in the order the list gives them. With http the secure s
        // drops out and "ab" remains. evilsite.test ends in the same letters as site.test but has
        // no dot before them, so it gets nothing.
        std::string names;
    } cases[] = {
        {L"https://www.site.test/docs/x", "abs"},
        {L"http://www.site.test/docs/x", "ab"},
        {L"https://site.test/", "a"},
        {L"https://other.test/", ""},
        {L"https://evilsite.test/", ""},
    };
    for (const Case& c : cases)
    {
        std::string names;
        bool done = false;
        ASSERT_EQ(cookies->GetCookies(c.uri, app::Handler<ICoreWebView2GetCookiesCompletedHandler>(
                                                 [&](HRESULT, ICoreWebView2CookieList* list)
                                                 {
                                                     UINT n = 0;
                                                     list->get_Count(&n);
                                                     for (UINT i = 0; i < n; ++i)
                                                     {
                                                         // The list is read inside the handler, which
                                                         // receives it as a borrowed pointer. Each name is
                                                         // taken over and freed by Take before it is
                                                         // appended.
                                                         app::Ptr<ICoreWebView2Cookie> cookie;
                                                         list->GetValueAtIndex(i, cookie.put());
                                                         LPWSTR name = nullptr;
                                                         cookie->get_Name(&name);
                                                         names += app::U(Take(name));
                                                     }
                                                     done = true;
                                                     return S_OK;
                                                 })),
                  S_OK);
        ASSERT_TRUE(zt::PumpUntil([&] { return done; }));
        EXPECT_EQ(names, c.names) << app::U(c.uri);
    }
}

TEST_F(Runtime, FramesKeepOneObjectRunScriptsAndGoWithTheirDocument)
{
    CreateView();
    // The frame event belongs to a later version of the view's interface, so that version is asked
    // for first.
    auto v4 = app::Try<ICoreWebView2_4>(view.get());
    ASSERT_TRUE(v4);
    std::vector<app::Ptr<ICoreWebView2Frame>> reported;
    EventRegistrationToken token{};
    v4->add_FrameCreated(app::Handler<ICoreWebView2FrameCreatedEventHandler>(
                             [&](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* a)
                             {
                                 app::Ptr<ICoreWebView2Frame> f;
                                 EXPECT_EQ(a->get_Frame(f.put()), S_OK);
                                 reported.push_back(std::move(f));
                                 return S_OK;
                             }),
                         &token);
    // The reply gives the frame's number, which the requests below use to name it. The second
    // frame is made with this one as parent, and the view's handler must not hear of it.
    const int frame = control.Call({{"op", "frame"}, {"view", ViewId()}, {"name", "box"}})["frame"];
    control.Call({{"op", "frame"}, {"parent", frame}, {"name", "inner"}});
    ASSERT_EQ(reported.size(), 1u) << "a nested frame is reported by its parent only";
    wchar_t* raw = nullptr;
    ASSERT_EQ(reported[0]->get_Name(&raw), S_OK);
    EXPECT_EQ(app::Take(raw), "box");

    // Scripts: a responder bound to the frame wins for it, and only for it.
    control.Call({{"op", "script"}, {"match", "1+1"}, {"result", 2}});
    control.Call({{"op", "script"}, {"match", "1+1"}, {"frame", frame}, {"result", "in frame"}});
    auto f2 = app::Try<ICoreWebView2Frame2>(reported[0]);
    ASSERT_TRUE(f2);
    std::vector<std::string> answers;
    // Both scripts report through this one function, which joins the result code and the JSON
    // text. A string keeps its quotes in JSON and a number has none, hence "0 \"in frame\"" and "0
    // 2".
    auto collect = [&](HRESULT hr, LPCWSTR result)
    {
        answers.push_back(std::to_string(hr) + " " + app::U(result));
        return S_OK;
    };
    ASSERT_EQ(f2->ExecuteScript(L"1+1", app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(collect)), S_OK);
    ASSERT_EQ(view->ExecuteScript(L"1+1", app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(collect)), S_OK);
    EXPECT_TRUE(answers.empty()) << "answered on a later turn";
    control.Idle();
    EXPECT_EQ(answers, (std::vector<std::string>{"0 \"in frame\"", "0 2"}));
    // The frame keeps its own list of scripts, without the one run on the view. json::array is
    // spelled out because a single value in braces may be read as the value itself.
    EXPECT_EQ(control.Call({{"op", "frames"}, {"view", ViewId()}})["frames"][0]["scripts"], json::array({"1+1"}));

    // A new document destroys the old page's frames, the nested one first.
    std::vector<std::string> gone;
    // The handler is registered on the outer frame only, so one entry in gone is right although
    // two frames are destroyed.
    reported[0]->add_Destroyed(app::Handler<ICoreWebView2FrameDestroyedEventHandler>(
                                   [&](ICoreWebView2Frame*, IUnknown*)
                                   {
                                       gone.push_back("box");
                                       return S_OK;
                                   }),
                               &token);
    ASSERT_EQ(view->Navigate(L"https://next.example/"), S_OK);
    control.Idle();
    EXPECT_EQ(gone, (std::vector<std::string>{"box"}));
    BOOL destroyed = FALSE;
    // IsDestroyed still answers on a destroyed frame, while get_Name must fail with the invalid
    // state error. The object itself lives on through the reference in reported.
    EXPECT_EQ(reported[0]->IsDestroyed(&destroyed), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(reported[0]->get_Name(&raw), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    const json frames = control.Call({{"op", "frames"}, {"view", ViewId()}})["frames"];
    // Destroyed frames stay in the list, so both are still found there: the outer one first and
    // the nested one second.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]["destroyed"], true);
    EXPECT_EQ(frames[0]["handlers"]["Destroyed"], 0) << "a destroyed frame lets go of its handlers";
}

TEST_F(Runtime, AFramesPermissionRequestBubblesUpUntilHandled)
{
    CreateView();
    app::Ptr<ICoreWebView2Frame> outerFrame;
    EventRegistrationToken token{};
    app::Try<ICoreWebView2_4>(view.get())
        ->add_FrameCreated(app::Handler<ICoreWebView2FrameCreatedEventHandler>(
                               [&](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* a)
                               {
                                   a->get_Frame(outerFrame.put());
                                   return S_OK;
                               }),
                           &token);
    // The nested frame has another address than its parent. This lets the test see below whose
    // document the request names.
    const int outer = control.Call({{"op", "frame"}, {"view", ViewId()}, {"uri", "https://a.example/"}})["frame"];
    const int inner = control.Call({{"op", "frame"}, {"parent", outer}, {"uri", "https://b.example/"}})["frame"];
    ASSERT_TRUE(outerFrame);
    int viewSaw = 0;
    view->add_PermissionRequested(app::Handler<ICoreWebView2PermissionRequestedEventHandler>(
                                      [&](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*)
                                      {
                                          ++viewSaw;
                                          return S_OK;
                                      }),
                                  &token);
    // Each call fires a new request from the inner frame, and its raisedOn lists the stations the
    // request reached, from the inside out.
    auto fire = [&]
    {
        return control.Call({{"op", "fireFrame"},
                             {"frame", inner},
                             {"event", "PermissionRequested"},
                             {"args", {{"kind", 2}}}})["result"];
    };
    const json plain = fire();
    // No frame has a handler yet, so nothing stops the request and it climbs from the inner frame
    // over the outer one to the view.
    EXPECT_EQ(plain["raisedOn"], json::array({inner, outer, "view"}));
    EXPECT_EQ(plain["uri"], "https://b.example/") << "the requesting frame's document";
    EXPECT_EQ(viewSaw, 1);

    bool handle = true;
    // The handler sits on the outer frame and answers by the current value of handle, which it
    // refers to. With true the request ends there and viewSaw stays at 1; with false it climbs on
    // to the view and the count becomes 2.
    app::Try<ICoreWebView2Frame3>(outerFrame)
        ->add_PermissionRequested(app::Handler<ICoreWebView2FramePermissionRequestedEventHandler>(
                                      [&](ICoreWebView2Frame*, ICoreWebView2PermissionRequestedEventArgs2* a)
                                      {
                                          a->put_Handled(handle ? TRUE : FALSE);
                                          return S_OK;
                                      }),
                                  &token);
    EXPECT_EQ(fire()["raisedOn"], json::array({inner, outer})) << "handled on the way up";
    EXPECT_EQ(viewSaw, 1);
    handle = false;
    EXPECT_EQ(fire()["raisedOn"], json::array({inner, outer, "view"}));
    EXPECT_EQ(viewSaw, 2);

    EXPECT_EQ(control.Raw({{"op", "fireFrame"}, {"frame", inner}, {"event", "Nope"}})["ok"], false);
    // Only the outer frame is destroyed by this request, yet the inner one must be gone too. The
    // error text tells this case apart from the unknown event name just before.
    control.Call({{"op", "destroyFrame"}, {"frame", outer}});
    EXPECT_EQ(control.Raw({{"op", "fireFrame"}, {"frame", inner}, {"event", "PermissionRequested"}})["error"],
              "frame is destroyed");
}

} // namespace
