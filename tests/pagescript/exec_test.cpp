// Script execution in tabs and the thread timers that bound it: every
// failure text, time-outs, a tab that goes away, and exactly one completion.
#include "pagescript/tabx.h"

#include "core/clock.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"
#include "tabs/tabs.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <thread>

namespace
{

using app::json;
using namespace std::chrono_literals;

// What a completion reported; the sink keeps the record alive, so that a
// call after the test has looked (a second completion) is still counted.
struct Outcome
{
    // The last call overwrites ok, value and error, while calls keeps counting. A second
    // completion therefore shows as calls == 2 even if it reports the same result as the first.
    struct Seen
    {
        int calls = 0;
        bool ok = false;
        std::string value;
        std::string error;
    };
    // Copies of an Outcome share this one record, so returning it by value from Evaluate or Wait
    // still shows completions that arrive afterwards.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    int calls() const { return seen->calls; }
    bool ok() const { return seen->ok; }
    const std::string& value() const { return seen->value; }
    const std::string& error() const { return seen->error; }
    // The returned callback captures the shared pointer by value, not this, so it may outlive the
    // Outcome it came from. With a captured this, a late completion would write into a dead stack
    // object.
    app::tabx::Done Sink() const
    {
        return [seen = seen](bool o, const std::string& v, const std::string& e)
        {
            ++seen->calls;
            seen->ok = o;
            seen->value = v;
            seen->error = e;
        };
    }
};

// A timer-arming failure for the life of the object.
struct TimersFail
{
    // The hook is global to the process and the destructor clears it rather than restoring an
    // earlier one, so these objects must not be nested: the inner one's end would switch timers
    // back on for the outer one.
    TimersFail()
    {
        app::tabx::TestSeams().timerFails = [] { return true; };
    }
    ~TimersFail() { app::tabx::TestSeams().timerFails = nullptr; }
};

TEST(TabxAfter, RunsOnceLaterAndMayArmAgain)
{
    zt::EnsureUiThread();
    int runs = 0;
    int inner = 0;
    // Even with a delay of zero, runs must still be 0 when After returns. The task arms a second
    // one from within itself, so arming has to work while a task is being run.
    ASSERT_TRUE(app::tabx::After(0,
                                 [&]
                                 {
                                     ++runs;
                                     EXPECT_TRUE(app::tabx::After(1, [&] { ++inner; }));
                                 }));
    EXPECT_EQ(runs, 0) << "never inside the call";
    ASSERT_TRUE(zt::PumpUntil([&] { return inner == 1; }));
    // Pumping on after the inner task has run gives a timer that wrongly repeats the chance to
    // push either count past 1.
    zt::PumpFor(50ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(inner, 1);

    int thrown = 0;
    // The throwing task is due at 1 ms and the next at 5 ms, so the second is still waiting when
    // the exception is raised and shows whether later tasks survive it.
    ASSERT_TRUE(app::tabx::After(1,
                                 [&]
                                 {
                                     ++thrown;
                                     throw std::runtime_error("task trouble");
                                 }));
    int next = 0;
    ASSERT_TRUE(app::tabx::After(5, [&] { ++next; }));
    ASSERT_TRUE(zt::PumpUntil([&] { return next == 1; })) << "a throwing task stops nothing";
    EXPECT_EQ(thrown, 1);
}

TEST(TabxAfter, FromAnotherThreadTheTaskRunsOnTheUiThread)
{
    zt::EnsureUiThread();
    DWORD ranOn = 0;
    bool armed = false;
    // The join blocks this thread without pumping, so After has to return without waiting for the
    // UI thread. The task can only run in the pump below, which is also why ranOn and armed need
    // no lock.
    std::thread([&] { armed = app::tabx::After(1, [&] { ranOn = GetCurrentThreadId(); }); }).join();
    EXPECT_TRUE(armed);
    ASSERT_TRUE(zt::PumpUntil([&] { return ranOn != 0; }));
    EXPECT_EQ(ranOn, GetCurrentThreadId());

    // Off the UI thread nobody hears of a failed arming, so the task runs
    // at once instead of never.
    const TimersFail fail;
    bool ran = false;
    // The result of After is discarded here because only the run matters. With a delay of 60000
    // ms, a task seen during the pump points to the immediate fallback and not to an ordinary
    // expiry.
    std::thread([&] { (void)app::tabx::After(60000, [&] { ran = true; }); }).join();
    EXPECT_TRUE(zt::PumpUntil([&] { return ran; }));
}

TEST(TabxAfter, LongWaitsFollowTheProgramsClock)
{
    zt::EnsureUiThread();
    bool fired = false;
    // The wait is 40 s. Advancing by 35 s leaves 5 s, less the few hundred milliseconds really
    // pumped, so the task must hold; the second advance of 5 s brings the total to 40 s and it
    // must fire.
    ASSERT_TRUE(app::tabx::After(40000, [&] { fired = true; }));
    zt::PumpFor(400ms);
    EXPECT_FALSE(fired);
    app::AdvanceClock(35s);
    zt::PumpFor(400ms);
    EXPECT_FALSE(fired) << "five seconds are still to go";
    app::AdvanceClock(5s);
    EXPECT_TRUE(zt::PumpUntil([&] { return fired; }));
}

TEST(TabxAfter, ATimerThatCannotBeArmedIsReported)
{
    zt::EnsureUiThread();
    bool ran = false;
    {
        // The inner scope ends the failure before the pump, so a task that had been kept in spite
        // of the false result would be free to run and set ran.
        const TimersFail fail;
        EXPECT_FALSE(app::tabx::After(1, [&] { ran = true; }));
    }
    zt::PumpFor(100ms);
    EXPECT_FALSE(ran) << "the task is dropped; the caller has been told";
}

// ---- isolated evaluation through a scripted sender -------------------------------

struct Sender
{
    std::map<std::string, std::pair<json, std::string>> answers; // method -> (result, error)
    std::set<std::string> silent;                                // never answered
    std::vector<std::pair<std::string, json>> sent;
    std::vector<std::function<void()>> held; // replies of silent methods

    app::tabx::CdpSender Fn()
    {
        return [this](const std::string& method, const json& params, app::tabx::CdpReply reply)
        {
            sent.emplace_back(method, params);
            // A silent method is still recorded in sent, but its reply is parked in held for the
            // test to fire by hand whenever it chooses.
            if (silent.count(method))
            {
                held.push_back([reply] { reply(json{{"result", {{"value", "late"}}}}, ""); });
                return;
            }
            const auto it = answers.find(method);
            // Replies come later, as DevTools replies do.
            const json result = it == answers.end() ? json() : it->second.first;
            const std::string error = it == answers.end() ? "CDP 실패" : it->second.second;
            EXPECT_TRUE(app::tabx::After(1, [reply, result, error] { reply(result, error); }));
        };
    }
    // Fills in the first two steps of the chain only. Runtime.evaluate is left to each test, and
    // without an answer for it the third step is refused.
    void World()
    {
        answers["Page.getFrameTree"] = {{{"frameTree", {{"frame", {{"id", "F1"}}}}}}, ""};
        answers["Page.createIsolatedWorld"] = {{{"executionContextId", 7}}, ""};
    }
};

// Runs one evaluation to its end. The 10 s pump exceeds the default time-out of 5 s, so a stuck
// chain ends with the time-out text; the extra 30 ms lets a second completion show up in calls.
Outcome Evaluate(Sender& sender, std::uint32_t timeoutMs = 5000, bool gesture = false)
{
    Outcome out;
    app::tabx::EvalIsolatedWith(sender.Fn(), "zelt-w", "script()", timeoutMs, gesture, out.Sink());
    zt::PumpUntil([&] { return out.calls() > 0; }, 10s);
    zt::PumpFor(30ms);
    return out;
}

TEST(TabxEval, OnlyStringValuesSucceed)
{
    zt::EnsureUiThread();
    const struct
    {
        const char* name;
        // The whole reply to Runtime.evaluate, whose own "result" member holds the script's value.
        // In the "threw" case a string value is present as well, yet exceptionDetails wins and the
        // value is dropped.
        json evaluated;
        bool ok;
        const char* value;
    } cases[] = {
        {"string", {{"result", {{"type", "string"}, {"value", "{\"s\":200}"}}}}, true, "{\"s\":200}"},
        {"empty string", {{"result", {{"value", ""}}}}, true, ""},
        {"object", {{"result", {{"value", {{"x", 1}}}}}}, false, ""},
        {"number", {{"result", {{"value", 2}}}}, false, ""},
        {"null", {{"result", {{"value", nullptr}}}}, false, ""},
        {"undefined", {{"result", {{"type", "undefined"}}}}, false, ""},
        {"threw", {{"exceptionDetails", {{"text", "x"}}}, {"result", {{"value", "v"}}}}, false, ""},
        {"no result", json::object(), false, ""},
    };
    for (const auto& c : cases)
    {
        Sender sender;
        sender.World();
        sender.answers["Runtime.evaluate"] = {c.evaluated, ""};
        const Outcome out = Evaluate(sender);
        EXPECT_EQ(out.calls(), 1) << c.name;
        EXPECT_EQ(out.ok(), c.ok) << c.name;
        EXPECT_EQ(out.value(), c.value) << c.name;
        // The error stays empty even when ok is false. That is how a script that ran but gave no
        // string is told apart from a step that failed, which carries a text.
        EXPECT_EQ(out.error(), "") << c.name;
    }
    Sender sender;
    sender.World();
    sender.answers["Runtime.evaluate"] = {{{"result", {{"value", "v"}}}}, ""};
    app::tabx::EvalIsolatedWith(sender.Fn(), "zelt-w", "script()", 5000, true, [](bool, auto&, auto&) {});
    // Waits for the third request, not for the completion, because only the parameters sent are
    // checked here.
    zt::PumpUntil([&] { return sender.sent.size() == 3; });
    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sender.sent[0], (std::pair<std::string, json>{"Page.getFrameTree", json::object()}));
    // F1 comes from the frame tree reply, just as contextId 7 below comes from the isolated world
    // reply: each step feeds the next. The spelling of grantUniveralAccess is the DevTools
    // protocol's own and must be kept.
    EXPECT_EQ(sender.sent[1].second,
              (json{{"frameId", "F1"}, {"worldName", "zelt-w"}, {"grantUniveralAccess", false}}));
    EXPECT_EQ(sender.sent[2].second, (json{{"expression", "script()"},
                                           {"contextId", 7},
                                           {"awaitPromise", true},
                                           {"returnByValue", true},
                                           {"userGesture", true}}));
}

TEST(TabxEval, EachStepFailsWithItsOwnText)
{
    zt::EnsureUiThread();
    const struct
    {
        const char* name;
        std::function<void(Sender&)> setup;
        const char* error;
        // Requests expected before the chain gives up: 1 is the frame tree alone, 2 adds the
        // isolated world and 3 adds the evaluation.
        std::size_t sends;
    } cases[] = {
        {"frame tree refused",
         [](Sender& s) {
             s.answers["Page.getFrameTree"] = {nullptr, "CDP 실패"};
         },
         "CDP 실패", 1},
        {"frame id a number",
         [](Sender& s) {
             // An id of the wrong JSON type counts as no frame; it is neither converted to text
             // nor allowed to throw.
             s.answers["Page.getFrameTree"] = {{{"frameTree", {{"frame", {{"id", 5}}}}}}, ""};
         },
         "프레임 없음", 1},
        {"no frame",
         [](Sender& s) {
             s.answers["Page.getFrameTree"] = {{{"frameTree", json::object()}}, ""};
         },
         "프레임 없음", 1},
        {"world refused",
         [](Sender& s)
         {
             s.World();
             s.answers["Page.createIsolatedWorld"] = {nullptr, "닫힘"};
         },
         "닫힘", 2},
        {"no context",
         [](Sender& s)
         {
             s.World();
             // The context id must be a number, so the string "7" is treated as missing and no
             // evaluation is sent.
             s.answers["Page.createIsolatedWorld"] = {{{"executionContextId", "7"}}, ""};
         },
         "실행 문맥 없음", 2},
        {"evaluate refused",
         [](Sender& s)
         {
             s.World();
             s.answers["Runtime.evaluate"] = {nullptr, "없는 탭"};
         },
         "없는 탭", 3},
    };
    for (const auto& c : cases)
    {
        Sender sender;
        c.setup(sender);
        const Outcome out = Evaluate(sender);
        EXPECT_EQ(out.calls(), 1) << c.name;
        EXPECT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
        EXPECT_EQ(sender.sent.size(), c.sends) << c.name << ": the chain stops at the failing step";
    }
}

TEST(TabxEval, ALateReplyAfterTheTimeOutCallsNothing)
{
    zt::EnsureUiThread();
    Sender sender;
    sender.World();
    sender.silent.insert("Runtime.evaluate");
    // The first two steps are answered after about 1 ms each, so the 100 ms run out while the
    // evaluation itself is pending.
    const Outcome out = Evaluate(sender, 100);
    EXPECT_EQ(out.error(), "시간 초과");
    ASSERT_EQ(sender.held.size(), 1u);
    // Fires the parked reply once the time-out has already completed the call. It carries a valid
    // string, so only the finished state of the evaluation can keep it from being reported.
    sender.held[0]();
    zt::PumpFor(30ms);
    EXPECT_EQ(out.calls(), 1) << "the late value is dropped";

    // Without a timer the evaluation fails at once instead of waiting without
    // a time-out, and nothing is sent.
    Sender unsent;
    unsent.World();
    // Created only after the first half is done, because Sender delivers its own replies through
    // After and would fail its expectation with timers off.
    const TimersFail fail;
    Outcome now;
    app::tabx::EvalIsolatedWith(unsent.Fn(), "w", "x", 5000, false, now.Sink());
    EXPECT_EQ(now.calls(), 1) << "before it returns";
    EXPECT_EQ(now.error(), "시간 초과");
    EXPECT_TRUE(unsent.sent.empty());
}

// ---- on a tab --------------------------------------------------------------------------

class TabxOnTab : public zt::OneTabTest
{
  protected:
    Outcome Wait(Outcome& out)
    {
        zt::PumpUntil([&] { return out.calls() > 0; }, 10s);
        zt::PumpFor(30ms);
        return out;
    }
    // Returns the recorded events of one kind, in journal order, or an empty array if there are
    // none.
    json Journal(const std::string& event)
    {
        json out = json::array();
        const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
            if (e["event"] == event)
                out.push_back(e);
        return out;
    }
};

TEST_F(TabxOnTab, IsolatedEvaluationGoesThroughTheTabsDevTools)
{
    control_.Call({{"op", "devtools"},
                   {"method", "Page.getFrameTree"},
                   {"result", {{"frameTree", {{"frame", {{"id", "F9"}}}}}}}});
    control_.Call(
        {{"op", "devtools"}, {"method", "Page.createIsolatedWorld"}, {"result", {{"executionContextId", 3}}}});
    // The non-ASCII value checks that text survives the trip through the browser layer unchanged.
    control_.Call({{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"result", {{"result", {{"value", "한글"}}}}}});
    Outcome out;
    app::tabx::EvalIsolated(id_, "zelt-x", "1", 5000, false, out.Sink());
    Wait(out);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.value(), "한글");
    // One entry for each of the three steps, which shows that the requests really went through the
    // tab.
    ASSERT_EQ(Journal("devtools").size(), 3u);

