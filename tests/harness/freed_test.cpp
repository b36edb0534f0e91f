// The freed-memory watch itself: it sees a block whichever way the program's
// module frees it, any piece of a secret in either of its forms, and says
// where the block went; what was zeroed, what holds less than a piece, and
// what the test's own threads free stay out of it.
#include "support/freed.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace
{

constexpr char kSecret[] = "Qv7!mZ2#pL9@xR4$wK6^";
constexpr wchar_t kWide[] = L"Qv7!mZ2#pL9@xR4$wK6^";
constexpr std::size_t kPiece = 8;

// A block of the allocator under test, written with `bytes`, and the way it
// goes back; `wipe` zeroes it first, as the system's holders do.
struct Way
{
    const char* how;
    std::function<void(const void* bytes, std::size_t size, bool wipe)> use;
};

// The grown block, zeroed: only the one it grew out of is left to be seen.
void* Zeroed(void* p, std::size_t size)
{
    SecureZeroMemory(p, size);
    return p;
}

template <class Alloc, class Free> auto Using(Alloc alloc, Free release)
{
    return [=](const void* bytes, std::size_t size, bool wipe)
    {
        auto* p = static_cast<char*>(alloc(size + 16));
        std::memcpy(p + 5, bytes, size); // off the block's start
        if (wipe)
            SecureZeroMemory(p + 5, size);
        release(p);
    };
}

const Way kWays[] = {
    {"operator delete", Using([](std::size_t n) { return new char[n]; }, [](char* p) { delete[] p; })},
    {"free", Using([](std::size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); })},
    {"realloc", Using([](std::size_t n) { return std::malloc(n); },
                      [](void* p) { std::free(Zeroed(std::realloc(p, 4096), 4096)); })},
    {"CoTaskMemFree", Using([](std::size_t n) { return CoTaskMemAlloc(n); }, [](void* p) { CoTaskMemFree(p); })},
    {"CoTaskMemRealloc", Using([](std::size_t n) { return CoTaskMemAlloc(n); },
                               [](void* p) { CoTaskMemFree(Zeroed(CoTaskMemRealloc(p, 4096), 4096)); })},
    {"LocalFree", Using([](std::size_t n) { return LocalAlloc(LMEM_FIXED, n); }, [](void* p) { LocalFree(p); })},
    {"GlobalFree", Using([](std::size_t n) { return GlobalAlloc(GMEM_FIXED, n); }, [](void* p) { GlobalFree(p); })},
    {"HeapFree", Using([](std::size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); },
                       [](void* p) { HeapFree(GetProcessHeap(), 0, p); })},
    {"HeapReAlloc", Using([](std::size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }, [](void* p)
                          { HeapFree(GetProcessHeap(), 0, Zeroed(HeapReAlloc(GetProcessHeap(), 0, p, 4096), 4096)); })},
    {"SysFreeString",
     Using([](std::size_t n) { return reinterpret_cast<char*>(SysAllocStringLen(nullptr, static_cast<UINT>(n))); },
           [](char* p) { SysFreeString(reinterpret_cast<BSTR>(p)); })},
    {"SysReAllocString",
     Using([](std::size_t n) { return reinterpret_cast<char*>(SysAllocStringLen(nullptr, static_cast<UINT>(n))); },
           [](char* p)
           {
               BSTR b = reinterpret_cast<BSTR>(p);
               SysReAllocString(&b, L"other");
               SysFreeString(b);
           })},
};

TEST(FreedWatch, SeesAPieceOfTheSecretWhicheverWayTheBlockIsFreed)
{
    for (const Way& way : kWays)
    {
        const zt::Freed held = zt::FreedWhile({kSecret}, [&] { way.use(kSecret + 6, kPiece, false); });
        EXPECT_EQ(held.hits, 1) << way.how << held.report;
        EXPECT_NE(held.report.find(std::string("freed by ") + way.how), std::string::npos) << held.report;
        EXPECT_NE(held.report.find("UTF-8 piece 6..14"), std::string::npos) << held.report;
        EXPECT_NE(held.report.find("harness_freed.exe+0x"), std::string::npos)
            << way.how << ": the stack names the program's own frames: " << held.report;

        const zt::Freed wiped = zt::FreedWhile({kSecret}, [&] { way.use(kSecret + 6, kPiece, true); });
        EXPECT_EQ(wiped.hits, 0) << way.how << ", zeroed first: " << wiped.report;
    }
}

TEST(FreedWatch, APieceIsEightBytesOrEightWideCharactersOrAShortSecretWhole)
{
    const struct
    {
        const char* what;
        const char* secret;
        const void* bytes;
        std::size_t size;
        int hits;
    } cases[] = {
        {"the whole secret", kSecret, kSecret, sizeof kSecret - 1, 1},
        {"its first 8 bytes", kSecret, kSecret, kPiece, 1},
        {"its last 8 bytes", kSecret, kSecret + sizeof kSecret - 1 - kPiece, kPiece, 1},
        {"7 of its bytes", kSecret, kSecret + 3, kPiece - 1, 0},
        {"8 of its wide characters", kSecret, kWide + 9, kPiece * sizeof(wchar_t), 1},
        {"7 of its wide characters", kSecret, kWide + 9, (kPiece - 1) * sizeof(wchar_t), 0},
        {"a 5-byte secret whole", "Zq#4!", "Zq#4!", 5, 1},
        {"a 5-byte secret, 4 of it", "Zq#4!", "Zq#4", 4, 0},
        {"a 5-byte secret wide", "Zq#4!", L"Zq#4!", 10, 1},
    };
    for (const auto& c : cases)
    {
        const zt::Freed freed =
            zt::FreedWhile({"unrelated-other-secret", c.secret}, [&] { kWays[0].use(c.bytes, c.size, false); });
        EXPECT_EQ(freed.hits, c.hits) << c.what << freed.report;
        if (c.hits)
        {
            EXPECT_NE(freed.report.find("secret #1"), std::string::npos) << c.what << freed.report;
        }
    }
}

TEST(FreedWatch, ABlockHoldingSeveralPiecesCountsOncePerSecret)
{
    char both[64] = {};
    std::memcpy(both, kSecret, sizeof kSecret - 1);
    std::memcpy(both + 30, "Other#Secret!9", 14);
    const zt::Freed freed =
        zt::FreedWhile({kSecret, "Other#Secret!9"}, [&] { kWays[1].use(both, sizeof both, false); });
    EXPECT_EQ(freed.hits, 2) << freed.report;
}

TEST(FreedWatch, TheTestsOwnThreadsAndFreesAfterTheWatchStayOutOfIt)
{
    int hits = 0;
    {
        zt::FreedWatch watch({kSecret});
        std::thread(
            []
            {
                zt::t_testSide = true;
                kWays[1].use(kSecret, sizeof kSecret - 1, false);
            })
            .join();
        hits = watch.Hits();
    }
    EXPECT_EQ(hits, 0);
    // Freed after the watch, and zeroed as it went: the next watch finds
    // nothing of it in a block handed out again.
    char* later = new char[64];
    std::memcpy(later, kSecret, sizeof kSecret - 1);
    delete[] later;
    const zt::Freed reused = zt::FreedWhile({kSecret},
                                            []
                                            {
                                                char* again = new char[64];
                                                delete[] again;
                                            });
    EXPECT_EQ(reused.hits, 0) << reused.report;
}

} // namespace
