// The equipment behind zt::FreedWatch: replacements of the global operators
// new and delete, and hooks of the allocators the program's module imports,
// placed in its import address table the first time anything is allocated.
// The search runs inside a free, so it allocates nothing and takes no lock:
// the pieces are fixed arrays, written only while no watch is armed, and a
// hit is recorded into a fixed slot. Every block the module allocates is
// handed out cleared and every block it frees is zeroed after the search, so
// that a freed block holds only what was written into it since: bytes left
// over from the block's earlier life (a copy freed before the watch, or by
// another thread) are never taken for a copy freed now.
#include "support/freed.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace zt
{

namespace
{

constexpr int kMaxSecrets = 8;
constexpr std::size_t kMaxSecret = 2048;
// A piece: 8 bytes of the UTF-8 form, 8 units (16 bytes) of the UTF-16 form.
constexpr std::size_t kPiece = 8;
constexpr int kForms = 2;
constexpr const char* kFormNames[kForms] = {"UTF-8", "UTF-16"};

// The secrets' forms, as bytes.
char g_forms[kMaxSecrets][kForms][kMaxSecret * 2];
std::size_t g_formLengths[kMaxSecrets][kForms];
int g_count = 0;

// Every piece of every form, found by its first 8 bytes in an open table.
struct Piece
{
    std::uint64_t head;
    std::uint16_t secret;
    std::uint8_t form;
    std::uint16_t at;     // bytes into the form
    std::uint16_t length; // bytes
};
constexpr std::size_t kMaxPieces = kMaxSecrets * kForms * kMaxSecret * 2;
constexpr int kTableBits = 18;
constexpr std::size_t kTableSize = std::size_t{1} << kTableBits;
static_assert(kTableSize > 2 * kMaxPieces);
Piece g_pieces[kMaxPieces];
std::size_t g_pieceCount = 0;
std::uint32_t g_table[kTableSize]; // piece index + 1; 0 is empty
bool g_firstBytes[256];
// The forms shorter than a piece are looked for whole.
Piece g_whole[kMaxSecrets * kForms];
int g_wholeCount = 0;

std::atomic<bool> g_armed{false};
std::atomic<int> g_hits[kMaxSecrets];

struct Record
{
    std::atomic<bool> ready{false};
    int secret = 0;
    int form = 0;
    std::size_t pieceAt = 0;
    std::size_t pieceLength = 0;
    const void* block = nullptr;
    std::size_t size = 0;
    std::size_t blockAt = 0;
    const char* how = "";
    DWORD thread = 0;
    void* frames[16] = {};
    unsigned frameCount = 0;
};
constexpr int kMaxRecords = 48;
Record g_records[kMaxRecords];
std::atomic<int> g_recordCount{0};

std::size_t Slot(std::uint64_t head)
{
    return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15ull) >> (64 - kTableBits));
}

