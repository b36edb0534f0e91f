/*
 * Sends the vault's list, delete and clear commands through the bridge and checks both the reply
 * text and what is left on disk. A test first puts logins in place with SaveVault, or raw bytes
 * that are no vault at all, then runs commands and reads the outcome back through the list,
 * LoadVault or the directory itself. The directory is the global app::g_root, so a test that
 * reassigns it starts again from a new set of files.
 */
#include "vault/vault.h"

#include "core/handle.h"
#include "support/bridge.h"
#include "support/ui.h"
#include "vault/sealed.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>

namespace
{

using app::Item;
using app::json;

class VaultList : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        zt::InitModule("vault");
        app::g_root = zt::FreshDir("list");
    }

    // Ids are written as given, duplicates included, which the delete test relies on. Fields not
    // set here keep the defaults of Item.
    static void Save(const std::vector<std::array<const char*, 3>>& logins)
    {
        std::vector<Item> items;
        for (const auto& [id, origin, user] : logins)
        {
            Item item;
            item.id = id;
            item.origin = origin;
            item.username = user;
            item.password = "pw";
            items.push_back(std::move(item));
        }
        app::SaveVault(items);
    }
    // The result, or "error: " and the failure text.
    static std::string Run(const std::string& cmd, const json& args = json::object())
    {
        const auto reply = zt::Request(1, cmd, args);
        if (!reply)
            return "<no reply>";
        // An "ok" that is anything but true takes the error branch. Object keys are dumped in
        // alphabetical order, so replies can be compared as whole strings.
        return (*reply)["ok"] == true ? (*reply)["result"].dump() : "error: " + (*reply)["error"].get<std::string>();
    }
    static int KeptCopies()
    {
        int kept = 0;
        // rfind with start position 0 can match only at the front of the name, so this is a prefix
        // test that adds 1 or 0.
        for (const auto& e : std::filesystem::directory_iterator(app::g_root))
            kept += e.path().filename().string().rfind("vault.bin.unreadable-", 0) == 0;
        return kept;
    }
    // Every id is followed by a blank, so a list holding only "y" gives "y ". A failed command is
    // no JSON, and the parse then throws and fails the test.
    static std::string Ids()
    {
        std::string out;
        const json list = json::parse(Run("vault.list"));
        for (const json& item : list["items"])
            out += item["id"].get<std::string>() + " ";
        return out;
    }
};

