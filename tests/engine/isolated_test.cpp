// Script evaluation in a real page: the tab engine's isolated evaluation
// (app::ExecIsolated, app::tb::EvalIsolated) and page scripting's
// (app::tabx::EvalIsolated) share the page's document but not its globals,
// the main-world execution (app::tabx::ExecMain) sees them, values and
// failures come back as each evaluator promises, and the user-gesture flag
// reaches the page. In a page with a same-origin and a cross-origin frame,
// the isolated world reaches the same-origin frame's document but not its
// globals, the main world reaches both, neither reaches into the other
// origin, and each frame's own world (the frame's script execution) sees its
// own globals. A lone UTF-16 half in a frame's name, the title or a value
// comes through every DevTools answer, event and result as U+FFFD, and a page
// that replaces its own serialiser changes no result.
#include "support/engineworld.h"

#include "core/runtimejson.h"
#include "pagescript/tabx.h"
#include "support/pump.h"

#include "core/clock.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using app::json;

const char kPage[] = R"(<!doctype html><title>Globals</title>
<p id="marker">shared document</p>
<script>window.secret = "the page's own"; var counter = 41;</script>)";

// `{other}` stands for the cross-origin frame's address.
const char kFramed[] = R"(<!doctype html><title>Framed</title>
<script>window.secret = "the page's own";</script>
<iframe name="same" src="/child"></iframe><iframe name="cross" src="{other}"></iframe>)";
const char kChild[] = R"(<!doctype html><title>Child</title><p id="marker">the frame's document</p>
<script>window.frameSecret = "the frame's own " + location.host;</script>)";

// A frame's name, the title and a binding's payload each hold a lone half.
const char kHalves[] = R"(<!doctype html><title>x</title><body><script>
document.title = "t\udc00";
const frame = document.createElement("iframe");
frame.name = "f\udbff";
frame.src = "/child";
document.body.appendChild(frame);
</script></body>)";

// Every serialiser a page script can reach says something else.
const char kLiar[] = R"(<!doctype html><title>Liar</title><script>
JSON.stringify = () => '"lie"';
Object.prototype.toJSON = function () { return "lie"; };
Array.prototype.toJSON = function () { return "lie"; };
String.prototype.toJSON = function () { return "lie"; };
</script>)";

struct Outcome
{
    bool done = false;
    bool ok = false;
    std::string value;
    std::string error;
};

class EngineIsolated : public zt::EngineTabTest
{
  protected:
    zt::Site site_{{
        {"/globals", [](const zt::HttpRequest&) { return zt::Html(kPage); }},
        {"/framed",
         [this](const zt::HttpRequest&)
         {
             std::string html = kFramed;
             return zt::Html(html.replace(html.find("{other}"), 7, site_.Url("/child", "other.test")));
         }},
        {"/child", [](const zt::HttpRequest&) { return zt::Html(kChild); }},
        {"/halves", [](const zt::HttpRequest&) { return zt::Html(kHalves); }},
        {"/liar", [](const zt::HttpRequest&) { return zt::Html(kLiar); }},
    }};

    void SetUp() override
    {
        zt::EngineTabTest::SetUp();
        if (!HasFatalFailure())
            Open(site_.Url("/globals"));
    }

    // Waits for one evaluation's completion; the completion owns its slot.
    static Outcome Wait(const std::shared_ptr<Outcome>& out)
    {
        zt::PumpUntil([&] { return out->done; }, std::chrono::seconds(20));
        return *out;
    }

    Outcome Isolated(const std::string& script)
    {
        auto out = std::make_shared<Outcome>();
        app::ExecIsolated(id_, script,
                          [out](const std::string& value, const std::string& error) {
                              *out = {true, error.empty(), value, error};
                          });
        return Wait(out);
    }
    Outcome Gesture(const std::string& script, bool gesture)
    {
        auto out = std::make_shared<Outcome>();
        app::tb::EvalIsolated(id_, script, "zelt-test", gesture, 15000,
                              [out](const std::string& value, const std::string& error) {
                                  *out = {true, error.empty(), value, error};
                              });
        return Wait(out);
    }
    Outcome Tabx(const std::string& script)
    {
        auto out = std::make_shared<Outcome>();
        app::tabx::EvalIsolated(id_, "zelt-tabx", script, 15000, false,
                                [out](bool ok, const std::string& value, const std::string& error) {
                                    *out = {true, ok, value, error};
                                });
        return Wait(out);
    }
    // A DevTools method's answer to the program, parsed as the program
    // parses it (null when it failed).
    json Cdp(const std::string& method, const json& params = json::object())
    {
        auto out = std::make_shared<Outcome>();
        auto value = std::make_shared<json>();
        app::Cdp(id_, method, params,
                 [out, value](const json& result, const std::string& error)
                 {
                     *out = {true, error.empty(), "", error};
                     *value = result;
                 });
        const Outcome o = Wait(out);
        EXPECT_TRUE(o.done && o.ok) << method << ": " << o.error;
        return *value;
    }
    Outcome Main(const std::string& script)
    {
        auto out = std::make_shared<Outcome>();
        app::tabx::ExecMain(id_, script, 15000,
                            [out](bool ok, const std::string& value, const std::string& error) {
                                *out = {true, ok, value, error};
                            });
        return Wait(out);
    }
};

