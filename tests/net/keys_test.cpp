/*
 * Tests the storage of provider keys, of the kit value and of the install id, mostly through the
 * same command bridge that the UI uses. A command goes in as JSON through Run, its handler checks
 * the arguments and works on files below app::g_root, and the reply comes back as JSON. Tests then
 * read those files or call KeyLoad, KeySave and KeyDelete directly to compare the native view with
 * what the commands reveal. Every test starts in a fresh folder, while the registered handlers
 * stay for the whole process.
 */
#include "net/keys.h"

#include "core/app.h"

#include "support/ui.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

namespace
{

using app::json;

class KeyStore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        // A function-local static, so the module is registered once per process although SetUp
        // runs before every test. Only the "keys" module is initialised; the commands of others
        // are not set up here.
        static const bool registered = []
        {
            for (const app::ModuleEntry& m : app::Inits())
                if (m.name == "keys")
                    m.init();
            return true;
        }();
        (void)registered;
        // Set again for each test, so files left by one test cannot influence the next.
        app::g_root = zt::FreshDir("keys");
    }

    // Runs one command through the bridge and gives back its reply.
    static json Run(const std::string& cmd, const json& args = json::object())
    {
        // The callback writes into this local, so the answer is expected before Dispatch returns.
        // A reply that stays null means that none came.
        json reply;
        app::Dispatch(1, json{{"id", 7}, {"cmd", cmd}, {"args", args}}.dump(),
                      [&](const std::string& text) { reply = json::parse(text); });
        EXPECT_FALSE(reply.is_null()) << cmd << " gave no answer";
        return reply;
    }
    static std::string ErrorOf(const std::string& cmd, const json& args)
    {
        // Success becomes the text "(ok)", which lets a table hold accepted and refused arguments
        // side by side with a single expected string.
        const json r = Run(cmd, args);
        return r.value("ok", false) ? "(ok)" : r.value("error", "");
    }
    static std::string FileBytes(const std::filesystem::path& p)
    {
        std::string s;
        EXPECT_TRUE(app::ReadAll(p, s)) << p;
        return s;
    }
};

TEST_F(KeyStore, SetLeavesNoCopyOfTheKeyInItsArgumentsOnAnyPath)
{
    struct Case
    {
        const char* name;
        json args;
        bool ok;
    };
    // At 38 characters it is longer than the usual small-string buffer, so its bytes lie in a
    // separate allocation that can be examined after the call.
    const std::string secret = "sk-argument-copy-0123456789-0123456789";
    const Case cases[] = {
        {"stored", {{"provider", "demo"}, {"key", secret}, {"origin", "https://h"}}, true},
        {"origin refused", {{"provider", "demo"}, {"key", secret}, {"origin", "http://example.com"}}, false},
        {"origin missing", {{"provider", "demo"}, {"key", secret}}, false},
        {"provider native only", {{"provider", "chatgpt"}, {"key", secret}, {"origin", "https://h"}}, false},
        {"provider malformed", {{"provider", "a b"}, {"key", secret}, {"origin", "https://h"}}, false},
    };
    for (const auto& c : cases)
    {
        // Builds the call by hand instead of using Run: the bridge parses its arguments from text,
        // and the test needs to look at the very object the handler was given.
        app::Call call;
        call.name = "keys.set";
        call.args = c.args;
        call.window = 1;
        call.state = std::make_shared<app::CallState>();
        std::string reply;
        call.state->reply = [&](const std::string& text) { reply = text; };
        // Address and length are taken before the call, because afterwards the string is empty.
        // Reading through the old pointer later relies on the string keeping its buffer, so the
        // handler must overwrite and clear it but not release it.
        const std::string& held = call.args["key"].get_ref<const std::string&>();
        const char* bytes = held.data();
        const std::size_t size = held.size();
        try
        {
            app::Handlers().at("keys.set")(call);
        }
        catch (const app::BridgeError&)
        {
            EXPECT_FALSE(c.ok) << c.name;
        }
        // A refusal leaves the handler as a BridgeError and sends no reply of its own, so the
        // reply is empty exactly in the refused cases.
        EXPECT_EQ(reply.empty(), !c.ok) << c.name;
        EXPECT_EQ(call.args["key"], "") << c.name;
        // Cleared, not freed: the same buffer is still the string's, zeroed.
        EXPECT_EQ(std::string(bytes, size), std::string(size, '\0')) << c.name;
    }
}

