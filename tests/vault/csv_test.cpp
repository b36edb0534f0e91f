/*
 * Checks the import of logins from a CSV file, from splitting the text to the command with its
 * file dialog. ParseCsv yields rows, ReadCsvLogins finds the site, user and password columns by
 * the header, MergeCsvLogins changes or extends a list of logins in memory, and ImportVaultCsv
 * reads a file and saves the result to the vault under app::g_root. Answers are compared as JSON
 * text, refusals by their message. Two tests also watch memory, because passwords have to be
 * zeroed before they are freed, also on a failed import.
 */
#include "vault/vault.h"

#include "pagescript/tabx.h"
#include "support/bridge.h"
#include "support/errors.h"
#include "support/freed.h"
#include "support/ui.h"
#include "vault/sealed.h"
#include "vault/wipe.h"

#include <gtest/gtest.h>
#include <shobjidl.h>

#include <fstream>

namespace
{

namespace fs = std::filesystem;
using app::CsvRows;
using app::Item;
using app::json;

class VaultCsv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        // A new root for each test, so that a vault file found there was written by the test
        // itself.
        app::g_root = zt::FreshDir("csv");
    }
    // The watch set in the wipe test refers to that test's locals, so it must be gone before
    // another test wipes something.
    void TearDown() override { app::SetVaultWipeWatch(nullptr); }

    fs::path Csv(const std::string& bytes)
    {
        const fs::path p = app::g_root / ("in" + std::to_string(++n_) + ".csv");
        // Binary mode keeps CR LF and stray bytes as written. The stream closes with the
        // statement, before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The answer, or the failure text.
    std::string Import(const std::string& bytes)
    {
        // Refusals arrive as BridgeError and become plain text here; another kind of exception is
        // left to fail the test.
        try
        {
            return app::ImportVaultCsv(Csv(bytes)).dump();
        }
        catch (const app::BridgeError& e)
        {
            return e.what();
        }
    }
    static std::vector<std::string> Logins()
    {
        std::vector<std::string> out;
        // An empty user name leaves two blanks in a row, as in the byte-order mark case below.
        for (const Item& item : app::LoadVault())
            out.push_back(item.origin + " " + item.username + " " + item.password.str());
        return out;
    }

    int n_ = 0;
};

