/*
 * Sends request texts through the dispatcher and compares the replies as exact text, then checks
 * the events that are pushed to windows. The handlers are registered once for the suite and each
 * shows one behaviour, such as answering twice, throwing or answering from a worker. Send collects
 * just the replies given before Dispatch returns. Answers and events from other threads wait in a
 * task queue until the test pumps, so those tests use their own callbacks and pump. A test that
 * sets an event route clears it at the end, because the route refers to its local variables.
 */
#include "core/app.h"
#include "core/thread.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using app::json;

struct Replies
{
    std::vector<std::string> texts;
    // The returned callback points at this object, which must therefore outlive every reply made
    // through it.
    app::ReplyFn Fn()
    {
        return [this](const std::string& t) { texts.push_back(t); };
    }
};

class Bridge : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::Register("t.hello", [](app::Call& c) { c.ok(nullptr); });
        app::Register("t.echo", [](app::Call& c) { c.ok(c.args); });
        // Only the first answer may reach the caller; the second is there to be dropped.
        app::Register("t.twice", [](app::Call& c) {
            c.ok(json{{"first", true}});
            c.ok(json{{"second", true}});
        });
        app::Register("t.failThenOk", [](app::Call& c) {
            c.fail("먼저");
            c.ok(nullptr);
        });
        app::Register("t.bridgeError", [](app::Call&) { throw app::BridgeError("name 형식 오류"); });
        // For a missing key at() throws the JSON library's own exception type, which gets a
        // different prefix from the plain runtime error below.
        app::Register("t.jsonError", [](app::Call& c) { (void)c.args.at("missing").get<int>(); });
        app::Register("t.runtimeError", [](app::Call&) { throw std::runtime_error("boom"); });
        // Keys are added out of order, and the values include a byte that is not valid UTF-8 and
        // an infinity, which JSON cannot express.
        app::Register("t.value", [](app::Call& c) {
            json v = json::object();
            v["b"] = 1;
            v["a"] = json::array({true, nullptr});
            v["bad"] = std::string("x\xFFy");
            v["ko"] = "한글";
            v["pi"] = 0.1;
            v["inf"] = std::numeric_limits<double>::infinity();
            c.ok(v);
        });
        app::Register("t.later",
                      [](app::Call& c)
                      {
                          // The call is captured by copy because the handler returns before the
                          // worker answers.
                          app::StartDetached(
                              [c]
                              {
                                  c.ok(json{{"from", "worker"}});
                                  c.fail("too late");
                              });
                      });
        app::Register("t.silent", [](app::Call&) {});
        app::Register("t.info", [](app::Call& c) { c.ok(json{{"window", c.window}, {"cmd", c.name}}); });
    }

    // The collector dies when this returns, so it suits only requests that are answered at once or
    // not at all. A handler that answers later needs a callback that lives longer.
    std::vector<std::string> Send(const std::string& text, int window = 1)
    {
        Replies r;
        app::Dispatch(window, text, r.Fn());
        return r.texts;
    }
};

