/*
 * Checks how the vault's logins are saved to, loaded from and changed in one encrypted file on
 * disk. Each test starts in its own directory, puts a file there through SaveVault or as raw
 * bytes, then judges the result by loading it again, by decrypting it or by comparing bytes. Much
 * of the code is about files that fail to load: a failed load yields an empty list, and the tests
 * pin when the old file is kept aside, when the save is refused and when the stored logins are
 * merged. The root directory and the wipe watch are process-wide, so the fixture sets one before
 * and clears the other after each test.
 */
#include "vault/vault.h"

#include "core/handle.h"
#include "support/errors.h"
#include "support/ui.h"
#include "vault/format.h"
#include "vault/sealed.h"
#include "vault/wipe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace
{

namespace fs = std::filesystem;
using app::Item;
using app::json;

using zt::Seal;

// Gives the stored JSON text itself, so a test can check what was written without relying on
// LoadVault to parse it.
std::string Open(const std::string& blob)
{
    return zt::Unseal(blob);
}

// Uses EXPECT because the ASSERT macros need a void function. A failed read marks the test as
// failed, but the caller still goes on with whatever bytes holds.
std::string FileBytes(const fs::path& p)
{
    std::string bytes;
    EXPECT_TRUE(app::ReadAll(p, bytes)) << p;
    return bytes;
}

void WriteBytes(const fs::path& p, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the next call opens it. Binary mode stops newline translation, which would alter encrypted
    // bytes.
    std::ofstream(p, std::ios::binary) << bytes;
}

// Leaves agent and used at their defaults and gives updated a fixed value, so the serialised text
// of an item is predictable.
Item MakeItem(const std::string& id, const std::string& origin, const std::string& user, const std::string& pass)
{
    Item item;
    item.id = id;
    item.origin = origin;
    item.username = user;
    item.password = pass;
    item.updated = 1700000000000;
    return item;
}

// Lists the set-aside files under the current root. Directory order is unspecified, so callers
// check that there is exactly one before they use the first.
std::vector<fs::path> KeptCopies()
{
    std::vector<fs::path> out;
    // With a start position of 0, rfind can match only at the beginning of the name, which makes
    // it a prefix test.
    for (const auto& e : fs::directory_iterator(app::g_root))
        if (e.path().filename().wstring().rfind(L"vault.bin.unreadable-", 0) == 0)
            out.push_back(e.path());
    return out;
}

class VaultFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        app::g_root = zt::FreshDir("vault");
    }
    // The watch set by the wipe test captures that test's locals by reference. Clearing it here,
    // which happens even after a failed ASSERT, keeps later tests from calling into them.
    void TearDown() override { app::SetVaultWipeWatch(nullptr); }
};

TEST_F(VaultFile, RoundTripKeepsEveryFieldAndWritesSortedKeysOnlyWhenSet)
{
    std::vector<Item> items;
    items.push_back(MakeItem("a1", "https://example.com", "kim", "비밀 🔑"));
    items.push_back(MakeItem("b2", "http://localhost:8080", "", "x"));
    // Only the first item gets these two values, so the expected text shows both forms: agent and
    // used are left out when unset, while the empty username of the second item is still written.
    items[0].agent = true;
    items[0].used = 1700000000123;
    app::SaveVault(items);

    const std::string plain = Open(FileBytes(app::VaultPath()));
    EXPECT_EQ(plain, "[{\"agent\":true,\"id\":\"a1\",\"origin\":\"https://example.com\",\"password\":\"비밀 🔑\","
                     "\"updated\":1700000000000,\"used\":1700000000123,\"username\":\"kim\"},"
                     "{\"id\":\"b2\",\"origin\":\"http://localhost:8080\",\"password\":\"x\","
                     "\"updated\":1700000000000,\"username\":\"\"}]");

    const std::vector<Item> back = app::LoadVault();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, "a1");
    EXPECT_EQ(back[0].password, "비밀 🔑");
    EXPECT_TRUE(back[0].agent);
    EXPECT_EQ(back[0].used, 1700000000123);
    EXPECT_EQ(back[1].origin, "http://localhost:8080");
    EXPECT_FALSE(back[1].agent);
    EXPECT_EQ(back[1].used, 0);
    EXPECT_EQ(back[1].updated, 1700000000000);
}

TEST_F(VaultFile, NoFileAndAnEmptySaveBothLoadEmptyAndTheFileStays)
{
    EXPECT_TRUE(app::LoadVault().empty());
    // Saving an empty list writes a file holding an empty array; it neither skips the write nor
    // removes the file.
    app::SaveVault({});
    ASSERT_TRUE(fs::exists(app::VaultPath()));
    EXPECT_EQ(Open(FileBytes(app::VaultPath())), "[]");
    EXPECT_TRUE(app::LoadVault().empty());
}