TEST(VaultCsvParse, SplitsFieldsAndRowsAsTheFormatSays)
{
    // A quote switches quoting on even in the middle of a field, so the comma in ab"c,d"e is text
    // and one field, abc,de, comes out. A final line feed opens no further row, yet a blank line
    // is a row with one empty field, and empty text has no rows. CR vanishes before a line feed
    // but stays inside quotes.
    const struct
    {
        const char* what;
        std::string text;
        CsvRows rows;
    } cases[] = {
        {"plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"no final line feed", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
        {"quoted line feed and CR", "\"one\r\ntwo\",z\n", {{"one\r\ntwo", "z"}}},
        {"quote in the middle of a field", "ab\"c,d\"e\n", {{"abc,de"}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"a blank line", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"a lone line feed", "\n", {{""}}},
        {"nothing", "", {}},
        {"unterminated quote runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
        {"trailing comma", "a,", {{"a", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::ParseCsv(c.text), c.rows) << c.what;
}

TEST_F(VaultCsv, ImportsOneLoginPerUsableRowByTheHeaderNames)
{
    // The refused rows add up to 7: the ftp address, the text that is no URL, the empty password,
    // the row of empty fields, the row with two fields, the password of 1025 bytes and the user
    // name of 513. The blank line is left out of the count, and a password of 1024 still fits. A
    // login given twice counts as two imports though it ends as one entry.
    const struct
    {
        const char* what;
        std::string csv;
        const char* answer;
        std::vector<std::string> logins;
    } cases[] = {
        {"origin of a URL with path and query",
         "url,username,password\nhttps://Login.Example.com:443/a/b?q=1,kim,pw1\n",
         R"({"imported":1,"skipped":0})",
         {"https://login.example.com kim pw1"}},
        {"headers in any case with blanks, another column order",
         " Login_Password ,URL,name, Login_Username\npw,http://h.example:8080/x,ignored,lee\n",
         R"({"imported":1,"skipped":0})",
         {"http://h.example:8080 lee pw"}},
        {"url wins over website",
         "website,url,login,password\nhttps://w.example,https://u.example,a,p\n",
         R"({"imported":1,"skipped":0})",
         {"https://u.example a p"}},
        {"byte-order mark",
         "\xEF\xBB\xBFurl,username,password\nhttps://b.example,,p\n",
         R"({"imported":1,"skipped":0})",
         {"https://b.example  p"}},
        {"user name and password are not trimmed",
         "origin,email,password\r\nhttps://t.example, a , b \r\n",
         R"({"imported":1,"skipped":0})",
         {"https://t.example  a   b "}},
        {"refused rows are counted, blank lines not",
         "url,username,password\n"
         "ftp://f.example,u,p\n"
         "not a url,u,p\n"
         "https://e.example,u,\n"
         "\n"
         ",,\n"
         "https://short.example,u\n"
         "https://long.example,u," +
             std::string(1025, 'x') +
             "\n"
             "https://long.example," +
             std::string(513, 'u') +
             ",p\n"
             "https://ok.example,u," +
             std::string(1024, 'x') + "\n",
         R"({"imported":1,"skipped":7})",
         {"https://ok.example u " + std::string(1024, 'x')}},
        {"the same login twice keeps the later password",
         "url,username,password\nhttps://d.example,u,first\nhttps://d.example,u,second\n",
         R"({"imported":2,"skipped":0})",
         {"https://d.example u second"}},
        {"a header only", "url,username,password", R"({"imported":0,"skipped":0})", {}},
        {"a user name or password that is not UTF-8 would be saved changed",
         "url,username,password\n"
         "https://l.example,u,p\xE4ss\n"
         "https://l.example,J\xFCrgen,p\n"
         "https://l.example,u,pw\xE2\x82\n"
         "https://l.example,J\xC3\xBCrgen,p\xC3\xA4ss\n",
         R"({"imported":1,"skipped":3})",
         {"https://l.example J\xC3\xBCrgen p\xC3\xA4ss"}},
    };
    for (const auto& c : cases)
    {
        // Without a new root the logins of the case before would show up in this one's list.
        app::g_root = zt::FreshDir("csv-case");
        EXPECT_EQ(Import(c.csv), c.answer) << c.what;
        EXPECT_EQ(Logins(), c.logins) << c.what;
        EXPECT_TRUE(fs::exists(app::VaultPath())) << c.what << ": saved also when nothing was imported";
    }
}

TEST_F(VaultCsv, TheMergeSetsAndAddsLoginsInMemoryWithoutTheFile)
{
    std::vector<Item> items(2);
    items[0].id = "0000000000000001";
    items[0].origin = "https://a.example";
    items[0].username = "u";
    items[0].password = "old";
    items[0].updated = 5;
    items[0].agent = true;
    items[1].id = "0000000000000002";
    items[1].origin = "https://b.example";
    items[1].password = "kept";
    items[1].updated = 6;
    const app::CsvLogins logins = app::ReadCsvLogins("\xEF\xBB\xBFname,Password,URL,login\n"
                                                     "x,new,https://A.example/path,u\n"
                                                     "\n"
                                                     "y,p,https://c.example,v\n"
                                                     "z,p,ftp://c.example,v\n");
    // The header and the blank line are rows too, which makes 5. Columns count from 0, so URL is
    // at 2, login at 3 and Password at 1.
    EXPECT_EQ(logins.rows.size(), 5u);
    EXPECT_EQ(std::vector<int>({logins.site, logins.user, logins.pass}), std::vector<int>({2, 3, 1}));
    // Taken before the merge, so that the changed login's time has a lower bound to be compared
    // with.
    const std::int64_t start = app::VaultNow();
    const app::CsvCounts counts = app::MergeCsvLogins(logins, items);
    // One change and one addition are imported; the ftp row is skipped and the blank line not
    // counted.
    EXPECT_EQ(counts.imported, 2);
    EXPECT_EQ(counts.skipped, 1);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "0000000000000001");
    EXPECT_EQ(items[0].password, "new");
    EXPECT_GE(items[0].updated, start);
    EXPECT_TRUE(items[0].agent);
    EXPECT_EQ(items[1].password, "kept");
    EXPECT_EQ(items[1].updated, 6);
    EXPECT_EQ(items[2].origin, "https://c.example");
    EXPECT_EQ(items[2].username, "v");
    EXPECT_EQ(items[2].id.size(), 16u);
    EXPECT_FALSE(fs::exists(app::VaultPath())) << "neither read nor written";

    // Nothing after the byte-order mark counts as an empty file, while a header without a password
    // column gets a message of its own.
    EXPECT_EQ(zt::BridgeErrorOf([] { app::ReadCsvLogins("\xEF\xBB\xBF"); }), "빈 CSV");
    EXPECT_EQ(zt::BridgeErrorOf([] { app::ReadCsvLogins("url,user\n"); }), "알 수 없는 CSV 머리줄");
}

TEST_F(VaultCsv, RefusesFilesItCannotUse)
{
    // A lone line feed parses to one row with an empty field, so it fails on the header and not as
    // an empty file. The heading pass is not taken for password.
    const struct
    {
        const char* what;
        std::string csv;
        const char* error;
    } cases[] = {
        {"empty", "", "빈 CSV"},
        {"only the byte-order mark", "\xEF\xBB\xBF", "빈 CSV"},
        {"only a line feed", "\n", "알 수 없는 CSV 머리줄"},
        {"no site column", "name,login,password\na,b,c\n", "알 수 없는 CSV 머리줄"},
        {"no password column", "url,username,pass\na,b,c\n", "알 수 없는 CSV 머리줄"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Import(c.csv), c.error) << c.what;
    EXPECT_FALSE(fs::exists(app::VaultPath())) << "nothing written on a refused file";

    EXPECT_EQ(zt::BridgeErrorOf([] { app::ImportVaultCsv(app::g_root / "missing.csv"); }), "CSV 를 읽지 못했습니다");
}

TEST_F(VaultCsv, ReadsUpToTenMebibytes)
{
    const std::string head = "url,username,password\nhttps://big.example,u,p\n";
    // 10485760 is 10 * 1024 * 1024, and the 1 leaves room for the last line feed. The long run of
    // z is a row with a single field, hence the one skipped.
    std::string exact = head + std::string(10485760 - head.size() - 1, 'z') + "\n";
    ASSERT_EQ(exact.size(), 10485760u);
    EXPECT_EQ(Import(exact), R"({"imported":1,"skipped":1})");
    EXPECT_EQ(Import(exact + "z"), "CSV 가 너무 큽니다(10 MB)");
}

TEST_F(VaultCsv, AFullVaultTakesNewPasswordsButNoNewLogins)
{
    // The logins differ by user name alone: origin and user name together tell one login from
    // another.
    const auto fill = [](int count)
    {
        std::vector<Item> items;
        for (int i = 0; i < count; ++i)
        {
            Item item;
            item.id = "i" + std::to_string(i);
            item.origin = "https://full.example";
            item.username = "u" + std::to_string(i);
            item.password = "old";
            items.push_back(std::move(item));
        }
        app::SaveVault(items);
    };
    const std::string rows = "url,username,password\n"
                             "https://new.example,a,p\n"
                             "https://new.example,b,p\n"
                             "https://full.example,u0,changed\n"
                             "https://new.example,c,p\n";
    // The vault takes 5000. From 4998, a and b fill it, u0 is a change and needs no room, and c is
    // skipped: 3 and 1. From 4999 just a fits, from 5000 none of the new ones, while the change of
    // u0 goes through each time.
    const struct
    {
        int held;
        const char* answer;
        std::size_t after;
    } cases[] = {
        {4998, R"({"imported":3,"skipped":1})", 5000},
        {4999, R"({"imported":2,"skipped":2})", 5000},
        {5000, R"({"imported":1,"skipped":3})", 5000},
    };
    for (const auto& c : cases)
    {
        app::g_root = zt::FreshDir("csv-full");
        fill(c.held);
        EXPECT_EQ(Import(rows), c.answer) << c.held;
        const std::vector<Item> items = app::LoadVault();
        EXPECT_EQ(items.size(), c.after) << c.held;
        EXPECT_EQ(items[0].password, "changed") << c.held << ": an update always fits";
    }

    // An older file holds more logins than the vault writes: an update of one
    // past the 5000th would be dropped by the save, so it is refused.
    app::g_root = zt::FreshDir("csv-older");
    // User names count from 0, so u5000 is the 5001st login and u4999 the 5000th, the last one a
    // save keeps.
    zt::SealLargerVault(5001, "https://full.example", "old");
    EXPECT_EQ(Import("url,username,password\n"
                     "https://full.example,u5000,changed\n"
                     "https://full.example,u4999,changed\n"),
              R"({"imported":1,"skipped":1})");
    const std::vector<Item> items = app::LoadVault();
    ASSERT_EQ(items.size(), 5000u);
    EXPECT_EQ(items.back().username, "u4999");
    EXPECT_EQ(items.back().password, "changed");
}

TEST_F(VaultCsv, AnImportRightAfterTheFileWasLockedJoinsTheLoginsItHolds)
{
    const std::string rows = "url,username,password\n"
                             "https://kept.example,u0,changed\n"
                             "https://new.example,a,p\n"
                             "https://new.example,b,p\n";
    // With 2 held, u0 is changed and a and b are added: 3 imported, 4 logins. With 4999, a takes
    // the last place and b is skipped. An import that went on from an empty list would report 3
    // and 0 in both cases and lose the held logins.
    const struct
    {
        int held;
        const char* answer;
        std::size_t after;
    } cases[] = {
        {2, R"({"imported":3,"skipped":0})", 4},
        // Counted on the logins the file holds: the second new one no longer fits.
        {4999, R"({"imported":2,"skipped":1})", 5000},
    };
    for (const auto& c : cases)
    {
        app::g_root = zt::FreshDir("csv-held");
        std::vector<Item> items;
        for (int i = 0; i < c.held; ++i)
            items.push_back(
                zt::VaultLogin("i" + std::to_string(i), "https://kept.example", "u" + std::to_string(i), "kept"));
        app::SaveVault(items);
        const fs::path csv = Csv(rows);
        {
            // The vault loads while another program holds the file; by the
            // time the first new login has its id the file is free again.
            const zt::VaultHeldUntilADraw held;
            ASSERT_TRUE(held.held());
            EXPECT_EQ(app::ImportVaultCsv(csv).dump(), c.answer) << c.held;
            // Shows that the release came while the import ran, and not from held going out of
            // scope.
            EXPECT_FALSE(held.held());
        }
        const std::vector<Item> now = app::LoadVault();
        ASSERT_EQ(now.size(), c.after) << c.held;
        EXPECT_EQ(now[0].id, "i0") << c.held << ": the saved login is changed, not replaced";
        EXPECT_EQ(now[0].password, "changed") << c.held;
        EXPECT_EQ(now[1].id, "i1") << c.held;
        EXPECT_EQ(now[1].password, "kept") << c.held;
        // rfind with position 0 matches at the start of the name alone, so this looks for a vault
        // file set aside under that prefix. A file that was merely locked must not be treated as
        // unreadable.
        for (const auto& e : fs::directory_iterator(app::g_root))
            EXPECT_NE(e.path().filename().string().rfind("vault.bin.unreadable-", 0), 0u) << e.path();
    }
}

TEST_F(VaultCsv, EveryFieldIsWipedAlsoWhenTheImportFails)
{
    // Long enough to live on the heap instead of inside the string object, so that a copy passes
    // through a free that can be watched.
    const std::string secret = "csv-secret-password-value-0001";
    std::vector<std::string> wiped;
    app::SetVaultWipeWatch(
        [&](std::string_view bytes)
        {
            // The test's record of what was wiped is its own to free.
            const bool was = zt::t_testSide;
            zt::t_testSide = true;
            wiped.emplace_back(bytes);
            zt::t_testSide = was;
        });
    // The first text imports and the second fails at its header, where nope is no site column;
    // both have to leave the same wipes behind.
    for (const std::string& csv : {"url,username,password\nhttps://w.example,u," + secret + "\n",
                                   "nope,username,password\nx,u," + secret + "\n"})
    {
        // Wipes recorded for the text before must not count for this one.
        wiped.clear();
        const fs::path file = Csv(csv); // the test's own writing frees copies
        const zt::Freed freed =
            zt::FreedWhile({secret}, [&] { zt::BridgeErrorOf([&] { app::ImportVaultCsv(file); }); });
        // The watch is handed the bytes while they are still readable, so the full text shows up
        // as one entry if its buffer was wiped whole.
        EXPECT_GE(std::count(wiped.begin(), wiped.end(), csv), 1) << "the file text";
        // The parsed field moves into its row: one buffer, wiped with the rows.
        EXPECT_GE(std::count(wiped.begin(), wiped.end(), secret), 1) << "the parsed field in its row";
        // The counts above show that certain buffers were cleared; this check is for copies
        // elsewhere, such as a string that grew and left its old buffer behind.
        EXPECT_EQ(freed.hits, 0) << "a copy of the password was freed unzeroed: " << freed.report;
    }
}

TEST_F(VaultCsv, AFirstLineThatIsALoginLeavesNoCopyWhenTheImportFails)
{
    // No header row: the first line, read as one, is a login; its password
    // cell, trimmed and lowered as a column name, must go zeroed too. Lower
    // case, so that the lowered copy holds the password as it is.
    for (const std::string password : {"csv-short-pw", "csv-a-long-password-past-the-inline-buffer"})
    {
        // The blanks around the password make trimming matter, since a trimmed string is one more
        // copy to be wiped. The two lengths take both ways a string stores its text, inside the
        // object and on the heap.
        const std::string csv = "https://w.example,kim, " + password + " \nhttps://x.example,lee,other\n";
        const fs::path file = Csv(csv); // the test's own writing frees copies
        std::string answer;
        const zt::Freed freed =
            zt::FreedWhile({password}, [&] { answer = zt::BridgeErrorOf([&] { app::ImportVaultCsv(file); }); });
        // None of the three cells is a column name, so the refusal is the one for an unknown
        // header.
        EXPECT_EQ(answer, "알 수 없는 CSV 머리줄") << password;
        EXPECT_EQ(freed.hits, 0) << password
                                 << ": a copy of the first line's password was freed unzeroed: " << freed.report;
    }
}

TEST_F(VaultCsv, TheCommandAsksForTheFileInTheSystemDialog)
{
    zt::InitModule("vault");
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // as the program's start-up does
    const fs::path file = Csv("url,username,password\nhttps://d.example,u,p\n");
    struct Shown
    {
        int calls = 0;
        FILEOPENDIALOGOPTIONS options = 0;
        // Starts as a value that is not null, so the null check below can pass only if the dialog
        // call stored its owner.
        HWND owner = reinterpret_cast<HWND>(1);
    };
    // Shared, because the installed function keeps its own copy of the pointer and could outlive a
    // test that stops early.
    auto seen = std::make_shared<Shown>();
    const auto answer = [&](HRESULT hr, std::wstring path)
    {
        // The installed function notes the dialog's options and owner, hands back the given path
        // and returns hr, so that each outcome of the dialog can be played without a user.
        app::SetCsvDialogShow(
            [seen, hr, path](IFileOpenDialog* dialog, HWND owner, std::wstring& out)
            {
                ++seen->calls;
                dialog->GetOptions(&seen->options);
                seen->owner = owner;
                out = path;
                return hr;
            });
    };
    const auto run = [&]
    {
        // The owner check below relies on there being no window with number 7.
        const auto reply = zt::Request(7, "vault.importCsv", {{"ignored", 1}});
        if (!reply)
            return std::string("<no reply>");
        return (*reply)["ok"] == true ? (*reply)["result"].dump() : (*reply)["error"].get<std::string>();
    };

    // This is the code the system dialog returns when the user cancels; it is an answer with zero
    // counts, whereas E_FAIL below is an error.
    answer(HRESULT_FROM_WIN32(ERROR_CANCELLED), L"");
    EXPECT_EQ(run(), R"({"canceled":true,"imported":0,"skipped":0})");
    EXPECT_EQ(seen->calls, 1);
    // 0x1840 is 0x1000 for an existing file, 0x800 for an existing path and 0x40 for file system
    // items. The mask lets other options be set as well.
    EXPECT_EQ(seen->options & 0x1840, 0x1840u) << "file system, path and file must exist";
    EXPECT_EQ(seen->owner, nullptr) << "no window 7";
    EXPECT_FALSE(fs::exists(app::VaultPath())) << "a cancel touches no vault";

    // Success without a path is answered like a cancel, since there is nothing to read.
    answer(S_OK, L"");
    EXPECT_EQ(run(), R"({"canceled":true,"imported":0,"skipped":0})") << "no path obtained";
    answer(E_FAIL, L"");
    EXPECT_EQ(run(), "파일 선택 창을 열지 못했습니다");
    answer(S_OK, file.wstring());
    EXPECT_EQ(run(), R"({"imported":1,"skipped":0})");
    EXPECT_EQ(Logins(), std::vector<std::string>{"https://d.example u p"});

    // The dialog is opened from a deferred task, and this makes arming it fail. The command has to
    // reply with an error instead of leaving the request open, and the call count shows that no
    // dialog was asked for.
    app::tabx::TestSeams().timerFails = [] { return true; };
    const int before = seen->calls;
    EXPECT_EQ(run(), "파일 선택 창을 열지 못했습니다") << "the deferred task cannot be armed";
    app::tabx::TestSeams().timerFails = nullptr;
    EXPECT_EQ(seen->calls, before);
    // The function set above must not answer for a later test.
    app::SetCsvDialogShow(nullptr);
}

} // namespace
