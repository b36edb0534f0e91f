/*
 * Builds the browser surroundings that tab tests run in and drives them from the test's thread.
 * EnsureBrowser sets up the shell, the modules and one environment for the whole process; windows
 * are then opened and closed around each test, with the message queue pumped wherever an answer
 * comes later. Tabs are made through bridge requests, and the engine's timers can be fired without
 * waiting. The fixtures tie these steps together, so a derived fixture has to run the base set-up
 * before it uses the window.
 */
#include "support/tabworld.h"

#include "core/com.h"
#include "core/shell.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/strictness.h"
#include "support/ui.h"
#include "tabs/tabs.h"

#include <WebView2.h>

namespace app::tb
{
// Declared by hand to reach the engine's own state; the types must match the definitions exactly.
extern std::map<std::uint64_t, std::function<void()>> g_timers;
extern std::map<std::uint64_t, std::chrono::steady_clock::time_point> g_timerDue;
}

namespace zt
{

ICoreWebView2Environment* EnsureBrowser()
{
    // The initialiser runs once per process, and a null result is kept as well: later calls return
    // it without another try.
    static ICoreWebView2Environment* env = []
    {
        EnsureUiThread();
        app::InitWindows(GetModuleHandleW(nullptr));
        InitModule("tabs");
        InitModule("tabs_phase2");
        static const wv2::Control control; // the runtime beside the test, kept loaded
        const auto create = control.CreateEnvironment();
        if (!create)
            return static_cast<ICoreWebView2Environment*>(nullptr);
        app::Ptr<ICoreWebView2Environment> made;
        bool done = false;
        const auto data = FreshDir("webview2");
        create(nullptr, data.c_str(), nullptr,
               app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                   [&](HRESULT, ICoreWebView2Environment* e)
                   {
                       // The callback's pointer is only lent for the call, so a reference is kept
                       // beyond it.
                       made = app::Ptr<ICoreWebView2Environment>::Share(e);
                       done = true;
                       return S_OK;
                   }));
        PumpUntil([&] { return done; });
        app::SetEnvironment(made.get());
        return app::Env();
    }();
    return env;
}

int OpenBrowserWindow()
{
    EnsureBrowser();
    const int id = app::OpenWindow({}, nullptr);
    PumpUntil(
        [&]
        {
            // Looked up afresh on each pass, since the window's controller appears only while
            // messages are being pumped.
            const app::Win* win = app::FindWin(id);
            return win && win->controller;
        });
    return id;
}

void CloseBrowserWindows()
{
    for (int id : app::WindowIds())
        if (const HWND hwnd = app::WindowHwnd(id))
            DestroyWindow(hwnd);
    PumpFor(std::chrono::milliseconds(20));
    MSG msg;
    // A WM_QUIT left in the queue would end the next GetMessage loop on this thread at once.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    {
    }
}

std::uint64_t NewestTabTimer()
{
    // The map is sorted by id, so the last key is the highest: with 3, 5 and 9 armed this gives 9.
    return app::tb::g_timers.empty() ? 0 : app::tb::g_timers.rbegin()->first;
}

bool FireTabTimer(std::uint64_t id)
{
    if (!app::tb::g_timers.count(id))
        return false;
    // The timer window's own WM_TIMER path, so the timer runs exactly as it
    // would when due.
    // Message-only windows of other test processes carry the same class.
    HWND timers = nullptr;
    // Each search resumes behind the window found last; null means that none of them belongs to
    // this process.
    while ((timers = FindWindowExW(HWND_MESSAGE, timers, L"ZELTTabsMsg", nullptr)) != nullptr)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(timers, &pid);
        if (pid == GetCurrentProcessId())
            break;
    }
    if (!timers)
        return false;
    // Its time has come: a timer message runs only a timer that is due.
    app::tb::g_timerDue[id] = std::chrono::steady_clock::time_point();
    // SendMessageW returns only after the window procedure has handled the message, so the timer's
    // effects can be checked straight away.
    SendMessageW(timers, WM_TIMER, static_cast<WPARAM>(id), 0);
    return true;
}

std::string CreateTab(int window, const app::json& args, std::string* error)
{
    const auto reply = Request(window, "tab.create", args);
    if (!reply || !(*reply)["ok"].get<bool>())
    {
        const std::string text = reply ? reply->value("error", std::string("?")) : "<no reply>";
        // A caller that passes `error` expects a possible failure and gets its text; for the
        // others the failure is recorded against the test. Both get an empty id.
        if (error)
            *error = text;
        else
            ADD_FAILURE() << "tab.create failed: " << text;
        return {};
    }
    return (*reply)["result"]["tabId"].get<std::string>();
}

void BrowserTest::SetUpTestSuite()
{
    ASSERT_NE(EnsureBrowser(), nullptr) << "no WebView2 stand-in beside the test";
}

void BrowserTest::SetUp()
{
    win_ = OpenBrowserWindow();
    ASSERT_NE(win_, 0);
    Watch({win_});
}

void BrowserTest::TearDown()
{
    // The windows close first, so that events raised inside calls during the closing still count
    // in the check at the end.
    CloseBrowserWindows();
    events_.reset();
    ExpectNoEventInsideCalls();
}

std::string BrowserTest::Error(const std::string& cmd, const app::json& args, int from)
{
    const auto reply = Request(from ? from : win_, cmd, args);
    if (!reply)
        return "<no reply>";
    return (*reply)["ok"].get<bool>() ? "" : (*reply)["error"].get<std::string>();
}

std::vector<app::json> BrowserTest::Events(const std::string& name) const
{
    std::vector<app::json> out;
    for (const auto& [w, e] : events_->events)
        if (e["event"] == name)
            out.push_back(e["data"]);
    return out;
}

void BrowserTest::Watch(std::vector<int> windows)
{
    // Without this the new log would be built while the old one still exists.
    events_.reset();
    events_ = std::make_unique<EventLog>(std::move(windows));
}

void OneTabTest::SetUp()
{
    // Reset before the window opens, so that its creation already meets an empty runtime.
    control_.Call({{"op", "reset"}});
    BrowserTest::SetUp();
    id_ = CreateTab(win_);
    ASSERT_FALSE(id_.empty());
    view_ = control_.ViewOf(app::tb::FindTab(id_)->host);
    ASSERT_NE(view_, 0);
    // Drops the events of the tab's own creation; a test then sees only what it caused.
    events_->events.clear();
}

void OneTabTest::TearDown()
{
    // The base reads the runtime's record of faults before the reset below.
    BrowserTest::TearDown();
    control_.Call({{"op", "reset"}});
}

} // namespace zt