std::uint64_t Head(const char* at)
{
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void AddPiece(int secret, int form, std::size_t at, std::size_t length)
{
    const char* bytes = g_forms[secret][form] + at;
    Piece piece{0, static_cast<std::uint16_t>(secret), static_cast<std::uint8_t>(form), static_cast<std::uint16_t>(at),
                static_cast<std::uint16_t>(length)};
    if (length < 8)
    {
        g_whole[g_wholeCount++] = piece;
        return;
    }
    piece.head = Head(bytes);
    g_pieces[g_pieceCount] = piece;
    std::size_t slot = Slot(piece.head);
    while (g_table[slot])
        slot = (slot + 1) & (kTableSize - 1);
    g_table[slot] = static_cast<std::uint32_t>(++g_pieceCount);
    g_firstBytes[static_cast<unsigned char>(bytes[0])] = true;
}

bool Matches(const char* block, std::size_t size, std::size_t i, const Piece& piece)
{
    return i + piece.length <= size &&
           std::memcmp(block + i, g_forms[piece.secret][piece.form] + piece.at, piece.length) == 0;
}

__attribute__((noinline)) void Note(int secret, const Piece& piece, const char* block, std::size_t size, std::size_t at,
                                    const char* how)
{
    const int n = g_recordCount.fetch_add(1);
    if (n >= kMaxRecords)
        return;
    Record& r = g_records[n];
    r.secret = secret;
    r.form = piece.form;
    r.pieceAt = piece.form ? piece.at / 2 : piece.at;
    r.pieceLength = piece.form ? piece.length / 2 : piece.length;
    r.block = block;
    r.size = size;
    r.blockAt = at;
    r.how = how;
    r.thread = GetCurrentThreadId();
    // From the hook's caller on: this function, Search and the hook skipped.
    r.frameCount = RtlCaptureStackBackTrace(3, 16, r.frames, nullptr);
    r.ready.store(true, std::memory_order_release);
}

__attribute__((noinline)) void Search(const char* block, std::size_t size, const char* how)
{
    unsigned seen = 0;
    const unsigned all = (1u << g_count) - 1;
    const auto hit = [&](const Piece& piece, std::size_t at)
    {
        if (seen & (1u << piece.secret))
            return;
        seen |= 1u << piece.secret;
        g_hits[piece.secret].fetch_add(1);
        Note(piece.secret, piece, block, size, at, how);
    };
    if (size >= 8)
        for (std::size_t i = 0; i + 8 <= size && seen != all; ++i)
        {
            if (!g_firstBytes[static_cast<unsigned char>(block[i])])
                continue;
            const std::uint64_t head = Head(block + i);
            for (std::size_t slot = Slot(head); g_table[slot]; slot = (slot + 1) & (kTableSize - 1))
            {
                const Piece& piece = g_pieces[g_table[slot] - 1];
                if (piece.head == head && Matches(block, size, i, piece))
                    hit(piece, i);
            }
        }
    for (int w = 0; w < g_wholeCount; ++w)
        for (std::size_t i = 0; i + g_whole[w].length <= size; ++i)
            if (Matches(block, size, i, g_whole[w]))
            {
                hit(g_whole[w], i);
                break;
            }
}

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
char g_mark[kMaxSecret];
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

// Every free of the module comes here before the block goes: searched while
// a watch stands, then zeroed.
__attribute__((noinline)) void LetGo(void* p, std::size_t size, const char* how)
{
    if (!p || !size)
        return;
    // The thread-local flag only while armed: threads that outlive main
    // free things after the runtime's thread-local storage has gone.
    const bool watching = g_armed.load(std::memory_order_acquire);
    const bool pausing = g_pausing.load(std::memory_order_acquire);
    if ((watching || pausing) && !t_testSide)
    {
        const char* block = static_cast<const char*>(p);
        if (watching)
            Search(block, size, how);
        if (pausing)
            Pause(block, size);
    }
    SecureZeroMemory(p, size);
}

// The allocators as the module imported them, before the hooks took their
// places.
struct Real
{
    void*(__cdecl* malloc)(std::size_t) = nullptr;
    void*(__cdecl* calloc)(std::size_t, std::size_t) = nullptr;
    void*(__cdecl* realloc)(void*, std::size_t) = nullptr;
    void(__cdecl* free)(void*) = nullptr;
    LPVOID(WINAPI* CoTaskMemAlloc)(SIZE_T) = nullptr;
    LPVOID(WINAPI* CoTaskMemRealloc)(LPVOID, SIZE_T) = nullptr;
    void(WINAPI* CoTaskMemFree)(LPVOID) = nullptr;
    HLOCAL(WINAPI* LocalAlloc)(UINT, SIZE_T) = nullptr;
    HLOCAL(WINAPI* LocalFree)(HLOCAL) = nullptr;
    HGLOBAL(WINAPI* GlobalAlloc)(UINT, SIZE_T) = nullptr;
    HGLOBAL(WINAPI* GlobalFree)(HGLOBAL) = nullptr;
    LPVOID(WINAPI* HeapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;
    LPVOID(WINAPI* HeapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
    BOOL(WINAPI* HeapFree)(HANDLE, DWORD, LPVOID) = nullptr;
    BSTR(WINAPI* SysAllocStringLen)(const OLECHAR*, UINT) = nullptr;
    void(WINAPI* SysFreeString)(BSTR) = nullptr;
};
Real g_real;
IMalloc* g_taskMalloc = nullptr;

void* __cdecl HookMalloc(std::size_t n)
{
    void* p = g_real.malloc(n);
    if (p)
        std::memset(p, 0, _msize(p));
    return p;
}

void* __cdecl HookCalloc(std::size_t count, std::size_t n)
{
    void* p = g_real.calloc(count, n);
    if (p)
        std::memset(p, 0, _msize(p));
    return p;
}

void __cdecl HookFree(void* p)
{
    if (!p)
        return;
    LetGo(p, _msize(p), "free");
    g_real.free(p);
}

// Growth always moves, as the allocator is free to: the old block is then
// freed with whatever it held, which is what a grown secret leaves.
void* __cdecl HookRealloc(void* p, std::size_t n)
{
    if (!p)
        return HookMalloc(n);
    if (n == 0)
    {
        LetGo(p, _msize(p), "realloc");
        g_real.free(p);
        return nullptr;
    }
    void* q = HookMalloc(n);
    if (!q)
        return nullptr;
    const std::size_t old = _msize(p);
    std::memcpy(q, p, std::min(old, n));
    LetGo(p, old, "realloc");
    g_real.free(p);
    return q;
}

std::size_t TaskSize(void* p)
{
    const SIZE_T size = g_taskMalloc ? g_taskMalloc->GetSize(p) : static_cast<SIZE_T>(-1);
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

LPVOID WINAPI HookCoTaskMemAlloc(SIZE_T n)
{
    void* p = g_real.CoTaskMemAlloc(n);
    if (p)
        std::memset(p, 0, n);
    return p;
}

void WINAPI HookCoTaskMemFree(LPVOID p)
{
    if (!p)
        return;
    LetGo(p, TaskSize(p), "CoTaskMemFree");
    g_real.CoTaskMemFree(p);
}

LPVOID WINAPI HookCoTaskMemRealloc(LPVOID p, SIZE_T n)
{
    if (!p)
        return HookCoTaskMemAlloc(n);
    const std::size_t old = TaskSize(p);
    if (n == 0)
    {
        LetGo(p, old, "CoTaskMemRealloc");
        g_real.CoTaskMemFree(p);
        return nullptr;
    }
    void* q = HookCoTaskMemAlloc(n);
    if (!q)
        return nullptr;
    std::memcpy(q, p, std::min<std::size_t>(old, n));
    LetGo(p, old, "CoTaskMemRealloc");
    g_real.CoTaskMemFree(p);
    return q;
}

HLOCAL WINAPI HookLocalAlloc(UINT flags, SIZE_T n)
{
    return g_real.LocalAlloc(flags | LMEM_ZEROINIT, n);
}

HLOCAL WINAPI HookLocalFree(HLOCAL h)
{
    if (h)
        if (void* p = LocalLock(h))
        {
            LetGo(p, LocalSize(h), "LocalFree");
            LocalUnlock(h);
        }
    return g_real.LocalFree(h);
}

HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T n)
{
    return g_real.GlobalAlloc(flags | GMEM_ZEROINIT, n);
}

HGLOBAL WINAPI HookGlobalFree(HGLOBAL h)
{
    if (h)
        if (void* p = GlobalLock(h))
        {
            LetGo(p, GlobalSize(h), "GlobalFree");
            GlobalUnlock(h);
        }
    return g_real.GlobalFree(h);
}

std::size_t HeapBlockSize(HANDLE heap, void* p)
{
    const SIZE_T size = HeapSize(heap, 0, p);
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

LPVOID WINAPI HookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n)
{
    return g_real.HeapAlloc(heap, flags | HEAP_ZERO_MEMORY, n);
}

BOOL WINAPI HookHeapFree(HANDLE heap, DWORD flags, LPVOID p)
{
    if (p)
        LetGo(p, HeapBlockSize(heap, p), "HeapFree");
    return g_real.HeapFree(heap, flags, p);
}

LPVOID WINAPI HookHeapReAlloc(HANDLE heap, DWORD flags, LPVOID p, SIZE_T n)
{
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY)
        return g_real.HeapReAlloc(heap, flags | HEAP_ZERO_MEMORY, p, n);
    void* q = g_real.HeapAlloc(heap, (flags & (HEAP_NO_SERIALIZE | HEAP_GENERATE_EXCEPTIONS)) | HEAP_ZERO_MEMORY, n);
    if (!q)
        return nullptr;
    const std::size_t old = HeapBlockSize(heap, p);
    std::memcpy(q, p, std::min<std::size_t>(old, n));
    LetGo(p, old, "HeapReAlloc");
    g_real.HeapFree(heap, flags & HEAP_NO_SERIALIZE, p);
    return q;
}

BSTR WINAPI HookSysAllocStringLen(const OLECHAR* text, UINT length)
{
    BSTR b = g_real.SysAllocStringLen(text, length);
    if (b && !text)
        std::memset(b, 0, (length + 1) * sizeof(OLECHAR));
    return b;
}

void FreeString(BSTR b, const char* how)
{
    if (!b)
        return;
    LetGo(b, SysStringByteLen(b) + sizeof(OLECHAR), how);
    g_real.SysFreeString(b);
}

void WINAPI HookSysFreeString(BSTR b)
{
    FreeString(b, "SysFreeString");
}

INT WINAPI HookSysReAllocStringLen(BSTR* b, const OLECHAR* text, UINT length)
{
    BSTR q = HookSysAllocStringLen(text, length);
    if (!q)
        return FALSE;
    FreeString(*b, "SysReAllocString");
    *b = q;
    return TRUE;
}

INT WINAPI HookSysReAllocString(BSTR* b, const OLECHAR* text)
{
    return HookSysReAllocStringLen(b, text, text ? static_cast<UINT>(lstrlenW(text)) : 0);
}

struct Hook
{
    const char* name;
    void* hook;
    void** real; // null: a hook that calls another's real function
};

template <class F> void** RealSlot(F& f)
{
    return reinterpret_cast<void**>(&f);
}

// The real functions of the hooks that another hook calls, whether or not
// the module imports them itself.
void FillFromSystem()
{
    const auto get = [](const wchar_t* dll, const char* name, void** slot)
    {
        if (!*slot)
            if (HMODULE module = LoadLibraryW(dll))
                *slot = reinterpret_cast<void*>(GetProcAddress(module, name));
    };
    get(L"msvcrt.dll", "malloc", RealSlot(g_real.malloc));
    get(L"msvcrt.dll", "calloc", RealSlot(g_real.calloc));
    get(L"msvcrt.dll", "free", RealSlot(g_real.free));
    get(L"ole32.dll", "CoTaskMemAlloc", RealSlot(g_real.CoTaskMemAlloc));
    get(L"ole32.dll", "CoTaskMemFree", RealSlot(g_real.CoTaskMemFree));
    get(L"kernel32.dll", "HeapAlloc", RealSlot(g_real.HeapAlloc));
    get(L"kernel32.dll", "HeapFree", RealSlot(g_real.HeapFree));
    get(L"oleaut32.dll", "SysAllocStringLen", RealSlot(g_real.SysAllocStringLen));
    get(L"oleaut32.dll", "SysFreeString", RealSlot(g_real.SysFreeString));
}

void Install()
{
    // Made here, not as a global: operator new may run before the globals
    // of this file are made.
    const Hook hooks[] = {
        {"malloc", reinterpret_cast<void*>(&HookMalloc), RealSlot(g_real.malloc)},
        {"calloc", reinterpret_cast<void*>(&HookCalloc), RealSlot(g_real.calloc)},
        {"realloc", reinterpret_cast<void*>(&HookRealloc), RealSlot(g_real.realloc)},
        {"free", reinterpret_cast<void*>(&HookFree), RealSlot(g_real.free)},
        {"CoTaskMemAlloc", reinterpret_cast<void*>(&HookCoTaskMemAlloc), RealSlot(g_real.CoTaskMemAlloc)},
        {"CoTaskMemRealloc", reinterpret_cast<void*>(&HookCoTaskMemRealloc), RealSlot(g_real.CoTaskMemRealloc)},
        {"CoTaskMemFree", reinterpret_cast<void*>(&HookCoTaskMemFree), RealSlot(g_real.CoTaskMemFree)},
        {"LocalAlloc", reinterpret_cast<void*>(&HookLocalAlloc), RealSlot(g_real.LocalAlloc)},
        {"LocalFree", reinterpret_cast<void*>(&HookLocalFree), RealSlot(g_real.LocalFree)},
        {"GlobalAlloc", reinterpret_cast<void*>(&HookGlobalAlloc), RealSlot(g_real.GlobalAlloc)},
        {"GlobalFree", reinterpret_cast<void*>(&HookGlobalFree), RealSlot(g_real.GlobalFree)},
        {"HeapAlloc", reinterpret_cast<void*>(&HookHeapAlloc), RealSlot(g_real.HeapAlloc)},
        {"HeapReAlloc", reinterpret_cast<void*>(&HookHeapReAlloc), RealSlot(g_real.HeapReAlloc)},
        {"HeapFree", reinterpret_cast<void*>(&HookHeapFree), RealSlot(g_real.HeapFree)},
        {"SysAllocStringLen", reinterpret_cast<void*>(&HookSysAllocStringLen), RealSlot(g_real.SysAllocStringLen)},
        {"SysFreeString", reinterpret_cast<void*>(&HookSysFreeString), RealSlot(g_real.SysFreeString)},
        {"SysReAllocString", reinterpret_cast<void*>(&HookSysReAllocString), nullptr},
        {"SysReAllocStringLen", reinterpret_cast<void*>(&HookSysReAllocStringLen), nullptr},
    };
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Two passes: every real function is known before any hook is placed,
    // since a placed hook may run at once on another thread.
    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass == 1)
        {
            FillFromSystem();
            CoGetMalloc(1, &g_taskMalloc);
        }
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             imports.VirtualAddress && d->Name; ++d)
        {
            if (!d->OriginalFirstThunk)
                continue;
            const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++addresses)
            {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                for (const Hook& h : hooks)
                {
                    if (std::strcmp(reinterpret_cast<const char*>(byName->Name), h.name) != 0)
                        continue;
                    void* current = reinterpret_cast<void*>(addresses->u1.Function);
                    if (pass == 0)
                    {
                        if (h.real && !*h.real && current != h.hook)
                            *h.real = current;
                        continue;
                    }
                    DWORD old = 0;
                    VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &old);
                    addresses->u1.Function = reinterpret_cast<ULONG_PTR>(h.hook);
                    VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, old, &old);
                }
            }
        }
    }
}

