// The replacement of the global operator delete behind zt::FreedWatch. The
// search runs inside operator delete, so it allocates nothing and takes no
// lock: the needles are fixed arrays, written only while no watch is armed.
#include "support/freed.h"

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

void Scan(void* p)
{
    if (!p || !g_armed.load(std::memory_order_acquire) || t_testSide)
        return;
    const std::size_t size = _msize(p);
    const char* block = static_cast<const char*>(p);
    for (int i = 0; i < g_count; ++i)
        if (Holds(block, size, g_needles[i], g_lengths[i]))
            g_hits[i].fetch_add(1);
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

} // namespace zt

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
