// ChatGPT: the client id, the token record and its refresh, sign-out with
// the revocation only to the OAuth server's own host, the sign-in through the
// default browser (a recording stand-in registered as the https handler) and
// the one-shot loopback listener; the refresh token left nowhere in freed
// memory by a refresh or a sign-out.
#include "signin/deployment.h"
#include "signin/tokenserver.h"
#include "support/bridge.h"
#include "support/fixed_random.h"
#include "support/freed.h"
#include "support/pump.h"
#include "support/raw_client.h"
#include "support/ui.h"

#include "core/clock.h"
#include "net/keys.h"
#include "signin/chatgpt.h"

#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace
{

using app::json;
using namespace std::chrono_literals;

// The tests save, load and delete the token record in the key store under this name. It has to be
// the name the module itself uses, or a record saved here would be invisible to the refresh and
// the sign-out.
constexpr char kProvider[] = "chatgpt";

using zt::Got;

// Asks for the access token as a request would and blocks the calling thread until the answer is
// there. A result of 0 comes with the token as text, a result of 2 with the message for the user.
// Tests that have to act while a refresh is in flight therefore call it through std::async.
Got Token()
{
    return zt::TokenOf(app::ChatGptAccessToken);
}

// The real directory of the test binary. app::g_exeDir cannot serve for this, since the suite
// points it at a made-up directory that holds only the config.
std::filesystem::path ExeDir()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Gives each test an empty root, its own local token server and a deployment that points at that
// server. The UI thread, the config and the module are set up per suite, not per test.
class ChatGpt : public ::testing::Test
{
  protected:
    // Runs once for this suite and once more for the derived SignIn suite, which inherits it. The
    // function-local static keeps the config directory from being made a second time.
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        static const bool configured = [] {
            const auto exe = zt::FreshDir("exe");
            // The id is written with blanks before it and an escaped CR LF after it, so each later
            // check for "cid-123" also shows that the surrounding white space was trimmed.
            EXPECT_TRUE(app::WriteAtomic(exe / "ui" / "config.json",
                                         "{\"chatgpt\": {\"clientId\": \"  cid-123\\r\\n\"}, \"other\": 1}"));
            // Set only after the config is written and before the module is initialised, so that
            // the module finds a complete config whenever it first looks.
            app::g_exeDir = exe;
            return true;
        }();
        (void)configured;
        zt::InitModule("chatgpt");
    }
    void SetUp() override
    {
        // A fresh root keeps a record left by one test from being found by the next.
        app::g_root = zt::FreshDir("chatgpt");
        // The deployment is shared by the whole process, so both hosts are set again for each
        // test. One test points openaiAuth at a dead port and relies on this to undo it.
        zt::Deploy().openaiAuth = server_.Origin();
        zt::Deploy().chatgptApi = "https://api.example";
    }

    // A record that expires expiresIn seconds from now on the test clock; a negative value gives
    // one that has already expired. The refresh token is a json so that null can be passed for a
    // record without one. There is no issuedAt, so the one-minute margin applies unless a test
    // adds it.
    static json Record(std::int64_t expiresIn, json refresh = "r1")
    {
        return {{"key", "old-token"},
                {"origin", "https://api.example"},
                {"refresh", refresh},
                {"expiresAt", app::UnixNow() + expiresIn},
                {"email", "old@example.com"}};
    }
    void Answer(int status, const json& body)
    {
        // Status and body are captured by value because the handler runs later, when a request
        // comes in, and by then the arguments of this call are gone.
        server_.Set([status, body](const std::string&, const zt::Form&) { return zt::Json(status, body); });
    }

    // A new fixture object is built for each test, so the list of seen requests starts empty and
    // tests can compare its absolute size.
    zt::TokenServer server_;
};

