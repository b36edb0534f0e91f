// The platform account's token record: the record a token response makes,
// the current access token on the clock seam (fresh, due, expired), one
// refresh at a time, the failure texts, the keep-alive thread, sign-out,
// the races between a refresh and a sign-out or a new sign-in, and the
// refresh token left nowhere in freed memory.
#include "signin/deployment.h"
#include "signin/tokenserver.h"
#include "support/bridge.h"
#include "support/freed.h"
#include "support/pump.h"
#include "support/ui.h"

#include "core/clock.h"
#include "net/keys.h"
#include "signin/account.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace
{

using app::json;
using namespace std::chrono_literals;

constexpr char kProvider[] = "zelt-account";

using zt::Got;

Got Token(std::uint64_t ms = 20000)
{
    return zt::TokenOf(app::AccountAccessToken, ms);
}

class Account : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        zt::InitModule("account");
    }
    void SetUp() override
    {
        app::g_root = zt::FreshDir("account");
        zt::Deploy().accountIssuer = server_.Origin();
        zt::Deploy().platformCloud = "https://cloud.example";
        log_ = std::make_unique<zt::EventLog>(std::vector<int>{1});
    }
    void TearDown() override
    {
        app::KeyDelete(kProvider); // the keep-alive thread must find nothing
        log_.reset();
    }

    static json Record(std::int64_t expiresIn, const std::string& refresh = "r1")
    {
        json r = {{"key", "old-token"},
                  {"origin", zt::Deploy().accountIssuer},
                  {"expiresAt", app::UnixNow() + expiresIn},
                  {"refreshExp", 1234}};
        if (!refresh.empty())
            r["refresh"] = refresh;
        return r;
    }
    std::vector<json> Changed() const
    {
        std::vector<json> out;
        for (const auto& [w, e] : log_->events)
            if (e["event"] == "account.changed")
                out.push_back(e["data"]);
        return out;
    }
    void Answer(int status, const json& body)
    {
        server_.Set([status, body](const std::string&, const zt::Form&) { return zt::Json(status, body); });
    }

    zt::TokenServer server_;
    std::unique_ptr<zt::EventLog> log_;
};

TEST_F(Account, TheRecordKeepsWhatTheResponseLeavesOut)
{
    const std::int64_t now = 1700000000;
    const json previous = {{"key", "k0"},        {"origin", "o"},       {"refresh", "r0"},
                           {"refreshExp", 1111}, {"idToken", "old.id"}, {"name", "Stored"}};
    struct Case
    {
        const char* what;
        json response;
        json expect; // the keys to compare
    } cases[] = {
        {"no expires_in",
         {{"access_token", "a"}},
         {{"expiresAt", now + 7200}, {"refresh", "r0"}, {"refreshExp", 1111}}},
        {"10 s", {{"access_token", "a"}, {"expires_in", 10}}, {{"expiresAt", now + 60}}},
        {"too long", {{"access_token", "a"}, {"expires_in", 5000000}}, {{"expiresAt", now + 2592000}}},
        {"fraction", {{"access_token", "a"}, {"expires_in", 3600.9}}, {{"expiresAt", now + 3600}}},
        {"same refresh", {{"access_token", "a"}, {"refresh_token", "r0"}}, {{"refresh", "r0"}, {"refreshExp", 1111}}},
        {"new refresh",
         {{"access_token", "a"}, {"refresh_token", "r1"}},
         {{"refresh", "r1"}, {"refreshExp", now + 2592000}}},
        {"no id token", {{"access_token", "a"}}, {{"idToken", "old.id"}, {"name", "Stored"}}},
        {"name from the id token",
         {{"access_token", "a"}, {"id_token", zt::Jwt({{"email", "e@x"}, {"mbr_nm", "홍길동"}})}},
         {{"name", "홍길동"}}},
        {"name from the access token",
         {{"access_token", zt::Jwt({{"sub", "user-7"}})}, {"id_token", "x"}},
         {{"name", "user-7"}}},
    };
    for (const auto& c : cases)
    {
        const json r = app::account::TokenRecord(c.response, previous, now);
        ASSERT_TRUE(r.is_object()) << c.what;
        EXPECT_EQ(r["origin"], zt::Deploy().accountIssuer) << c.what;
        for (const auto& [key, value] : c.expect.items())
            EXPECT_EQ(r.value(key, json()), value) << c.what << ": " << key;
    }
    const json first = app::account::TokenRecord({{"access_token", "a"}}, nullptr, now);
    EXPECT_EQ(first, (json{{"key", "a"},
                           {"origin", zt::Deploy().accountIssuer},
                           {"expiresAt", now + 7200},
                           {"issuedAt", now},
                           {"refreshExp", now + 2592000}}))
        << "nothing empty is written";
    EXPECT_TRUE(app::account::TokenRecord({{"access_token", std::string(16385, 'a')}}, previous, now).is_null());
    EXPECT_TRUE(app::account::TokenRecord({{"access_token", ""}}, previous, now).is_null());
}

