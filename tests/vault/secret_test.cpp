// No copy of a password outlives its use: the holder's moves, growth and
// destruction, the item list, the removal command and the CSV import, with
// short passwords (which a std::string keeps in its own inline buffer) and
// long ones. Every heap block this program frees goes through the allocator
// below, which looks for the password in it just before it is released.
#include "vault/vault.h"

#include "support/bridge.h"
#include "support/ui.h"
#include "vault/wipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

namespace
{

// The text searched for in every freed block while it is set; at most 63 bytes.
char g_marker[64];
std::atomic<std::size_t> g_markerSize{0};
std::atomic<int> g_freedHolding{0};
std::atomic<std::size_t> g_lastHoldingSize{0};

// Room in front of each block for its size, keeping the 16-byte alignment.
constexpr std::size_t kHead = 16;

void* Allocate(std::size_t size)
{
    void* base = std::malloc(size + kHead);
    if (!base)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(base) = size;
    return static_cast<char*>(base) + kHead;
}

void Release(void* p) noexcept
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - kHead;
    const std::size_t size = *reinterpret_cast<std::size_t*>(base);
    const std::size_t n = g_markerSize.load();
    if (n && size >= n)
    {
        const char* block = static_cast<const char*>(p);
        for (std::size_t i = 0; i + n <= size; ++i)
        {
            if (block[i] == g_marker[0] && std::memcmp(block + i, g_marker, n) == 0)
            {
                ++g_freedHolding;
                g_lastHoldingSize = size;
                break;
            }
        }
    }
    std::free(base);
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}

namespace
{

namespace fs = std::filesystem;
using app::Item;
using app::Secret;

// Counts the freed blocks that hold `secret` while it lives. A moved-from or
// emptied std::string ends its text at once, overwriting the first byte:
// what stays is the rest, so that is what is looked for.
class FreedWatch
{
  public:
    explicit FreedWatch(std::string_view secret)
    {
        const std::string_view rest = secret.substr(1);
        std::memcpy(g_marker, rest.data(), rest.size());
        g_freedHolding = 0;
        g_markerSize = rest.size();
    }
    FreedWatch(const FreedWatch&) = delete;
    FreedWatch& operator=(const FreedWatch&) = delete;
    ~FreedWatch() { g_markerSize = 0; }

