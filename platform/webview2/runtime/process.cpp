// The counters of the process the runtime runs in (the program under test),
// read from inside it: the system's own figures for another process are not
// always available (under Wine they read 0), its own always are.
#include "runtime.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace wv
{

namespace
{

// Handles open in this process, counted in its own table: each handle value
// (a multiple of four, given out lowest first) is asked about in turn, until
// a long run of values names none. Never through the system-wide handle
// table: Wine's server can die walking that table while other processes
// start and end, and with it every program of the prefix.
long long OwnHandles()
{
    constexpr ULONG_PTR kRun = 1024; // values in a row that name no handle
    long long count = 0;
    ULONG_PTR misses = 0;
    for (ULONG_PTR value = 4; misses < kRun; value += 4)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
        {
            ++count;
            misses = 0;
        }
        else
            ++misses;
    }
    return count;
}

// Bytes and blocks in use on every heap of the process: what its code holds
// allocated, apart from how the heaps lay it out in pages.
void HeapInUse(unsigned long long& bytes, unsigned long long& blocks)
{
    bytes = blocks = 0;
    std::vector<HANDLE> heaps(64);
    DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (n > heaps.size())
    {
        heaps.resize(n);
        n = GetProcessHeaps(n, heaps.data());
    }
    heaps.resize(std::min<size_t>(n, heaps.size()));
    for (HANDLE heap : heaps)
    {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            {
                bytes += entry.cbData;
                ++blocks;
            }
        HeapUnlock(heap);
    }
}

long long Threads()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    long long n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == self)
            ++n;
    CloseHandle(snap);
    return n;
}

// Committed private memory, from a walk of the address space: what the
// system calls the process's private bytes.
unsigned long long PrivateCommitted()
{
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION mbi{};
    for (const char* at = nullptr; VirtualQuery(at, &mbi, sizeof mbi) == sizeof mbi;)
    {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE)
            total += mbi.RegionSize;
        const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

} // namespace

json ProcessCounters()
{
    json out;
    out["pid"] = static_cast<long long>(GetCurrentProcessId());
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
    {
        out["privateUsage"] = static_cast<unsigned long long>(pmc.PrivateUsage);
        out["workingSet"] = static_cast<unsigned long long>(pmc.WorkingSetSize);
        out["pagefileUsage"] = static_cast<unsigned long long>(pmc.PagefileUsage);
    }
    out["privateBytes"] = PrivateCommitted();
    unsigned long long heapBytes = 0, heapBlocks = 0;
    HeapInUse(heapBytes, heapBlocks);
    out["heapBytes"] = heapBytes;
    out["heapBlocks"] = heapBlocks;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles))
        out["handles"] = static_cast<unsigned long long>(handles);
    out["handleTable"] = OwnHandles();
    out["gdiObjects"] = static_cast<unsigned long long>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
    out["userObjects"] = static_cast<unsigned long long>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS));
    out["threads"] = Threads();
    size_t kept = 0, open = 0;
    for (auto& v : AllViews())
    {
        ++kept;
        open += v->closed ? 0 : 1;
    }
    out["views"] = ViewsMade();
    out["openViews"] = open;
    out["viewRecords"] = kept;
    return out;
}

} // namespace wv