TEST_F(Bridge, AnswersEachWellFormedRequestOnceAndDropsTheRest)
{
    struct Case
    {
        const char* request;
        const char* reply;  // nullptr: no answer at all
    };
    // A request without an integer id gets no answer, and 7e0 counts as a fraction although its
    // value is whole. The largest unsigned id, 2^64 - 1, comes back as -1 because ids are signed
    // 64-bit numbers. The form of args is checked before the command is looked up, so an unknown
    // command with bad args reports the args. Null args count as an empty object. The last request
    // has an escape with three hex digits, which makes the whole text invalid JSON.
    const Case cases[] = {
        {R"({"id":7,"cmd":"t.hello"})", R"({"id":7,"ok":true,"result":{}})"},
        {R"({"id":-3,"cmd":"t.hello"})", R"({"id":-3,"ok":true,"result":{}})"},
        {R"({"id":18446744073709551615,"cmd":"t.hello"})", R"({"id":-1,"ok":true,"result":{}})"},
        {R"({"id":"7","cmd":"t.hello"})", nullptr},
        {R"({"id":7.5,"cmd":"t.hello"})", nullptr},
        {R"({"id":7e0,"cmd":"t.hello"})", nullptr},
        {R"({"cmd":"t.hello"})", nullptr},
        {R"([1,2])", nullptr},
        {R"({"id":1,"cmd":"t.hello"} trailing)", nullptr},
        {R"({"id":1,/*c*/"cmd":"t.hello"})", nullptr},
        {"not json", nullptr},
        {"", nullptr},
        {R"({"id":8,"cmd":"no.such"})", R"({"error":"알 수 없는 명령","id":8,"ok":false})"},
        {R"({"id":9})", R"({"error":"알 수 없는 명령","id":9,"ok":false})"},
        {R"({"id":9,"cmd":5})", R"({"error":"알 수 없는 명령","id":9,"ok":false})"},
        {R"({"id":10,"cmd":"t.hello","args":[]})", R"({"error":"args 형식 오류","id":10,"ok":false})"},
        {R"({"id":10,"cmd":"no.such","args":"x"})", R"({"error":"args 형식 오류","id":10,"ok":false})"},
        {R"({"id":11,"cmd":"t.echo","args":null})", R"({"id":11,"ok":true,"result":{}})"},
        {R"({"id":12,"cmd":"t.echo","args":{"z":1,"a":"b"},"extra":1})",
         R"({"id":12,"ok":true,"result":{"a":"b","z":1}})"},
        {R"({"id":13,"cmd":"t.twice"})", R"({"id":13,"ok":true,"result":{"first":true}})"},
        {R"({"id":14,"cmd":"t.failThenOk"})", R"({"error":"먼저","id":14,"ok":false})"},
        {R"({"id":15,"cmd":"t.bridgeError"})", R"({"error":"name 형식 오류","id":15,"ok":false})"},
        {R"({"id":17,"cmd":"t.runtimeError"})", R"({"error":"실패: boom","id":17,"ok":false})"},
        {R"({"id":18,"cmd":"t.silent"})", nullptr},
        // JSON.stringify writes a lone UTF-16 half of a page's text as an
        // escape: it reads as U+FFFD, and pairs and other escapes stay.
        {R"({"id":19,"cmd":"t.echo","args":{"t":"a\ud800b"}})",
         "{\"id\":19,\"ok\":true,\"result\":{\"t\":\"a\xEF\xBF\xBD"
         "b\"}}"},
        {R"({"id":20,"cmd":"t.echo","args":{"\udc00":"\ud83d\ude00\ud83d","n":"\n"}})",
         "{\"id\":20,\"ok\":true,\"result\":{\"n\":\"\\n\",\"\xEF\xBF\xBD\":\"\xF0\x9F\x98\x80\xEF\xBF\xBD\"}}"},
        {R"({"id":21,"cmd":"t.echo","args":{"t":"\ud80"}})", nullptr},
    };
    for (const auto& c : cases)
    {
        const auto replies = Send(c.request);
        if (!c.reply)
        {
            EXPECT_TRUE(replies.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << c.request;
        // The text is compared whole, so key order and spacing are part of what is checked.
        EXPECT_EQ(replies[0], c.reply) << c.request;
    }
}

TEST_F(Bridge, JsonLibraryErrorsGetTheFormatPrefix)
{
    const auto replies = Send(R"({"id":16,"cmd":"t.jsonError"})");
    ASSERT_EQ(replies.size(), 1u);
    const json r = json::parse(replies[0]);
    EXPECT_EQ(r["ok"], false);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the library's own wording open.
    EXPECT_EQ(r["error"].get<std::string>().rfind("형식 오류: ", 0), 0u) << replies[0];
}

TEST_F(Bridge, WireFormatIsCompactSortedRawUtf8WithReplacement)
{
    // The keys come back sorted although "b" was added first, the bad byte becomes U+FFFD,
    // infinity becomes null, and Korean text stays as raw UTF-8 rather than escapes.
    const auto replies = Send(R"({"id":1,"cmd":"t.value"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "{\"id\":1,\"ok\":true,\"result\":{\"a\":[true,null],\"b\":1,\"bad\":\"x\xEF\xBF\xBDy\","
                          "\"inf\":null,\"ko\":\"한글\",\"pi\":0.1}}");
}

TEST_F(Bridge, CallCarriesWindowAndName)
{
    // The window is not part of the request text; it comes from the argument to Dispatch.
    const auto replies = Send(R"({"id":2,"cmd":"t.info"})", 42);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"id":2,"ok":true,"result":{"cmd":"t.info","window":42}})");
}

TEST_F(Bridge, MessageSizeLimitIsSixteenMebibytes)
{
    const std::string head = R"({"id":3,"cmd":"t.hello","pad":")";
    const std::string tail = "\"}";
    const size_t limit = 16'777'216;
    // The filler is what remains of the limit after head and tail, so the message has exactly 16 *
    // 1024 * 1024 bytes. The unknown "pad" field is ignored, which lets it set the size freely.
    std::string exact = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), limit);
    EXPECT_EQ(Send(exact).size(), 1u);
    std::string over = head + std::string(limit - head.size() - tail.size() + 1, 'x') + tail;
    EXPECT_TRUE(Send(over).empty());
}

