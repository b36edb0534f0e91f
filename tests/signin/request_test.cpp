// "http.request" and "http.abort": the argument rules, the header filter,
// credentials added only towards their own origin, the stream events of a
// response, aborting one request or a whole window, the size cap, and the
// credential left nowhere in freed memory.
#include "signin/deployment.h"
#include "signin/tokenserver.h"
#include "support/bridge.h"
#include "support/freed.h"
#include "support/https_server.h"
#include "support/pump.h"
#include "support/ui.h"

#include "core/hooks.h"
#include "net/keys.h"
#include "pagescript/token.h"
#include "signin/oauth.h"
#include "signin/request.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using namespace std::chrono_literals;

// Decides when the helpers below stop waiting for a request. The event must be a JSON object,
// since value() throws on other types; one without a name does not count as an end.
bool IsTerminal(const json& e)
{
    const std::string name = e.value("event", "");
    return name == "stream.end" || name == "stream.error";
}

// Sends requests through the bridge as window 1 or 2 and reads their stream events from a shared
// log. Start gives the immediate answer, Stream pumps until the request has ended, and ErrorOf
// reduces the result to its message. A test that expects a request to run checks Start first,
// since a refused one streams nothing and Stream would wait out its limit.
class Runner : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        // The static makes this run once per process, even when the suite is set up again. The
        // client id has to be there because a request that names the ChatGPT token fails without
        // one.
        static const bool configured = [] {
            const auto exe = zt::FreshDir("exe");
            EXPECT_TRUE(app::WriteAtomic(exe / "ui" / "config.json", R"({"chatgpt":{"clientId":"cid"}})"));
            app::g_exeDir = exe;
            return true;
        }();
        (void)configured;
        zt::InitModule("net");
    }
    void SetUp() override
    {
        app::g_root = zt::FreshDir("runner");
        // A new log for each test, so that request ids can be used again without finding events of
        // an earlier test. It listens to both windows the tests send from.
        log_ = std::make_unique<zt::EventLog>(std::vector<int>{1, 2});
    }
    void TearDown() override { log_.reset(); }

    // "" when the request was accepted, else the failure text.
    std::string Start(const json& args, int window = 1)
    {
        // The reply tells only whether the arguments were accepted. A credential for the wrong
        // address or a failed connection shows up later, as a stream.error, so such tests expect
        // "" here and then call ErrorOf.
        const auto reply = zt::Request(window, "http.request", args);
        if (!reply)
            return "<no answer>";
        if ((*reply)["ok"] == true)
        {
            EXPECT_EQ((*reply)["result"], json::object());
            return "";
        }
        return (*reply).value("error", "<no error text>");
    }

    // The stream events of one request, {"event", ...data}, once it ended.
    std::vector<json> Stream(const std::string& reqId, int window = 1, std::chrono::milliseconds limit = 60s)
    {
        std::vector<json> out;
        // The list is rebuilt from the log on each turn. If the limit passes first, whatever has
        // arrived is returned, possibly nothing, so callers check the size before they index.
        // Called again for a request that has ended, it finds the terminal event at once.
        zt::PumpUntil(
            [&] {
                out = Seen(reqId, window);
                return !out.empty() && IsTerminal(out.back());
            },
            limit);
        return out;
    }
    std::vector<json> Seen(const std::string& reqId, int window = 1) const
    {
        std::vector<json> out;
        // Both the window and the id must match, because two windows may run requests with the
        // same id at the same time.
        for (const auto& [to, e] : log_->events)
            if (to == window && e["data"].value("reqId", "") == reqId)
            {
                // The event name is put beside the data fields, so that a test can compare a whole
                // event with one JSON literal and notice an extra field.
                json flat = e["data"];
                flat["event"] = e["event"];
                out.push_back(flat);
            }
        return out;
    }
    // The message of the request's stream.error, or "" when it ended well.
    std::string ErrorOf(const std::string& reqId, int window = 1)
    {
        const auto events = Stream(reqId, window);
        if (events.empty())
            return "<no events>";
        // A stream.end carries no message, so it gives "". The marker above keeps a request
        // without events from passing for a success.
        return events.back().value("message", "");
    }

    std::unique_ptr<zt::EventLog> log_;
};

// Builds the arguments for "http.request". The id and the url replace those in extra, while a
// method given there is kept, which is how the tests send "POST" or the refused "get".
json Get(const std::string& reqId, const std::string& url, json extra = json::object())
{
    extra["reqId"] = reqId;
    extra["url"] = url;
    extra["method"] = extra.value("method", "GET");
    return extra;
}

