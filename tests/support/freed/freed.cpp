// The replacements of the global operators new and delete behind
// zt::FreedWatch. The search runs inside operator delete, so it allocates
// nothing and takes no lock: the needles are fixed arrays, written only while
// no watch is armed. Operator new hands out every block cleared, so that a
// freed block holds only what was written into it since: bytes left over
// from the block's earlier life (a copy freed before the watch, or by
// another thread) are never taken for a copy freed now.
#include "support/freed.h"

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zt
{

namespace
{

constexpr int kMaxNeedles = 4;
constexpr std::size_t kMaxNeedle = 255;

std::atomic<bool> g_armed{false};
char g_needles[kMaxNeedles][kMaxNeedle];
std::size_t g_lengths[kMaxNeedles];
int g_count = 0;
std::atomic<int> g_hits[kMaxNeedles];

bool Holds(const char* block, std::size_t size, const char* needle, std::size_t length)
{
    if (length == 0 || size < length)
        return false;
    const char* end = block + size - length + 1;
    for (const char* at = block; at < end;)
    {
        at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<std::size_t>(end - at)));
        if (!at)
            return false;
        if (std::memcmp(at, needle, length) == 0)
            return true;
        ++at;
    }
    return false;
}

// The pause: its events are made once and live to the end of the process.
std::atomic<bool> g_pausing{false};
std::atomic<DWORD> g_pauseThread{0}; // 0 until the first thread to free the mark claims it
char g_mark[kMaxNeedle];
std::size_t g_markLength = 0;
std::atomic<bool> g_paused{false};
HANDLE g_held = nullptr;
HANDLE g_resume = nullptr;
HANDLE g_other = nullptr;

void Pause(const char* block, std::size_t size)
{
    if (!Holds(block, size, g_mark, g_markLength))
        return;
    // A pause for any thread holds the first one that gets here.
    const DWORD self = GetCurrentThreadId();
    DWORD held = 0;
    if (!g_pauseThread.compare_exchange_strong(held, self) && held != self)
        SetEvent(g_other);
    else if (!g_paused.exchange(true))
    {
        SetEvent(g_held);
        // Bounded, so that a test that forgets to resume fails instead of hanging.
        WaitForSingleObject(g_resume, 120000);
    }
}

void Scan(void* p)
{
    // The thread-local flag only while armed: threads that outlive main
    // free things after the runtime's thread-local storage has gone.
    const bool watching = g_armed.load(std::memory_order_acquire);
    const bool pausing = g_pausing.load(std::memory_order_acquire);
    if (!p || (!watching && !pausing) || t_testSide)
        return;
    const std::size_t size = _msize(p);
    const char* block = static_cast<const char*>(p);
    if (watching)
        for (int i = 0; i < g_count; ++i)
            if (Holds(block, size, g_needles[i], g_lengths[i]))
                g_hits[i].fetch_add(1);
    if (pausing)
        Pause(block, size);
}

} // namespace

FreedWatch::FreedWatch(std::initializer_list<std::string_view> needles)
{
    g_count = 0;
    for (std::string_view n : needles)
    {
        if (g_count == kMaxNeedles || n.size() > kMaxNeedle)
            std::abort();
        std::memcpy(g_needles[g_count], n.data(), n.size());
        g_lengths[g_count] = n.size();
        g_hits[g_count] = 0;
        ++g_count;
    }
    g_armed.store(true, std::memory_order_release);
}

FreedWatch::~FreedWatch()
{
    g_armed.store(false, std::memory_order_release);
}

int FreedWatch::Hits() const
{
    int total = 0;
    for (int i = 0; i < g_count; ++i)
        total += g_hits[i].load();
    return total;
}

std::string FreedWatch::Report() const
{
    std::string out;
    for (int i = 0; i < g_count; ++i)
        if (const int n = g_hits[i].load())
            out += "needle #" + std::to_string(i) + ": " + std::to_string(n) + " freed unzeroed; ";
    return out;
}

FreedPause::FreedPause(unsigned long thread, std::string_view mark)
{
    if (mark.empty() || mark.size() > kMaxNeedle)
        std::abort();
    if (!g_held)
    {
        g_held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_resume = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(g_held);
    ResetEvent(g_resume);
    ResetEvent(g_other);
    std::memcpy(g_mark, mark.data(), mark.size());
    g_markLength = mark.size();
    g_pauseThread = thread;
    g_paused = false;
    g_pausing.store(true, std::memory_order_release);
}

FreedPause::~FreedPause()
{
    g_pausing.store(false, std::memory_order_release);
    SetEvent(g_resume);
}

bool FreedPause::Held(unsigned ms) const
{
    return WaitForSingleObject(g_held, ms) == WAIT_OBJECT_0;
}

bool FreedPause::OtherFreed(unsigned ms) const
{
    return WaitForSingleObject(g_other, ms) == WAIT_OBJECT_0;
}

void FreedPause::Resume()
{
    SetEvent(g_resume);
}

namespace
{

// A cleared block of at least `n` bytes, or null.
void* Cleared(std::size_t n) noexcept
{
    void* p = std::malloc(n ? n : 1);
    if (p)
        std::memset(p, 0, _msize(p));
    return p;
}

void* New(std::size_t n)
{
    for (;;)
    {
        if (void* p = Cleared(n))
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* NewNoThrow(std::size_t n) noexcept
{
    try
    {
        return New(n);
    }
    catch (...)
    {
        return nullptr;
    }
}

} // namespace

} // namespace zt

void* operator new(std::size_t n)
{
    return zt::New(n);
}

void* operator new[](std::size_t n)
{
    return zt::New(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return zt::NewNoThrow(n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return zt::NewNoThrow(n);
}

void operator delete(void* p) noexcept
{
    zt::Scan(p);
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    zt::Scan(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    zt::Scan(p);
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    zt::Scan(p);
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    zt::Scan(p);
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    zt::Scan(p);
    std::free(p);
}
