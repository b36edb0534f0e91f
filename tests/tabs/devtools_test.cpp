/*
 * Exercises a tab's DevTools traffic: single protocol calls through app::Cdp, evaluation in an
 * isolated world, and event subscriptions. A test scripts the replies over the control_ channel,
 * makes the call, and pumps messages until the callback has run. An evaluation makes three
 * protocol calls in a row, for the frame tree, the isolated world and the evaluate itself, and the
 * tests break that chain at each step. The journal read back through the same channel shows which
 * parameters were really sent.
 */
#include "tabs/tabs.h"

#include "support/pump.h"
#include "support/tabworld.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

namespace
{

using app::json;

class TabDevTools : public zt::OneTabTest
{
  protected:
    // Sets the reply for one protocol method by name. A method left without one makes the call
    // fail, which the Unknown.method case relies on.
    void Answer(const std::string& method, const json& result, HRESULT hr = S_OK)
    {
        control_.Call({{"op", "devtools"}, {"method", method}, {"result", result}, {"hr", static_cast<int>(hr)}});
    }
    // Params of the calls of `method` the tab made, in order.
    std::vector<json> Sent(const std::string& method)
    {
        std::vector<json> out;
        const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
            if (e["event"] == "devtools" && e["method"] == method)
                out.push_back(json::parse(e["params"].get<std::string>()));
        return out;
    }

    struct Outcome
    {
        bool done = false;
        std::string value;
        std::string error;
    };
    // Starts an evaluation and pumps until it answers, then for 20 ms more, so that a second
    // callback would still arrive while out exists and trip the check. If the wait ends without an
    // answer, done stays false and both texts stay empty.
    Outcome Eval(const std::string& expression, std::uint32_t timeoutMs = 5000)
    {
        Outcome out;
        app::tb::EvalIsolated(id_, expression, "w1", true, timeoutMs,
                              [&](const std::string& v, const std::string& e)
                              {
                                  EXPECT_FALSE(out.done) << "called back twice";
                                  out = {true, v, e};
                              });
        zt::PumpUntil([&] { return out.done; });
        zt::PumpFor(std::chrono::milliseconds(20));
        return out;
    }
    // Scripts the two steps before Runtime.evaluate. The ids F1 and 7 must turn up again in the
    // requests that follow, which is how the tests see one step's result handed to the next.
    void World()
    {
        Answer("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", "F1"}}}}}});
        Answer("Page.createIsolatedWorld", {{"executionContextId", 7}});
    }
};

TEST_F(TabDevTools, CallsAnswerOnceWithTheParsedResultOrAFailure)
{
    bool sync = false;
    // No message is pumped here, so sync can only become true if the callback runs inside the
    // call.
    app::Cdp("t999999", "Page.enable", nullptr,
             [&](const json& r, const std::string& e) { sync = r.is_null() && e == "없는 탭"; });
    EXPECT_TRUE(sync) << "answered before Cdp returns";

    Answer("Good.method", {{"a", 1}});
    Answer("Bad.method", {{"a", 1}}, E_FAIL);
    control_.Call({{"op", "devtools"}, {"method", "Raw.method"}, {"result", "not json"}, {"raw", true}});
    // A failure gives a null result with a text, while a reply that succeeds but is not JSON gives
    // an empty object and no error.
    const struct
    {
        const char* method;
        json result;
        const char* error;
    } cases[] = {
        {"Good.method", {{"a", 1}}, ""},
        {"Bad.method", nullptr, "CDP 실패"},
        {"Raw.method", json::object(), ""},
        {"Unknown.method", nullptr, "CDP 실패"},
    };
    for (const auto& c : cases)
    {
        int calls = 0;
        json result;
        std::string error;
        app::Cdp(id_, c.method, nullptr,
                 [&](const json& r, const std::string& e)
                 {
                     ++calls;
                     result = r;
                     error = e;
                 });
        ASSERT_TRUE(zt::PumpUntil([&] { return calls > 0; })) << c.method;
        // The wait above ends at the first answer; this extra time lets a duplicate raise the
        // count to 2.
        zt::PumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(calls, 1) << c.method;
        EXPECT_EQ(result, c.result) << c.method;
        EXPECT_EQ(error, c.error) << c.method;
    }
    EXPECT_EQ(Sent("Good.method").at(0), json::object()) << "null parameters are sent as {}";
}