std::atomic<bool> g_installed{false};
INIT_ONCE g_installOnce = INIT_ONCE_STATIC_INIT;

void EnsureInstalled()
{
    if (g_installed.load(std::memory_order_acquire))
        return;
    InitOnceExecuteOnce(
        &g_installOnce,
        [](PINIT_ONCE, PVOID, PVOID*) -> BOOL
        {
            Install();
            g_installed.store(true, std::memory_order_release);
            return TRUE;
        },
        nullptr, nullptr);
}

// The name of the module an address lies in, and its offset there.
std::string Frame(void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return "?";
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* name = std::wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    std::string out;
    for (; *name; ++name)
        out += *name < 128 ? static_cast<char>(*name) : '?';
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(static_cast<BYTE*>(address) - reinterpret_cast<BYTE*>(module)));
    return out + offset;
}

} // namespace

FreedWatch::FreedWatch(std::initializer_list<std::string_view> secrets)
{
    EnsureInstalled();
    g_armed.store(false, std::memory_order_release);
    std::memset(g_table, 0, sizeof g_table);
    std::memset(g_firstBytes, 0, sizeof g_firstBytes);
    g_pieceCount = 0;
    g_wholeCount = 0;
    g_count = 0;
    for (std::string_view s : secrets)
    {
        if (g_count == kMaxSecrets || s.empty() || s.size() > kMaxSecret)
            std::abort();
        const int i = g_count++;
        std::memcpy(g_forms[i][0], s.data(), s.size());
        g_formLengths[i][0] = s.size();
        const int units = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                                              reinterpret_cast<wchar_t*>(g_forms[i][1]), static_cast<int>(kMaxSecret));
        g_formLengths[i][1] = static_cast<std::size_t>(units) * sizeof(wchar_t);
        for (int form = 0; form < kForms; ++form)
        {
            const std::size_t length = g_formLengths[i][form];
            const std::size_t piece = form ? kPiece * sizeof(wchar_t) : kPiece;
            const std::size_t step = form ? sizeof(wchar_t) : 1;
            if (length < piece)
            {
                if (length)
                    AddPiece(i, form, 0, length);
                continue;
            }
            for (std::size_t at = 0; at + piece <= length; at += step)
                AddPiece(i, form, at, piece);
        }
        g_hits[i] = 0;
    }
    for (Record& r : g_records)
        r.ready.store(false);
    g_recordCount = 0;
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
    const int count = g_recordCount.load();
    for (int n = 0; n < std::min(count, kMaxRecords); ++n)
    {
        const Record& r = g_records[n];
        if (!r.ready.load(std::memory_order_acquire))
            continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "\n  secret #%d, %s piece %zu..%zu, at %zu of a block of %zu bytes (%p) freed by %s on thread "
                      "%lu:",
                      r.secret, kFormNames[r.form], r.pieceAt, r.pieceAt + r.pieceLength, r.blockAt, r.size, r.block,
                      r.how, static_cast<unsigned long>(r.thread));
        out += line;
        for (unsigned f = 0; f < r.frameCount; ++f)
            out += (f ? " < " : " ") + Frame(r.frames[f]);
    }
    if (count > kMaxRecords)
        out += "\n  and " + std::to_string(count - kMaxRecords) + " more blocks";
    return out;
}

FreedPause::FreedPause(unsigned long thread, std::string_view mark)
{
    EnsureInstalled();
    if (mark.empty() || mark.size() > kMaxSecret)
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
    EnsureInstalled();
    void* p = g_real.malloc(n ? n : 1);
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

void Delete(void* p) noexcept
{
    if (!p)
        return;
    LetGo(p, _msize(p), "operator delete");
    g_real.free(p);
}

// Placed before main, so that a block allocated early is cleared too.
const bool g_early = (EnsureInstalled(), true);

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
    zt::Delete(p);
}

void operator delete[](void* p) noexcept
{
    zt::Delete(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    zt::Delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    zt::Delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    zt::Delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    zt::Delete(p);
}