TEST_F(ChatGpt, TheClientIdComesFromTheUiConfig)
{
    EXPECT_EQ(app::chatgpt::ClientId(), "cid-123");
    // Text that is not JSON, an array at the root, an id at the wrong level and an id of the wrong
    // type all give an empty id and no throw. The first case shows that a tab and a blank are
    // trimmed.
    struct Case
    {
        const char* text;
        const char* id;
    } cases[] = {
        {R"({"chatgpt":{"clientId":"\tabc "}})", "abc"},
        {R"({"chatgpt":{"clientId":5}})", ""},
        {R"({"chatgpt":"abc"})", ""},
        {R"({"clientId":"abc"})", ""},
        {R"([{"chatgpt":{"clientId":"abc"}}])", ""},
        {"not json", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::chatgpt::ParseClientId(c.text), c.id) << c.text;
}

TEST_F(ChatGpt, TheRecordOfATokenResponse)
{
    // Supplies what a response may leave out: the refresh token "r1" and the old e-mail address.
    // Its expiry is not carried over; a response without a lifetime gets 3600 seconds from now.
    const json previous = Record(0);
    const std::int64_t now = app::UnixNow();
    auto idToken = [](const json& claims) { return zt::Jwt(claims); };
    // Each case lists only the fields it is about. Lifetimes are clamped: 10 s becomes 60,
    // 100000000 s becomes 2592000 (30 days). 7200.0 is a floating number, so it counts as absent
    // and gives the default 3600. An id token that cannot be read, or that has no e-mail claim,
    // leaves the previous address in place and does not spoil the record.
    struct Case
    {
        const char* what;
        json response;
        json expect;
    } cases[] = {
        {"kept refresh, default life", {{"access_token", "a"}}, {{"refresh", "r1"}, {"expiresAt", now + 3600}}},
        {"10 s", {{"access_token", "a"}, {"expires_in", 10}}, {{"expiresAt", now + 60}}},
        {"huge", {{"access_token", "a"}, {"expires_in", 100000000}}, {{"expiresAt", now + 2592000}}},
        {"not an integer", {{"access_token", "a"}, {"expires_in", 7200.0}}, {{"expiresAt", now + 3600}}},
        {"new refresh", {{"access_token", "a"}, {"refresh_token", "r2"}}, {{"refresh", "r2"}}},
        {"e-mail", {{"access_token", "a"}, {"id_token", idToken({{"email", "new@example.com"}})}},
         {{"email", "new@example.com"}}},
        {"no e-mail claim", {{"access_token", "a"}, {"id_token", idToken({{"sub", "x"}})}}, {{"email", "old@example.com"}}},
        {"bad payload", {{"access_token", "a"}, {"id_token", "h.e*yJ.s"}}, {{"email", "old@example.com"}}},
    };
    for (const auto& c : cases)
    {
        const json r = app::chatgpt::TokenRecord(c.response, previous);
        ASSERT_TRUE(r.is_object()) << c.what;
        EXPECT_EQ(r["key"], "a");
        EXPECT_EQ(r["origin"], "https://api.example");
        for (const auto& [key, value] : c.expect.items())
        {
            // The expiry is computed from the clock at the time of the call, while the expected
            // value uses a reading taken before the loop, so two seconds of drift are allowed.
            // Other fields must match exactly.
            if (key == "expiresAt")
                EXPECT_NEAR(r[key].get<double>(), value.get<double>(), 2) << c.what;
            else
                EXPECT_EQ(r.value(key, json()), value) << c.what << ": " << key;
        }
    }
    // A first sign-in has no previous record to borrow from: the refresh token is stored as an
    // explicit null, while the e-mail field is left out altogether.
    const json first = app::chatgpt::TokenRecord({{"access_token", "a"}}, nullptr);
    EXPECT_TRUE(first["refresh"].is_null()) << "null when the server never gave one";
    EXPECT_FALSE(first.contains("email"));
    // An access token of 16385 characters makes the whole response unusable, just as a missing one
    // does. Callers see a null record and must not store it.
    EXPECT_TRUE(app::chatgpt::TokenRecord({{"access_token", std::string(16385, 'a')}}, nullptr).is_null());
    EXPECT_TRUE(app::chatgpt::TokenRecord({{"token_type", "x"}}, nullptr).is_null());
}

TEST_F(ChatGpt, TheTokenIsRefreshedWhenItExpiresWithinAMinute)
{
    // The counter and the refresh token that was sent both go into the new access token, so
    // "new-2-r1" tells that the second request answered and that it carried r1.
    int n = 0;
    server_.Set([&n](const std::string& target, const zt::Form& form) {
        EXPECT_EQ(target, "/api/accounts/oauth/token");
        EXPECT_EQ(form.at("grant_type"), "refresh_token");
        EXPECT_EQ(form.at("client_id"), "cid-123");
        EXPECT_EQ(form.at("resource"), "https://api.example/v1");
        return zt::Json(200, {{"access_token", "new-" + std::to_string(++n) + "-" + form.at("refresh_token")}});
    });
    // The record ages on the test clock; the margins on either side of the
    // minute stay far wider than the wall time a loaded machine spends on a
    // DPAPI save and a loopback refresh.
    ASSERT_TRUE(app::KeySave(kProvider, Record(150)));
    EXPECT_EQ(Token().text, "old-token");
    // 150 s less 60 leaves 90, still outside the minute, so no request goes. The next step leaves
    // 30 and triggers the refresh.
    app::AdvanceClock(60s);
    EXPECT_EQ(Token().text, "old-token") << "90 s left";
    app::AdvanceClock(60s);
    EXPECT_EQ(Token().text, "new-1-r1") << "30 s left";
    // The response named no refresh token, so the new record has to keep the one that was sent.
    // Losing it would force a new sign-in at the next expiry.
    EXPECT_EQ(app::KeyLoad(kProvider)["refresh"], "r1");
    // 5000 s would be plenty if the expiry were an integer. Stored as a floating number it is not
    // accepted as a time, and the token counts as due.
    json floating = Record(5000);
    floating["expiresAt"] = app::UnixNow() + 5000.0;
    ASSERT_TRUE(app::KeySave(kProvider, floating));
    EXPECT_EQ(Token().text, "new-2-r1");
    // Saved once more because the refresh just before replaced the record with one that has an
    // integer expiry, which would count as fresh.
    ASSERT_TRUE(app::KeySave(kProvider, floating));
    EXPECT_EQ(Token().text, "new-3-r1") << "a floating expiry refreshes on every use";

    // Storing a record that is due sends nothing by itself. The three requests seen are those of
    // the three Token calls that found the token due.
    ASSERT_TRUE(app::KeySave(kProvider, Record(30)));
    app::AdvanceClock(std::chrono::seconds(0));
    EXPECT_EQ(server_.Seen().size(), 3u);
}

TEST_F(ChatGpt, FailedRefreshesGiveTheirTexts)
{
    // Only the refusal of the refresh token itself, invalid_grant, removes the record, since that
    // token can never work again. After a server error, another status or an answer without an
    // access token the record stays, so a later call can try again with the same token.
    struct Case
    {
        int status;
        json body;
        std::string text;
        bool recordStays;
    } cases[] = {
        {400, {{"error", "invalid_grant"}}, "다시 로그인", false},
        {503, nullptr, "토큰 갱신 실패(503) — 잠시 뒤 다시", true},
        {404, nullptr, "토큰 갱신 실패(404)", true},
        {200, {{"token_type", "x"}}, "토큰 갱신 응답 형식 오류", true},
    };
    for (const auto& c : cases)
    {
        Answer(c.status, c.body);
        // Saved anew for each case, because the invalid_grant case deletes it. With 10 s left the
        // token is due, so every case does send a request.
        ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
        const Got got = Token();
        EXPECT_EQ(got.result, 2);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(!app::KeyLoad(kProvider).is_null(), c.recordStays) << c.text;
    }
    // Without a refresh token there is nothing to send, so a due record is useless. It is removed
    // and the user is asked to sign in, the same answer as when no record exists.
    ASSERT_TRUE(app::KeySave(kProvider, Record(10, nullptr)));
    EXPECT_EQ(Token().text, "다시 로그인");
    EXPECT_TRUE(app::KeyLoad(kProvider).is_null()) << "a record without a refresh token goes";
    app::KeyDelete(kProvider);
    EXPECT_EQ(Token().text, "다시 로그인");
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    // Port 1 on the local machine is expected to have no listener, so the connection fails and no
    // HTTP status exists to report. The message names the network in place of a number.
    zt::Deploy().openaiAuth = "https://127.0.0.1:1";
    EXPECT_EQ(Token().text, "토큰 갱신 실패(네트워크) — 잠시 뒤 다시");
}

// Due a minute before expiry, or at half the lifetime of a token that lives
// less than two minutes; a record without the time of its writing gets the
// minute.
TEST_F(ChatGpt, ATokenIsDueAtTheSmallerOfAMinuteAndHalfItsLife)
{
    Answer(200, {{"access_token", "refreshed"}});
    // The margin is min(60, lifetime / 2). A 60 s token has a margin of 30, so it is fresh with 45
    // s left and due with 15. A 3600 s token has a margin of 60, so 75 is fresh and 45 is due. The
    // last two cases use the plain minute, as the lifetime is unknown.
    struct Case
    {
        std::int64_t lifetime; // 0: the record does not tell it
        std::int64_t left;
        bool due;
    } cases[] = {
        {60, 45, false}, {60, 15, true}, {3600, 75, false}, {3600, 45, true}, {0, 75, false}, {0, 45, true},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::to_string(c.lifetime) + " s token, " + std::to_string(c.left) + " s left";
        json record = Record(c.left);
        // The lifetime is not stored as such but follows from expiresAt less issuedAt. A 60 s
        // token with 45 s left was thus issued 15 s ago.
        if (c.lifetime)
            record["issuedAt"] = record["expiresAt"].get<std::int64_t>() - c.lifetime;
        ASSERT_TRUE(app::KeySave(kProvider, record));
        // The server's list grows over the cases, so each one compares against the count just
        // before its own call.
        const std::size_t before = server_.Seen().size();
        EXPECT_EQ(Token().text, c.due ? "refreshed" : "old-token") << what;
        EXPECT_EQ(server_.Seen().size(), before + (c.due ? 1 : 0)) << what;
    }

    // The record of a refresh tells its lifetime: a one-minute token serves
    // the next caller too.
    Answer(200, {{"access_token", "minute"}, {"expires_in", 60}});
    // Due with 10 s left, so the first call refreshes. The new record lives 60 s and has a margin
    // of 30. With a fixed margin of a minute it would be due at once, and each call would send
    // another request.
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    EXPECT_EQ(Token().text, "minute");
    const std::size_t refreshes = server_.Seen().size();
    EXPECT_EQ(Token().text, "minute");
    EXPECT_EQ(server_.Seen().size(), refreshes) << "fresh for half a minute";
}

// Another instance of the program may refresh the same record at the same
// moment: the server rotates the refresh token for one of them and refuses
// the other's. The refused one finds the winner's record and uses it.
TEST_F(ChatGpt, ARefusedRefreshTokenDeletesOnlyTheRecordThatStillHoldsIt)
{
    // In both cases the server refuses r1. What differs is whether the store still holds r1 when
    // the refusal arrives: if so the record is deleted, otherwise the newer record is left alone
    // and its token is returned.
    struct Case
    {
        const char* what;
        bool otherInstanceStored;
        Got expect;
    } cases[] = {
        {"another instance stored its refresh", true, {0, "winner"}},
        {"the refused token is still stored", false, {2, "다시 로그인"}},
    };
    for (const auto& c : cases)
    {
        server_.Set(
            [&c](const std::string&, const zt::Form& form)
            {
                EXPECT_EQ(form.at("refresh_token"), "r1") << c.what;
                if (c.otherInstanceStored)
                {
                    // Stored from inside the handler, so the change falls after the refresh has
                    // read r1 and before it learns of the refusal. This is the moment at which
                    // another process would have got in.
                    json won = Record(3600, "r2");
                    won["key"] = "winner";
                    EXPECT_TRUE(app::KeySave(kProvider, won));
                }
                return zt::Json(400, {{"error", "invalid_grant"}});
            });
        ASSERT_TRUE(app::KeySave(kProvider, Record(10, "r1")));
        const Got got = Token();
        EXPECT_EQ(got.result, c.expect.result) << c.what;
        EXPECT_EQ(got.text, c.expect.text) << c.what;
        const json stored = app::KeyLoad(kProvider);
        // value() throws on a null json, so a missing record is turned into an empty string first.
        // The refresh token tells the two outcomes apart: "r2" is the winner's record, empty means
        // deleted.
        EXPECT_EQ(stored.is_null() ? "" : stored.value("refresh", ""), c.otherInstanceStored ? "r2" : "") << c.what;
    }
}

TEST_F(ChatGpt, TwoRefreshesAtOnceMakeOneRequest)
{
    // Holds the first refresh at the server, so that the second caller arrives while it is still
    // unanswered.
    zt::Gate gate;
    server_.SetGated(gate, {{"access_token", "once"}});
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    auto a = std::async(std::launch::async, [] { return Token(); });
    auto b = std::async(std::launch::async, [] { return Token(); });
    ASSERT_TRUE(gate.Reached(1));
    // Gives the second caller time to get as far as wanting a refresh of its own. A second request
    // sent in that time would be counted at the end. The messages of this thread are still handled
    // meanwhile.
    zt::PumpFor(300ms);
    gate.Open();
    EXPECT_EQ(a.get().text, "once");
    EXPECT_EQ(b.get().text, "once");
    EXPECT_EQ(server_.Seen().size(), 1u);
}

// The token the server gave is good whether or not it could be kept: the
// request that waited for it gets it.
TEST_F(ChatGpt, ARefreshWhoseSaveFailsStillGivesItsToken)
{
    zt::Gate gate;
    server_.SetGated(gate, {{"access_token", "unsaved"}, {"refresh_token", "rotated"}});
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    auto future = std::async(std::launch::async, [] { return Token(); });
    ASSERT_TRUE(gate.Reached(1));
    // Broken only after the request has reached the server: by then the refresh has read its
    // record, so what fails is the save of the new one and nothing before it.
    ASSERT_TRUE(zt::BreakKeyStore());
    gate.Open();
    const Got got = future.get();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.text, "unsaved");
}