TEST_F(Runner, ArgumentsAreCheckedInOrder)
{
    // With this origin deployed, both halves of the query key rule can be tested: "demo" fails at
    // the portal's own address, and "datagokr" fails at any address other than the portal's, here
    // example.com.
    zt::Deploy().dataPortal = "https://portal.example";
    const std::string ok = "https://example.com/x";
    json many = json::object();
    for (int i = 0; i < 101; ++i)
        many["h" + std::to_string(i)] = "v";
    many["authorization"] = "dropped, but counted";
    // The empty object breaks several rules at once and must report the missing reqId, which fixes
    // that check as the first. The last case passes the address rule, as http to a private address
    // is allowed, and fails only because a key is to be sent there.
    struct Case
    {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), "reqId 없음"},
        {{{"reqId", std::string(41, 'a')}, {"url", ok}, {"method", "GET"}}, "reqId 길이 오류"},
        {{{"reqId", "a b"}, {"url", ok}, {"method", "GET"}}, "reqId 형식 오류"},
        {{{"reqId", "한"}, {"url", ok}, {"method", "GET"}}, "reqId 형식 오류"},
        {{{"reqId", "r"}, {"method", "GET"}}, "url 없음"},
        {Get("r", "https://u:p@example.com/"), "URL 에 사용자 정보를 넣을 수 없습니다"},
        {Get("r", "http://example.com/"), "허용되지 않는 주소(https 만, http 는 로컬 · 사설 IP 주소만)"},
        {Get("r", ok, {{"method", "get"}}), "method 는 GET · POST 만"},
        {Get("r", ok, {{"headers", json::array()}}), "headers 형식 오류"},
        {Get("r", ok, {{"headers", {{"a", 1}}}}), "헤더 값 형식 오류"},
        {Get("r", ok, {{"headers", {{"a b", "x"}}}}), "헤더 이름 형식 오류"},
        {Get("r", ok, {{"headers", {{std::string(129, 'a'), "x"}}}}), "헤더 이름 형식 오류"},
        {Get("r", ok, {{"headers", {{"x", "a\nb"}}}}), "헤더 값 형식 오류"},
        {Get("r", ok, {{"headers", {{"x", std::string(8193, 'v')}}}}), "헤더 값 형식 오류"},
        {Get("r", ok, {{"headers", many}}), "헤더가 너무 많습니다"},
        {Get("r", ok, {{"body", std::string(8388609, 'b')}}), "body 길이 오류"},
        {Get("r", ok, {{"keyRef", "demo"}}), "keyRef 형식 오류"},
        {Get("r", ok, {{"keyRef", {{"provider", "Demo"}, {"header", "authorization"}}}}), "provider 형식 오류"},
        {Get("r", ok, {{"keyRef", {{"provider", "com1"}, {"header", "authorization"}}}}),
         "provider 이름을 쓸 수 없습니다"},
        {Get("r", ok, {{"keyRef", {{"provider", "demo"}, {"header", "x-api-key"}}}}),
         "keyRef.header 는 authorization · query:serviceKey 만"},
        {Get("r", ok, {{"keyRef", {{"provider", "demo"}, {"header", "Authorization"}}}}),
         "keyRef.header 는 authorization · query:serviceKey 만"},
        {Get("r", "https://portal.example/a", {{"keyRef", {{"provider", "demo"}, {"header", "query:serviceKey"}}}}),
         "keyRef 주소 불일치"},
        {Get("r", ok, {{"keyRef", {{"provider", "datagokr"}, {"header", "query:serviceKey"}}}}), "keyRef 주소 불일치"},
        {Get("r", ok, {{"keyRef", {{"provider", "demo"}, {"header", "authorization"}, {"scheme", "bearer"}}}}),
         "keyRef.scheme 은 Bearer 만"},
        {Get("r", "http://192.168.1.2/", {{"keyRef", {{"provider", "demo"}, {"header", "authorization"}}}}),
         "키는 https 또는 이 컴퓨터(localhost) 주소로만 보냅니다"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Start(c.args), c.error) << c.args.dump().substr(0, 200);

    // Three bytes a unit: within the unit limit, over the byte limit.
    std::string korean;
    // 2796203 characters of three bytes are 8388609 bytes, one more than 8 MB (8388608), while the
    // count of units stays far below that number. So the length rule lets the body through and the
    // byte rule has to catch it.
    for (int i = 0; i < 2796203; ++i)
        korean += "가";
    EXPECT_EQ(Start(Get("r", ok, {{"body", korean}})), "body 가 너무 큽니다(8 MB)");
    EXPECT_TRUE(log_->events.empty()) << "a refused request streams nothing";
}

