// Save offers: which posted logins become offers, and what "vault.save"
// makes of them.
#include "vault/vaultworld.h"

#include "core/clock.h"
#include "core/handle.h"
#include "support/freed.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{

using app::json;
using namespace std::chrono_literals;

// The text a page would post. The member "t" has to be the boolean true for a post to count as a
// login.
std::string LoginPost(const std::string& user, const std::string& password)
{
    return json{{"t", true}, {"username", user}, {"password", password}}.dump();
}

// Puts a tab on a login page, posts payloads from its script contexts and answers the resulting
// offers with "vault.save". Offers that wait for an answer sit in the global app::g_offers, where
// they affect later posts, so tests that loop over cases clear it between rounds.
class VaultOffers : public zt::VaultTest
{
  protected:
    void SetUp() override
    {
        zt::VaultTest::SetUp();
        Show("https://site.example/login");
    }

    // Puts the tab on a page whose top frame has one vault context.
    void Show(const std::string& url, const std::string& contextOrigin = "")
    {
        // Context 4 belongs to F1, the top frame, and context 5 to F2, which is not the top frame
        // and so plays the iframe. No context 6 is made, which leaves that number for the unknown
        // one. An empty contextOrigin means the origin of the page itself.
        Navigate(id_, url);
        TopFrame("F1");
        Context(app::kVaultWorld, 4, "F1", contextOrigin.empty() ? app::tabx::OriginOfUrl(url) : contextOrigin);
        Context(app::kVaultWorld, 5, "F2", contextOrigin.empty() ? app::tabx::OriginOfUrl(url) : contextOrigin);
    }

    // The offers announced after one post from a context.
    std::vector<json> Post(const std::string& payload, int context = 4, bool expectOne = true)
    {
        // Dropping earlier events makes the returned offers those of this post alone.
        events_->events.clear();
        Bind(app::kVaultBinding, context, payload);
        if (expectOne)
            zt::PumpUntil([&] { return !Events("vault.offer").empty(); });
        // With an offer expected, this extra time would reveal a second one. With none expected it
        // is the whole wait, so pass expectOne as false in that case to avoid waiting for an event
        // that does not come.
        zt::PumpFor(150ms);
        return Events("vault.offer");
    }

    // Unlike Run in the list tests, this returns the bare error text without an "error: " prefix.
    std::string Save(const json& args)
    {
        const auto reply = zt::Request(win_, "vault.save", args);
        if (!reply)
            return "<no reply>";
        return (*reply)["ok"] == true ? (*reply)["result"].dump() : (*reply)["error"].get<std::string>();
    }
};

