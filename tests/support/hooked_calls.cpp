/*
 * The hooks route two calls to the replacements here, which forward to the originals that the
 * constructors keep in atomics. The tick replacement adds an offset held per thread; the
 * thread-start one first checks the caller's thread id and a shared countdown. This state sits
 * outside the hook objects, so offsets and the failure total carry over from one to the next.
 */
#include "support/hooked_calls.h"

#include <cerrno>
#include <cstdint>

namespace zt
{

namespace
{

using TickFn = ULONGLONG(WINAPI*)();
using StartFn = std::uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);

std::atomic<TickFn> g_tick{nullptr};
thread_local std::uint64_t t_tickAhead = 0;

ULONGLONG WINAPI AheadTick()
{
    return g_tick.load()() + t_tickAhead;
}

std::atomic<StartFn> g_start{nullptr};
std::atomic<DWORD> g_armedOn{0};
std::atomic<int> g_toFail{0};
std::atomic<int> g_failed{0};

std::uintptr_t __cdecl MaybeNoThread(void* security, unsigned stack, unsigned(__stdcall* fn)(void*), void* arg,
                                     unsigned flags, unsigned* id)
{
    if (GetCurrentThreadId() == g_armedOn.load())
    {
        // A failing start takes one from the count; a lost exchange reloads left and tries again.
        // After FailNext(2) the first start sees 2, the second 1, and both fail; the third sees 0
        // and goes through.
        int left = g_toFail.load();
        while (left > 0 && !g_toFail.compare_exchange_weak(left, left - 1))
        {
        }
        if (left > 0)
        {
            ++g_failed;
            errno = EAGAIN;
            return 0;
        }
    }
    return g_start.load()(security, stack, fn, arg, flags, id);
}

} // namespace

TickCountAhead::TickCountAhead() : hook_("kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&AheadTick))
{
    if (hook_.found())
        g_tick = hook_.original<TickFn>();
}

TickCountAhead::~TickCountAhead() = default;

void TickCountAhead::MoveThisThreadsTickCount(std::chrono::milliseconds by)
{
    t_tickAhead += static_cast<std::uint64_t>(by.count());
}

FailingThreadStarts::FailingThreadStarts(int failures)
    : hook_("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&MaybeNoThread))
{
    if (hook_.found())
        g_start = hook_.original<StartFn>();
    FailNext(failures);
}

FailingThreadStarts::~FailingThreadStarts()
{
    g_toFail = 0;
}

void FailingThreadStarts::FailNext(int failures)
{
    // The thread is set first: otherwise the one armed before could use up the new count.
    g_armedOn = GetCurrentThreadId();
    g_toFail = failures;
}

int FailingThreadStarts::failed() const
{
    return g_failed.load();
}

} // namespace zt