TEST_F(VaultFile, ContentIsReadFieldByFieldWithDefaults)
{
    // The outer array and the object are levels 1 and 2. Fourteen more brackets reach 16, the
    // deepest text accepted, and fifteen reach 17, which rejects the whole text.
    const std::string deep16 = "[{\"id\":\"d\",\"x\":" + std::string(14, '[') + std::string(14, ']') + "}]";
    const std::string deep17 = "[{\"id\":\"d\",\"x\":" + std::string(15, '[') + std::string(15, ']') + "}]";
    const struct
    {
        const char* what;
        std::string plain;
        // Ids expected after the load, in file order. An object without a usable id still counts
        // as an item and adds an empty string, whereas text that fails to parse gives no items,
        // even when a complete object comes first.
        std::vector<std::string> ids;
    } cases[] = {
        {"an object instead of an array", "{\"id\":\"a\"}", {}},
        {"not JSON", "[{\"id\":", {}},
        {"only objects become items", "[1,\"s\",{\"id\":\"only\"},null,[]]", {"only"}},
        {"16 levels deep is read", deep16, {"d"}},
        {"17 levels deep is not", deep17, {}},
        {"an empty file", "", {}},
        {"a later member decides", "[{\"id\":\"first\",\"id\":\"second\"},{\"id\":\"x\",\"id\":[1]}]", {"second", ""}},
        {"nested objects are not items",
         "[[{\"id\":\"inner\"}],{\"id\":\"outer\",\"n\":{\"id\":\"deep\"}}]",
         {"outer"}},
        {"trailing text", "[{\"id\":\"a\"}] x", {}},
    };
    for (const auto& c : cases)
    {
        // The empty case writes a file of zero bytes, not a sealed empty text, so it covers a file
        // with nothing to decrypt.
        WriteBytes(app::VaultPath(), c.plain.empty() ? std::string() : Seal(c.plain));
        std::vector<std::string> ids;
        for (const Item& item : app::LoadVault())
            ids.push_back(item.id);
        EXPECT_EQ(ids, c.ids) << c.what;
    }

    // A member of the wrong type falls back to its default without rejecting its item or the other
    // members. The large number is 2^64-1, whose bits read as a signed 64-bit value give -1.
    WriteBytes(app::VaultPath(),
               Seal("[{\"updated\":1.5,\"used\":2.5,\"agent\":\"true\",\"origin\":7,\"password\":\"p\"},"
                    "{\"updated\":18446744073709551615,\"used\":-5,\"agent\":false}]"));
    const std::vector<Item> items = app::LoadVault();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].updated, 0) << "fractional";
    EXPECT_FALSE(items[0].agent) << "a string is not a boolean";
    EXPECT_EQ(items[0].used, 0) << "fractional";
    EXPECT_EQ(items[0].origin, "") << "a number is not a string";
    EXPECT_EQ(items[0].id, "");
    EXPECT_EQ(items[0].password, "p");
    EXPECT_EQ(items[1].used, -5);
    EXPECT_EQ(items[1].updated, -1) << "an unsigned integer is read as the signed value";
}

TEST_F(VaultFile, TheTextIsTheCompactSortedJsonOfTheItems)
{
    // The first four strings and the empty one are valid UTF-8; the others are not. They pin how
    // invalid bytes are replaced as well as how quotes, backslashes and control characters are
    // escaped.
    const std::string texts[] = {
        "plain",
        "quote \" and backslash \\",
        "\b\f\n\r\t\x01\x1f\x7f",
        "한글 🔑 \xE2\x80\xA8",
        "\xFF",
        "a\xC3",
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 too high",
        "\xC0\xAF",
        "\xE0\x80\xAF",
        // Sequences cut short: each start is one replacement.
        "\xE2\x82",
        "\xE2\x82x",
        "\xF0\x9F\x98 cut",
        "\xF4\x8F\xBF\xE2",
        "",
    };
    for (const std::string& t : texts)
    {
        // The same text goes into all four string fields, so each of them has to escape and repair
        // it in the same way.
        Item item = MakeItem(t, t, t, t);
        item.agent = true;
        item.used = -3;
        // The JSON library turns a brace list of pairs that start with a string into an object.
        // The explicit array call keeps the outer level an array with that one object in it.
        const json expected = json::array({{{"agent", true},
                                            {"id", t},
                                            {"origin", t},
                                            {"password", t},
                                            {"updated", item.updated},
                                            {"used", -3},
                                            {"username", t}}});
        EXPECT_EQ(app::VaultText({item}), app::Dump(expected)) << t;
        std::vector<Item> back;
        ASSERT_TRUE(app::ReadVaultText(app::VaultText({item}), back)) << t;
        ASSERT_EQ(back.size(), 1u);
        // Invalid bytes do not survive serialising, so the password is compared with the text
        // after its own trip through dump and parse. For valid text that is the text itself.
        EXPECT_EQ(back[0].password, json::parse(app::Dump(json(t))).get<std::string>()) << t;
    }
}

