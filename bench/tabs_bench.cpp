// Tab creation and removal: 200 tabs made and closed in one window through the
// bridge ("tab.create", "tab.close") on the stand-in runtime. Prints the time
// per tab against a baseline of the bare Win32 work every tab needs (a child
// host window made and destroyed), and the USER and GDI handle counts before
// and after (goal: none left behind).
#include "core/app.h"
#include "core/com.h"
#include "core/shell.h"
#include "core/window.h"

#include <WebView2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace
{

// Both the expected reply count and the divisor for the per-tab figures, so every request sent in
// a timed block has to produce one reply.
constexpr int kTabs = 200;

// Runs this thread's message loop until done() holds or 120 seconds have passed. It returns in the
// same way in both cases, so what was waited for has to be looked at afterwards.
void PumpUntil(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    MSG msg;
    while (!done() && std::chrono::steady_clock::now() < limit)
    {
        // The queue is emptied before done() is asked again, so messages behind the one that met
        // the condition are still dispatched.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // With no handles to wait on, this sleeps until a message arrives or 5 ms pass. The
        // timeout lets conditions that change without a message, such as a deadline, be tested
        // again.
        if (!done())
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// Counts top itself, hence the start at 1, plus its descendants at every depth, since
// EnumChildWindows also walks the children of children.
int CountWindows(HWND top)
{
    int n = 1;
    // The comma expression adds one through the pointer and then yields TRUE, because returning
    // FALSE would stop the enumeration.
    EnumChildWindows(
        top, [](HWND, LPARAM p) { return ++*reinterpret_cast<int*>(p), TRUE; }, reinterpret_cast<LPARAM>(&n));
    return n;
}

// One snapshot of what tabs could leak. The USER and GDI figures cover the whole process, while
// windows covers only the tree under one top-level window.
struct Handles
{
    DWORD user;
    DWORD gdi;
    int windows;
};

Handles Count(HWND top)
{
    return {GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
            CountWindows(top)};
}

// Measures elapsed time, not CPU time, so the waits inside PumpUntil count towards the result.
double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sends one request as the window's UI would and counts its reply.
void Send(int win, const std::string& cmd, const app::json& args, int& replies, std::string* tabId = nullptr)
{
    // Static, so ids keep rising across the warm-up and both timed blocks and no two requests
    // share one.
    static std::int64_t seq = 0;
    const app::json msg = {{"id", ++seq}, {"cmd", cmd}, {"args", args}};
    // The callback keeps references to the counter and to the id slot, so both must stay alive
    // until the reply has arrived.
    app::Dispatch(win, msg.dump(),
                  [&replies, tabId](const std::string& text)
                  {
                      // Parsing with exceptions off turns malformed text into a discarded value
                      // instead of throwing here.
                      const auto reply = app::json::parse(text, nullptr, false);
                      // A refused request leaves the slot untouched but is still counted below, so
                      // the wait ends and the empty id shows the failure later.
                      if (tabId && reply.value("ok", false))
                          *tabId = reply["result"]["tabId"].get<std::string>();
                      ++replies;
                  });
}

} // namespace

int wmain()
{
    app::InitUiThread(GetModuleHandleW(nullptr));
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const auto dir = std::filesystem::path(exe).parent_path();
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id in the name keeps runs at the same time from sharing a data folder.
    app::g_root = std::filesystem::path(temp) / (L"zelt-tabs-bench-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(app::g_root);
    app::InitWindows(GetModuleHandleW(nullptr));
    for (const auto& m : app::Inits())
        if (m.name == "tabs")
            m.init();

    const HMODULE loader =
        LoadLibraryExW((dir / L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // The cast goes through void* because GetProcAddress returns an unrelated function type. A
    // missing DLL and a missing export both end as null, so one test below covers them.
    const auto create =
        loader ? reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
                     reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
               : nullptr;
    if (!create)
    {
        std::printf("WebView2Loader.dll not found beside the benchmark\n");
        return 1;
    }
    app::Ptr<ICoreWebView2Environment> env;
    bool ready = false;
    // The environment arrives later through a callback that needs this thread's message loop. A
    // separate ready flag ends the wait even when creation fails and hands over a null
    // environment.
    create(nullptr, (app::g_root / L"WebView2").c_str(), nullptr,
           app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
               [&](HRESULT, ICoreWebView2Environment* e)
               {
                   env = app::Ptr<ICoreWebView2Environment>::Share(e);
                   ready = true;
                   return S_OK;
               }));
    PumpUntil([&] { return ready; });
    if (!env)
    {
        std::printf("no WebView2 environment\n");
        return 1;
    }
    app::SetEnvironment(env.get());
    const int win = app::OpenWindow({}, nullptr);
    // The window is looked up again on each pass, and the wait lasts until its controller exists,
    // so its start-up stays out of the measurements.
    PumpUntil(
        [&]
        {
            const app::Win* w = app::FindWin(win);
            return w && w->controller;
        });
    const HWND top = app::WindowHwnd(win);

    // Warm-up: one tab, so that class registration and first-use costs stay
    // out of the figures.
    int replies = 0;
    // Filled in by the create reply, which is why the close request can only be sent after the
    // first wait.
    std::string warm;
    Send(win, "tab.create", app::json::object(), replies, &warm);
    PumpUntil([&] { return replies == 1; });
    Send(win, "tab.close", {{"tabId", warm}}, replies);
    PumpUntil([&] { return replies == 2; });

    // Taken after the warm-up tab has been closed, so what first use leaves allocated belongs to
    // the baseline.
    const Handles before = Count(top);
    // Sized up front because each pending reply writes through a pointer to its element, and
    // growing the vector would move them.
    std::vector<std::string> ids(kTabs);
    replies = 0;
    // All requests are sent before the loop is pumped, so this is the time for the whole batch,
    // not the latency of a single tab.
    const double made = Seconds(
        [&]
        {
            for (int i = 0; i < kTabs; ++i)
                Send(win, "tab.create", app::json::object(), replies, &ids[i]);
            PumpUntil([&] { return replies == kTabs; });
        });
    const Handles full = Count(top);
    // The counter can be reused because the previous wait ran until the batch had answered.
    replies = 0;
    const double closed = Seconds(
        [&]
        {
            for (const auto& id : ids)
                Send(win, "tab.close", {{"tabId", id}}, replies);
            PumpUntil([&] { return replies == kTabs; });
        });
    // Let whatever the runtime posts for closed controllers run.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= settle; });
    const Handles after = Count(top);

    int made_ok = 0;
    for (const auto& id : ids)
        made_ok += id.empty() ? 0 : 1;

    // Runs after the last snapshot, so these windows can't affect the leak figures. They are
    // children of the same top window, never shown.
    const double bare = Seconds(
        [&]
        {
            for (int i = 0; i < kTabs; ++i)
            {
                const HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                                                   0, 1, 1, top, nullptr, GetModuleHandleW(nullptr), nullptr);
                DestroyWindow(child);
            }
        });

    std::printf("tabs made: %d of %d\n", made_ok, kTabs);
    // The batch time in seconds becomes milliseconds per tab: 0.5 s for 200 tabs prints 2.500.
    std::printf("create: %.3f ms per tab\n", made * 1000 / kTabs);
    std::printf("close:  %.3f ms per tab\n", closed * 1000 / kTabs);
    std::printf("bare host window make+destroy: %.3f ms; tab create+close is %.1fx that\n", bare * 1000 / kTabs,
                bare > 0 ? (made + closed) / bare : 0.0);
    std::printf("USER objects: %lu before, %lu with %d tabs, %lu after\n", before.user, full.user, kTabs, after.user);
    std::printf("GDI objects:  %lu before, %lu with %d tabs, %lu after\n", before.gdi, full.gdi, kTabs, after.gdi);
    std::printf("windows in the browser window: %d before, %d with %d tabs, %d after\n", before.windows, full.windows,
                kTabs, after.windows);
    // Compared with <= because a count may also fall below the baseline. The verdict is only
    // printed and doesn't change the exit code.
    const bool clean = after.user <= before.user && after.gdi <= before.gdi && after.windows <= before.windows;
    std::printf("%s\n", clean ? "nothing left behind" : "LEFT BEHIND: counts grew");
    DestroyWindow(top);
    return 0;
}