TEST_F(TabDevTools, IsolatedEvaluationReturnsTheValueAsText)
{
    World();
    // A string value comes back bare, so "a" gives a; other values come back as JSON text, so
    // {"x":1} keeps its quotes. A value of null is a result, the text null, but a missing value is
    // an error. Exception details win even when a value of 1 stands beside them.
    const struct
    {
        json evaluated;
        const char* value;
        const char* error;
    } cases[] = {
        {{{"result", {{"type", "number"}, {"value", 2}}}}, "2", ""},
        {{{"result", {{"value", "a"}}}}, "a", ""},
        {{{"result", {{"value", {{"x", 1}}}}}}, "{\"x\":1}", ""},
        {{{"result", {{"value", nullptr}}}}, "null", ""},
        {{{"result", {{"value", "한글"}}}}, "한글", ""},
        {{{"result", {{"type", "undefined"}}}}, "", "결과 없음"},
        {{{"exceptionDetails", {{"text", "boom"}}}, {"result", {{"value", 1}}}}, "", "스크립트 오류"},
    };
    for (const auto& c : cases)
    {
        control_.Call({{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"result", c.evaluated}, {"times", 1}});
        const Outcome out = Eval("1+1");
        EXPECT_TRUE(out.done) << c.evaluated.dump();
        EXPECT_EQ(out.value, c.value) << c.evaluated.dump();
        EXPECT_EQ(out.error, c.error) << c.evaluated.dump();
    }
    // grantUniveralAccess is spelled this way in the protocol itself, so correcting it would name
    // a parameter the browser does not know.
    const json world = Sent("Page.createIsolatedWorld").at(0);
    EXPECT_EQ(world, (json{{"frameId", "F1"}, {"worldName", "w1"}, {"grantUniveralAccess", false}}));
    const json evaluate = Sent("Runtime.evaluate").at(0);
    EXPECT_EQ(evaluate, (json{{"expression", "1+1"},
                              {"contextId", 7},
                              {"awaitPromise", true},
                              {"returnByValue", true},
                              {"userGesture", true}}));
    EXPECT_EQ(Sent("Page.getFrameTree").size(), std::size(cases)) << "nothing is cached between evaluations";
}

TEST_F(TabDevTools, EvaluationStepsFailWithTheirOwnTexts)
{
    EXPECT_EQ(Eval("x").error, "CDP 실패") << "the frame tree unknown to the protocol";
    // The call succeeds, but an id that is the number 5 and not a string counts as no frame.
    Answer("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", 5}}}}}});
    EXPECT_EQ(Eval("x").error, "프레임 없음");
    control_.Call({{"op", "reset"}});
    Answer("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", "F1"}}}}}});
    // The reverse case: a context id has to be a number, so the text "7" is refused.
    Answer("Page.createIsolatedWorld", {{"executionContextId", "7"}});
    EXPECT_EQ(Eval("x").error, "격리 세계 없음");
    Outcome gone;
    app::tb::EvalIsolated("t999999", "x", "w", false, 100,
                          [&](const std::string& v, const std::string& e) {
                              gone = {true, v, e};
                          });
    EXPECT_TRUE(gone.done) << "answered at once";
    EXPECT_EQ(gone.error, "없는 탭");
}

TEST_F(TabDevTools, AnEvaluationThatNeverSettlesTimesOutAndALateTabCloseIsSeen)
{
    World();
    control_.Call({{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"never", true}});
    const Outcome slow = Eval("new Promise(()=>{})", 100);
    EXPECT_EQ(slow.error, "시간 초과");

    control_.Call({{"op", "reset"}});
    Outcome closed;
    Answer("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", "F1"}}}}}});
    app::tb::EvalIsolated(id_, "x", "w", false, 5000,
                          [&](const std::string& v, const std::string& e) {
                              closed = {true, v, e};
                          });
    // The tab goes before anything is pumped, so the evaluation is still under way when its tab
    // disappears. The error text tells this end apart from a timeout.
    app::tb::RemoveTab(app::tb::FindTab(id_));
    ASSERT_TRUE(zt::PumpUntil([&] { return closed.done; }));
    EXPECT_EQ(closed.error, "없는 탭");
}

TEST_F(TabDevTools, EventSubscriptionsLiveWithTheTab)
{
    std::vector<json> seen;
    app::OnCdpEvent(id_, "Runtime.bindingCalled",
                    [&](const json& params)
                    {
                        seen.push_back(params);
                        // Thrown after the push, so the event is recorded and the second one shows
                        // whether the subscription survived.
                        throw std::runtime_error("handler trouble");
                    });
    ASSERT_EQ(app::tb::FindTab(id_)->subs.size(), 1u);
    auto fire = [&](const json& params)
    {
        control_.Call({{"op", "fire"},
                       {"view", view_},
                       {"event", "DevToolsProtocolEventReceived"},
                       {"args", {{"name", "Runtime.bindingCalled"}, {"params", params}}}});
        zt::PumpFor(std::chrono::milliseconds(20));
    };
    fire({{"n", 1}});
    // Parameters that do not parse reach the handler as an empty object.
    fire("not json");
    EXPECT_EQ(seen, (std::vector<json>{{{"n", 1}}, json::object()})) << "a throwing handler keeps receiving";
    app::OnCdpEvent("t999999", "Runtime.bindingCalled", [&](const json&) { ADD_FAILURE(); });
    app::tb::RemoveTab(app::tb::FindTab(id_));
    // An event after the tab's end reaches none of its subscriptions.
    // (The runtime refuses events for a closed view; a view left open would
    // still deliver them to the tab's receiver.)
    json after = json::object();
    // after starts as an empty object, so a refused call, which throws, and a call that ran no
    // handler both pass the last check.
    try
    {
        after = control_.Call({{"op", "fire"},
                               {"view", view_},
                               {"event", "DevToolsProtocolEventReceived"},
                               {"args", {{"name", "Runtime.bindingCalled"}, {"params", {{"n", 2}}}}}});
    }
    catch (const std::exception&)
    {
    }
    zt::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(after.value("result", json::object()).value("handlers", json::array()).empty()) << after.dump();
}

} // namespace