// Copying or answering with arguments nested tens of thousands deep would
// overflow the stack: such arguments are refused before any handler sees them.
TEST_F(Bridge, ArgumentsNestedTooDeepAreRefused)
{
    // Wraps the number 1 in the given count of levels: two levels give [[1]] or {"a":{"a":1}}.
    auto nested = [](std::size_t levels, bool objects) {
        std::string head, tail;
        for (std::size_t i = 0; i < levels; ++i)
        {
            head += objects ? R"({"a":)" : "[";
            tail += objects ? "}" : "]";
        }
        return head + "1" + tail;
    };
    for (const bool objects : {false, true})
    {
        // The arguments object is the first level.
        const std::string atLimit = nested(app::kMaxArgsDepth - 1, objects);
        auto r = Send(R"({"id":4,"cmd":"t.echo","args":{"x":)" + atLimit + "}}");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], R"({"id":4,"ok":true,"result":{"x":)" + atLimit + "}}");
        // With the arguments object on top, the first count is one level too many. The second, at
        // most about 600,000 bytes, is far below the message size limit, so depth alone causes the
        // refusal. The handler answers from a worker, so an immediate error shows that it was not
        // reached.
        for (const std::size_t levels : {app::kMaxArgsDepth, std::size_t{100000}})
            EXPECT_EQ(Send(R"({"id":5,"cmd":"t.later","args":{"x":)" + nested(levels, objects) + "}}"),
                      std::vector<std::string>{R"({"error":"args 형식 오류","id":5,"ok":false})"})
                << levels << (objects ? " objects" : " arrays");
    }
}

TEST_F(Bridge, AnswerFromWorkerArrivesOnUiThreadOnce)
{
    std::vector<std::string> got;
    DWORD replyThread = 0;
    app::Dispatch(1, R"({"id":5,"cmd":"t.later"})", [&](const std::string& t) {
        got.push_back(t);
        replyThread = GetCurrentThreadId();
    });
    ASSERT_TRUE(zt::PumpUntil([&] { return !got.empty(); }));
    // A wrongly delivered second answer would still be in the queue, so it gets time to arrive
    // before the count is checked.
    zt::PumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], R"({"id":5,"ok":true,"result":{"from":"worker"}})");
    EXPECT_EQ(replyThread, GetCurrentThreadId());
}