TEST_F(Runner, ForbiddenHeadersAreDroppedAndTheRestSentAsWritten)
{
    zt::ReplyServer server([](const zt::HttpRequest& q) { return zt::HttpResponse{200, {}, q.method + ":" + q.body}; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/h";
    // JSON keys are case-sensitive, so "X-Custom" and "x-custom" are two entries, and both must
    // arrive. The names to be dropped are written in mixed case to show that the filter ignores
    // case.
    const json headers = {{"Authorization", "a"},     {"X-API-KEY", "k"},      {"x-goog-api-key", "g"},
                          {"COOKIE", "c"},            {"Host", "evil.example"}, {"Content-Length", "99"},
                          {"Proxy-Authorization", "p"}, {"PROXY-thing", "q"},  {"X-Custom", "Value"},
                          {"x-custom", "second"},     {"Accept", "text/plain"}};
    ASSERT_EQ(Start(Get("h1", url, {{"headers", headers}})), "");
    // Waiting for each stream to end before the next request starts keeps the server's list in the
    // order h1, h2, h3, on which the indexes below rely.
    ASSERT_EQ(ErrorOf("h1"), "");
    ASSERT_EQ(Start(Get("h2", url, {{"method", "POST"}, {"body", "posted"}})), "");
    ASSERT_EQ(ErrorOf("h2"), "");
    ASSERT_EQ(Start(Get("h3", url, {{"body", "not sent with GET"}})), "");
    ASSERT_EQ(ErrorOf("h3"), "");

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    std::string head = seen[0].head;
    EXPECT_NE(head.find("X-Custom: Value\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("x-custom: second\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Accept: text/plain\r\n"), std::string::npos) << head;
    // Lowered only after the checks above, which need the original spelling. The search below can
    // then find a forbidden name in whatever case it was sent.
    for (char& c : head)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Host and Content-Length are searched by the values given above, since the HTTP client may
    // send headers of its own with those names. "proxy-" covers both proxy headers.
    for (const char* gone : {"authorization", "x-api-key", "x-goog-api-key", "cookie", "proxy-", "evil.example",
                            "content-length: 99"})
        EXPECT_EQ(head.find(gone), std::string::npos) << gone << " in " << head;
    EXPECT_EQ(seen[1].body, "posted");
    EXPECT_EQ(seen[2].method, "GET");
    // A body given with GET is not an error: the request is accepted and goes out without it.
    EXPECT_EQ(seen[2].body, "");
}

TEST_F(Runner, AResponseStreamsHeadChunksAndExactlyOneEnd)
{
    zt::ReplyServer server([](const zt::HttpRequest& q) {
        if (q.target == "/empty")
            return zt::HttpResponse{204, {}, ""};
        // The last two bytes begin a three-byte character that never gets its third, so the end of
        // the response has to release what was held back.
        if (q.target == "/cut")
            return zt::HttpResponse{200, {}, "가나\xEB\x8B"}; // ends inside a character
        return zt::HttpResponse{500, {{"X-Reason", "  broken  "}}, "oops"};
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(Start(Get("s1", base + "/fail")), "");
    auto events = Stream("s1");
    // A status of 500 is still a complete response: head, one chunk and an ordinary end, not a
    // stream.error.
    ASSERT_EQ(events.size(), 3u) << json(events).dump();
    EXPECT_EQ(events[0]["event"], "stream.head");
    EXPECT_EQ(events[0]["status"], 500);
    // The server sent "X-Reason" with spaces around the value; the page gets the name in lower
    // case and the value trimmed.
    EXPECT_EQ(events[0]["headers"].value("x-reason", ""), "broken");
    EXPECT_EQ(events[1], (json{{"event", "stream.chunk"}, {"reqId", "s1"}, {"data", "oops"}}));
    EXPECT_EQ(events[2], (json{{"event", "stream.end"}, {"reqId", "s1"}}));

    ASSERT_EQ(Start(Get("s2", base + "/empty")), "");
    events = Stream("s2");
    ASSERT_EQ(events.size(), 2u) << "an empty body gives no chunk: " << json(events).dump();
    EXPECT_EQ(events[1]["event"], "stream.end");

    ASSERT_EQ(Start(Get("s3", base + "/cut")), "");
    events = Stream("s3");
    // The number of chunks is left open, because the held bytes come separately from the whole
    // characters. The chunks are joined before they are compared.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back()["event"], "stream.end");
    std::string data;
    for (const auto& e : events)
        if (e["event"] == "stream.chunk")
            data += e["data"].get<std::string>();
    // The two whole characters take three bytes each. For the incomplete rest only its presence is
    // checked, not how it is represented in the event.
    EXPECT_EQ(data.substr(0, 6), "가나");
    EXPECT_GT(data.size(), 6u) << "the incomplete bytes still come, as a last chunk";

    // Gives a late event time to reach the log before the events are counted again.
    zt::PumpFor(100ms);
    EXPECT_EQ(Stream("s1").size(), 3u) << "nothing after the end";
}

TEST_F(Runner, ChunksAreCutOnlyBetweenWholeCharacters)
{
    const std::string emoji = "\xF0\x9F\x98\x80";
    // "held" is the number of bytes at the end that begin a character but do not complete it. An
    // emoji takes four bytes, so its first three are held, and all four give 0. Continuation bytes
    // without a lead byte can never become a character, so holding them would delay them for
    // nothing.
    struct Case
    {
        std::string bytes;
        std::size_t held;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"a" + emoji, 0},
        {"a" + emoji.substr(0, 1), 1},
        {"a" + emoji.substr(0, 2), 2},
        {"a" + emoji.substr(0, 3), 3},
        {emoji.substr(0, 3), 3},
        {"\xEA\xB0", 2},
        {"\xEA\xB0\x80", 0},
        {"\xC3", 1},
        {"\x80\x80\x80\x80", 0}, // nothing to complete: sent as it is
        {"a\x80", 0},
    };
    // dump() throws on invalid UTF-8 by default, and several of these inputs are invalid; the
    // replacing handler lets a failed case still print its bytes.
    for (const auto& c : cases)
        EXPECT_EQ(app::Utf8Held(c.bytes), c.held) << json(c.bytes).dump(-1, ' ', false, json::error_handler_t::replace);

    // Held bytes lead the next chunk; a piece made only of a partial
    // character sends nothing.
    app::StreamSink sink(1, "u");
    // The first call sends "ab" and holds F0 9F. The second makes that three held bytes and sends
    // nothing. The third completes the emoji and sends it together with "z", so three calls give
    // two chunks.
    sink.Data("ab\xF0\x9F", 4);
    sink.Data("\x98", 1);
    sink.Data("\x80z", 2);
    // Waits for the count, not with Stream: no end is sent for this sink, so Stream would run
    // until its limit.
    zt::PumpUntil([&] { return Seen("u").size() == 2; });
    const auto events = Seen("u");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["data"], "ab");
    EXPECT_EQ(events[1]["data"], emoji + "z");
}

TEST_F(Runner, CredentialsGoOnlyToTheirOwnOrigin)
{
    zt::HttpsServer api([](const zt::HttpRequest& q) {
        // The answer repeats the target and the authorization header, with "-" for none, so one
        // string shows both where a credential went and in which form.
        const auto auth = q.headers.find("authorization");
        return zt::HttpResponse{200, {}, q.target + "|" + (auth == q.headers.end() ? "-" : auth->second)};
    });
    auto& d = zt::Deploy();
    d.chatgptApi = api.Origin();
    d.platformCloud = api.Origin("0x7f.1");
    d.dataPortal = api.Origin();
    d.accountIssuer = "https://issuer.invalid";
    // An hour ahead, so that the tokens count as current and are used without a refresh.
    const std::int64_t later = app::UnixNow() + 3600;
    ASSERT_TRUE(app::KeySave("chatgpt", {{"key", "cg-token"}, {"origin", d.chatgptApi}, {"refresh", "r"}, {"expiresAt", later}}));
    // The record's origin is the issuer, yet the token is meant for the platform's cloud: case
    // "/b" succeeds there and fails at the ChatGPT address. The "demo" key, in contrast, goes to
    // the origin stored with it.
    ASSERT_TRUE(app::KeySave("zelt-account", {{"key", "acct-token"}, {"origin", d.accountIssuer}, {"expiresAt", later}}));
    ASSERT_TRUE(app::KeySave("demo", {{"key", "demo-key"}, {"origin", d.chatgptApi}}));
    // This key already holds an escape and must go out unchanged; escaping it again would turn
    // "%2F" into "%252F".
    ASSERT_TRUE(app::KeySave("datagokr", {{"key", "ab%2Fc9"}, {"origin", d.dataPortal}}));
    ASSERT_TRUE(app::KeySave("plus", {{"key", "a+b"}, {"origin", d.dataPortal}}));

    auto ref = [](const char* provider, const char* header = "authorization") {
        return json{{"keyRef", {{"provider", provider}, {"header", header}, {"scheme", "Bearer"}}}};
    };
    // An empty body marks a case that must not reach the server; its error then comes through the
    // stream, because the arguments themselves are valid.
    struct Case
    {
        std::string url;
        json extra;
        std::string body; // what the server saw: target|authorization
        std::string error;
    } cases[] = {
        {d.chatgptApi + "/v1/a", ref("chatgpt"), "/v1/a|Bearer cg-token", ""},
        {d.platformCloud + "/a", ref("chatgpt"), "", "키 주소 불일치"},
        {d.platformCloud + "/b", ref("zelt-account"), "/b|Bearer acct-token", ""},
        {d.chatgptApi + "/b", ref("zelt-account"), "", "키 주소 불일치"},
        {d.chatgptApi + "/c", ref("demo"), "/c|Bearer demo-key", ""},
        {d.platformCloud + "/c", ref("demo"), "", "키 주소 불일치"},
        {d.chatgptApi + "/d", ref("absent"), "", "저장된 키 없음"},
        {d.dataPortal + "/svc?x=1&y=2", ref("datagokr", "query:serviceKey"), "/svc?serviceKey=ab%2Fc9&x=1&y=2|-", ""},
        {d.dataPortal + "/svc", ref("datagokr", "query:serviceKey"), "/svc?serviceKey=ab%2Fc9|-", ""},
        {d.chatgptApi + "/plain", json::object(), "/plain|-", ""},
    };
    int n = 0;
    // Grows only for cases that should reach the server. Compared with the server's total after
    // each case, it shows a refused request that made contact all the same.
    std::size_t contacted = 0;
    for (const auto& c : cases)
    {
        const std::string id = "c" + std::to_string(++n);
        ASSERT_EQ(Start(Get(id, c.url, c.extra)), "") << c.url;
        const auto events = Stream(id);
        ASSERT_FALSE(events.empty()) << c.url;
        EXPECT_EQ(events.back().value("message", ""), c.error) << c.url << " " << c.extra.dump();
        if (!c.body.empty())
        {
            ++contacted;
            ASSERT_GE(events.size(), 2u);
            // The first event is the head, so the answer's text is in the second.
            EXPECT_EQ(events[1].value("data", ""), c.body) << c.url;
        }
        EXPECT_EQ(api.seen().size(), contacted) << "a refused credential sends nothing: " << c.url;
    }

    // A stored key with a plus sign and no escapes is encoded for the query;
    // only "datagokr" may go in the query, so it is stored under that name.
    ASSERT_TRUE(app::KeySave("datagokr", {{"key", "a+b"}, {"origin", d.dataPortal}}));
    ASSERT_EQ(Start(Get("q", d.dataPortal + "/svc", ref("datagokr", "query:serviceKey"))), "");
    const auto events = Stream("q");
    ASSERT_GE(events.size(), 2u);
    // The plus sign must be escaped, since form decoding reads a bare one in a query as a space.
    EXPECT_EQ(events[1]["data"], "/svc?serviceKey=a%2Bb|-");

    // The sign-in modules' own texts pass through.
    app::KeyDelete("chatgpt");
    // With the record deleted, the ChatGPT provider answers with its own sign-in text, where an
    // unknown provider such as "absent" above gives the general text for a missing key.
    ASSERT_EQ(Start(Get("t", d.chatgptApi + "/v1", ref("chatgpt"))), "");
    EXPECT_EQ(ErrorOf("t"), "다시 로그인");
}

TEST_F(Runner, ThePlatformTokenGoesOnlyToThePlatformsOrigins)
{
    zt::HttpsServer site([](const zt::HttpRequest& q) {
        const auto auth = q.headers.find("authorization");
        return zt::HttpResponse{200, {}, auth == q.headers.end() ? "-" : auth->second};
    });
    // Only the site's origin leads to a running server; the cloud and the map have example
    // addresses that this test does not request.
    auto& d = zt::Deploy();
    d.platformCloud = "https://cloud.example";
    d.platformSite = site.Origin();
    d.platformMap = "https://map.example";
    const json ref = {{"keyRef", {{"provider", "platform"}, {"header", "authorization"}}}};

    // No token is held for the first request, so the address must be refused before a token is
    // looked for: the error names the mismatch, and the site sees no request.
    app::g_token.clear();
    app::g_tokenExp = 0;
    ASSERT_EQ(Start(Get("p1", site.Origin("0x7f.1") + "/x", ref)), "");
    EXPECT_EQ(ErrorOf("p1"), "키 주소 불일치");
    EXPECT_TRUE(site.seen().empty());

    // A token the helper already holds is used at once.
    app::g_token = "platform-token";
    app::g_tokenExp = app::UnixNow() + 3600;
    ASSERT_EQ(Start(Get("p2", d.platformSite + "/data", ref)), "");
    const auto events = Stream("p2");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].value("data", ""), "Bearer platform-token");
    // Both values are globals that outlive the test, so they are reset to keep the token from
    // later tests.
    app::g_token.clear();
    app::g_tokenExp = 0;
}

TEST_F(Runner, ThePlatformTokenIsZeroedBeforeItIsFreed)
{
    // Short enough for a string's inline buffer, and a long one. The site
    // answers whether it got the token, never the token itself.
    int n = 0;
    for (const std::string token : {"pt-short-Zq4", "pt-long-Xc8Vb2Nm6Lk4Jh0Gf3Ds7Aq1"})
    {
        const std::string reqId = "pt" + std::to_string(++n);
        const std::string expected = "Bearer " + token;
        zt::HttpsServer site(
            [expected](const zt::HttpRequest& q)
            {
                const auto auth = q.headers.find("authorization");
                // Echoing the header would bring the token back through the response and its
                // events, and those copies would be counted as well.
                return zt::HttpResponse{200, {}, auth != q.headers.end() && auth->second == expected ? "with" : "-"};
            });
        // Each round has a server with an origin of its own, so the deployment has to follow it or
        // the token would be refused.
        zt::Deploy().platformSite = site.Origin();
        const json args =
            Get(reqId, site.Origin() + "/data", {{"keyRef", {{"provider", "platform"}, {"header", "authorization"}}}});
        // The helper's own copy is held before the watch and outlives it.
        app::g_token = token;
        app::g_tokenExp = app::UnixNow() + 3600;
        std::vector<json> events;
        // The watched call covers the request from its start to its last event. Ending it after
        // Start would miss what the worker frees while it sends the request and reads the
        // response.
        const zt::Freed freed = zt::FreedWhile({token},
                                               [&]
                                               {
                                                   // A failed ASSERT in here leaves only the lambda.
                                                   // The list then stays empty, and the size check
                                                   // after the watch stops the test.
                                                   ASSERT_EQ(Start(args), "");
                                                   events = Stream(reqId);
                                               });
        ASSERT_GE(events.size(), 2u) << token;
        // Shows that the token was really sent. Without this, a request that never touched the
        // token would also give zero hits.
        EXPECT_EQ(events[1].value("data", ""), "with") << token;
        EXPECT_EQ(freed.hits, 0) << token << ": a copy of the platform token was freed unzeroed: " << freed.report;
        app::Wipe(app::g_token);
        app::g_tokenExp = 0;
    }
}

TEST_F(Runner, NonAsciiHeaderValuesAndConnectionFailuresEndTheStream)
{
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, "x"}; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // Such a value passes the argument rules, so the request is accepted and fails later. The
    // empty list at the server shows that this happens before anything is sent.
    ASSERT_EQ(Start(Get("k", url, {{"headers", {{"X-Name", "한글"}}}})), "");
    EXPECT_EQ(ErrorOf("k"), "요청 실패: 헤더 값에는 ASCII 글자만 쓸 수 있습니다");
    EXPECT_EQ(server.seen().size(), 0u);

    // The handler gives no response and ends the connection, so the client reaches a listening
    // port and still gets no answer.
    zt::HttpServer closed([](const zt::HttpRequest&, zt::HttpConn& c) { c.CloseAfter(); });
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    ASSERT_EQ(Start(Get("d", dead)), "");
    const std::string error = ErrorOf("d");
    // Compares the start of the text only; what follows the prefix is the detail of the failure
    // and is not fixed here.
    EXPECT_EQ(error.rfind("연결 실패: ", 0), 0u) << error;
}

TEST_F(Runner, TheCredentialIsZeroedBeforeItIsFreed)
{
    zt::HttpsServer api(
        [](const zt::HttpRequest& q) {
            return zt::HttpResponse{200, {}, q.headers.count("authorization") ? "with" : "without"};
        });
    zt::Deploy().chatgptApi = api.Origin();
    // Longer than a string's inline buffer, so that every copy is on the heap.
    const std::string key = "key-0123456789abcdefghijklmnopqrstuvwxyz";
    const json keyRef = {{"provider", "demo"}, {"header", "authorization"}};
    // The two cases leave the request by different ways: one after a full exchange, the other
    // through an early error. The copies of the key have to be zeroed on both.
    struct Case
    {
        const char* what;
        json headers;
        std::string error; // "" when the request goes out
    } cases[] = {
        {"sent", json::object(), ""},
        {"refused for a non-ASCII header", {{"X-Name", "한글"}}, "요청 실패: 헤더 값에는 ASCII 글자만 쓸 수 있습니다"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // Saved before the watch begins, so what the saving itself frees is not counted against
        // the request.
        ASSERT_TRUE(app::KeySave("demo", {{"key", key}, {"origin", api.Origin()}}));
        const std::string reqId = "z" + std::to_string(++n);
        // Declared outside the block because the watch ends with it; the results are copied out
        // while it still exists and checked afterwards.
        int hits = 0;
        std::string report;
        std::vector<json> events;
        {
            // Everything the request frees: the loaded record, the header
            // list with the credential, the HTTP client's header block.
            zt::FreedWatch watch({key});
            ASSERT_EQ(Start(Get(reqId, api.Origin() + "/x", {{"headers", c.headers}, {"keyRef", keyRef}})), "");
            events = Stream(reqId);
            hits = watch.Hits();
            report = watch.Report();
        }
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(events.back().value("message", ""), c.error) << c.what;
        if (c.error.empty())
        {
            // at() throws when there is no second event, where an index would read past the end of
            // the list.
            EXPECT_EQ(events.at(1).value("data", ""), "with") << c.what << ": the credential was sent";
        }
        EXPECT_EQ(hits, 0) << c.what << ": a copy of the key was freed unzeroed: " << report;
    }
}

TEST_F(Runner, AbortStopsOneRequestAndAClosingWindowStopsAllOfItsOwn)
{
    // Keeps the handlers from answering until Open, so the requests are surely still running when
    // they are stopped. It is declared before the server and so destroyed after it, which keeps
    // the handlers' reference valid.
    zt::Gate gate;
    zt::ReplyServer server([&gate](const zt::HttpRequest&) {
        gate.Wait();
        return zt::HttpResponse{200, {}, "late"};
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow";
    ASSERT_EQ(Start(Get("same", url), 1), "");
    ASSERT_EQ(Start(Get("same", url), 2), "") << "another window may use the same id";
    ASSERT_EQ(Start(Get("other", url), 2), "");
    EXPECT_EQ(Start(Get("same", url), 1), "같은 reqId 가 진행 중입니다");
    // The three accepted requests must be waiting in the server before one is aborted; otherwise
    // the abort could come before the request was sent. The refused duplicate is not among them.
    ASSERT_TRUE(gate.Reached(3));

    // Aborting an unknown id is answered as a success, so a page need not know whether its request
    // has just ended.
    EXPECT_EQ(zt::Request(1, "http.abort", {{"reqId", "none"}})->value("ok", false), true);
    EXPECT_EQ(zt::Request(1, "http.abort", {{"reqId", "same"}})->value("ok", false), true);
    EXPECT_EQ(ErrorOf("same", 1), "취소됨");
    // Gives a wrongly sent event for window 2 time to arrive before the check that there is none.
    zt::PumpFor(200ms);
    EXPECT_TRUE(Seen("same", 2).empty()) << "the other window's request runs on";

    // The id is free again once its worker has gone.
    std::string again;
    // Each turn is a real attempt to start the request. The first that is not refused as a
    // duplicate is accepted and keeps running, so the test must not start it again afterwards.
    zt::PumpUntil([&] { return (again = Start(Get("same", url), 1)) != "같은 reqId 가 진행 중입니다"; }, 10s);
    EXPECT_EQ(again, "");

    app::HttpAbortWindow(2);
    // A closed window gives a different text from an abort by the page, which ended with "취소됨"
    // above.
    EXPECT_EQ(ErrorOf("same", 2), "시간 초과");
    EXPECT_EQ(ErrorOf("other", 2), "시간 초과");
    // The one event is the abort error of the earlier request with this id; its successor is still
    // held at the gate and has sent nothing.
    EXPECT_TRUE(Seen("same", 1).size() == 1) << "window 1's new request is not touched";
    gate.Open();
    // The log keeps the old abort error, so Stream would take it for the end and return at once.
    // The count has to reach four: that error, then the head, the chunk and the end of the new
    // request.
    zt::PumpUntil([&] { return Seen("same", 1).size() == 4; });
    const auto events = Seen("same", 1);
    ASSERT_EQ(events.size(), 4u) << json(events).dump();
    EXPECT_EQ(events.back()["event"], "stream.end");
}

// A refresh, once sent, runs to its end: a request stopped while the token
// server holds its answer, the refresh token already rotated there, ends at
// once, and the rotated token is stored all the same. Cut off, the refresh
// would leave the record holding the dead token, and the next refresh would
// sign the user out.
TEST_F(Runner, AStoppedRequestLetsItsTokenRefreshEndAndStoreTheRotatedToken)
{
    zt::TokenServer tokens;
    auto& d = zt::Deploy();
    // One server plays the token server of both sign-ins, so the four cases share the same gated
    // answer and the same count of forms.
    d.accountIssuer = tokens.Origin();
    d.openaiAuth = tokens.Origin();
    d.chatgptApi = "https://api.example";
    d.platformCloud = "https://cloud.example";
    struct Case
    {
        const char* provider;
        std::string url;
        bool abort; // else the window closes
        // Closing the window gives a different text for each provider, while http.abort gives the
        // same one for both.
        const char* error;
    } cases[] = {
        {"zelt-account", d.platformCloud + "/a", true, "취소됨"},
        {"zelt-account", d.platformCloud + "/a", false, "로그인 서버에 연결하지 못함"},
        {"chatgpt", d.chatgptApi + "/v1/a", true, "취소됨"},
        {"chatgpt", d.chatgptApi + "/v1/a", false, "시간 초과"},
    };
    // A gate for each case, so that Reached(1) counts only the refresh of its own round.
    zt::Gate gates[std::size(cases)];
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string what = std::string(c.provider) + (c.abort ? ", http.abort" : ", the window closes");
        zt::Gate& gate = gates[n];
        const std::string id = "s" + std::to_string(++n);
        // The answer replaces the refresh token "r1" with "r2", so finding "r2" in the record
        // later proves that this answer was stored.
        tokens.SetGated(gate, {{"access_token", "new-access"}, {"refresh_token", "r2"}, {"expires_in", 3600}});
        // The account record carries the issuer's origin although the request goes to the cloud;
        // the ChatGPT record carries the address it is used at. The std::string makes this a
        // comparison of text and not of pointers.
        const std::string origin = c.provider == std::string("chatgpt") ? d.chatgptApi : d.accountIssuer;
        // Ten seconds of remaining life are too few for the token to be used as it is, so the
        // request has to refresh it first, and that refresh waits at the gate.
        ASSERT_TRUE(app::KeySave(
            c.provider,
            {{"key", "old-access"}, {"origin", origin}, {"refresh", "r1"}, {"expiresAt", app::UnixNow() + 10}}));
        const json ref = {{"keyRef", {{"provider", c.provider}, {"header", "authorization"}}}};
        ASSERT_EQ(Start(Get(id, c.url, ref), 2), "") << what;
        // The stop must come after the refresh has reached the token server. Stopped earlier, the
        // request might never send it, and the case would test nothing.
        ASSERT_TRUE(gate.Reached(1)) << what;
        if (c.abort)
            EXPECT_EQ(zt::Request(2, "http.abort", {{"reqId", id}})->value("ok", false), true);
        else
            app::HttpAbortWindow(2);
        // Checked while the gate is still closed, so the error cannot have waited for the token
        // server's answer.
        EXPECT_EQ(ErrorOf(id, 2), c.error) << what << ": the request ends while the refresh waits";

        gate.Open();
        EXPECT_TRUE(zt::PumpUntil(
            [&]
            {
                // The record is written after the request has ended, so it is polled. The type is
                // tested first because value() throws on anything but an object.
                const json record = app::KeyLoad(c.provider);
                return record.is_object() && record.value("refresh", "") == "r2";
            },
            10s))
            << what << ": the rotated refresh token is kept";
        EXPECT_EQ(app::KeyLoad(c.provider).value("key", ""), "new-access") << what;
        app::KeyDelete(c.provider);
    }
    // Four cases and four forms: neither the stop nor the later storing may cause a second
    // refresh.
    EXPECT_EQ(tokens.Forms().size(), std::size(cases)) << "one refresh each";
}

TEST_F(Runner, ABodyOverTheCapEndsWithTheSizeError)
{
    // 33554433 bytes are one more than 32 MB (33554432), the smallest body that has to be refused.
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, std::string(33554433, 'z')}; });
    ASSERT_EQ(Start(Get("big", "http://127.0.0.1:" + std::to_string(server.port()) + "/")), "");
    const auto events = Stream("big");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("message", ""), "응답이 너무 큽니다(32 MB)");
    std::size_t sent = 0;
    for (const auto& e : events)
        if (e["event"] == "stream.chunk")
            sent += e["data"].get<std::string>().size();
    // The cap is met while the body is streaming, so the page has chunks by then. Their sum may
    // reach the limit but not pass it, which means the piece that crosses it is not delivered.
    EXPECT_GT(sent, 0u) << "chunks before the cap stand";
    EXPECT_LE(sent, 33554432u);
}

