/*
 * Hosts a WebView2 view in a hidden window and turns its asynchronous interface into calls that
 * wait. Each call starts an operation, then pumps this thread's messages until the completion
 * handler has set a flag or stored a result, so handlers run on the same thread and the shared
 * state needs no lock. An EngineEnvironment has to exist first, and an EngineView is made from it.
 * The handlers that Watch adds fill the event log and the list of finished navigations, and
 * NextCompleted waits on that list.
 */
#include "support/engine_view.h"

#include <WebView2Control.h>

#include "core/app.h"
#include "support/pump.h"
#include "support/ui.h"

#include <cstdio>

namespace zt
{

namespace
{

// The static initializer registers the window class once per process, however many views are made.
// The window has no WS_VISIBLE style, so it stays hidden. Its 800 by 600 includes the frame and
// caption, which leaves the client area somewhat smaller.
HWND MakeParent()
{
    static ATOM atom = []
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZtEngineParent";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    return CreateWindowExW(0, L"ZtEngineParent", L"engine", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Created on first use and deliberately not deleted, so no destructor runs for it during process
// exit.
const wv2::Control& Control()
{
    static wv2::Control* control = new wv2::Control();
    return *control;
}

// For strings that a WebView2 getter allocated and the caller must free. The text is copied before
// it is released. A null pointer, as left by a getter that failed, gives an empty string, and
// CoTaskMemFree accepts null.
std::string Take(LPWSTR text)
{
    std::string out = Narrow(text);
    CoTaskMemFree(text);
    return out;
}

} // namespace

std::string Narrow(const wchar_t* wide)
{
    return wide ? app::U(wide) : std::string();
}

std::wstring WideOf(const std::string& utf8)
{
    return app::W(utf8);
}

bool EngineMode()
{
    wchar_t value[8];
    // The return value is a length, so the contents do not matter. A value too long for the buffer
    // still counts, because the call then returns the size it needs, while an unset or empty
    // variable gives 0.
    return GetEnvironmentVariableW(L"ZELT_WEBVIEW2_ENGINE", value, 8) > 0;
}

// Waits until the environment is made or has failed. Afterwards hr_ holds the error of the call
// itself, the result given to the completion, or its initial E_PENDING if no answer came in time.
// The tag becomes part of the folder name: "frames" uses "data" inside the directory for
// "engine-frames".
EngineEnvironment::EngineEnvironment(const std::string& tag)
{
    const auto folder = FreshDir("engine-" + tag) / L"data";
    bool called = false;
    const HRESULT hr =
        Control().CreateEnvironment()(nullptr, folder.c_str(), nullptr,
                                      app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                          [&](HRESULT result, ICoreWebView2Environment* e)
                                          {
                                              called = true;
                                              hr_ = result;
                                              env_ = app::Ptr<ICoreWebView2Environment>::Share(e);
                                              return S_OK;
                                          }));
    // A call that fails at once will not run its completion, so waiting for it would use up the
    // whole time limit.
    if (FAILED(hr))
        hr_ = hr;
    else
        PumpUntil([&] { return called; });
}

// Each early return leaves view empty, which is what operator bool reports, so a caller must test
// the object before using it. The parent window may exist even then, and the destructor removes
// it.
EngineView::EngineView(const EngineEnvironment& env, bool inPrivate)
{
    parent = MakeParent();
    if (!env || !parent)
        return;
    bool called = false;
    auto done = app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Controller* c)
        {
            called = true;
            if (SUCCEEDED(result))
                controller = app::Ptr<ICoreWebView2Controller>::Share(c);
            return S_OK;
        });
    app::Ptr<ICoreWebView2Environment10> env10;
    // Stays in force when a private view is asked for but the environment lacks the interface for
    // it. Construction then fails instead of quietly giving an ordinary view.
    HRESULT hr = E_NOINTERFACE;
    if (inPrivate && SUCCEEDED(env.get()->QueryInterface(__uuidof(ICoreWebView2Environment10),
                                                         reinterpret_cast<void**>(env10.put()))))
    {
        app::Ptr<ICoreWebView2ControllerOptions> options;
        env10->CreateCoreWebView2ControllerOptions(options.put());
        options->put_IsInPrivateModeEnabled(TRUE);
        hr = env10->CreateCoreWebView2ControllerWithOptions(parent, options.get(), done);
    }
    else if (!inPrivate)
        hr = env.get()->CreateCoreWebView2Controller(parent, done);
    if (FAILED(hr) || !PumpUntil([&] { return called; }) || !controller)
        return;
    // The handlers are added before the constructor returns, so the log includes the events of the
    // very first navigation.
    controller->get_CoreWebView2(view.put());
    Watch();
}

// The order matters: the controller is closed while its parent window still exists, then both
// references are dropped, and the window goes last. The handlers from Watch hold a plain pointer
// to this object, so the view has to be shut down before the members they write to are gone.
EngineView::~EngineView()
{
    if (controller)
        controller->Close();
    view = {};
    controller = {};
    if (parent)
        DestroyWindow(parent);
}