TEST_F(Bridge, EveryAnswerIsCountedWhereItIsGivenAlsoThoseDropped)
{
    std::vector<std::string> got;
    // The call is built by hand instead of through Dispatch, so the test can read the shared state
    // and its counter.
    app::Call call;
    call.state = std::make_shared<app::CallState>();
    call.state->id = 6;
    call.state->reply = [&](const std::string& t) { got.push_back(t); };
    // Both on the worker, before the first can reach the UI thread.
    const app::UniqueHandle worker = app::StartThread(
        [call]
        {
            call.ok();
            call.fail("again");
        });
    // This waits without pumping, so the queued reply cannot run yet and the checks below see the
    // state between giving an answer and delivering it.
    ASSERT_EQ(WaitForSingleObject(worker.get(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(call.state->given.load(), 2) << "the dropped answer is counted too";
    EXPECT_TRUE(got.empty()) << "the reply runs on the UI thread";
    ASSERT_TRUE(zt::PumpUntil([&] { return !got.empty(); }));
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(got, std::vector<std::string>{R"({"id":6,"ok":true,"result":{}})"});
}

TEST_F(Bridge, EventsFollowTheRouteAndSkipTheExceptedWindow)
{
    std::vector<std::pair<int, std::string>> posted;
    // The first function delivers a text to one window, the second lists the windows that a
    // broadcast goes to.
    app::SetEventRoute({[&](int w, const std::string& t) { posted.emplace_back(w, t); },
                        [] { return std::vector<int>{1, 2, 3}; }});
    // On the UI thread events are delivered during the call, so no pumping is needed. One goes to
    // window 2, two to all but window 2, and three to everyone, since 0 matches no listed window:
    // six in all.
    app::EmitTo(2, "store.changed", json{{"name", "theme"}});
    app::EmitAll("app.ping", nullptr, 2);
    app::EmitAll("app.all", json::array(), 0);
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[0], std::make_pair(2, std::string(R"({"data":{"name":"theme"},"event":"store.changed"})")));
    EXPECT_EQ(posted[1], std::make_pair(1, std::string(R"({"data":null,"event":"app.ping"})")));
    EXPECT_EQ(posted[2].first, 3);
    EXPECT_EQ(posted[3].first, 1);
    EXPECT_EQ(posted[5].first, 3);

    // From a worker: serialised there, delivered here in order.
    posted.clear();
    // The worker is joined before any pumping, so all 50 events are already queued and their order
    // can be checked.
    std::thread([] {
        for (int i = 0; i < 50; ++i)
            app::EmitTo(1, "seq", i);
    }).join();
    ASSERT_TRUE(zt::PumpUntil([&] { return posted.size() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(posted[i].second, R"({"data":)" + std::to_string(i) + R"(,"event":"seq"})");
    // The route holds a reference to the local list, so it must go before the list does.
    app::SetEventRoute({});
}

TEST_F(Bridge, EventsWithoutRouteAreDropped)
{
    // Starts from a known state, whatever route was set before.
    app::SetEventRoute({});
    EXPECT_NO_THROW(app::EmitTo(7, "x", 1));
    EXPECT_NO_THROW(app::EmitAll("x", 1, 0));
    // From another thread they wait in the task queue and meet no route there.
    std::thread([] {
        app::EmitTo(7, "y", 1);
        app::EmitAll("y", 1, 0);
    }).join();
    // Runs the queued tasks while there is still no route, which is the moment they are dropped.
    EXPECT_NO_THROW(zt::PumpFor(std::chrono::milliseconds(50)));

    // A route set afterwards gets none of them: they were dropped, not kept.
    std::vector<std::pair<int, std::string>> posted;
    app::SetEventRoute({[&](int w, const std::string& t) { posted.emplace_back(w, t); },
                        [] { return std::vector<int>{7}; }});
    // Anything that had been kept would be delivered now.
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(posted.empty());
    // A new event does arrive, which proves that the route works and that the empty list above
    // means the old events were dropped.
    app::EmitTo(7, "z", 1);
    EXPECT_EQ(posted, (std::vector<std::pair<int, std::string>>{{7, R"({"data":1,"event":"z"})"}}));
    app::SetEventRoute({});
}

}  // namespace