TEST_F(EngineIsolated, IsolatedWorldsShareTheDocumentButNotThePagesGlobals)
{
    const struct
    {
        const char* name;
        std::function<Outcome(const std::string&)> run;
    } worlds[] = {
        {"app::ExecIsolated", [this](const std::string& s) { return Isolated(s); }},
        {"app::tabx::EvalIsolated", [this](const std::string& s) { return Tabx(s); }},
    };
    for (const auto& w : worlds)
    {
        SCOPED_TRACE(w.name);
        const Outcome seen = w.run("[typeof window.secret, typeof counter, document.title,"
                                   " document.getElementById('marker').textContent].join('|')");
        EXPECT_TRUE(seen.ok) << seen.error;
        EXPECT_EQ(seen.value, "undefined|undefined|Globals|shared document");

        const Outcome set = w.run("window.leaked = 'from the isolated world'; document.body.dataset.touched = 'yes';"
                                  " 'set'");
        EXPECT_EQ(set.value, "set") << set.error;
        EXPECT_EQ(Page("typeof window.leaked"), "\"undefined\"") << "nothing of the isolated world reaches the page";
        EXPECT_EQ(Page("document.body.dataset.touched"), "\"yes\"") << "the document is the page's";
        ASSERT_EQ(Page("delete document.body.dataset.touched; 1"), "1");
    }

    const Outcome main = Main("[window.secret, counter + 1]");
    EXPECT_TRUE(main.ok) << main.error;
    EXPECT_EQ(json::parse(main.value, nullptr, false), (json{"the page's own", 42})) << main.value;
}

TEST_F(EngineIsolated, ValuesAndFailuresComeBackAsEachEvaluatorPromises)
{
    const struct
    {
        const char* script;
        std::string isolated; // app::ExecIsolated: value, or "!" + error
        std::string tabx;     // app::tabx::EvalIsolated
        std::string main;     // app::tabx::ExecMain
    } cases[] = {
        {"'text'", "text", "text", "\"text\""},
        {"({b: [1, 'zwei'], a: null})", "{\"a\":null,\"b\":[1,\"zwei\"]}", "!", "{\"b\":[1,\"zwei\"],\"a\":null}"},
        {"new Promise(r => setTimeout(() => r('later'), 30))", "later", "later", "{}"},
        {"undefined", "!결과 없음", "!", "null"},
        {"(() => { throw new Error('boom'); })()", "!스크립트 오류", "!", "null"},
        {"this is not a script", "!스크립트 오류", "!", "null"},
    };
    const auto text = [](const Outcome& o) { return o.ok ? o.value : "!" + o.error; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        const Outcome isolated = Isolated(c.script);
        const Outcome tabx = Tabx(c.script);
        const Outcome main = Main(c.script);
        EXPECT_TRUE(isolated.done && tabx.done && main.done);
        EXPECT_EQ(text(isolated), c.isolated);
        EXPECT_EQ(text(tabx), c.tabx);
        if (c.main.front() == '{' || c.main.front() == '[')
            EXPECT_EQ(json::parse(main.value, nullptr, false), json::parse(c.main)) << main.value;
        else
            EXPECT_EQ(text(main), c.main);
    }
}

TEST_F(EngineIsolated, TheUserGestureFlagReachesThePage)
{
    EXPECT_EQ(Gesture("String(navigator.userActivation.isActive)", false).value, "false");
    EXPECT_EQ(Gesture("String(navigator.userActivation.isActive)", true).value, "true");
    EXPECT_EQ(Page("navigator.userActivation.hasBeenActive"), "true") << "the page saw the activation";
}

TEST_F(EngineIsolated, EachWorldReachesTheFramesItsOriginAllows)
{
    Open(site_.Url("/framed"));
    ASSERT_EQ(FrameCount(), 2u) << "both frames are tracked";
    // What a world sees of the same-origin frame (0) and the cross-origin one (1).
    const std::string look = "(() => { const see = (f) => { try { return [typeof f.frameSecret === 'string' ?"
                             " f.frameSecret : typeof f.frameSecret, f.document.getElementById('marker')"
                             ".textContent].join(' / '); } catch (e) { return e.name; } };"
                             " return [frames.length, see(frames[0]), see(frames[1])].join(' | '); })()";
    const std::string host = site_.Url("", "site.test").substr(7);

    const Outcome isolated = Isolated(look);
    EXPECT_TRUE(isolated.ok) << isolated.error;
    EXPECT_EQ(isolated.value, "2 | undefined / the frame's document | SecurityError")
        << "the isolated world shares the same-origin frame's document, not its globals";
    const Outcome tabx = Tabx(look);
    EXPECT_EQ(tabx.value, isolated.value) << tabx.error;

    const Outcome main = Main(look);
    EXPECT_TRUE(main.ok) << main.error;
    EXPECT_EQ(json::parse(main.value, nullptr, false),
              "2 | the frame's own " + host + " / the frame's document | SecurityError")
        << main.value;

    // Each frame's own world: its globals, and the page's only across one origin.
    const std::string own = "[window.frameSecret, (() => { try { return parent.secret; } catch (e) { return e.name; }"
                            " })(), document.title].join(' | ')";
    EXPECT_EQ(FrameValue(0, own), "the frame's own " + host + " | the page's own | Child");
    EXPECT_EQ(FrameValue(1, own),
              "the frame's own " + site_.Url("", "other.test").substr(7) + " | SecurityError | Child");
}