TEST_F(ChatGpt, ARefreshOvertakenBySignOutIsDroppedAndItsRotatedTokenRevoked)
{
    // The refresh sends r1 and the server rotates it to r2; the sign-out
    // meanwhile revokes r1, the only token it can find. r2 is live at the
    // server and kept nowhere, so the overtaken refresh revokes it.
    const std::string origin = zt::Deploy().openaiAuth;
    zt::Gate gate;
    // Discovery and revocation are answered at once and only the token request waits at the gate.
    // If all three waited, the sign-out below could not finish while the refresh is held.
    server_.Set(
        [&gate, origin](const std::string& target, const zt::Form&)
        {
            if (target == "/.well-known/openid-configuration")
                return zt::Json(200, {{"revocation_endpoint", origin + "/oauth/revoke"}});
            if (target == "/oauth/revoke")
                return zt::Json(200, json::object());
            gate.Wait();
            return zt::Json(200, {{"access_token", "late"}, {"refresh_token", "r2"}});
        });
    // The tokens the server was asked to revoke, sorted so that the comparison does not depend on
    // which request came in first.
    auto revoked = [this]
    {
        std::vector<std::string> tokens;
        for (const auto& q : server_.Seen())
            if (q.target == "/oauth/revoke")
                tokens.push_back(zt::ParseForm(q.body)["token"]);
        std::sort(tokens.begin(), tokens.end());
        return tokens;
    };
    ASSERT_TRUE(app::KeySave(kProvider, Record(10, "")));
    app::KeyDelete(kProvider);
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    auto future = std::async(std::launch::async, [] { return Token(); });
    ASSERT_TRUE(gate.Reached(1));
    // The sign-out has to finish while the refresh is still waiting for its answer, so it must not
    // wait for the refresh's network request. It deletes the record and leaves the refresh to
    // notice that when its answer comes.
    const auto reply = zt::Request(1, "chatgpt.signOut", json::object(), 30s);
    ASSERT_TRUE(reply && (*reply)["ok"] == true);
    gate.Open();
    // The server did give "late", but it belongs to an account that was signed out in the
    // meantime. The caller is told to sign in again, and storing the answer would have undone the
    // sign-out.
    EXPECT_EQ(future.get().text, "다시 로그인");
    EXPECT_TRUE(app::KeyLoad(kProvider).is_null()) << "the signed-out account stays out";
    // The revocation of r2 may still be under way when Token returns, so the test waits for it. If
    // it never comes, the comparison below shows which token is missing.
    zt::PumpUntil([&] { return revoked().size() >= 2; }, 30s);
    EXPECT_EQ(revoked(), (std::vector<std::string>{"r1", "r2"})) << "both the found and the rotated token";
}