void EngineView::Watch()
{
    // One token serves for every registration and is overwritten each time, since no handler is
    // removed individually.
    EventRegistrationToken t;
    view->add_NavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a)
                                     {
                                         LPWSTR uri = nullptr;
                                         a->get_Uri(&uri);
                                         const std::string u = Take(uri);
                                         BOOL user = FALSE, redirected = FALSE;
                                         a->get_IsUserInitiated(&user);
                                         a->get_IsRedirected(&redirected);
                                         UINT64 id = 0;
                                         a->get_NavigationId(&id);
                                         lastStarting = id;
                                         // Logged before the cancel check, so a cancelled
                                         // navigation still leaves its line in the log. The BOOL
                                         // values print as numbers, for example "user=0
                                         // redirected=1".
                                         events.push_back("NavigationStarting " + std::to_string(id) + " " + u +
                                                          " user=" + std::to_string(user) +
                                                          " redirected=" + std::to_string(redirected));
                                         for (auto& c : cancelContaining)
                                             if (u.find(c) != std::string::npos)
                                                 a->put_Cancel(TRUE);
                                         return S_OK;
                                     }),
                                 &t);
    view->add_SourceChanged(app::Handler<ICoreWebView2SourceChangedEventHandler>(
                                [this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* a)
                                {
                                    BOOL isNew = FALSE;
                                    a->get_IsNewDocument(&isNew);
                                    events.push_back("SourceChanged new=" + std::to_string(isNew));
                                    return S_OK;
                                }),
                            &t);
    view->add_ContentLoading(app::Handler<ICoreWebView2ContentLoadingEventHandler>(
                                 [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* a)
                                 {
                                     BOOL error = FALSE;
                                     a->get_IsErrorPage(&error);
                                     UINT64 id = 0;
                                     a->get_NavigationId(&id);
                                     events.push_back("ContentLoading " + std::to_string(id) +
                                                      " error=" + std::to_string(error));
                                     return S_OK;
                                 }),
                             &t);
    view->add_HistoryChanged(app::Handler<ICoreWebView2HistoryChangedEventHandler>(
                                 [this](ICoreWebView2*, IUnknown*)
                                 {
                                     events.push_back("HistoryChanged");
                                     return S_OK;
                                 }),
                             &t);
    view->add_DocumentTitleChanged(app::Handler<ICoreWebView2DocumentTitleChangedEventHandler>(
                                       [this](ICoreWebView2*, IUnknown*)
                                       {
                                           events.push_back("DocumentTitleChanged " + Title());
                                           return S_OK;
                                       }),
                                   &t);
    app::Ptr<ICoreWebView2_2> view2;
    // DOMContentLoaded belongs to a later interface than the other events. If the runtime does not
    // offer it, those lines are missing from the log and the rest works as before.
    if (SUCCEEDED(view->QueryInterface(__uuidof(ICoreWebView2_2), reinterpret_cast<void**>(view2.put()))))
        view2->add_DOMContentLoaded(app::Handler<ICoreWebView2DOMContentLoadedEventHandler>(
                                        [this](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*)
                                        {
                                            events.push_back("DOMContentLoaded");
                                            return S_OK;
                                        }),
                                    &t);
    view->add_NavigationCompleted(
        app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a)
            {
                NavigationEnd end;
                end.done = true;
                BOOL ok = FALSE;
                a->get_IsSuccess(&ok);
                end.ok = ok != FALSE;
                a->get_WebErrorStatus(&end.error);
                a->get_NavigationId(&end.id);
                // The HTTP status needs the newer arguments interface. Without it, http keeps its
                // default of 0.
                app::Ptr<ICoreWebView2NavigationCompletedEventArgs2> a2;
                if (SUCCEEDED(a->QueryInterface(__uuidof(ICoreWebView2NavigationCompletedEventArgs2),
                                                reinterpret_cast<void**>(a2.put()))))
                    a2->get_HttpStatusCode(&end.http);
                events.push_back("NavigationCompleted " + std::to_string(end.id) + " ok=" + std::to_string(end.ok) +
                                 " status=" + std::to_string(end.http) + " error=" + std::to_string(end.error));
                completed_.push_back(end);
                return S_OK;
            }),
        &t);
}

// The count is taken before start runs, so a completion raised during start itself is not missed.
// With two navigations already finished, before is 2 and the answer is the entry at index 2, even
// if more have followed by then. The match is by position, not by navigation id. On a time-out the
// result is a default NavigationEnd, whose done is false.
NavigationEnd EngineView::NextCompleted(const std::function<void()>& start)
{
    const size_t before = completed_.size();
    start();
    if (!PumpUntil([&] { return completed_.size() > before; }))
        return {};
    return completed_[before];
}