    static int Holding() { return g_freedHolding.load(); }
    static std::string Last() { return "last one " + std::to_string(g_lastHoldingSize.load()) + " bytes"; }
};

// Whether the bytes of the holder's whole buffer, up to its capacity, are all zero.
bool BufferZero(const Secret& s)
{
    const std::string& text = s.str();
    const char* p = text.data();
    for (std::size_t i = 0; i < text.capacity(); ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// What the calls before this one left on the stack below the caller; the
// array is volatile so that every byte is really read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::noinline]] std::string StackBelow()
{
    volatile unsigned char area[192 * 1024];
    std::string seen(sizeof area, '\0');
    for (std::size_t i = 0; i < sizeof area; ++i)
        seen[i] = static_cast<char>(area[i]);
    return seen;
}
#pragma GCC diagnostic pop

// The password as a pointer: a std::string made for the call would be a
// copy of the test's own, freed unwiped.
Item Login(const std::string& id, const std::string& user, const char* password)
{
    Item item;
    item.id = id;
    item.origin = "https://site.example";
    item.username = user;
    item.password = password;
    return item;
}

// Short enough for the inline buffer of a std::string, and a long one.
constexpr char kShort[] = "Qz7#shortpw!";
constexpr char kLong[] = "Qz7#a-long-password-that-needs-the-heap-42";
static_assert(sizeof kShort - 1 <= 15 && sizeof kLong - 1 > 15);

class VaultSecrets : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        app::g_root = zt::FreshDir("secret");
    }
};

TEST_F(VaultSecrets, AMovedFromHolderKeepsNoByteOfItsText)
{
    for (const char* text : {kShort, kLong})
    {
        Secret from(text);
        Secret to(std::move(from));
        EXPECT_EQ(to, Secret(text)) << text;
        EXPECT_TRUE(from.empty()) << text;
        EXPECT_TRUE(BufferZero(from)) << text << ": moved out by construction";

        Secret other("another secret text of some length");
        other = std::move(to);
        EXPECT_EQ(other, Secret(text)) << text;
        EXPECT_TRUE(BufferZero(to)) << text << ": moved out by assignment";

        // A text that grew past the inline buffer left its start there.
        Secret grown("Qz7#start");
        for (const char c : std::string_view(kLong))
            grown.push_back(c);
        Secret taken(std::move(grown));
        EXPECT_TRUE(BufferZero(grown)) << text << ": grown, then moved out";
    }
}

TEST_F(VaultSecrets, NoFreedBlockHoldsAPasswordTheHolderHad)
{
    for (const char* text : {kShort, kLong})
    {
        const FreedWatch watch(text);
        {
            Secret s(text);
            Secret copy = s;
            Secret moved(std::move(s));
            copy = "short";
            for (int i = 0; i < 100; ++i)
                moved.push_back('x'); // grows through several buffers
            Secret parted(text);
            parted = std::string_view(parted.str()).substr(1); // a part of itself
        }
        EXPECT_EQ(FreedWatch::Holding(), 0) << text << ": " << FreedWatch::Last();
    }
}

TEST_F(VaultSecrets, TheItemListGrowsAndShrinksWithoutFreeingAPassword)
{
    for (const char* text : {kShort, kLong})
    {
        const FreedWatch watch(text);
        {
            std::vector<Item> items;
            for (int i = 0; i < 40; ++i) // every growth moves the items and frees the old array
                items.push_back(Login("i" + std::to_string(i), "u" + std::to_string(i), i % 2 ? "other" : text));
            items.erase(items.begin(), items.begin() + 3); // moves every later item down
            std::vector<Item> copies = items;
            copies.clear();
        }
        EXPECT_EQ(FreedWatch::Holding(), 0) << text << ": " << FreedWatch::Last();
    }
}

TEST_F(VaultSecrets, RemovingALoginFreesNoCopyOfAPassword)
{
    zt::InitModule("vault");
    for (const char* text : {kShort, kLong})
    {
        app::g_root = zt::FreshDir("secret-delete");
        std::vector<Item> items;
        for (int i = 0; i < 6; ++i)
            items.push_back(Login("i" + std::to_string(i), "u" + std::to_string(i), i == 5 ? text : "other"));
        app::SaveVault(items);
        items.clear();
        const app::json args = {{"id", "i1"}};
        {
            const FreedWatch watch(text);
            const auto reply = zt::Request(1, "vault.delete", args);
            ASSERT_TRUE(reply && (*reply)["ok"] == true) << text;
            EXPECT_EQ(FreedWatch::Holding(), 0) << text << ": " << FreedWatch::Last();
        }
        EXPECT_EQ(app::LoadVault().size(), 5u) << text;
    }
}

TEST_F(VaultSecrets, TheCsvImportFreesNoCopyOfAPassword)
{
    for (const char* text : {kShort, kLong})
    {
        app::g_root = zt::FreshDir("secret-csv");
        // Rows of many fields, so that each row's field list grows after its
        // password, and the password last in the file.
        std::string csv = "url,password,a,b,c,d,e,f,g,username\n";
        for (int i = 0; i < 30; ++i)
            csv += "https://site.example,p" + std::to_string(i) + ",1,2,3,4,5,6,7,u" + std::to_string(i) + "\n";
        csv += "https://site.example," + std::string(text) + ",1,2,3,4,5,6,7,last\n";
        csv += "https://site.example,1,2,3,4,5,6,7,8,9," + std::string(text);
        const fs::path file = app::g_root / "in.csv";
        std::ofstream(file, std::ios::binary) << csv;
        {
            const FreedWatch watch(text);
            const app::json answer = app::ImportVaultCsv(file);
            EXPECT_EQ(answer["imported"], 32) << text;
            EXPECT_EQ(FreedWatch::Holding(), 0) << text << ": " << FreedWatch::Last();
        }
    }
}

TEST_F(VaultSecrets, ReadingAFileLeavesNoPieceOfItOnTheStack)
{
    // A password of its own: the other tests leave theirs in stack frames.
    constexpr char kRead[] = "Rd9%stackpiece";
    const std::string content = std::string("url,username,password\nhttps://s.example,u,") + kRead;
    const fs::path file = app::g_root / "read.csv";
    std::ofstream(file, std::ios::binary) << content;
    std::string read;
    ASSERT_TRUE(app::ReadAll(file, read));
    EXPECT_EQ(read, content);
    const std::string below = StackBelow();
    app::WipeText(read);
    EXPECT_EQ(below.find(kRead), std::string::npos) << "the file's last piece stayed in a buffer on the stack";
}

} // namespace