TEST_F(ChatGpt, SignOutRevokesOnlyAtTheServersOwnHost)
{
    // The handler holds a reference to this string and reads it at each discovery request, so
    // assigning to it changes what the next sign-out is told.
    std::string endpoint;
    server_.Set([&endpoint](const std::string& target, const zt::Form&) {
        if (target == "/.well-known/openid-configuration")
            return zt::Json(200, {{"revocation_endpoint", endpoint}});
        return zt::Json(200, json::object());
    });
    // Gives the result of the answer, or a text that equals no expected value when none came in
    // time, so a timeout fails the comparison.
    auto signOut = [] {
        const auto reply = zt::Request(1, "chatgpt.signOut", json::object(), 30s);
        return reply ? (*reply)["result"] : json("<no answer>");
    };
    EXPECT_EQ(signOut(), json::object());
    EXPECT_TRUE(server_.Seen().empty()) << "no record: no traffic";

    const std::string origin = zt::Deploy().openaiAuth;
    // The query is part of the endpoint and has to survive into the request, which the check of
    // the target below shows.
    endpoint = origin + "/oauth/revoke?x=1";
    ASSERT_TRUE(app::KeySave(kProvider, Record(3600)));
    EXPECT_EQ(signOut(), json::object());
    EXPECT_TRUE(app::KeyLoad(kProvider).is_null());
    // The list can be read right away because the sign-out answers only after its requests are
    // done: the discovery document first, then the revocation.
    auto seen = server_.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/oauth/revoke?x=1");
    EXPECT_EQ(zt::ParseForm(seen[1].body),
              (zt::Form{{"token", "r1"}, {"token_type_hint", "refresh_token"}, {"client_id", "cid-123"}}));

    for (const std::string& other : {"https://0x7f.1" + origin.substr(origin.rfind(':')) + "/revoke",
                                    "http" + origin.substr(5) + "/revoke", "https://u@" + origin.substr(8) + "/r"})
    {
        endpoint = other;
        ASSERT_TRUE(app::KeySave(kProvider, Record(3600)));
        const std::size_t before = server_.Seen().size();
        // An endpoint that is turned down does not make the sign-out fail; the user gets the same
        // empty result as after a revocation.
        EXPECT_EQ(signOut(), json::object()) << other;
        EXPECT_EQ(server_.Seen().size(), before + 1) << "only the discovery document: " << other;
    }
}

TEST_F(ChatGpt, SignOutRevokesTheTokenThatARefreshStoredJustBefore)
{
    // A refresh that rotates the refresh token is held inside its write of
    // the new record (at the first free of the record's file name, once the
    // guard's lock is taken); a sign-out starts meanwhile. Sign-out must
    // read the record only once that write is through, so that the token it
    // revokes is the live one.
    const std::string origin = zt::Deploy().openaiAuth;
    zt::Gate gate;
    server_.Set([&](const std::string& target, const zt::Form&) {
        if (target == "/.well-known/openid-configuration")
            return zt::Json(200, {{"revocation_endpoint", origin + "/oauth/revoke"}});
        if (target == "/oauth/revoke")
            return zt::Json(200, json::object());
        gate.Wait();
        return zt::Json(200, {{"access_token", "new-token"}, {"refresh_token", "r2-rotated"}, {"expires_in", 3600}});
    });
    ASSERT_TRUE(app::KeySave(kProvider, Record(10, "r1-stored")));
    auto refreshed = std::async(std::launch::async, [] { return Token(); });
    ASSERT_TRUE(gate.Reached(1));
    // The pause recognises a freed block by its bytes, so the name is handed over as raw memory:
    // two bytes for each UTF-16 unit, without the terminator.
    const std::wstring file = L"chatgpt.bin";
    // The refresh runs on a thread of its own: the first to write the record.
    zt::FreedPause pause(0, std::string_view(reinterpret_cast<const char*>(file.data()), file.size() * 2));
    // Opened only once the pause is armed; otherwise the refresh could finish its write before
    // anything was there to hold it.
    gate.Open();
    ASSERT_TRUE(pause.Held(30000)) << "the refresh reached its write";

    auto reply = std::make_shared<std::optional<json>>();
    // Sent through Dispatch because zt::Request would wait for the answer, and a sign-out that
    // waits for the write cannot answer before the pause is resumed further down. The answer goes
    // into shared storage, which the callback keeps alive.
    app::Dispatch(1, json{{"id", 7002}, {"cmd", "chatgpt.signOut"}, {"args", json::object()}}.dump(),
                  [reply](const std::string& text) { *reply = json::parse(text); });
    // A sign-out that reads the record without the guard's lock gets to it
    // now; one that waits for the lock does not, and the wait ends with
    // nothing found.
    (void)pause.OtherFreed(2000);
    pause.Resume();
    EXPECT_EQ(refreshed.get().text, "new-token");
    // The revoked tokens are collected only after the answer is in, as the sign-out sends its
    // revocation before it answers.
    zt::PumpUntil([&] { return reply->has_value(); }, 30s);
    EXPECT_EQ(reply->value_or(json()).value("ok", false), true);

    EXPECT_TRUE(app::KeyLoad(kProvider).is_null()) << "signed out";
    std::vector<std::string> revoked;
    for (const auto& q : server_.Seen())
        if (q.target == "/oauth/revoke")
            revoked.push_back(zt::ParseForm(q.body).at("token"));
    // Exactly one token, and the rotated one. A sign-out that had read the record before the write
    // was through would have revoked "r1-stored" and left the live token behind.
    EXPECT_EQ(revoked, std::vector<std::string>{"r2-rotated"}) << "the live token is revoked, not the old one";
}