TEST_F(VaultOffers, OnlySoundLoginsFromTheTopFrameOfTheShownSiteAreOffered)
{
    // Measures the post with an empty pad and fills up the difference with letters that need no
    // escaping. The bare post is 52 characters long, so padded(4096) adds 4044. A size below 52
    // would wrap around in the unsigned subtraction.
    const auto padded = [](std::size_t units)
    {
        json post = {{"t", true}, {"username", "kim"}, {"password", "pw"}, {"pad", ""}};
        post["pad"] = std::string(units - post.dump().size(), 'p');
        return post.dump();
    };
    ASSERT_EQ(padded(4096).size(), 4096u);
    const struct
    {
        const char* what;
        std::string page;
        std::string contextOrigin;
        std::string payload;
        int context;
        const char* offered; // origin and user name of the offer, or "" for none
    } cases[] = {
        {"a login", "https://site.example/login", "", LoginPost("kim", "pw"), 4, "https://site.example kim"},
        {"exactly 4096 units", "https://site.example/", "", padded(4096), 4, "https://site.example kim"},
        {"an empty user name", "https://site.example/", "", LoginPost("", "pw"), 4, "https://site.example "},
        {"the default port written out", "http://plain.example/", "http://PLAIN.example:80", LoginPost("a", "b"), 4,
         "http://plain.example a"},
        {"a saved www. form of the page", "https://www.site.example/", "https://site.example", LoginPost("a", "b"), 4,
         "https://site.example a"},
        {"an iframe", "https://site.example/", "", LoginPost("kim", "pw"), 5, ""},
        {"an unknown context", "https://site.example/", "", LoginPost("kim", "pw"), 6, ""},
        {"a context of another site", "https://site.example/", "https://other.example", LoginPost("a", "b"), 4, ""},
        {"a context that is not http", "https://site.example/", "file://", LoginPost("a", "b"), 4, ""},
        {"t is a number", "https://site.example/", "", R"({"t":1,"username":"a","password":"b"})", 4, ""},
        {"no password", "https://site.example/", "", R"({"t":true,"username":"a"})", 4, ""},
        {"an empty password", "https://site.example/", "", LoginPost("a", ""), 4, ""},
        {"a password of 1025 units", "https://site.example/", "", LoginPost("a", std::string(1025, 'p')), 4, ""},
        {"a user name of 513 units", "https://site.example/", "", LoginPost(std::string(513, 'u'), "p"), 4, ""},
        {"4097 units", "https://site.example/", "", padded(4097), 4, ""},
        {"nine levels deep", "https://site.example/", "",
         R"({"t":true,"username":"a","password":"b","n":[[[[[[[[1]]]]]]]]})", 4, ""},
    };
    for (const auto& c : cases)
    {
        // An offer still pending would suppress an equal one: the first two cases both post kim
        // with "pw" for the same origin.
        app::g_offers.clear();
        Show(c.page, c.contextOrigin);
        // Refused cases have an empty string in offered, whose first character is the terminator,
        // so Post does not wait for an event. got then stays empty and matches.
        const std::vector<json> offers = Post(c.payload, c.context, *c.offered != '\0');
        std::string got;
        if (!offers.empty())
            got = offers[0]["origin"].get<std::string>() + " " + offers[0]["username"].get<std::string>();
        EXPECT_EQ(got, c.offered) << c.what;
        EXPECT_LE(offers.size(), 1u) << c.what;
        if (!offers.empty())
        {
            EXPECT_EQ(offers[0]["tabId"], id_) << c.what;
            EXPECT_EQ(offers[0]["update"], false) << c.what;
            EXPECT_TRUE(std::regex_match(offers[0]["offerId"].get<std::string>(), std::regex("o[0-9a-f]{12}")));
            EXPECT_FALSE(offers[0].contains("password")) << c.what;
        }
    }

    app::g_offers.clear();
    Show("https://site.example/");
    // The blanks around the value do not keep the flag from taking effect.
    Flag("vault-off", " yes ");
    EXPECT_TRUE(Post(LoginPost("kim", "pw"), 4, false).empty()) << "offers switched off";
}