TEST_F(Account, AFreshTokenIsUsedAndADueOneRefreshedOnTheClockSeam)
{
    int n = 0;
    server_.Set(
        [&n](const std::string& target, const zt::Form& form)
        {
            EXPECT_EQ(target, "/oauth2/token");
            EXPECT_EQ(form.at("grant_type"), "refresh_token");
            EXPECT_EQ(form.at("client_id"), zt::Deploy().accountClient);
            return zt::Json(200, {{"access_token", "new-" + std::to_string(++n) + "-" + form.at("refresh_token")},
                                  {"expires_in", 3600}});
        });
    ASSERT_TRUE(app::KeySave(kProvider, Record(1000)));
    Got got = Token();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.text, "old-token");
    EXPECT_EQ(server_.Seen().size(), 0u) << "a fresh token costs no request";

    app::AdvanceClock(std::chrono::seconds(101)); // 899 s left: due
    got = Token();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.text, "new-1-r1");
    EXPECT_EQ(server_.Seen().size(), 1u);
    EXPECT_EQ(app::KeyLoad(kProvider)["key"], "new-1-r1");
    EXPECT_EQ(app::KeyLoad(kProvider)["refresh"], "r1") << "kept when the response has none";

    ASSERT_TRUE(app::KeySave(kProvider, Record(-5, "r2"))); // expired
    got = Token();
    EXPECT_EQ(got.text, "new-2-r2");

    json noExpiry = Record(0, "r3");
    noExpiry.erase("expiresAt");
    ASSERT_TRUE(app::KeySave(kProvider, noExpiry));
    EXPECT_EQ(Token().text, "new-3-r3") << "no expiry counts as expired";
    EXPECT_TRUE(Changed().empty()) << "a refresh emits nothing";
}

TEST_F(Account, OneRefreshRunsAtATimeAndWaitersUseItsRecord)
{
    zt::Gate gate;
    server_.SetGated(gate, {{"access_token", "shared"}, {"refresh_token", "r9"}});
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    std::vector<std::future<Got>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [] { return Token(); }));
    ASSERT_TRUE(gate.Reached(1));
    zt::PumpFor(300ms);
    EXPECT_EQ(server_.Seen().size(), 1u) << "the others wait for the lock";

    // A waiter whose own time runs out gives up with result 1.
    Got late = Token(250);
    EXPECT_EQ(late.result, 1);
    EXPECT_EQ(late.text, "");

    gate.Open();
    for (auto& w : waiters)
    {
        const Got got = w.get();
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.text, "shared");
    }
    EXPECT_EQ(server_.Seen().size(), 1u);
    const json record = app::KeyLoad(kProvider);
    EXPECT_EQ(record["refresh"], "r9");
    EXPECT_EQ(record["refreshExp"], record["expiresAt"].get<std::int64_t>() - 7200 + 2592000)
        << "a new refresh token is valid for 30 days";
}

// Due 900 s before expiry, or at half the lifetime of a token that lives
// less than twice that; a record without the time of its writing gets the
// 900 s.
TEST_F(Account, ATokenIsDueAtTheSmallerOf900SecondsAndHalfItsLife)
{
    Answer(200, {{"access_token", "refreshed"}, {"expires_in", 3600}});
    struct Case
    {
        std::int64_t lifetime; // 0: the record does not tell it
        std::int64_t left;
        bool due;
    } cases[] = {
        {600, 330, false}, {600, 270, true}, {7200, 960, false}, {7200, 840, true},
        {60, 40, false},   {60, 20, true},   {0, 960, false},    {0, 840, true},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::to_string(c.lifetime) + " s token, " + std::to_string(c.left) + " s left";
        json record = Record(c.left);
        if (c.lifetime)
            record["issuedAt"] = record["expiresAt"].get<std::int64_t>() - c.lifetime;
        ASSERT_TRUE(app::KeySave(kProvider, record));
        const std::size_t before = server_.Seen().size();
        EXPECT_EQ(Token().text, c.due ? "refreshed" : "old-token") << what;
        EXPECT_EQ(server_.Seen().size(), before + (c.due ? 1 : 0)) << what;
    }
}