TEST_F(ChatGpt, TheRefreshTokenIsZeroedBeforeItIsFreed)
{
    // Longer than a string's inline buffer, so that every copy is on the heap.
    const std::string refresh = "rt-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string origin = zt::Deploy().openaiAuth;
    // Each way starts on the test thread and gives what waits for its end.
    using Finish = std::function<void()>;
    // Both ways run through the same steps: start sends the token to the server, the gate holds it
    // there, and the returned Finish waits for the end. The start must not block, or the gate
    // would never be opened.
    struct Case
    {
        const char* what;
        std::function<Finish()> start;
        const char* target; // where the token goes
        const char* field;
    } cases[] = {
        {"refresh",
         [] {
             // A std::function needs a target that can be copied and a future can only be moved,
             // so the future is held by a shared_ptr.
             auto got = std::make_shared<std::future<Got>>(std::async(std::launch::async, [] { return Token(); }));
             // A 400 with an error other than invalid_grant is an ordinary failure: the message
             // gives the status and the record is kept.
             return Finish([got] { EXPECT_EQ(got->get().text, "토큰 갱신 실패(400)"); });
         },
         "/api/accounts/oauth/token", "refresh_token"},
        {"sign-out",
         [] {
             auto reply = std::make_shared<std::optional<json>>();
             app::Dispatch(1, json{{"id", 7001}, {"cmd", "chatgpt.signOut"}, {"args", json::object()}}.dump(),
                           [reply](const std::string& text) { *reply = json::parse(text); });
             return Finish([reply] {
                 zt::PumpUntil([&] { return reply->has_value(); }, 30s);
                 EXPECT_EQ(reply->value_or(json()).value("ok", false), true);
             });
         },
         "/oauth/revoke", "token"},
    };
    for (const auto& c : cases)
    {
        // The request that carries the token waits at the gate; the watch
        // covers what is freed from then on: the form fields, the encoded
        // body and the HTTP client's copy of it, the records read.
        zt::Gate gate;
        // Discovery is answered without waiting, since it carries no token. Both requests that do
        // carry it, the refresh and the revocation, stop at the gate and are then refused.
        server_.Set([&](const std::string& target, const zt::Form&) {
            if (target == "/.well-known/openid-configuration")
                return zt::Json(200, {{"revocation_endpoint", origin + "/oauth/revoke"}});
            gate.Wait();
            return zt::Json(400, {{"error", "temporarily_unavailable"}});
        });
        ASSERT_TRUE(app::KeySave(kProvider, Record(10, refresh))) << c.what;
        // Copied out of the watch before its scope ends, so that the checks and their messages are
        // built when nothing is being watched any more.
        int hits = 0;
        std::string report;
        {
            // Armed before the record is read from its file; what the server
            // saw is read after.
            zt::FreedWatch watch({refresh});
            const Finish finish = c.start();
            EXPECT_TRUE(gate.Reached(1)) << c.what;
            gate.Open();
            finish();
            hits = watch.Hits();
            report = watch.Report();
        }
        // The requests seen hold the token in their bodies, and reading them makes copies that
        // belong to the test. Inside the watch those copies would count as hits.
        const auto seen = server_.Seen();
        EXPECT_EQ(seen.back().target, c.target) << c.what;
        // Shows that the token really went through the code under watch; without it, no hits could
        // simply mean that nothing was sent.
        EXPECT_EQ(zt::ParseForm(seen.back().body).at(c.field), refresh) << c.what << ": the token is sent";
        EXPECT_EQ(hits, 0) << c.what << ": a copy of the refresh token was freed unzeroed: " << report;
        app::KeyDelete(kProvider);
    }
}

TEST_F(ChatGpt, StatusReportsTheRecordWithoutRefreshing)
{
    EXPECT_EQ(zt::Request(1, "chatgpt.status")->at("result"), (json{{"signedIn", false}}));
    // Expired 100 s ago, yet the status still says signed in, because it tells whether a record
    // exists and not whether its access token is usable. The empty request list shows that asking
    // does not start a refresh.
    ASSERT_TRUE(app::KeySave(kProvider, Record(-100)));
    EXPECT_EQ(zt::Request(1, "chatgpt.status")->at("result"), (json{{"signedIn", true}, {"email", "old@example.com"}}));
    EXPECT_TRUE(server_.Seen().empty());
}

TEST_F(ChatGpt, EveryReaderOfTheRecordZeroesItsRefreshToken)
{
    // Short enough for a string's inline buffer, and a long one.
    const std::string refreshes[] = {"rt-short-7", "rt-long-0123456789abcdefghijklmnopqrstuvwxyz"};
    for (const std::string& refresh : refreshes)
    {
        // The record whose refresh token is watched for. It is built outside the watched stretch
        // and outlives it, so its own release is not counted.
        const json other = Record(3600, refresh);
        struct Case
        {
            const char* what;
            std::function<void()> read; // reads the stored record, which holds `refresh`
        } cases[] = {
            {"chatgpt.status", [] { EXPECT_EQ(zt::Request(1, "chatgpt.status")->at("result").at("signedIn"), true); }},
            {"a refresh overtaken by a new sign-in",
             [&]
             {
                 zt::Gate gate;
                 server_.Set(
                     [&gate](const std::string&, const zt::Form&)
                     {
                         gate.Wait();
                         return zt::Json(200, {{"access_token", "late"}});
                     });
                 // Replaces the stored record by a due one with the refresh token r1, so the
                 // request that waits at the gate does not carry the watched token. That token
                 // comes in with the sign-in below and is read when the overtaken refresh returns
                 // to the store.
                 ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
                 auto future = std::async(std::launch::async, [] { return Token(); });
                 ASSERT_TRUE(gate.Reached(1));
                 // Does what the end of a sign-in does while the refresh is held: takes a ticket
                 // and stores the new record with it. kDone is needed for the case to mean
                 // anything, since a refused write would leave the refresh with nothing to be
                 // overtaken by.
                 ASSERT_EQ(app::chatgpt::Record().SignIn(app::chatgpt::Record().SignInTicket(), other),
                           app::RecordGuard::Write::kDone);
                 gate.Open();
                 // The overtaken refresh must not hand out "late", which belongs to the record
                 // that was replaced. It reads the store again and answers from the record found
                 // there.
                 EXPECT_EQ(future.get().text, "old-token") << "the stored record answers";
             }},
        };
        for (const auto& c : cases)
        {
            // Stored before the watch begins, so that only what the reader does with the record is
            // watched and not the save.
            ASSERT_TRUE(app::KeySave(kProvider, other));
            const zt::Freed freed = zt::FreedWhile({refresh}, c.read);
            EXPECT_EQ(freed.hits, 0) << c.what << ", " << refresh
                                     << ": the record was freed unzeroed: " << freed.report;
            app::KeyDelete(kProvider);
        }
    }
}