NavigationEnd EngineView::Navigate(const std::string& uri)
{
    return NextCompleted([&] { view->Navigate(WideOf(uri).c_str()); });
}

// A successful answer is JSON text, so a string result keeps its quotes. Both failure texts begin
// with "<", which no JSON value does, so they cannot be mistaken for a result. E_FAIL, for
// instance, gives "<failed 0x80004005>".
std::string EngineView::Script(const std::string& script)
{
    bool called = false;
    std::string out;
    const HRESULT hr =
        view->ExecuteScript(WideOf(script).c_str(), app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                        [&](HRESULT result, LPCWSTR json)
                                                        {
                                                            called = true;
                                                            char code[32];
                                                            snprintf(code, sizeof code, "<failed 0x%08lx>",
                                                                     static_cast<unsigned long>(result));
                                                            out = SUCCEEDED(result) ? Narrow(json) : std::string(code);
                                                            return S_OK;
                                                        }));
    if (FAILED(hr) || !PumpUntil([&] { return called; }))
        return "<no answer>";
    return out;
}

// A refused call, a failed completion and a time-out all give the same empty id.
std::string EngineView::AddDocumentScript(const std::string& script)
{
    bool called = false;
    std::string id;
    const HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(
        WideOf(script).c_str(), app::Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                                    [&](HRESULT result, LPCWSTR given)
                                    {
                                        called = true;
                                        if (SUCCEEDED(result) && given)
                                            id = Narrow(given);
                                        return S_OK;
                                    }));
    if (FAILED(hr) || !PumpUntil([&] { return called; }))
        return "";
    return id;
}

std::pair<HRESULT, std::string> EngineView::DevTools(const std::string& method, const std::string& params)
{
    return DevToolsCall(view.get(), method, params);
}

// E_PENDING marks an answer that has not come yet, so the pair needs no separate flag, and after a
// time-out it is what the caller receives. A call refused at once returns its own error with empty
// text. On failure reported by the completion, the text is whatever JSON came with it.
std::pair<HRESULT, std::string> DevToolsCall(ICoreWebView2* view, const std::string& method, const std::string& params)
{
    // Shared with the completion, which may come after a time-out here.
    auto out = std::make_shared<std::pair<HRESULT, std::string>>(E_PENDING, "");
    const HRESULT hr =
        view->CallDevToolsProtocolMethod(WideOf(method).c_str(), WideOf(params).c_str(),
                                         app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                                             [out](HRESULT result, LPCWSTR json)
                                             {
                                                 *out = {result, Narrow(json)};
                                                 return S_OK;
                                             }));
    if (FAILED(hr))
        return {hr, ""};
    PumpUntil([&] { return out->first != E_PENDING; });
    return *out;
}

// Sends the press and waits for its answer before sending the release. If the press fails or times
// out, the release is not sent. Unlike ClickAt, it moves no pointer there first and records no
// test failure itself, so the caller must check the result.
bool RealClick(ICoreWebView2* view, int x, int y)
{
    for (const char* type : {"mousePressed", "mouseReleased"})
    {
        const std::string params = "{\"type\":\"" + std::string(type) + "\",\"x\":" + std::to_string(x) +
                                   ",\"y\":" + std::to_string(y) + ",\"button\":\"left\",\"clickCount\":1}";
        if (DevToolsCall(view, "Input.dispatchMouseEvent", params).first != S_OK)
            return false;
    }
    return true;
}

std::string EngineView::Source()
{
    LPWSTR s = nullptr;
    view->get_Source(&s);
    return Take(s);
}

std::string EngineView::Title()
{
    LPWSTR s = nullptr;
    view->get_DocumentTitle(&s);
    return Take(s);
}

std::vector<std::string> EngineView::EventsSince(size_t from) const
{
    // Clamping the start keeps the range valid: with 3 events, a from of 1 returns the last two
    // and a from of 9 returns none. Callers can note events.size() before an action and pass it
    // here afterwards.
    return std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())),
                                    events.end());
}

::testing::AssertionResult NewEnginePage(EngineEnvironment& env, std::unique_ptr<EngineView>& page)
{
    if (!EngineMode())
        return ::testing::AssertionFailure()
               << "ZELT_WEBVIEW2_ENGINE is not set: run under platform/webview2/engine/engine.py";
    // Compares with S_OK instead of testing for success, so E_PENDING from a time-out is refused
    // here as well.
    if (env.created() != S_OK)
        return ::testing::AssertionFailure() << "the environment did not connect to the engine: " << env.created();
    // The new view is built before any earlier one in page is destroyed. If the check below fails,
    // page holds a view object that tests false, not a null pointer.
    page = std::make_unique<EngineView>(env);
    if (!*page)
        return ::testing::AssertionFailure() << "the view's engine page was not made";
    return ::testing::AssertionSuccess();
}

} // namespace zt