TEST_F(KeyStore, SetStoresTheCanonicalOriginAndNeverReturnsTheKey)
{
    const std::string secret = "sk-test-0123456789-secret";
    json r = Run("keys.set", {{"provider", "demo"}, {"key", secret}, {"origin", "HTTPS://H"}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["result"], json::object());

    r = Run("keys.has", {{"provider", "demo"}});
    EXPECT_EQ(r["result"], (json{{"has", true}, {"origin", "https://h"}}));
    EXPECT_EQ(r.dump().find(secret), std::string::npos);

    // Native code, in contrast, gets the full record with the key.
    const json record = app::KeyLoad("demo");
    EXPECT_EQ(record, (json{{"key", secret}, {"origin", "https://h"}}));

    const std::string onDisk = FileBytes(app::g_root / "keys" / "demo.bin");
    EXPECT_EQ(onDisk.find(secret), std::string::npos) << "the key is never in the clear on disk";
    EXPECT_EQ(onDisk.find("https://h"), std::string::npos);

    EXPECT_EQ(Run("keys.has", {{"provider", "other"}})["result"], (json{{"has", false}}));
    EXPECT_TRUE(Run("keys.set", {{"provider", "ollama"}, {"key", "k"}, {"origin", "http://localhost:11434"}})["ok"]);
}

TEST_F(KeyStore, SetRefusesInOrderOfItsChecks)
{
    const json good = {{"provider", "demo"}, {"key", "k"}, {"origin", "https://h"}};
    // Starts from arguments that would be accepted and changes one member; a null value removes
    // it. Each error below is therefore caused by that one member alone.
    const auto with = [&](const char* name, json value)
    {
        json a = good;
        if (value.is_null())
            a.erase(name);
        else
            a[name] = std::move(value);
        return a;
    };
    // The limits are tested on both sides where it matters: a provider of 32 characters passes and
    // one of 33 does not, and com1 is a reserved device name while com10 is an ordinary one. Plain
    // http is refused for another machine in the local network too, not just for public hosts.
    const std::pair<json, const char*> cases[] = {
        {with("provider", nullptr), "provider 없음"},
        {with("provider", 5), "provider 형식 오류"},
        {with("provider", std::string(33, 'a')), "provider 길이 오류"},
        {with("provider", "Open"), "provider 형식 오류"},
        {with("provider", "a.b"), "provider 형식 오류"},
        {with("provider", "com1"), "provider 이름을 쓸 수 없습니다"},
        {with("provider", "nul"), "provider 이름을 쓸 수 없습니다"},
        {with("provider", "chatgpt"), "이 provider 는 네이티브만 씁니다"},
        {with("provider", "zelt-account"), "이 provider 는 네이티브만 씁니다"},
        {with("key", nullptr), "key 없음"},
        {with("key", ""), "key 길이 오류"},
        {with("key", std::string(513, 'k')), "key 길이 오류"},
        {with("origin", ""), "origin 길이 오류"},
        {with("origin", "https://h/"), "origin 끝에 / 를 넣지 않습니다"},
        {with("origin", "ftp://h"), "origin 은 http(s) 만"},
        {with("origin", "http://10.0.0.5:8080"), "키는 https 또는 이 컴퓨터(localhost) 주소에만 저장합니다"},
        {with("provider", "com10"), "(ok)"},
        {with("provider", std::string(32, 'a')), "(ok)"},
    };
    for (const auto& [args, error] : cases)
        EXPECT_EQ(ErrorOf("keys.set", args), error) << args.dump();
}

TEST_F(KeyStore, DeleteAndNativeOnlyNames)
{
    ASSERT_TRUE(Run("keys.set", {{"provider", "demo"}, {"key", "k"}, {"origin", "https://h"}})["ok"]);
    EXPECT_EQ(Run("keys.delete", {{"provider", "demo"}})["result"], json::object());
    EXPECT_FALSE(std::filesystem::exists(app::g_root / "keys" / "demo.bin"));
    EXPECT_EQ(ErrorOf("keys.delete", {{"provider", "demo"}}), "(ok)") << "nothing stored is fine";
    // Records that belong to a sign-in are not deleted by this command; the error names the
    // command to use instead.
    EXPECT_EQ(ErrorOf("keys.delete", {{"provider", "zelt-account"}}), "account.signOut 을 쓰세요");
    EXPECT_EQ(ErrorOf("keys.delete", {{"provider", "chatgpt"}}), "chatgpt.signOut 을 쓰세요");
    EXPECT_EQ(ErrorOf("keys.delete", {{"provider", "platform"}}), "이 provider 는 네이티브만 씁니다");
    EXPECT_EQ(ErrorOf("keys.delete", {{"provider", "lpt0"}}), "provider 이름을 쓸 수 없습니다");

    // Native records: written by the sign-ins, visible to keys.has, kept from the UI.
    ASSERT_TRUE(app::KeySave("chatgpt", {{"key", "t"}, {"origin", "https://auth"}, {"refresh", "r"}}));
    // The restriction covers writing and deleting only: keys.has still reports a native record,
    // without its extra members.
    EXPECT_EQ(Run("keys.has", {{"provider", "chatgpt"}})["result"], (json{{"has", true}, {"origin", "https://auth"}}));
    EXPECT_EQ(app::KeyLoad("chatgpt").value("refresh", ""), "r") << "extra members survive";
    EXPECT_TRUE(std::filesystem::exists(app::g_root / "keys" / "chatgpt.bin"));
    app::KeyDelete("chatgpt");
    EXPECT_TRUE(app::KeyLoad("chatgpt").is_null());
}

TEST_F(KeyStore, UnreadableKeyFilesReadAsAbsentAndStay)
{
    ASSERT_TRUE(Run("keys.set", {{"provider", "demo"}, {"key", "k"}, {"origin", "https://h"}})["ok"]);
    const auto file = app::g_root / "keys" / "demo.bin";
    const std::string blob = FileBytes(file);

    // A blob sealed for the kit, not for keys (the wrong label), one of
    // another shape, a truncated one and plain garbage.
    const auto seal = [](const std::string& plain, const char* label)
    {
        // Seals text with the Windows data protection call, with the label as additional entropy.
        // Unsealing needs the same label, and strlen leaves the terminating zero out of it.
        DATA_BLOB in{static_cast<DWORD>(plain.size()), (BYTE*)plain.data()};
        DATA_BLOB ent{static_cast<DWORD>(strlen(label)), (BYTE*)label};
        DATA_BLOB out{};
        EXPECT_TRUE(CryptProtectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        std::string s(reinterpret_cast<char*>(out.pbData), out.cbData);
        // CryptProtectData allocates the output, and the caller frees it with LocalFree, after the
        // bytes have been copied.
        LocalFree(out.pbData);
        return s;
    };
    // The cases fail at successive stages: the first three are no valid blob, the fourth is valid
    // but sealed with another label of the same length, and the rest unseal correctly but hold the
    // wrong content.
    const std::pair<std::string, const char*> cases[] = {
        {blob.substr(0, blob.size() / 2), "truncated"},
        {std::string(200, 'x'), "garbage"},
        {"", "empty"},
        {seal(R"({"key":"k","origin":"https://h"})", "some-other-label-xx"), "other label"},
        {seal(R"({"key":"k"})", "ZELTBrowser.keys.v1"), "no origin"},
        {seal(R"({"key":1,"origin":"https://h"})", "ZELTBrowser.keys.v1"), "key not a string"},
        {seal("not json", "ZELTBrowser.keys.v1"), "not json"},
    };
    for (const auto& [bytes, what] : cases)
    {
        ASSERT_TRUE(app::WriteAtomic(file, bytes));
        EXPECT_EQ(Run("keys.has", {{"provider", "demo"}})["result"], (json{{"has", false}})) << what;
        EXPECT_TRUE(app::KeyLoad("demo").is_null()) << what;
        EXPECT_EQ(FileBytes(file), bytes) << what << ": the file stays";
    }
    // The counter-test: a blob made by the same helper is accepted when its content is right, so
    // the refusals above are not caused by the helper. The additional member n does no harm.
    ASSERT_TRUE(app::WriteAtomic(file, seal(R"({"key":"k2","origin":"https://x","n":1})", "ZELTBrowser.keys.v1")));
    EXPECT_EQ(app::KeyLoad("demo").value("key", ""), "k2");
}

TEST_F(KeyStore, KitRoundTripLimitsAndClear)
{
    EXPECT_EQ(Run("kit.load")["result"], (json{{"value", nullptr}}));
    const std::string kit = "{\"theme\":\"\xeb\x8b\xa4\xed\x81\xac\"}";
    ASSERT_TRUE(Run("kit.save", {{"value", kit}})["ok"]);
    EXPECT_EQ(Run("kit.load")["result"], (json{{"value", kit}}));
    EXPECT_EQ(FileBytes(app::g_root / "kit.bin").find("theme"), std::string::npos);

    // 262144 is 256 * 1024, the largest value accepted. This save also becomes the old kit that
    // the refused saves below must leave in place.
    EXPECT_EQ(ErrorOf("kit.save", {{"value", std::string(262144, 'a')}}), "(ok)");
    std::string hangul;
    for (int i = 0; i < 100000; ++i)
        hangul += "\xea\xb0\x80";
    // 100000 characters are fewer than 262144, but at three bytes each they make 300000 bytes. The
    // size in bytes is thus checked separately from the length, and with its own error text.
    EXPECT_EQ(ErrorOf("kit.save", {{"value", hangul}}), "value 가 너무 큽니다(256 KB)");
    EXPECT_EQ(ErrorOf("kit.save", {{"value", std::string(262145, 'a')}}), "value 길이 오류");
    EXPECT_EQ(ErrorOf("kit.save", {{"value", ""}}), "value 길이 오류");
    EXPECT_EQ(ErrorOf("kit.save", json::object()), "value 없음");
    EXPECT_EQ(Run("kit.load")["result"]["value"].get<std::string>().size(), 262144u) << "failed saves keep the old kit";

    EXPECT_EQ(Run("kit.clear")["result"], json::object());
    EXPECT_EQ(Run("kit.load")["result"], (json{{"value", nullptr}}));
    EXPECT_EQ(Run("kit.clear")["result"], json::object()) << "clearing nothing is fine";
}

TEST_F(KeyStore, KitThatIsNotOursIsDeleted)
{
    // Unlike a key file, which stays when it cannot be read, a kit file that does not unseal is
    // removed. The empty file is treated in the same way.
    for (const std::string& bad : {std::string(64, 'z'), std::string("")})
    {
        ASSERT_TRUE(app::WriteAtomic(app::g_root / "kit.bin", bad));
        EXPECT_EQ(Run("kit.load")["result"], (json{{"value", nullptr}}));
        EXPECT_FALSE(std::filesystem::exists(app::g_root / "kit.bin"));
    }
    // A kit file under a folder name: unreadable, so answered null and left.
    std::filesystem::create_directories(app::g_root / "kit.bin");
    EXPECT_EQ(Run("kit.load")["result"], (json{{"value", nullptr}}));
    EXPECT_TRUE(std::filesystem::is_directory(app::g_root / "kit.bin"));
    // The folder still occupies the name, so the write fails and must be reported, not passed
    // over.
    EXPECT_EQ(ErrorOf("kit.save", {{"value", "v"}}), "저장 실패");
}

TEST_F(KeyStore, SaveFailsWhenTheFolderCannotBeMade)
{
    // A file where the "keys" folder should be: writing cannot succeed.
    ASSERT_TRUE(app::WriteAtomic(app::g_root / "keys", "file"));
    EXPECT_FALSE(app::KeySave("demo", {{"key", "k"}, {"origin", "https://h"}}));
    EXPECT_EQ(ErrorOf("keys.set", {{"provider", "demo"}, {"key", "k"}, {"origin", "https://h"}}), "저장 실패");
}

TEST_F(KeyStore, InstallIdIsKeptWhenWellFormedAndRemadeOtherwise)
{
    const auto file = app::g_root / "install-id";
    const std::string first = app::InstallId();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    EXPECT_EQ(FileBytes(file), first);
    EXPECT_EQ(app::InstallId(), first);

    ASSERT_TRUE(app::WriteAtomic(file, " 0123456789ABCDEF0123456789ABCDEF\r\n"));
    // White space around the id is ignored and upper-case digits are accepted as they are,
    // although ids made here use lower case.
    EXPECT_EQ(app::InstallId(), "0123456789ABCDEF0123456789ABCDEF");

    // One digit too few, the right length with a letter that is not hexadecimal, one digit too
    // many, and 32 digits with a blank in the middle: white space is dropped only at the ends.
    for (const std::string& bad : {std::string(31, 'a'), std::string(31, 'a') + "g", std::string(33, 'a'),
                                  std::string("0123456789abcdef 0123456789abcdef")})
    {
        ASSERT_TRUE(app::WriteAtomic(file, bad));
        const std::string made = app::InstallId();
        EXPECT_NE(made, bad);
        EXPECT_EQ(made.size(), 32u);
        EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
        // The new id must also replace the bad one on disk, otherwise every call would make
        // another.
        EXPECT_EQ(FileBytes(file), made);
    }
}

} // namespace