TEST_F(Runner, AServiceKeyInTheQueryLeavesNoCopyInFreedMemory)
{
    zt::HttpsServer api([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, "seen"}; });
    zt::Deploy().dataPortal = api.Origin();
    // Plus, slash and equals are escaped, so the encoded key is longer than
    // the key; the short one fits a string's inline buffer.
    const struct
    {
        // In the first key "+", "/" and "=" each grow from one character to three, so 8 characters
        // become 14. Both forms are watched, because the plain key and its encoded copy live in
        // separate buffers.
        std::string key;
        std::string encoded;
    } cases[] = {
        {"a+b/c=d9", "a%2Bb%2Fc%3Dd9"},
        {"Kx+9/abcdefgh=ijklmnop+qrst/uvwx==", "Kx%2B9%2Fabcdefgh%3Dijklmnop%2Bqrst%2Fuvwx%3D%3D"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        ASSERT_TRUE(app::KeySave("datagokr", {{"key", c.key}, {"origin", api.Origin()}}));
        const std::string reqId = "s" + std::to_string(++n);
        // The key is placed in front of the parameters the url already has, so "x=1" follows it
        // after an "&".
        const std::string target = "/svc?serviceKey=" + c.encoded + "&x=1";
        const json args = Get(reqId, api.Origin() + "/svc?x=1",
                              {{"keyRef", {{"provider", "datagokr"}, {"header", "query:serviceKey"}}}});
        std::vector<json> events;
        // Armed before the key is first read from its file.
        const zt::Freed freed = zt::FreedWhile({c.key, c.encoded},
                                               [&]
                                               {
                                                   ASSERT_EQ(Start(args), "");
                                                   events = Stream(reqId);
                                               });
        ASSERT_FALSE(events.empty()) << c.key;
        EXPECT_EQ(events.back().value("message", ""), "") << c.key;
        // The target differs for each key, so the count is 1 although both rounds share the
        // server. It also proves that the key was used, without which zero hits would mean
        // nothing.
        EXPECT_EQ(api.seenCount(target), 1) << c.key << ": the key went out in the query";
        EXPECT_EQ(freed.hits, 0) << c.key << ": a copy of the key was freed unzeroed: " << freed.report;
    }
}

} // namespace