    Outcome gone;
    app::tabx::EvalIsolated("t999999", "zelt-x", "1", 5000, false, gone.Sink());
    EXPECT_EQ(gone.calls(), 1) << "answered before it returns";
    EXPECT_EQ(gone.error(), "없는 탭");

    // The tab closes while the chain waits for the frame tree: the closed
    // view never answers, so the removal ends the chain, long before the
    // time-out would.
    Outcome closed;
    // Nothing is pumped between this call and the removal, so the chain is still at its first step
    // when the tab goes. Wait allows 10 s against a time-out of 5 s, so a missed removal would
    // show as the wrong text.
    app::tabx::EvalIsolated(id_, "zelt-x", "1", 5000, false, closed.Sink());
    app::tb::RemoveTab(app::tb::FindTab(id_));
    Wait(closed);
    EXPECT_EQ(closed.calls(), 1);
    EXPECT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), "없는 탭") << "not the time-out";
    EXPECT_FALSE(app::tabx::TabAlive(id_));
}

TEST_F(TabxOnTab, MainWorldRunsReportTheCompletionValue)
{
    EXPECT_TRUE(app::tabx::TabAlive(id_));
    EXPECT_FALSE(app::tabx::TabAlive("t999999"));
    control_.Call({{"op", "script"}, {"match", "'s'"}, {"result", "s"}});
    // The HRESULT is passed as a signed int, and the failure comes back as eight hex digits:
    // E_ACCESSDENIED reads 0x80070005 in the table below.
    control_.Call({{"op", "script"}, {"match", "bad()"}, {"hr", static_cast<int>(E_ACCESSDENIED)}});
    control_.Call({{"op", "script"}, {"match", "slow()"}, {"never", true}});
    const struct
    {
        const char* script;
        std::uint32_t timeout;
        bool ok;
        // ExecuteScript reports its result as JSON, so the string s arrives with its quotes and
        // undefined arrives as null. Isolated evaluation differs: it hands over the bare string
        // and refuses everything else.
        const char* value;
        const char* error;
    } cases[] = {
        {"'s'", 5000, true, "\"s\"", ""},
        {"undefined", 5000, true, "null", ""},
        {"bad()", 5000, false, "", "0x80070005"},
        {"slow()", 100, false, "", "시간 초과"},
    };
    for (const auto& c : cases)
    {
        Outcome out;
        app::tabx::ExecMain(id_, c.script, c.timeout, out.Sink());
        Wait(out);
        EXPECT_EQ(out.calls(), 1) << c.script;
        EXPECT_EQ(out.ok(), c.ok) << c.script;
        EXPECT_EQ(out.value(), c.value) << c.script;
        EXPECT_EQ(out.error(), c.error) << c.script;
    }

    // Here ExecuteScript itself returns the failure, once, whereas bad() above is accepted and
    // fails in its completion. Both must end in the same kind of hex text.
    control_.Call({{"op", "fail"}, {"call", "ExecuteScript"}, {"hr", static_cast<int>(E_FAIL)}, {"times", 1}});
    Outcome refused;
    app::tabx::ExecMain(id_, "x", 5000, refused.Sink());
    EXPECT_EQ(Wait(refused).error(), "0x80004005") << "the call itself failed";

    Outcome gone;
    app::tabx::ExecMain("t999999", "x", 5000, gone.Sink());
    EXPECT_EQ(gone.calls(), 1) << "answered before it returns";
    EXPECT_EQ(gone.error(), "없는 탭");

    // Empties the journal of the scripts run above, so that any script entry found at the end can
    // only come from the unarmed run.
    control_.Call({{"op", "journal"}, {"clear", true}});
    {
        const TimersFail fail;
        Outcome unarmed;
        app::tabx::ExecMain(id_, "never.run()", 5000, unarmed.Sink());
        EXPECT_EQ(unarmed.calls(), 1);
        EXPECT_EQ(unarmed.error(), "시간 초과");
    }
    // Gives a script that had been started after all time to reach the journal before it is read.
    zt::PumpFor(50ms);
    EXPECT_TRUE(Journal("script").empty()) << "a run without its time-out is not started";
}

} // namespace
