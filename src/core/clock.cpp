#include "core/clock.h"

#include "core/handle.h"

#include <algorithm>
#include <atomic>

namespace app
{

namespace
{

std::atomic<long long> g_offsetMs{0};
// The steady clock's count at the hold; kRunning while Now() runs.
constexpr Clock::rep kRunning = -1;
std::atomic<Clock::rep> g_heldAt{kRunning};
std::atomic<void (*)()> g_waitHook{nullptr};

// Manual-reset event pulsed by AdvanceClock: waits wake and re-read the clock.
HANDLE ClockChanged()
{
    static UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.get();
}

// Set then reset after the waiters had a chance to see it; a waiter that
// misses the pulse still re-reads the clock within its polling slice.
void WakeWaiters()
{
    SetEvent(ClockChanged());
    Sleep(1);
    ResetEvent(ClockChanged());
}

} // namespace

Clock::time_point Now()
{
    const Clock::rep held = g_heldAt.load();
    const Clock::time_point base = held == kRunning ? Clock::now() : Clock::time_point(Clock::duration(held));
    return base + std::chrono::milliseconds(g_offsetMs.load());
}

void HoldClock(bool held)
{
    g_heldAt = held ? Clock::now().time_since_epoch().count() : kRunning;
    WakeWaiters();
}

void AdvanceClock(std::chrono::milliseconds by)
{
    g_offsetMs += by.count();
    WakeWaiters();
}

unsigned MillisUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now()).count();
    return static_cast<unsigned>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

bool WaitUntil(HANDLE handle, Clock::time_point deadline)
{
    return WaitAnyUntil(handle ? &handle : nullptr, handle ? 1 : 0, deadline) == 0;
}

void SetClockWaitHookForTesting(void (*hook)())
{
    g_waitHook = hook;
}

int WaitAnyUntil(const HANDLE* handles, DWORD count, Clock::time_point deadline)
{
    if (const auto hook = g_waitHook.load(std::memory_order_acquire))
        hook();
    HANDLE hs[MAXIMUM_WAIT_OBJECTS];
    hs[0] = ClockChanged();
    for (DWORD i = 0; i < count && i + 1 < MAXIMUM_WAIT_OBJECTS; ++i)
        hs[i + 1] = handles[i];
    for (;;)
    {
        const unsigned left = MillisUntil(deadline);
        if (left == 0)
        {
            const DWORD r = WaitForMultipleObjects(count, handles, FALSE, 0);
            return r < WAIT_OBJECT_0 + count ? static_cast<int>(r - WAIT_OBJECT_0) : -1;
        }
        const DWORD r = WaitForMultipleObjects(count + 1, hs, FALSE, std::min<unsigned>(left, 50));
        if (r > WAIT_OBJECT_0 && r <= WAIT_OBJECT_0 + count)
            return static_cast<int>(r - WAIT_OBJECT_0 - 1);
        if (r == WAIT_OBJECT_0)
            Sleep(1);
        else if (r == WAIT_FAILED)
            return -2;
    }
}

} // namespace app