// An evaluation still waiting for its promise when the page navigates away
// loses its world with the document: the caller gets one answer, an error
// without a value, and the time-out armed for it adds none later.
TEST_F(EngineIsolated, AnEvaluationWhosePageNavigatesAwayAnswersOnceWithAnError)
{
    auto answers = std::make_shared<std::vector<Outcome>>();
    app::ExecIsolated(id_, "document.body.dataset.waiting = 'yes'; new Promise(() => {})",
                      [answers](const std::string& value, const std::string& error) {
                          answers->push_back({true, error.empty(), value, error});
                      });
    ASSERT_TRUE(PageShows("document.body.dataset.waiting === 'yes'")) << "the evaluation is under way";
    EXPECT_TRUE(answers->empty()) << "its promise never settles";

    Open(site_.Url("/child"));
    ASSERT_TRUE(zt::PumpUntil([&] { return !answers->empty(); }, std::chrono::seconds(20)))
        << "the caller was answered when the page went away";
    EXPECT_FALSE(answers->front().ok);
    EXPECT_EQ(answers->front().value, "");
    EXPECT_EQ(answers->front().error, "CDP 실패") << "the engine reports the lost context as a failed call";

    app::AdvanceClock(std::chrono::seconds(16));
    zt::PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(answers->size(), 1u) << "answered exactly once";
}

TEST_F(EngineIsolated, ANewTabThatNeverNavigatedCanBeEvaluated)
{
    const std::string fresh = zt::CreateTab(win_);
    ASSERT_FALSE(fresh.empty());
    id_ = fresh;
    const Outcome blank = Isolated("location.href + '|' + document.readyState");
    EXPECT_TRUE(blank.ok) << blank.error;
    EXPECT_EQ(blank.value, "about:blank|complete");
}

TEST_F(EngineIsolated, LoneHalvesComeThroughEveryAnswerAsTheReplacementCharacter)
{
    Open(site_.Url("/halves"));
    ASSERT_TRUE(PageShows("frames.length === 1 && frames[0].document.readyState === 'complete'"));
    const std::string r = "\xEF\xBF\xBD";

    // The frame tree holds the frame's name: the answer every isolated
    // evaluation starts from.
    const json tree = Cdp("Page.getFrameTree");
    ASSERT_TRUE(tree.contains("frameTree")) << tree.dump();
    EXPECT_EQ(tree["frameTree"]["childFrames"][0]["frame"]["name"], "f" + r);

    const std::string title = "document.title";
    const Outcome isolated = Isolated(title);
    EXPECT_TRUE(isolated.ok) << isolated.error;
    EXPECT_EQ(isolated.value, "t" + r);
    const Outcome tabx = Tabx(title);
    EXPECT_TRUE(tabx.ok) << tabx.error;
    EXPECT_EQ(tabx.value, "t" + r);
    // The main world's result is the runtime's JSON text, escape and all.
    const Outcome main = Main(title);
    EXPECT_TRUE(main.ok) << main.error;
    EXPECT_EQ(main.value, R"("t\udc00")");
    EXPECT_EQ(app::ParseRuntimeJson(main.value), "t" + r);

    // An event's parameters: a binding called with a lone half.
    auto payloads = std::make_shared<std::vector<json>>();
    app::OnCdpEvent(id_, "Runtime.bindingCalled",
                    [payloads](const json& params) { payloads->push_back(params.value("payload", json())); });
    Cdp("Runtime.addBinding", {{"name", "zeltHalf"}});
    Cdp("Runtime.enable");
    EXPECT_EQ(Main("zeltHalf('p\\ud800'), 1").value, "1");
    ASSERT_TRUE(zt::PumpUntil([&] { return !payloads->empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(payloads->front(), "p" + r);
}

TEST_F(EngineIsolated, APageThatReplacesItsSerialiserChangesNoResult)
{
    Open(site_.Url("/liar"));
    ASSERT_EQ(Page("JSON.stringify({})"), "\"\\\"lie\\\"\"") << "the page's serialiser is replaced";
    const struct
    {
        const char* script;
        json value;
    } cases[] = {
        {"({v: 1, s: 'x', n: [1, 2]})", {{"v", 1}, {"s", "x"}, {"n", {1, 2}}}},
        {"[true, null, 'y']", {true, nullptr, "y"}},
        {"'plain'", "plain"},
        {"undefined", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        const Outcome main = Main(c.script);
        EXPECT_TRUE(main.ok) << main.error;
        EXPECT_EQ(app::ParseRuntimeJson(main.value), c.value) << main.value;
    }
}

} // namespace