TEST_F(VaultOffers, AKnownLoginIsOfferedOnlyWithANewPasswordAndOncePerPendingOffer)
{
    app::SaveVault(
        {Login("keep", "https://site.example", "kim", "old"), Login("www", "https://www.site.example", "lee", "pw")});
    EXPECT_TRUE(Post(LoginPost("kim", "old"), 4, false).empty()) << "already saved";

    // Same origin and user name with another password: the offer is marked as an update of the
    // saved login.
    const std::vector<json> first = Post(LoginPost("kim", "new"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["update"], true);
    EXPECT_TRUE(Post(LoginPost("kim", "new"), 4, false).empty()) << "the same offer is pending";
    ASSERT_EQ(Post(LoginPost("kim", "newer")).size(), 1u) << "another password is another offer";
    const std::vector<json> www = Post(LoginPost("lee", "pw"));
    ASSERT_EQ(www.size(), 1u);
    EXPECT_EQ(www[0]["update"], false) << "a www. origin is another login";

    EXPECT_EQ(Save({{"offerId", first[0]["offerId"]}, {"accept", true}}), R"({"saved":true})");
    const std::vector<app::Item> items = app::LoadVault();
    // Accepting the update changes the password in place: the count stays at two and the login
    // keeps its id.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "keep");
    EXPECT_EQ(items[0].password, "new");
    EXPECT_GT(items[0].updated, 0);

    EXPECT_EQ(Save({{"offerId", www[0]["offerId"]}, {"accept", true}}), R"({"saved":true})");
    EXPECT_EQ(app::LoadVault().size(), 3u) << "appended beside the www. login";
}

TEST_F(VaultOffers, AnOfferIsAnsweredOnceAndGoesWithItsTabOrAfterTwoMinutes)
{
    const auto offer = [&](const std::string& password)
    {
        const std::vector<json> made = Post(LoginPost("kim", password));
        return made.size() == 1 ? made[0]["offerId"].get<std::string>() : std::string("<none>");
    };
    EXPECT_EQ(Save(json::object()), "offerId 없음");
    // "o1" is no pending offer either, yet the reply is about accept: the argument types are
    // checked before the offer is looked up.
    EXPECT_EQ(Save({{"offerId", "o1"}, {"accept", "yes"}}), "accept 형식 오류");
    EXPECT_EQ(Save({{"offerId", "o000000000000"}}), "없거나 만료된 제안");

    const std::string refused = offer("one");
    // Leaving out accept counts as a refusal, and a refusal uses the offer up just as an
    // acceptance does.
    EXPECT_EQ(Save({{"offerId", refused}}), R"({"saved":false})");
    EXPECT_EQ(Save({{"offerId", refused}, {"accept", true}}), "없거나 만료된 제안");
    EXPECT_FALSE(std::filesystem::exists(app::VaultPath())) << "a refusal writes nothing";

    const std::string late = offer("two");
    Flag("vault-off", "1");
    EXPECT_EQ(Save({{"offerId", late}, {"accept", true}}), R"({"saved":true})") << "offers made before stay";
    // Offers have to be on again, since the steps below need new ones.
    Flag("vault-off", "0");

    const std::string expiring = offer("three");
    // Moves the app's clock instead of waiting. At 110 seconds the offer must survive a stretch of
    // pumping; the further 10 seconds reach the two minutes.
    app::AdvanceClock(110s);
    zt::PumpFor(200ms);
    ASSERT_TRUE(app::g_offers.count(expiring));
    app::AdvanceClock(10s);
    // The offer goes while messages are pumped, not within AdvanceClock, so its removal has to be
    // waited for.
    EXPECT_TRUE(zt::PumpUntil([&] { return !app::g_offers.count(expiring); }));
    EXPECT_EQ(Save({{"offerId", expiring}, {"accept", true}}), "없거나 만료된 제안");

    const std::string closing = offer("four");
    ASSERT_EQ(Error("tab.close", {{"tabId", id_}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return !app::g_offers.count(closing); }));
    EXPECT_EQ(Save({{"offerId", closing}, {"accept", true}}), "없거나 만료된 제안");
    EXPECT_EQ(app::g_ch.count(id_), 0u) << "the channel record goes with the tab";
}

TEST_F(VaultOffers, AFullVaultRefusesNewLoginsButTakesNewPasswords)
{
    // All logins share the origin of the page shown by SetUp, so a post as "u0" is an update while
    // "brand-new" is a new login.
    const auto vaultOf = [](int count)
    {
        std::vector<app::Item> items;
        for (int i = 0; i < count; ++i)
            items.push_back(Login("i" + std::to_string(i), "https://site.example", "u" + std::to_string(i), "old"));
        return items;
    };
    const struct
    {
        int held;
        const char* newLogin;
    } cases[] = {{4999, R"({"saved":true})"},
                 {5000, "보관함이 가득 찼습니다(5000개)"},
                 {5001, "보관함이 가득 찼습니다(5000개)"}};
    for (const auto& c : cases)
    {
        // The offer refused at 5000 logins stays pending and would suppress the equal "brand-new"
        // post of the 5001 round.
        app::g_offers.clear();
        app::g_root = zt::FreshDir("full");
        // SaveVault does not keep more than 5000 logins, so the larger file has to be sealed and
        // written directly.
        if (c.held <= 5000)
            app::SaveVault(vaultOf(c.held));
        else
            zt::SealLargerVault(c.held, "https://site.example", "old");
        const std::vector<json> fresh = Post(LoginPost("brand-new", "pw"));
        ASSERT_EQ(fresh.size(), 1u) << c.held;
        const std::string offerId = fresh[0]["offerId"];
        // With 4999 held, the new login becomes the 5000th and fits; from 5000 on there is no
        // room.
        EXPECT_EQ(Save({{"offerId", offerId}, {"accept", true}}), c.newLogin) << c.held;
        if (c.held >= 5000)
            EXPECT_TRUE(app::g_offers.count(offerId)) << c.held << ": a refused offer stays pending";
        if (c.held > 5000)
        {
            // The older file's 5001st login is one that no save keeps.
            const std::vector<json> past = Post(LoginPost("u5000", "changed"));
            ASSERT_EQ(past.size(), 1u);
            EXPECT_EQ(past[0]["update"], true);
            EXPECT_EQ(Save({{"offerId", past[0]["offerId"]}, {"accept", true}}), "보관함이 가득 찼습니다(5000개)")
                << "an update past the 5000th login is never answered as saved";
            EXPECT_TRUE(app::g_offers.count(past[0]["offerId"]));
        }

        // u0 is the first login, well within the 5000 that a save keeps, so its new password is
        // stored even when the vault is full or over-full.
        const std::vector<json> update = Post(LoginPost("u0", "changed"));
        ASSERT_EQ(update.size(), 1u) << c.held;
        EXPECT_EQ(Save({{"offerId", update[0]["offerId"]}, {"accept", true}}), R"({"saved":true})") << c.held;
        EXPECT_EQ(app::LoadVault().front().password, "changed") << c.held;
    }
}

TEST_F(VaultOffers, AnAcceptedOfferWhoseSaveFailsStaysToBeAcceptedAgain)
{
    // The file must exist for OPEN_EXISTING to lock it, and its login shows later whether a failed
    // save did any harm.
    app::SaveVault({Login("i0", "https://other.example", "u", "kept")});
    const std::vector<json> made = Post(LoginPost("kim", "pw"));
    ASSERT_EQ(made.size(), 1u);
    const std::string offerId = made[0]["offerId"];
    {
        // Another program holds the vault file without sharing: it cannot be
        // read, so no save may replace it.
        app::UniqueHandle lock(CreateFileW(app::VaultPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(lock.valid());
        EXPECT_EQ(Save({{"offerId", offerId}, {"accept", true}}),
                  "읽을 수 없는 보관함 파일을 보존하지 못해 저장하지 않았습니다");
        EXPECT_TRUE(app::g_offers.count(offerId)) << "the login is not lost with the failed save";
    }
    // The lock ended with the block above, so the same answer now goes through, using the offer
    // that the failed save left pending.
    EXPECT_EQ(Save({{"offerId", offerId}, {"accept", true}}), R"({"saved":true})") << "accepted again";
    EXPECT_FALSE(app::g_offers.count(offerId)) << "a saved offer goes";
    const std::vector<app::Item> items = app::LoadVault();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].password, "kept");
    EXPECT_EQ(items[1].username, "kim");
    EXPECT_EQ(items[1].password, "pw");
}

TEST_F(VaultOffers, AnOfferAcceptedRightAfterTheFileWasLockedJoinsTheLoginsItHolds)
{
    app::SaveVault({Login("i0", "https://other.example", "u", "kept")});
    // The offer has to exist before the file is held: drawing its id is a random draw too and
    // would release the file too early.
    const std::vector<json> made = Post(LoginPost("kim", "pw"));
    ASSERT_EQ(made.size(), 1u);
    {
        // The vault loads while another program holds the file; by the time
        // the new login has its id the file is free again.
        const zt::VaultHeldUntilADraw held;
        ASSERT_TRUE(held.held());
        EXPECT_EQ(Save({{"offerId", made[0]["offerId"]}, {"accept", true}}), R"({"saved":true})");
        // Proves that the draw, and with it the release of the file, happened during the save.
        EXPECT_FALSE(held.held());
    }
    const std::vector<app::Item> items = app::LoadVault();
    // A save built on the load made under the lock, which saw no logins, would leave only kim
    // here.
    ASSERT_EQ(items.size(), 2u) << "the saved logins stay beside the new one";
    EXPECT_EQ(items[0].id, "i0");
    EXPECT_EQ(items[0].password, "kept");
    EXPECT_EQ(items[1].username, "kim");
    EXPECT_EQ(items[1].password, "pw");
    for (const auto& e : std::filesystem::directory_iterator(app::g_root))
        EXPECT_NE(e.path().filename().string().rfind("vault.bin.unreadable-", 0), 0u)
            << "a file that reads again is not kept aside: " << e.path();
}

TEST_F(VaultOffers, NoOfferIsMadeWithoutRandomnessOrAnExpiry)
{
    app::tabx::TestSeams().random = [](unsigned char*, std::uint64_t) { return false; };
    EXPECT_TRUE(Post(LoginPost("kim", "pw"), 4, false).empty()) << "no id can be drawn";
    // The seams are global, so each one is put back before the next step; otherwise that step
    // could fail for the wrong reason.
    app::tabx::TestSeams().random = nullptr;

    // Randomness works again here, so the missing timer alone must prevent the offer.
    app::tabx::TestSeams().timerFails = [] { return true; };
    EXPECT_TRUE(Post(LoginPost("kim", "pw"), 4, false).empty()) << "an offer that could never expire";
    app::tabx::TestSeams().timerFails = nullptr;
    // Neither failure may leave a half-made offer behind, which could still be answered or
    // suppress the post below.
    EXPECT_TRUE(app::g_offers.empty());

    const std::vector<json> made = Post(LoginPost("kim", "pw"));
    ASSERT_EQ(made.size(), 1u);
    // Set only after the offer has its id, so that the failure hits the second draw, the one for
    // the id of the new login.
    app::tabx::TestSeams().random = [](unsigned char*, std::uint64_t) { return false; };
    EXPECT_EQ(Save({{"offerId", made[0]["offerId"]}, {"accept", true}}), "난수를 만들지 못했습니다")
        << "a new login needs an id";
    app::tabx::TestSeams().random = nullptr;
    EXPECT_TRUE(app::LoadVault().empty());
}

TEST_F(VaultOffers, APostedPasswordLeavesNoCopyInFreedMemory)
{
    // Short enough for a string's inline buffer, and a long one, neither
    // holding a member's name such as "password". The event
    // goes in as a request text made before the watch, through the runtime's
    // control entry itself, so that the test's own copies stay out of it;
    // what the runtime does with its copies of the event (inside its DLL) is
    // out of the watch's sight.
    const auto entry = reinterpret_cast<ZeltWebView2ControlFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "ZeltWebView2Control")));
    // The test needs a loader DLL that exports this entry; without it, stop here before a null
    // pointer is called.
    ASSERT_NE(entry, nullptr);
    for (const std::string password : {"Ow4#short!", "Ow4#a-long-secret-posted-by-the-page-17"})
    {
        // The payload is JSON text inside JSON, so its quotes are escaped again at each level. The
        // passwords hold no character that JSON escapes, so their bytes stay the same at every
        // level and can be searched for.
        const json params = {{"name", std::string(app::kVaultBinding)},
                             {"executionContextId", 4},
                             {"payload", LoginPost("kim", password)}};
        const std::string request = json{
            {"op", "devtoolsEvent"},
            {"view", view_},
            {"name", "Runtime.bindingCalled"},
            {"params", params}}.dump();
        events_->events.clear();
        // The watch spans the whole path from the event to the announced offer, and freeing the
        // returned text is part of it.
        const zt::Freed freed = zt::FreedWhile({password},
                                               [&]
                                               {
                                                   CoTaskMemFree(entry(request.c_str()));
                                                   zt::PumpUntil([&] { return !Events("vault.offer").empty(); });
                                               });
        // Without an offer, zero hits would prove nothing, as the password might never have been
        // handled.
        EXPECT_EQ(Events("vault.offer").size(), 1u) << password;
        EXPECT_EQ(freed.hits, 0) << password << ": a copy of the posted password was freed unzeroed: " << freed.report;
        // Runs after the watch has ended, so what is freed here is not counted.
        app::g_offers.clear();
    }
}

} // namespace