// A token that lives 900 s or less, once refreshed, serves the request that
// refreshed it, the requests that waited for it, the next callers and the
// keep-alive's next passes, until half its life has gone.
TEST_F(Account, AShortLivedTokenIsRefreshedOnceForHalfItsLife)
{
    zt::Gate gate;
    int n = 0;
    server_.Set(
        [&gate, &n](const std::string&, const zt::Form&)
        {
            gate.Wait();
            return zt::Json(200, {{"access_token", "short-" + std::to_string(++n)}, {"expires_in", 600}});
        });
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    std::vector<std::future<Got>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [] { return Token(); }));
    ASSERT_TRUE(gate.Reached(1));
    gate.Open();
    for (auto& w : waiters)
        EXPECT_EQ(w.get().text, "short-1") << "the waiters share the one refresh";
    EXPECT_EQ(Token().text, "short-1") << "the stored record is fresh";
    app::AdvanceClock(std::chrono::seconds(61));
    app::account::KeepAlivePass();
    EXPECT_EQ(Token().text, "short-1") << "a minute later";
    EXPECT_EQ(server_.Seen().size(), 1u);
    app::AdvanceClock(std::chrono::seconds(250)); // 289 s left: due
    app::account::KeepAlivePass();
    EXPECT_EQ(server_.Seen().size(), 2u) << "the keep-alive refreshes it at half its life";
    EXPECT_EQ(Token().text, "short-2");
}