TEST_F(VaultList, ListsByOriginThenUserNameAsBytesKeepingFileOrderForTies)
{
    Save({{"b-a", "https://b.example", "a"},
          {"a-b", "https://a.example", "b"},
          {"a-a", "https://a.example", "a"},
          {"A-z", "https://A.example", "z"},
          {"a-a2", "https://a.example", "a"},
          {"pre", "https://a.exampl", "zz"}});
    EXPECT_EQ(Ids(), "A-z pre a-a a-a2 a-b b-a ");

    std::vector<Item> items = app::LoadVault();
    // Loading keeps the file's order, so items[0] is b-a, the login that the sorted list puts
    // last, at index 5.
    items[0].agent = true;
    items[0].used = 99;
    items[0].updated = 5;
    app::SaveVault(items);
    const json list = json::parse(Run("vault.list"));
    EXPECT_EQ(list["agentOk"], true);
    ASSERT_EQ(list["items"].size(), 6u);
    for (const json& item : list["items"])
    {
        EXPECT_FALSE(item.contains("password")) << item;
        EXPECT_TRUE(item.contains("agent") && item.contains("used")) << item;
    }
    EXPECT_EQ(list["items"][5].dump(),
              R"({"agent":true,"id":"b-a","origin":"https://b.example","updated":5,"used":99,"username":"a"})");
}

TEST_F(VaultList, DeleteRemovesEveryItemWithTheIdAndClearEmptiesTheVault)
{
    // Two logins share the id "x" under different origins: one delete must take both, and a second
    // one finds nothing.
    Save({{"x", "https://a.example", "1"}, {"y", "https://a.example", "2"}, {"x", "https://b.example", "3"}});
    EXPECT_EQ(Run("vault.delete", {{"id", "x"}}), "{}");
    EXPECT_EQ(Ids(), "y ");
    EXPECT_EQ(Run("vault.delete", {{"id", "x"}}), "error: 없는 항목");
    EXPECT_EQ(Run("vault.delete", json::object()), "error: id 없음");
    EXPECT_EQ(Run("vault.delete", {{"id", 5}}), "error: id 형식 오류");
    EXPECT_EQ(Run("vault.delete", {{"id", std::string(65, 'i')}}), "error: id 길이 오류");

    EXPECT_EQ(Run("vault.clear"), "{}");
    EXPECT_EQ(Run("vault.list"), R"({"agentOk":true,"items":[]})");
    // Clearing leaves a vault file with no logins in it, not a missing file.
    EXPECT_TRUE(std::filesystem::exists(app::VaultPath()));
}

TEST_F(VaultList, AnUnreadableFileListsEmptyAndIsReplacedOnlyByClear)
{
    std::ofstream(app::VaultPath(), std::ios::binary) << "not a vault";
    EXPECT_EQ(Run("vault.list"), R"({"agentOk":true,"items":[]})");
    EXPECT_EQ(Run("vault.delete", {{"id", "x"}}), "error: 없는 항목");
    EXPECT_EQ(Run("vault.clear"), "{}");
    EXPECT_TRUE(app::LoadVault().empty());
    EXPECT_EQ(KeptCopies(), 0) << "the cleared logins are not kept aside";
}

TEST_F(VaultList, ClearLeavesNoCopyOfTheLogins)
{
    const struct
    {
        const char* what;
        std::function<void()> before;
    } cases[] = {
        {"an unreadable file", [] { std::ofstream(app::VaultPath(), std::ios::binary) << "not a vault"; }},
        {"a file locked at the last load",
         []
         {
             Save({{"x", "https://a.example", "1"}});
             app::UniqueHandle lock(CreateFileW(app::VaultPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
             // A failed ASSERT leaves only this lambda; the loop below would still go on to the
             // clear.
             ASSERT_TRUE(lock.valid());
             EXPECT_EQ(Run("vault.list"), R"({"agentOk":true,"items":[]})");
         }},
        {"copies kept by earlier saves",
         []
         {
             for (int i = 0; i < 2; ++i)
             {
                 // Each round loads bytes that do not open and then saves over them, and that save
                 // keeps the unreadable file aside. Two rounds give two copies.
                 std::ofstream(app::VaultPath(), std::ios::binary) << "not a vault " << i;
                 ASSERT_TRUE(app::LoadVault().empty());
                 Save({{"x", "https://a.example", "1"}});
             }
             ASSERT_EQ(KeptCopies(), 2);
         }},
    };
    for (const auto& c : cases)
    {
        app::g_root = zt::FreshDir("clear");
        c.before();
        EXPECT_EQ(Run("vault.clear"), "{}") << c.what;
        EXPECT_EQ(KeptCopies(), 0) << c.what;
        std::string bytes;
        // LoadVault also returns nothing for a file it cannot read, so the bytes are unsealed here
        // to prove that a valid, empty vault was written.
        ASSERT_TRUE(app::ReadAll(app::VaultPath(), bytes)) << c.what;
        EXPECT_EQ(zt::Unseal(bytes), "[]") << c.what;
    }

    // A copy that cannot go fails the clear, which says so; the vault itself
    // is empty already.
    app::g_root = zt::FreshDir("clear");
    std::ofstream(app::VaultPath(), std::ios::binary) << "not a vault";
    ASSERT_TRUE(app::LoadVault().empty());
    Save({{"x", "https://a.example", "1"}});
    ASSERT_EQ(KeptCopies(), 1);
    std::filesystem::path copy;
    for (const auto& e : std::filesystem::directory_iterator(app::g_root))
        if (e.path().filename().string().rfind("vault.bin.unreadable-", 0) == 0)
            copy = e.path();
    {
        // Share mode 0 denies deletion as well as reading and writing for as long as this handle
        // is open.
        app::UniqueHandle held(
            CreateFileW(copy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        EXPECT_EQ(Run("vault.clear"), "error: 보존해 둔 보관함 사본을 지우지 못했습니다");
        EXPECT_TRUE(app::LoadVault().empty());
    }
    // With the handle closed the same command succeeds, so a clear that failed halfway can simply
    // be repeated.
    EXPECT_EQ(Run("vault.clear"), "{}");
    EXPECT_EQ(KeptCopies(), 0);
}

} // namespace