TEST_F(ChatGpt, ARefreshLeavesNoCopyOfTheNewTokensInFreedMemory)
{
    // Short enough for a string's inline buffer, and long ones; the id
    // token's payload names the email, which the record keeps.
    const std::string payload = "eyJlbWFpbCI6Im5ld0BleGFtcGxlLmNvbSJ9"; // {"email":"new@example.com"}
    // The short access token fits in a string's own buffer and the long one needs the heap. The
    // two are released in different ways, and both have to be wiped.
    const struct
    {
        std::string access;
        std::string id;
    } cases[] = {
        {"at-short-41", "h.e30.s"},
        {"at-long-Qw7Zk2Lm9Xp4Rt6Vb8Nc3Jd5Hf1Gs0", "eyJhbGciOiJub25lIn0." + payload + ".SigQx8Lw2Pv7Zr4Kt9"},
    };
    for (const auto& c : cases)
    {
        const json body = {{"access_token", c.access}, {"id_token", c.id}, {"expires_in", 3600}};
        Answer(200, body);
        ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
        // Lives outside the watched function, so the copy handed to the caller is not released
        // under the watch. The caller owns that copy and wipes it further down.
        Got got;
        // Armed before the request goes: the response is read, parsed, made
        // into the record and stored under the watch.
        const zt::Freed freed = zt::FreedWhile({c.access, c.id}, [&] { got = Token(); });
        // Without this check a refresh that failed early would pass, having never held the new
        // token.
        EXPECT_EQ(got.text, c.access);
        EXPECT_EQ(freed.hits, 0) << c.access << ": a copy of a new token was freed unzeroed: " << freed.report;
        app::Wipe(got.text);
        app::KeyDelete(kProvider);
    }
}

// ---- sign-in -----------------------------------------------------------------------

// The callback listener on a free port, and the port (0 when it failed).
struct Listener
{
    // Owns the listening socket. Tests pass the raw handle on to the waiting thread, so the
    // Listener has to outlive that wait.
    app::UniqueSocket socket;
    int port = 0;
};

Listener OpenAnyListener()
{
    // Winsock has to be started before any socket call, and these tests call the listener directly
    // without going through a sign-in that would start it.
    app::WsaInit();
    // Port 0 lets the system choose a free port, so these tests do not depend on 1455 being free.
    // The chosen port is then read back with getsockname, which gives it in network byte order.
    Listener opened{app::chatgpt::OpenListener(0)};
    sockaddr_in address{};
    int length = sizeof address;
    if (opened.socket && getsockname(opened.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        opened.port = ntohs(address.sin_port);
    return opened;
}

TEST_F(ChatGpt, TheListenerAnswersStrayRequestsAndWaitsForTheRightOne)
{
    const Listener opened = OpenAnyListener();
    ASSERT_NE(opened.port, 0);
    const SOCKET listener = opened.socket.get();
    const int port = opened.port;
    // Builds the smallest request the cases need; method and version can be changed to show that
    // only GET over HTTP/1.1 is taken here.
    auto get = [](const std::string& target, const char* method = "GET", const char* version = "HTTP/1.1") {
        return std::string(method) + " " + target + " " + version + "\r\nHost: x\r\n\r\n";
    };
    // All cases go to one single wait, in this order. Another path, method or version gets 404. On
    // the right path a trailing "&", a name given twice in different case, a name without "=", a
    // wrong state and an overlong request get 400. None of these ends the wait. The last request
    // is taken: names match in any case, %2B becomes "+", "+" becomes a blank and the fragment is
    // dropped, which gives "a+b c".
    struct Case
    {
        std::string request;
        std::string status;
        std::string page;
    } cases[] = {
        {get("/favicon.ico"), "HTTP/1.1 404 Not Found", "Not found"},
        {get("/auth/callback/?state=S&code=c"), "HTTP/1.1 404 Not Found", "Not found"},
        {get("/auth/callback?state=S&code=c", "POST"), "HTTP/1.1 404 Not Found", "Not found"},
        {get("/auth/callback?state=S&code=c", "GET", "HTTP/2"), "HTTP/1.1 404 Not Found", "Not found"},
        {get("/auth/callback?state=S&code=c&"), "HTTP/1.1 400 Bad Request", "잘못된 요청입니다."},
        {get("/auth/callback?state=S&code=a&CODE=b"), "HTTP/1.1 400 Bad Request", "잘못된 요청입니다."},
        {get("/auth/callback?state=S&code"), "HTTP/1.1 400 Bad Request", "잘못된 요청입니다."},
        {get("/auth/callback?state=T&code=c"), "HTTP/1.1 400 Bad Request", "state 가 맞지 않습니다."},
        {get("/auth/callback?error=access_denied&state=X"), "HTTP/1.1 400 Bad Request", "state 가 맞지 않습니다."},
        {get("/auth/callback?state=S&code=c&x=" + std::string(6000, 'x')), "HTTP/1.1 400 Bad Request",
         "요청이 너무 깁니다."},
        {get("/auth/callback?STATE=S&Code=a%2Bb+c#frag"), "HTTP/1.1 200 OK", "로그인했습니다."},
    };
    std::string code;
    std::string error;
    // One call serves every case above. Had a stray request ended it, the next exchange would find
    // nobody to answer.
    auto served =
        std::async(std::launch::async,
                   [&] { return app::chatgpt::WaitForCallback(listener, "S", app::TickNow() + 60000, code, error); });
    for (const auto& c : cases)
    {
        const std::string answer = zt::RawExchange(port, c.request);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << c.request.substr(0, 80);
        EXPECT_NE(answer.find(c.page), std::string::npos) << answer.substr(0, 300);
        EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos);
    }
    ASSERT_EQ(served.get(), 0);
    EXPECT_EQ(code, "a+b c");

    // These carry the right state, so they are the real answer to the sign-in and each ends its
    // wait with 2 and a message. A code of 4097 characters is treated as none at all; its request
    // is still short enough to be read, unlike the one with 6000 extra characters above.
    struct End
    {
        std::string target;
        int result;
        std::string error;
        std::string status;
    } ends[] = {
        {"/auth/callback?state=S&error=access_denied", 2, "로그인 실패: access_denied", "HTTP/1.1 400 Bad Request"},
        {"/auth/callback?state=S", 2, "로그인 실패: code 없음", "HTTP/1.1 400 Bad Request"},
        {"/auth/callback?state=S&code=" + std::string(4097, 'c'), 2, "로그인 실패: code 없음", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& e : ends)
    {
        // Code and error are shared by all the waits, so they are emptied to keep one round's
        // outcome from passing for the next.
        code.clear();
        error.clear();
        // A new wait on the same listener: ending a wait does not close the socket, which stays
        // with the test.
        auto waited =
            std::async(std::launch::async, [&]
                       { return app::chatgpt::WaitForCallback(listener, "S", app::TickNow() + 60000, code, error); });
        const std::string answer = zt::RawExchange(port, get(e.target));
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), e.status) << e.target.substr(0, 60);
        EXPECT_EQ(waited.get(), e.result);
        EXPECT_EQ(error, e.error);
    }

    // Nothing comes back: the deadline on the clock seam ends the wait. It is
    // fixed here, not when the waiting thread gets to start.
    const std::uint64_t deadline = app::TickNow() + 300000;
    auto idle = std::async(std::launch::async,
                           [&] { return app::chatgpt::WaitForCallback(listener, "S", deadline, code, error); });
    // 300 s on the test clock are the 300000 ms of the deadline, so the wait ends without real
    // time having to pass. The result 1 sets a timeout apart from a refusal, which gives 2.
    app::AdvanceClock(std::chrono::seconds(300));
    EXPECT_EQ(idle.get(), 1);
}

