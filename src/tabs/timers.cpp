#include "tabs/timers.h"
#include "core/winclass.h"

#include "core/app.h"
#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

namespace app::tb
{

HWND g_msg = nullptr; // lives as long as the process, never destroyed
std::uint64_t g_timerSeq = 4096;
std::map<std::uint64_t, std::function<void()>> g_timers;
// When each armed timer is due, on the steady clock that the system's window
// timers themselves count on.
std::map<std::uint64_t, std::chrono::steady_clock::time_point> g_timerDue;

namespace
{

constexpr UINT_PTR kRetryTimer = 1; // below every timer id After issues

// Deferred tasks wait here, not in their messages: any process on the desktop
// can find this window and post to it, so a message carries nothing and a
// forged one can at most run a task of ours a little early. One wake-up runs
// one task and re-arms while more wait, so tasks keep their order and go on
// running inside nested modal loops.
std::deque<std::function<void()>> g_deferred;
bool g_wakePending = false; // a wake-up message (or the retry timer) is armed

HWND MsgWindow();

void ArmWake()
{
    if (g_wakePending)
        return;
    // A full queue refuses the message: the retry timer tries again, and the
    // tasks stay queued meanwhile.
    g_wakePending = PostMessageW(MsgWindow(), kDeferMessage, 0, 0) || SetTimer(MsgWindow(), kRetryTimer, 10, nullptr);
}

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
    if (message == kDeferMessage || (message == WM_TIMER && wp == kRetryTimer))
    {
        if (message == WM_TIMER)
            KillTimer(window, kRetryTimer);
        g_wakePending = false;
        if (g_deferred.empty())
            return 0;
        std::function<void()> task = std::move(g_deferred.front());
        g_deferred.pop_front();
        if (!g_deferred.empty())
            ArmWake();
        RunLogged(task, "tab task failed: ");
        return 0;
    }
    if (message == WM_TIMER)
    {
        const auto id = static_cast<std::uint64_t>(wp);
        const auto it = g_timers.find(id);
        if (it == g_timers.end())
        {
            KillTimer(window, wp);
            g_timerDue.erase(id);
            return 0;
        }
        // The ids are small and predictable, and any process on the desktop
        // can post WM_TIMER: a message before the timer's due time runs
        // nothing and arms the timer again for the time left, so that a
        // system timer that fires a little early is not lost either.
        if (const auto due = g_timerDue.find(id); due != g_timerDue.end())
        {
            const auto now = std::chrono::steady_clock::now();
            if (now < due->second)
            {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due->second - now).count();
                SetTimer(window, wp, static_cast<UINT>(std::clamp<long long>(left, 1, USER_TIMER_MAXIMUM)), nullptr);
                return 0;
            }
            g_timerDue.erase(due);
        }
        // Every timer fires at most once; its entry is gone before it runs, so
        // the callable may arm or cancel timers freely.
        KillTimer(window, wp);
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
    const std::uint32_t wait = ms == 0 ? 1 : ms;
    g_timers[id] = std::move(fn);
    g_timerDue[id] = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    SetTimer(MsgWindow(), static_cast<UINT_PTR>(id), wait, nullptr);
    return id;
}

void CancelTimer(std::uint64_t id)
{
    if (id == 0)
        return;
    KillTimer(MsgWindow(), static_cast<UINT_PTR>(id));
    g_timers.erase(id);
    g_timerDue.erase(id);
}

void Defer(std::function<void()> fn)
{
    g_deferred.push_back(std::move(fn));
    ArmWake();
}

std::uint64_t Tick()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count());
}

} // namespace app::tb
