#include "tabs/timers.h"
#include "core/winclass.h"

#include "core/app.h"
#include "core/clock.h"

#include <map>
#include <memory>

namespace app::tb
{

HWND g_msg = nullptr; // lives as long as the process, never destroyed
std::uint64_t g_timerSeq = 4096;
std::map<std::uint64_t, std::function<void()>> g_timers;

namespace
{

void RunLogged(std::function<void()>& fn, const char* what)
{
    try
    {
        if (!fn)
            throw std::bad_function_call();
        fn();
    }
    catch (const std::exception& e)
    {
        Log(std::string(what) + e.what());
    }
}

LRESULT CALLBACK MsgProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == kDeferMessage)
    {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
        if (task)
            RunLogged(*task, "tab task failed: ");
        return 0;
    }
    if (message == WM_TIMER)
    {
        // Every timer fires at most once; its entry is gone before it runs, so
        // the callable may arm or cancel timers freely.
        KillTimer(window, wp);
        const auto it = g_timers.find(static_cast<std::uint64_t>(wp));
        if (it == g_timers.end())
            return 0;
        std::function<void()> fn = std::move(it->second);
        g_timers.erase(it);
        RunLogged(fn, "tab timer failed: ");
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

HWND MsgWindow()
{
    if (g_msg)
        return g_msg;
    g_msg = MakeMessageWindow(GetModuleHandleW(nullptr), L"ZELTTabsMsg", MsgProc);
    return g_msg;
}

} // namespace

std::uint64_t After(std::uint32_t ms, std::function<void()> fn)
{
    const std::uint64_t id = ++g_timerSeq;
    g_timers[id] = std::move(fn);
    SetTimer(MsgWindow(), static_cast<UINT_PTR>(id), ms == 0 ? 1 : ms, nullptr);
    return id;
}

void CancelTimer(std::uint64_t id)
{
    if (id == 0)
        return;
    KillTimer(MsgWindow(), static_cast<UINT_PTR>(id));
    g_timers.erase(id);
}

void Defer(std::function<void()> fn)
{
    auto task = std::make_unique<std::function<void()>>(std::move(fn));
    if (PostMessageW(MsgWindow(), kDeferMessage, 0, reinterpret_cast<LPARAM>(task.get())))
        (void)task.release(); // the message owns it now
}

std::uint64_t Tick()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count());
}

} // namespace app::tb