TEST_F(VaultFile, AFileThatDoesNotLoadIsKeptAsideBeforeTheFirstSaveOverIt)
{
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a protected blob", "damaged bytes, not DPAPI"},
        {"another label", Seal("[{\"id\":\"x\",\"password\":\"p\"}]", "another.label.of.20b")},
        {"protected but not an array", Seal("{\"id\":1}")},
    };
    for (const auto& c : cases)
    {
        // A new directory for each case, so the single kept copy counted below belongs to this
        // case.
        app::g_root = zt::FreshDir("vault-kept");
        WriteBytes(app::VaultPath(), c.bytes);
        EXPECT_TRUE(app::LoadVault().empty()) << c.what;

        std::vector<Item> items{MakeItem("n1", "https://new.example", "u", "p")};
        app::SaveVault(items);
        const std::vector<fs::path> kept = KeptCopies();
        ASSERT_EQ(kept.size(), 1u) << c.what;
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(vault\.bin\.unreadable-\d{14})")))
            << kept[0];
        EXPECT_EQ(FileBytes(kept[0]), c.bytes) << c.what;
        ASSERT_EQ(app::LoadVault().size(), 1u) << c.what;

        // The new file loads, so a later save keeps nothing more.
        app::SaveVault(items);
        EXPECT_EQ(KeptCopies().size(), 1u) << c.what;
    }
}