// Another instance of the program may refresh the same record at the same
// moment: the server rotates the refresh token for one of them and refuses
// the other's. The refused one finds the winner's record and uses it.
TEST_F(Account, ARefusedRefreshTokenDeletesOnlyTheRecordThatStillHoldsIt)
{
    struct Case
    {
        const char* what;
        bool otherInstanceStored;
        Got expect;
    } cases[] = {
        {"another instance stored its refresh", true, {0, "winner"}},
        {"the refused token is still stored", false, {2, "라스벤 다시 로그인"}},
    };
    for (const auto& c : cases)
    {
        log_->events.clear();
        server_.Set(
            [&c, this](const std::string&, const zt::Form& form)
            {
                EXPECT_EQ(form.at("refresh_token"), "r1") << c.what;
                if (c.otherInstanceStored)
                {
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
        EXPECT_EQ(stored.is_null() ? "" : stored.value("refresh", ""), c.otherInstanceStored ? "r2" : "") << c.what;
        if (c.otherInstanceStored)
        {
            zt::PumpFor(50ms); // nothing may come
            EXPECT_TRUE(Changed().empty()) << c.what << ": still signed in";
        }
        else
            EXPECT_TRUE(zt::PumpUntil([&] { return !Changed().empty(); })) << c.what;
    }
}

TEST_F(Account, FailedRefreshesGiveTheirTexts)
{
    struct Case
    {
        int status;
        json body;
        std::string text;
        bool recordStays;
    } cases[] = {
        {400, {{"error", "invalid_grant"}}, "라스벤 다시 로그인", false},
        {503, nullptr, "토큰 갱신 실패(503)", true},
        {400, {{"error", std::string(90, 'e')}}, std::string(80, 'e'), true},
        {200, {{"token_type", "Bearer"}}, "토큰 갱신 응답 형식 오류", true},
        {200, {{"access_token", std::string(16385, 'a')}}, "토큰 갱신 응답 형식 오류", true},
    };
    for (const auto& c : cases)
    {
        log_->events.clear();
        Answer(c.status, c.body);
        ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
        const Got got = Token();
        EXPECT_EQ(got.result, 2) << c.text;
        EXPECT_EQ(got.text, c.text);
        const json record = app::KeyLoad(kProvider);
        EXPECT_EQ(!record.is_null(), c.recordStays) << c.text;
        if (c.recordStays)
        {
            EXPECT_EQ(record["key"], "old-token") << c.text;
        }
        if (c.recordStays)
            zt::PumpFor(50ms); // nothing may come
        else
            EXPECT_TRUE(zt::PumpUntil([&] { return !Changed().empty(); })) << c.text;
        const std::vector<json> expected =
            c.recordStays ? std::vector<json>{} : std::vector<json>{json{{"signedIn", false}}};
        EXPECT_EQ(Changed(), expected) << c.text;
    }

    app::KeyDelete(kProvider);
    EXPECT_EQ(Token().text, "라스벤 로그인 필요");
    ASSERT_TRUE(app::KeySave(kProvider, Record(10, "")));
    EXPECT_EQ(Token().text, "라스벤 다시 로그인");
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    zt::Deploy().accountIssuer = "https://127.0.0.1:1"; // nothing listens there
    EXPECT_EQ(Token().text, "로그인 서버에 연결하지 못함");
}

TEST_F(Account, ARecordThatCannotBeSavedIsReported)
{
    zt::Gate gate;
    server_.SetGated(gate, {{"access_token", "unsaved"}});
    ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
    auto future = std::async(std::launch::async, [] { return Token(); });
    ASSERT_TRUE(gate.Reached(1));
    ASSERT_TRUE(zt::BreakKeyStore());
    gate.Open();
    const Got got = future.get();
    EXPECT_EQ(got.result, 2);
    EXPECT_EQ(got.text, "토큰 저장 실패");
}

TEST_F(Account, TheKeepAliveThreadRefreshesADueToken)
{
    Answer(200, {{"access_token", "kept-alive"}, {"expires_in", 7200}});
    // The pass after 61 s finds 929 s left, less the wall time spent: short
    // of due by more than a loaded machine spends here, so that a rule that
    // calls a token due half a minute earlier refreshes it here. That pass
    // runs here too, at that moment of the test clock: it has ended when it
    // returns, so the check cannot pass before a pass has run.
    ASSERT_TRUE(app::KeySave(kProvider, Record(990)));
    app::AdvanceClock(std::chrono::seconds(61));
    app::account::KeepAlivePass();
    EXPECT_EQ(server_.Seen().size(), 0u) << "not due yet";
    app::AdvanceClock(std::chrono::seconds(61)); // the thread's next pass: 868 s left
    ASSERT_TRUE(zt::PumpUntil([&] { return app::KeyLoad(kProvider).value("key", "") == "kept-alive"; }));
    EXPECT_EQ(server_.Seen().size(), 1u);
}

TEST_F(Account, SignOutDeletesTheRecordAndGivesTheLogoutUrl)
{
    const std::string base = zt::Deploy().accountIssuer + "/connect/logout?client_id=app-0123456789abcdef";
    auto reply = zt::Request(1, "account.signOut");
    ASSERT_TRUE(reply && (*reply)["ok"] == true);
    EXPECT_EQ((*reply)["result"], (json{{"logoutUrl", base}}));

    json record = Record(3600);
    record["idToken"] = "a.b+c/d";
    record["name"] = "이름";
    ASSERT_TRUE(app::KeySave(kProvider, record));
    reply = zt::Request(1, "account.status");
    EXPECT_EQ((*reply)["result"],
              (json{{"signedIn", true}, {"name", "이름"}, {"refreshExp", 1234}, {"accessExp", record["expiresAt"]}}));
    reply = zt::Request(1, "account.signOut");
    EXPECT_EQ((*reply)["result"]["logoutUrl"], base + "&id_token_hint=a.b%2Bc%2Fd");
    EXPECT_TRUE(app::KeyLoad(kProvider).is_null());
    EXPECT_TRUE(zt::PumpUntil([&] { return Changed().size() >= 2; }));
    EXPECT_EQ(Changed(), (std::vector<json>{{{"signedIn", false}}, {{"signedIn", false}}}))
        << "sent also when there was no record";
    EXPECT_EQ(zt::Request(1, "account.status")->at("result"), (json{{"signedIn", false}}));
}

TEST_F(Account, SignOutLeavesNoCopyOfTheIdTokenInFreedMemory)
{
    // Short enough for a string's inline buffer (its escaped form is watched
    // too: plus and slash are escaped), and a long one, escaped as it is.
    const std::string tokens[] = {"a.b+c/d9", "eyJhbGciOiJub25lIn0.eyJzdWIiOiJrNDIifQ.Sig-Qx8Lw2Pv7Zr4Kt9"};
    for (const std::string& idToken : tokens)
    {
        const std::string escaped = app::EscapeData(idToken);
        json record = Record(3600);
        record["idToken"] = idToken;
        ASSERT_TRUE(app::KeySave(kProvider, record));
        // The reply is kept in a buffer made before the watch: the test's
        // own copy is read after it.
        std::string reply;
        reply.reserve(4096);
        const std::string request = json{{"id", 7100}, {"cmd", "account.signOut"}}.dump();
        const zt::Freed freed =
            zt::FreedWhile({idToken, escaped}, [&]
                           { app::Dispatch(1, request, [&reply](const std::string& text) { reply.assign(text); }); });
        EXPECT_NE(reply.find("&id_token_hint=" + escaped), std::string::npos) << reply;
        EXPECT_EQ(freed.hits, 0) << idToken << ": a copy of the id token was freed unzeroed: " << freed.report;
    }
}

TEST_F(Account, RefreshCommandAnswersTheStatusOrTheFailure)
{
    Answer(400, {{"error", "invalid_grant"}});
    ASSERT_TRUE(app::KeySave(kProvider, Record(3600)));
    auto reply = zt::Request(1, "account.refresh", json::object(), 30s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["result"]["signedIn"], true) << "a fresh token is not replaced";
    EXPECT_EQ(server_.Seen().size(), 0u);

    ASSERT_TRUE(app::KeySave(kProvider, Record(5)));
    reply = zt::Request(1, "account.refresh", json::object(), 30s);
    EXPECT_EQ(reply->value("error", ""), "라스벤 다시 로그인");
}

// A refresh that a sign-out or another account's sign-in overtook must not
// bring the old account's record back, overwrite the new one, or delete it.
TEST_F(Account, AnOvertakenRefreshDropsItsResult)
{
    for (const char* what : {"sign-out", "new sign-in", "new sign-in, then invalid_grant"})
    {
        const bool refused = std::string(what).find("invalid_grant") != std::string::npos;
        zt::Gate gate;
        server_.Set(
            [&gate, refused](const std::string&, const zt::Form&)
            {
                gate.Wait();
                return refused ? zt::Json(400, {{"error", "invalid_grant"}})
                               : zt::Json(200, {{"access_token", "old-account-new-token"}});
            });
        ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
        auto future = std::async(std::launch::async, [] { return Token(); });
        ASSERT_TRUE(gate.Reached(1)) << what;
        json other = Record(3600);
        other["key"] = "other-account";
        if (std::string(what) == "sign-out")
            ASSERT_TRUE(zt::Request(1, "account.signOut").has_value());
        else
            ASSERT_EQ(app::account::Record().SignIn(app::account::Record().SignInTicket(), other),
                      app::RecordGuard::Write::kDone);
        gate.Open();
        const Got got = future.get();
        const json now = app::KeyLoad(kProvider);
        if (std::string(what) == "sign-out")
        {
            EXPECT_TRUE(now.is_null()) << "the signed-out account stays out";
            EXPECT_EQ(got.text, "라스벤 로그인 필요");
        }
        else
        {
            EXPECT_EQ(now.value("key", ""), "other-account") << what;
            EXPECT_EQ(got.result, 0) << what;
            EXPECT_EQ(got.text, "other-account") << what;
        }
        app::KeyDelete(kProvider);
    }
}

TEST_F(Account, TheRefreshTokenIsZeroedBeforeItIsFreed)
{
    // Longer than a string's inline buffer, so that every copy is on the heap.
    const std::string refresh = "rt-0123456789abcdefghijklmnopqrstuvwxyz";
    zt::Gate gate;
    server_.Set(
        [&gate](const std::string&, const zt::Form&)
        {
            gate.Wait();
            return zt::Json(400, {{"error", "temporarily_unavailable"}});
        });
    ASSERT_TRUE(app::KeySave(kProvider, Record(10, refresh)));
    int hits = 0;
    std::string report;
    {
        // Armed before the record is read from its file: what the refresh
        // frees, its form fields, the encoded body and the HTTP client's copy
        // of it, the records it read. What the server saw is read after.
        zt::FreedWatch watch({refresh});
        auto future = std::async(std::launch::async, [] { return Token(); });
        EXPECT_TRUE(gate.Reached(1));
        gate.Open();
        EXPECT_EQ(future.get().text, "temporarily_unavailable");
        hits = watch.Hits();
        report = watch.Report();
    }
    EXPECT_EQ(server_.Forms().at(0).at("refresh_token"), refresh);
    EXPECT_EQ(hits, 0) << "a copy of the refresh token was freed unzeroed: " << report;
}

TEST_F(Account, EveryReaderOfTheRecordZeroesItsRefreshToken)
{
    // Short enough for a string's inline buffer, and a long one.
    const std::string refreshes[] = {"rt-short-7", "rt-long-0123456789abcdefghijklmnopqrstuvwxyz"};
    for (const std::string& refresh : refreshes)
    {
        const json other = Record(3600, refresh);
        struct Case
        {
            const char* what;
            std::function<void()> read; // reads the stored record, which holds `refresh`
        } cases[] = {
            {"account.status", [] { EXPECT_EQ(zt::Request(1, "account.status")->at("result").at("signedIn"), true); }},
            {"the keep-alive's pass", [] { app::account::KeepAlivePass(); }},
            {"a refresh overtaken by a new sign-in",
             [&]
             {
                 zt::Gate gate;
                 server_.Set(
                     [&gate](const std::string&, const zt::Form&)
                     {
                         gate.Wait();
                         return zt::Json(200, {{"access_token", "old-account-new-token"}});
                     });
                 ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
                 auto future = std::async(std::launch::async, [] { return Token(); });
                 ASSERT_TRUE(gate.Reached(1));
                 ASSERT_EQ(app::account::Record().SignIn(app::account::Record().SignInTicket(), other),
                           app::RecordGuard::Write::kDone);
                 gate.Open();
                 EXPECT_EQ(future.get().text, "old-token") << "the stored record answers";
             }},
        };
        for (const auto& c : cases)
        {
            ASSERT_TRUE(app::KeySave(kProvider, other));
            const zt::Freed freed = zt::FreedWhile({refresh}, c.read);
            EXPECT_EQ(freed.hits, 0) << c.what << ", " << refresh
                                     << ": the record was freed unzeroed: " << freed.report;
            app::KeyDelete(kProvider);
        }
    }
}

TEST_F(Account, ATokenResponseInManyPiecesLeavesNoCopyOfItsRefreshToken)
{
    // Past the HTTP client's 64 KiB piece, so that the body arrives in
    // several pieces and its buffer grows; the new refresh token comes last.
    const std::string pad(200000, 'p');
    for (const std::string refresh : {"rt-new-short", "rt-new-long-0123456789abcdefghijklmnopqrstuvwxyz"})
    {
        Answer(200, {{"access_token", "new-token"}, {"expires_in", 7200}, {"pad", pad}, {"refresh_token", refresh}});
        ASSERT_TRUE(app::KeySave(kProvider, Record(10)));
        Got got;
        const zt::Freed freed = zt::FreedWhile({refresh}, [&] { got = Token(); });
        EXPECT_EQ(got.text, "new-token") << refresh;
        EXPECT_EQ(app::KeyLoad(kProvider).value("refresh", ""), refresh) << "the response was read whole";
        EXPECT_EQ(freed.hits, 0) << refresh << ": a copy of the response was freed unzeroed: " << freed.report;
    }
}

TEST_F(Account, TheAccessTokenGoesOnlyToThePlatformCloud)
{
    struct Case
    {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://cloud.example/api", true},    {"https://CLOUD.example:443/x", true},
        {"https://cloud.example:8443/", false}, {"http://cloud.example/", false},
        {"https://u@cloud.example/", false},    {"https://other.example/", false},
        {"http://127.0.0.1:3000/", false},
    };
    for (const auto& c : cases)
    {
        app::Url url;
        ASSERT_EQ(app::ParseUrl(c.url, url), 2) << c.url;
        EXPECT_EQ(app::AccountKeyAllowed(url), c.allowed) << c.url;
    }
}

} // namespace