TEST_F(ChatGpt, TheCodeOfTheCallbackIsZeroedBeforeItIsFreed)
{
    // The listener reads a request that another state makes it refuse, then
    // the one it takes (the code first, a fragment repeating it): nothing it
    // frees on the way holds the code unzeroed. The test's own side of the
    // exchange is its own business.
    const Listener opened = OpenAnyListener();
    ASSERT_NE(opened.port, 0);
    const SOCKET listener = opened.socket.get();
    const int port = opened.port;
    const std::string code = "code-0123456789abcdefghijklmnopqrstuvwxyz";
    // The first request is turned down for its state although it carries the code, so the path of
    // a refusal is watched too. The second puts the code before the state, so it is read before
    // the state is known to match, and the fragment adds another copy in the raw request.
    const std::string requests[] = {
        "GET /auth/callback?state=T&code=" + code + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /auth/callback?code=" + code + "&state=S#" + code + " HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    std::string got;
    std::string error;
    int result = -1;
    const zt::Freed freed = zt::FreedWhile(
        {code},
        [&]
        {
            auto served = std::async(
                std::launch::async,
                [&] { return app::chatgpt::WaitForCallback(listener, "S", app::TickNow() + 60000, got, error); });
            // Set around the exchanges only, because the request strings that the test builds and
            // sends hold the code as well and would otherwise count against the listener.
            zt::t_testSide = true;
            for (const std::string& request : requests)
                (void)zt::RawExchange(port, request);
            zt::t_testSide = false;
            // Waited for inside the watched function, so that what the listener's thread frees at
            // its very end is still covered.
            result = served.get();
        });
    EXPECT_EQ(result, 0) << error;
    EXPECT_EQ(got, code);
    EXPECT_EQ(freed.hits, 0) << "a copy of the code was freed unzeroed: " << freed.report;
    app::Wipe(got);
}

// Runs the whole sign-in through the bridge command. The fake browser gets the authorization
// page's address, writes it to a log and then plays the steps a test has set, calling back to the
// listener as a real browser would.
class SignIn : public ChatGpt
{
  protected:
    void SetUp() override
    {
        // Has to come first: it makes the fresh root in which the log is placed, so each test
        // starts with an empty log.
        ChatGpt::SetUp();
        log_ = app::g_root / "browser.log";
        // The browser runs as a process of its own and is started by the system, so its log path
        // and its steps reach it through the environment that it inherits.
        SetEnvironmentVariableW(L"ZT_BROWSER_LOG", log_.c_str());
        // The prefix's default browser is the recording stand-in.
        const std::wstring command = L"\"" + (ExeDir() / L"fake-browser.exe").wstring() + L"\" \"%1\"";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ value is given in bytes and includes the terminating null, hence
        // one more than the length, times the size of a wchar_t.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    // Takes effect for browsers started afterwards, so it has to be called before the sign-in.
    // Steps are separated by semicolons and leave one log line each.
    void Steps(const wchar_t* steps) { SetEnvironmentVariableW(L"ZT_BROWSER_STEPS", steps); }

    // Sends "chatgpt.signIn" and waits for its answer.
    json Run(std::chrono::milliseconds limit = 60s)
    {
        const auto reply = zt::Request(1, "chatgpt.signIn", json::object(), limit);
        return reply ? *reply : json{{"error", "<no answer>"}};
    }
    // The lines written so far: first the address that was opened, then one line per step with the
    // answer it got. While the log is empty the list is empty too, which lets a test poll for the
    // start of the browser.
    std::vector<std::string> Browser() const
    {
        std::string text;
        app::ReadAll(log_, text);
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size())
        {
            const auto nl = text.find('\n', start);
            // For a last line without a newline nl is npos and the length is huge, which substr
            // cuts to what is left; start then moves to the end and the loop stops. A newline at
            // the very end adds no empty line.
            lines.push_back(text.substr(start, nl - start));
            start = nl == std::string::npos ? text.size() : nl + 1;
        }
        return lines;
    }

    std::filesystem::path log_;
};

TEST_F(SignIn, TheVerifierIsZeroedWhenTheFlowThrows)
{
    // The installation's id cannot be drawn (its draw of 16 bytes fails),
    // after the verifier was: the flow ends by a throw. The verifier is
    // always 43 characters: there is no short one.
    const zt::FixedRandom random(32, 16);
    ASSERT_TRUE(random.found());
    const std::string bytes = random.Bytes();
    // The drawn bytes are known, so the verifier can be worked out before the flow makes it. 32
    // bytes are 256 bits, which at six bits a character take 43 characters without padding.
    const std::string verifier = app::B64Url(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string reply;
    reply.reserve(1024); // the answer is kept without a buffer of its own
    const std::string request = json{{"id", 9200}, {"cmd", "chatgpt.signIn"}, {"args", json::object()}}.dump();
    const zt::Freed freed =
        zt::FreedWhile({verifier},
                       [&]
                       {
                           // assign copies into the buffer reserved above, and the request was
                           // built before the watch, so the test itself frees little while it is
                           // watched.
                           app::Dispatch(1, request, [&reply](const std::string& text) { reply.assign(text); });
                           zt::PumpUntil([&] { return !reply.empty(); }, 30s);
                       });
    // Shows that the flow did end at the failed draw. A sign-in that stopped before drawing the
    // verifier would leave no copy either and would prove nothing.
    EXPECT_NE(reply.find("난수를 만들지 못했습니다"), std::string::npos) << reply;
    EXPECT_EQ(freed.hits, 0) << "a copy of the verifier was freed unzeroed: " << freed.report;
}

TEST_F(SignIn, TheUserConsentsInTheDefaultBrowser)
{
    // Only the token exchange reaches this server, as the favicon and the callbacks go to the
    // sign-in's own listener. The code checked here is therefore the one the browser handed back.
    server_.Set([](const std::string&, const zt::Form& form) {
        EXPECT_EQ(form.at("code"), "granted");
        return zt::Json(200, {{"access_token", "fresh"},
                              {"refresh_token", "r"},
                              {"id_token", zt::Jwt({{"email", "me@example.com"}})}});
    });
    // Two stray calls come before the real one, so the sign-in has to outlast a request for
    // another path and one with a wrong state.
    Steps(L"favicon;badstate;code:granted");
    const json reply = Run();
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["result"], (json{{"signedIn", true}, {"email", "me@example.com"}}));

    const auto lines = Browser();
    // One line for the opened page and one for each of the three steps.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "favicon HTTP/1.1 404 Not Found");
    EXPECT_EQ(lines[2], "badstate HTTP/1.1 400 Bad Request") << "a wrong state does not end the sign-in";
    EXPECT_EQ(lines[3], "code:granted HTTP/1.1 200 OK");
    const std::string url = lines[0].substr(5);
    // rfind with a start of 0 can match only at the beginning, so this is a test for a prefix.
    EXPECT_EQ(url.rfind(zt::Deploy().openaiAuth + "/api/accounts/authorize?client_id=cid-123&response_type=code&", 0),
              0u)
        << url;
    const zt::Form q = zt::ParseForm(url.substr(url.find('?') + 1));
    EXPECT_EQ(q.at("redirect_uri"), "http://127.0.0.1:1455/auth/callback");
    EXPECT_EQ(q.at("scope"), "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct");
    EXPECT_EQ(q.at("resource"), "https://api.example/v1");
    EXPECT_EQ(q.at("state").size(), 32u);
    EXPECT_EQ(q.at("nonce").size(), 32u);
    EXPECT_EQ(q.at("code_challenge_method"), "S256");
    EXPECT_EQ(q.at("ext_agent_host_id"), app::InstallId());

    const zt::Form exchange = server_.Forms().at(0);
    EXPECT_EQ(exchange.at("grant_type"), "authorization_code");
    // OAuth wants the redirect address of the exchange to equal the one in the authorization
    // request, port included.
    EXPECT_EQ(exchange.at("redirect_uri"), "http://127.0.0.1:1455/auth/callback");
    unsigned char digest[32];
    ASSERT_TRUE(app::Sha256(exchange.at("code_verifier"), digest));
    // The S256 method: the page was given the hash of the verifier, and the verifier itself
    // appears only in the exchange. The server can thus tell that both came from the same client.
    EXPECT_EQ(app::B64Url(digest, 32), q.at("code_challenge"));
    EXPECT_EQ(app::KeyLoad(kProvider).value("key", ""), "fresh");
}

TEST_F(SignIn, ATakenPortFallsBackToAnyOther)
{
    app::WsaInit();
    // Held until the test ends, so the sign-in finds its preferred port taken and has to listen on
    // another.
    app::UniqueSocket taken = app::chatgpt::OpenListener(1455);
    ASSERT_TRUE(taken) << "port 1455 is busy on this machine";
    Answer(200, {{"access_token", "t"}});
    Steps(L"code:c");
    EXPECT_EQ(Run().value("ok", false), true);
    const auto lines = Browser();
    ASSERT_FALSE(lines.empty());
    const zt::Form q = zt::ParseForm(lines[0].substr(lines[0].find('?') + 1));
    // The chosen port is not known beforehand. The address must still be on the loopback host, and
    // the next check rules out 1455, which would lead the browser to the wrong listener.
    EXPECT_EQ(q.at("redirect_uri").rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(q.at("redirect_uri").find(":1455/"), std::string::npos) << q.at("redirect_uri");
}

TEST_F(SignIn, FailuresEndTheSignInAndStoreNothing)
{
    // The first two cases end at the callback, before any exchange, so their status and body play
    // no part. The last two get a code but no usable token. A refused code is reported with its
    // status, unlike a refused refresh token, which asks for a new sign-in.
    struct Case
    {
        const wchar_t* steps;
        int status;
        json body;
        std::string error;
    } cases[] = {
        {L"error:access_denied", 200, nullptr, "로그인 실패: access_denied"},
        {L"nocode", 200, nullptr, "로그인 실패: code 없음"},
        {L"code:c", 400, {{"error", "invalid_grant"}}, "토큰 교환 실패(400)"},
        {L"code:c", 200, {{"token_type", "x"}}, "토큰 응답 형식 오류"},
    };
    for (const auto& c : cases)
    {
        Answer(c.status, c.body);
        Steps(c.steps);
        EXPECT_EQ(Run().value("error", ""), c.error);
        EXPECT_TRUE(app::KeyLoad(kProvider).is_null()) << c.error;
    }
}

TEST_F(SignIn, OneAtATimeAndABrowserThatNeverComesBack)
{
    Steps(L"");
    auto reply = std::make_shared<std::optional<std::string>>();
    // Sent without waiting, since this sign-in has to stay open while a second one is tried.
    app::Dispatch(1, json{{"id", 77}, {"cmd", "chatgpt.signIn"}, {"args", json::object()}}.dump(),
                  [reply](const std::string& text) { *reply = text; });
    // Once the browser has been asked to open the page, the first sign-in is surely under way, so
    // the second cannot get in ahead of it.
    ASSERT_TRUE(zt::PumpUntil([&] { return !Browser().empty(); })) << "the browser was asked to open the page";
    // The second attempt is refused at once and must leave the first one untouched, which goes on
    // to its own timeout below.
    EXPECT_EQ(Run().value("error", ""), "로그인이 이미 진행 중입니다");
    // Five minutes on the test clock, the limit that the message names.
    app::AdvanceClock(std::chrono::seconds(300));
    ASSERT_TRUE(zt::PumpUntil([&] { return reply->has_value(); }));
    EXPECT_EQ(json::parse(**reply).value("error", ""), "로그인 시간 초과(5분)");

    // The port is free again and a new sign-in starts.
    app::UniqueSocket again = app::chatgpt::OpenListener(1455);
    EXPECT_TRUE(again);
    // Closed before the new sign-in, which would otherwise find the port taken by the test itself.
    again.reset();
    Answer(200, {{"access_token", "t"}});
    Steps(L"code:c");
    // Shows that the timeout also cleared the mark of a sign-in in progress; if it had stayed,
    // every later attempt would be refused.
    EXPECT_EQ(Run().value("ok", false), true);
}

} // namespace