// Covers a file that can be neither read nor moved aside: the save has to fail with an error,
// because going on would destroy logins nobody has seen.
TEST_F(VaultFile, ALockedFileLoadsEmptyAndIsNeverOverwritten)
{
    app::SaveVault({MakeItem("keep", "https://a.example", "u", "secret")});
    const std::string before = FileBytes(app::VaultPath());
    {
        // Share mode 0 makes other attempts to open the file fail while this handle lives. The
        // enclosing block ends the lock before the file is read again below.
        app::UniqueHandle lock(CreateFileW(app::VaultPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(lock.valid());
        EXPECT_TRUE(app::LoadVault().empty());
        EXPECT_EQ(zt::BridgeErrorOf([] { app::SaveVault({MakeItem("n", "https://b.example", "u", "p")}); }),
                  "읽을 수 없는 보관함 파일을 보존하지 못해 저장하지 않았습니다")
            << "no save over a file it could not read";
    }
    EXPECT_EQ(FileBytes(app::VaultPath()), before);
    const std::vector<Item> items = app::LoadVault();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "keep");
    EXPECT_TRUE(KeptCopies().empty());
}

// The file on disk is good again at the save, but the list was built without its logins. SaveVault
// writes just the list it is given, so the old login survives only in the kept copy.
TEST_F(VaultFile, AFileThatFailedToLoadIsKeptAsideAlsoWhenItReadsAgainAtTheSave)
{
    app::SaveVault({MakeItem("keep", "https://a.example", "u", "secret")});
    const std::string before = FileBytes(app::VaultPath());
    std::vector<Item> items;
    {
        // A sharing lock that is gone again by the time the list is saved.
        app::UniqueHandle lock(CreateFileW(app::VaultPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(lock.valid());
        items = app::LoadVault();
        ASSERT_TRUE(items.empty());
    }
    items.push_back(MakeItem("n", "https://b.example", "u", "p"));
    app::SaveVault(items);

    const std::vector<fs::path> kept = KeptCopies();
    ASSERT_EQ(kept.size(), 1u) << "the list came from a failed load: the file it replaces is kept";
    EXPECT_EQ(FileBytes(kept[0]), before);
    const std::vector<Item> now = app::LoadVault();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id, "n");

    // That load is answered; the next load and save keep nothing more.
    app::SaveVault(app::LoadVault());
    EXPECT_EQ(KeptCopies().size(), 1u);
}

// Unlike a plain SaveVault after a failed load, ChangeVault applies the change to what the file
// holds by the time of the save. A readable file is therefore merged and not kept aside, a missing
// one starts empty, a damaged one is kept aside, and a locked one refuses the save.
TEST_F(VaultFile, AChangeAfterAFailedLoadIsMadeToTheLoginsTheFileHoldsByTheSave)
{
    const std::string damaged = "damaged bytes, not DPAPI";
    const struct
    {
        const char* what;
        bool good; // the file holds the login "keep" at the start, else damaged bytes
        std::function<void(app::UniqueHandle& lock)> meanwhile; // between the load and the save
        const char* logins;                                     // ids after the change; "" when refused
        std::size_t kept;
    } cases[] = {
        {"locked at the load, free by the save", true, [](app::UniqueHandle& lock) { lock.reset(); }, "keep new ", 0},
        {"locked at the load, gone by the save", true,
         [](app::UniqueHandle& lock)
         {
             lock.reset();
             fs::remove(app::VaultPath());
         },
         "new ", 0},
        {"damaged at the load and the save", false, [](app::UniqueHandle& lock) { lock.reset(); }, "new ", 1},
        {"locked at the load and the save", true, [](app::UniqueHandle&) {}, "", 0},
    };
    for (const auto& c : cases)
    {
        app::g_root = zt::FreshDir("vault-change");
        if (c.good)
            app::SaveVault({MakeItem("keep", "https://a.example", "u", "secret")});
        else
            WriteBytes(app::VaultPath(), damaged);
        const std::string before = FileBytes(app::VaultPath());
        // The lock is taken in every case, so the first load inside ChangeVault fails whatever the
        // file holds.
        app::UniqueHandle lock(CreateFileW(app::VaultPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(lock.valid()) << c.what;
        int made = 0;
        // The change can run more than once in one ChangeVault call. In the first case it runs on
        // the empty list of the failed load, frees the lock, and must run again on the list
        // holding "keep" to give "keep new ".
        const auto change = [&](std::vector<Item>& items)
        {
            // The file's state is switched during the first run only, which places it after the
            // failed load and before the save.
            if (made++ == 0)
                c.meanwhile(lock);
            items.push_back(MakeItem("new", "https://b.example", "u", "p"));
        };
        const std::string error = zt::BridgeErrorOf([&] { app::ChangeVault(change); });
        // The last case still holds the lock here, and the load and the byte comparison below need
        // to open the file.
        lock.reset();

        std::string ids;
        // Each id is followed by a space, which is why the expected strings in the table end with
        // one.
        for (const Item& item : app::LoadVault())
            ids += item.id + " ";
        if (*c.logins)
        {
            EXPECT_EQ(error, "(no error)") << c.what;
            EXPECT_EQ(ids, c.logins) << c.what;
        }
        else
        {
            EXPECT_EQ(error, "읽을 수 없는 보관함 파일을 보존하지 못해 저장하지 않았습니다") << c.what;
            EXPECT_EQ(FileBytes(app::VaultPath()), before) << c.what;
        }
        const std::vector<fs::path> kept = KeptCopies();
        ASSERT_EQ(kept.size(), c.kept) << c.what;
        if (c.kept)
        {
            EXPECT_EQ(FileBytes(kept[0]), damaged) << c.what;
        }
    }
}

TEST_F(VaultFile, AFailedWriteLeavesTheOldFileAndSaysSo)
{
    app::SaveVault({MakeItem("old", "https://a.example", "u", "p")});
    const std::string before = FileBytes(app::VaultPath());
    // The temporary file of this thread's write cannot be created.
    const fs::path blocker = app::VaultPath().wstring() + L"." + std::to_wstring(GetCurrentThreadId()) + L".tmp";
    fs::create_directory(blocker);
    EXPECT_EQ(zt::BridgeErrorOf([] { app::SaveVault({MakeItem("new", "https://b.example", "u", "p")}); }),
              "보관함 저장 실패");
    fs::remove(blocker);
    EXPECT_EQ(FileBytes(app::VaultPath()), before);
    EXPECT_TRUE(KeptCopies().empty()) << "a good file is not kept aside";
}

TEST_F(VaultFile, AtMostTheFirst5000ItemsAreWritten)
{
    std::vector<Item> items;
    // The ids run from i0 to i5000, so the limit drops exactly the last one and i4999 becomes the
    // final item.
    for (int i = 0; i < 5001; ++i)
        items.push_back(MakeItem("i" + std::to_string(i), "https://e.example", "u" + std::to_string(i), "p"));
    app::SaveVault(items);
    const std::vector<Item> back = app::LoadVault();
    ASSERT_EQ(back.size(), 5000u);
    EXPECT_EQ(back.back().id, "i4999");
}

// Upsert compares origin and username exactly, while VaultOriginMatch is lenient. A hit replaces
// the password and the updated time and leaves id, agent and used alone.
TEST_F(VaultFile, UpsertChangesOnlyTheExactLoginOrAppendsANewOne)
{
    std::vector<Item> items{MakeItem("first", "https://www.site.example", "kim", "old")};
    items[0].agent = true;
    items[0].used = 42;

    const std::int64_t before = app::VaultNow();
    EXPECT_TRUE(app::Upsert(items, "https://www.site.example", "kim", "new"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].password, "new");
    EXPECT_EQ(items[0].id, "first");
    EXPECT_TRUE(items[0].agent);
    EXPECT_EQ(items[0].used, 42);
    EXPECT_GE(items[0].updated, before);

    // These two origins and the differently cased username below each add a login, which takes the
    // list from one to four.
    for (const char* origin : {"https://WWW.site.example", "https://site.example"})
        EXPECT_TRUE(app::Upsert(items, origin, "kim", "other")) << origin;
    EXPECT_TRUE(app::Upsert(items, "https://www.site.example", "Kim", "other"));
    ASSERT_EQ(items.size(), 4u) << "letter case and www. make other logins";
    std::set<std::string> ids;
    for (std::size_t i = 1; i < items.size(); ++i)
    {
        EXPECT_TRUE(std::regex_match(items[i].id, std::regex("[0-9a-f]{16}"))) << items[i].id;
        EXPECT_FALSE(items[i].agent);
        EXPECT_EQ(items[i].used, 0);
        EXPECT_GE(items[i].updated, before);
        EXPECT_LE(items[i].updated, app::VaultNow());
        ids.insert(items[i].id);
    }
    // Three distinct values in the set show that no two appended logins share an id.
    EXPECT_EQ(ids.size(), 3u);
    app::SaveVault(items);
    const std::string plain = Open(FileBytes(app::VaultPath()));
    // A second occurrence of the key would put find and rfind at different positions.
    EXPECT_EQ(plain.find("\"used\""), plain.rfind("\"used\"")) << "only the first item has a used time";
}

TEST_F(VaultFile, OriginsMatchIgnoringCaseAndOneLeadingWww)
{
    const struct
    {
        const char* saved;
        const char* page;
        bool match;
    } cases[] = {
        {"https://www.example.com", "https://example.com", true},
        {"https://example.com", "https://www.example.com", true},
        {"https://EXAMPLE.com", "https://example.com", true},
        {"https://example.com:443", "https://example.com", true},
        {"Not A URL", "not a url", true},
        {"https://example.com", "http://example.com", false},
        {"https://example.com", "https://example.com:8443", false},
        {"https://login.example.com", "https://example.com", false},
        {"https://www.www.example.com", "https://example.com", false},
        {"https://example.com", "", false},
        {"not a url", "https://example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::VaultOriginMatch(c.saved, c.page), c.match) << c.saved << " / " << c.page;
}

TEST_F(VaultFile, PasswordsAreWipedInEveryTemporary)
{
    const std::string secret = "pw-that-must-not-linger-123456789";
    std::vector<std::string> wiped;
    // The view refers to memory that is about to be cleared, so the bytes are copied while they
    // are still there.
    app::SetVaultWipeWatch([&](std::string_view bytes) { wiped.emplace_back(bytes); });
    // Counts the wiped buffers that contain the text anywhere; a buffer holding it twice counts
    // once.
    const auto wipedHolding = [&](const std::string& what)
    {
        int n = 0;
        for (const std::string& w : wiped)
            n += w.find(what) != std::string::npos;
        return n;
    };

    app::SaveVault({MakeItem("a", "https://a.example", "u", secret)});
    EXPECT_GE(wipedHolding("[{\"id\":\"a\",\"origin\""), 1) << "the serialised vault";
    // A lower bound, since further temporary copies of the item may be wiped too.
    EXPECT_GE(wipedHolding(secret), 3) << "the built JSON, the serialised text and the item";

    // Drops what the save recorded, so the exact counts below belong to the load alone.
    wiped.clear();
    {
        const std::vector<Item> items = app::LoadVault();
        ASSERT_EQ(items.size(), 1u);
        // With the JSON key in front, the search finds only serialised text. The count on the next
        // line compares whole buffers, so it finds only the bare password.
        EXPECT_EQ(wipedHolding("\"password\":\"" + secret), 2) << "the DPAPI output and the decrypted text";
        EXPECT_EQ(std::count(wiped.begin(), wiped.end(), secret), 1) << "the parsed password";
    }
    // The list was destroyed at the end of the block, which adds one wipe of the bare password to
    // the one seen during parsing.
    EXPECT_EQ(std::count(wiped.begin(), wiped.end(), secret), 2) << "the loaded item, when it goes";
}

} // namespace
