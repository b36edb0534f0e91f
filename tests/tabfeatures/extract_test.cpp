// Page extraction and agent operations against the runtime stand-in: the
// main frame's isolated evaluation through DevTools, the PDF choice, the
// deadline texts, the page scripts of the ui folder and the operations'
// argument rules. Each test uses fixture scripts of its own.
#include "tabfeatures/world.h"

#include "support/freed.h"
#include "support/ui.h"

#include <filesystem>

namespace
{

using app::json;

// An evaluation takes three DevTools calls: Page.getFrameTree names the main frame,
// Page.createIsolatedWorld makes a context in it, and Runtime.evaluate runs the script there.
// World() prepares the answers to the first two, Returns() the answer to the third.
class PageTest : public zt::FeatureTest
{
  protected:
    void SetUp() override
    {
        zt::FeatureTest::SetUp();
        // With these set, no script is read from the ui folder. Both end in a line comment on
        // purpose, so that a call joined without a line feed would become part of the comment.
        app::tb::g_extractJs = "function(n){return {n:n}} // extracts";
        app::tb::g_agentJs = "async function(op, args){return {op, args}} // drives";
        Navigate("https://page.test/a");
        World();
    }
    // A newer answer goes before older ones, so a test can call this again to change the frame's
    // id or type from what SetUp prepared.
    void World(const json& frame = {{"id", "F1"}, {"mimeType", "text/html"}})
    {
        control_.Call(
            {{"op", "devtools"}, {"method", "Page.getFrameTree"}, {"result", {{"frameTree", {{"frame", frame}}}}}});
        control_.Call(
            {{"op", "devtools"}, {"method", "Page.createIsolatedWorld"}, {"result", {{"executionContextId", 3}}}});
    }
    // The page's evaluation answers with `value` (the script's return value).
    void Returns(const json& value, const std::string& contains = "")
    {
        // The reply nests the value twice: its result holds a remote object, and that object's
        // value is what the script returned.
        json r = {{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"result", {{"result", {{"value", value}}}}}};
        if (!contains.empty())
            r["params"] = contains;
        control_.Call(r);
    }
};

using Extract = PageTest;

TEST_F(Extract, MainFrameResultIsTrimmedAndAnsweredWithNoFrames)
{
    // The script hands over JSON text rather than an object, hence the dump; the plain object near
    // the end of the test covers the other form.
    Returns(json{
        {"url", "https://page.test/a"},
        {"title", "T"},
        {"text", std::string(6000, 'x')},
        {"length", 6000},
        {"links", {{{"text", "a"}, {"href", "https://b.test/"}}}},
        {"extra",
         1}}.dump());
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 1500.9}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    const json& r = reply["result"];
    // The reply has a set of fields of its own: those the script did not give are filled in and
    // unknown ones such as "extra" are dropped.
    EXPECT_EQ(r.size(), 15u) << r.dump().substr(0, 300);
    EXPECT_EQ(r["text"].get<std::string>().size(), 1500u) << "maxChars 1500.9 is 1500";
    EXPECT_EQ(r["truncated"], true);
    // The length stays the 6,000 that the script reported, though the text has been cut to 1,500.
    EXPECT_EQ(r["length"], 6000);
    EXPECT_EQ(r["pdf"], false);
    EXPECT_EQ(r["frames"], json::array());
    EXPECT_EQ(r["links"], (json{{{"text", "a"}, {"href", "https://b.test/"}}}));
    EXPECT_FALSE(r.contains("extra"));

    const auto evals = Sent("Runtime.evaluate");
    ASSERT_FALSE(evals.empty());
    const json eval = evals.at(0);
    EXPECT_EQ(eval["expression"], "(function(n){return {n:n}} // extracts\n)(1500)")
        << "a line comment at the end of the script must not swallow the call";
    EXPECT_EQ(eval["userGesture"], false);
    EXPECT_EQ(eval["awaitPromise"], true);
    const json world = Sent("Page.createIsolatedWorld").at(0);
    EXPECT_EQ(world["worldName"], "zelt-extract");

    Returns(json{{"text", "object, not text"}});
    const json objectValue = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    EXPECT_EQ(objectValue["result"]["text"], "object, not text") << "an object value is taken as its JSON text";
}

TEST_F(Extract, FailuresHaveTheirOwnTexts)
{
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}}), "maxChars 없음");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 0}}), "maxChars 범위 오류");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 200001}}), "maxChars 범위 오류");
    EXPECT_EQ(Error("tab.extract", {{"tabId", "t0"}, {"maxChars", 10}}), "없는 탭");

    // Valid JSON, but not an object, counts as unreadable.
    Returns("[1,2]");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "페이지를 읽지 못했습니다");
    // The 1,048,576 letters alone make 1 MB; the 11 characters of JSON around them take the answer
    // over the limit.
    Returns("{\"text\":\"" + std::string(1048576, 'x') + "\"}");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "결과가 너무 큽니다(1 MB)");
    // A script that threw gives the same text as an unreadable result; the exception's own words
    // are not passed on.
    control_.Call(
        {{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"result", {{"exceptionDetails", {{"text", "boom"}}}}}});
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "페이지를 읽지 못했습니다");
}

TEST_F(Extract, ADeadlineTenSecondsAfterArrivalBoundsEveryWait)
{
    // The evaluation gets no answer at all, so only the deadline can end this wait.
    control_.Call({{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"never", true}});
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    EXPECT_EQ(reply["error"], "페이지 읽기 시간 초과(10초)");
}

TEST_F(Extract, APdfTabIsReadAsADocument)
{
    // An address with user information, which the PDF reader refuses at
    // once: its own failure text comes back unchanged, and no page script ran.
    Navigate("https://reader@page.test/doc");
    // The capitals show that the type is compared without regard to case.
    World({{"id", "F1"}, {"mimeType", "Application/PDF"}});
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    EXPECT_EQ(reply.value("error", reply.dump()), "PDF 주소 오류");
    EXPECT_TRUE(Sent("Runtime.evaluate").empty());

    World({{"id", "F1"}, {"mimeType", "application/pdf; charset=x"}});
    Returns(json{{"text", "page"}}.dump());
    EXPECT_EQ(Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}})["result"]["text"], "page")
        << "a type with parameters is no PDF";
}

TEST_F(Extract, TheFrameTreeOfThePdfLookIsTheOneTheWorldIsMadeIn)
{
    World({{"id", "MAIN"}, {"mimeType", "text/html"}});
    Returns(json{{"text", "one look"}}.dump());
    // Sent() reads the journal, so the counts below cover this one extraction and nothing from
    // SetUp.
    control_.Call({{"op", "journal"}, {"clear", true}});
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    EXPECT_EQ(reply["result"]["text"], "one look") << reply.dump();
    EXPECT_EQ(Sent("Page.getFrameTree").size(), 1u) << "the frame tree is read once per extraction";
    const auto worlds = Sent("Page.createIsolatedWorld");
    ASSERT_EQ(worlds.size(), 1u);
    // SetUp's tree names its frame F1, so "MAIN" proves that the world was made from the tree
    // answered here.
    EXPECT_EQ(worlds[0]["frameId"], "MAIN");
    EXPECT_EQ(worlds[0]["worldName"], "zelt-extract");
}

TEST_F(Extract, NoFrameTreeAnswerWithinThreeSecondsMeansAPage)
{
    // This tree stays behind the silent answer set up next. The first look gets nothing and
    // settles for a page; the evaluation's own reading then sees the PDF type, which no longer
    // changes the choice.
    World({{"id", "F1"}, {"mimeType", "application/pdf"}});
    // The newest responder answers first: the extraction's own look gets no answer.
    control_.Call({{"op", "devtools"}, {"method", "Page.getFrameTree"}, {"never", true}, {"times", 1}});
    Returns(json{{"text", "page after all"}}.dump());
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    EXPECT_EQ(reply["result"]["text"], "page after all") << reply.dump();
    EXPECT_EQ(reply["result"]["pdf"], false);
    EXPECT_EQ(Sent("Page.getFrameTree").size(), 2u) << "without the look's answer the evaluation reads the tree itself";
}

TEST_F(Extract, PageScriptsAreReadOnceFromTheUiFolder)
{
    // The folder and the script texts are globals, so the folder is put back at the end for
    // whatever runs later.
    const auto saved = app::g_exeDir;
    app::g_exeDir = zt::FreshDir("extract-exe");
    // An empty text is what makes the next extraction read the file.
    app::tb::g_extractJs.clear();
    // A file of nothing but blanks counts as missing, and the failure is not remembered: the next
    // call reads the file again.
    app::WriteAtomic(app::g_exeDir / L"ui" / L"extract.js", " \n\t ");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "페이지를 읽지 못했습니다");
    app::WriteAtomic(app::g_exeDir / L"ui" / L"extract.js", "\n(n) => ({n}) // end\n;;\n");
    Returns(json{{"text", "t"}}.dump());
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "") << "fixed without a restart";
    // Blanks at both ends and the closing semicolons are gone, since a semicolon inside the
    // parentheses around the script would be a syntax error. The line feed before them is kept.
    EXPECT_EQ(app::tb::g_extractJs, "(n) => ({n}) // end\n");
    std::filesystem::remove(app::g_exeDir / L"ui" / L"extract.js");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "") << "kept once loaded";
    app::tb::g_agentJs.clear();
    // No agent.js was written to this folder, so the emptied text cannot be loaded again.
    EXPECT_EQ(Error("tab.agent", {{"tabId", id_}, {"op", "snapshot"}}), "맡기기 실행 실패") << "no agent.js";
    app::g_exeDir = saved;
}

TEST_F(Extract, ChildFramesAddTheirShortResultsUpToTwenty)
{
    std::vector<int> frames;
    for (int i = 0; i < 25; ++i)
        frames.push_back(
            control_.Call({{"op", "frame"}, {"view", view_}, {"uri", "https://f.test/" + std::to_string(i)}})["frame"]);
    control_.Idle();
    // What a frame's script returns at once: the JSON text of an object.
    control_.Call(
        {{"op", "script"},
         {"match", "extracts"},
         {"contains", true},
         {"result", json{{"url", "https://f.test/"}, {"title", "F"}, {"text", std::string(3000, 'f')}}.dump()}});
    // This newer answer covers frame 1 alone. A frame has to return its result as JSON text; an
    // object, which the main frame may return, is not taken.
    control_.Call({{"op", "script"},
                   {"match", "extracts"},
                   {"contains", true},
                   {"frame", frames[1]},
                   {"result", {{"url", "an object, not its text"}}}});
    // A frame that is gone does not use up one of the twenty places.
    control_.Call({{"op", "destroyFrame"}, {"frame", frames[2]}});
    Returns(json{{"text", "main"}}.dump());
    // An odd number shows the rounding: half of 4,001 is 2,000.
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 4001}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump().substr(0, 300);
    const json& got = reply["result"]["frames"];
    // Frames 0 to 20 without the destroyed 2 are the 20 that are asked; leaving out frame 1, which
    // returned an object, gives 19.
    EXPECT_EQ(got.size(), 19u) << "20 asked (a destroyed frame is skipped), one answered with an object";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], (json{{"url", "https://f.test/"}, {"title", "F"}, {"text", std::string(2000, 'f')}}))
        << "a frame's text limit is half of maxChars, at least 1,000";

    const auto scripts = Journal("frameScript");
    ASSERT_EQ(scripts.size(), 20u);
    EXPECT_EQ(scripts[0]["script"], "(function(n){return {n:n}} // extracts\n)(2000)")
        << "the line feed before the closing parenthesis here too";
    // The last frame asked is number 20 and not 19, because the destroyed one was passed over; 21
    // to 24 are never asked.
    EXPECT_EQ(scripts.back()["frame"], frames[20]);

    Returns("not an object");
    EXPECT_EQ(Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}), "페이지를 읽지 못했습니다")
        << "frame results are never answered without the main result";
}

TEST_F(Extract, AFrameResultOverItsLimitIsLeftOutUnread)
{
    const int huge = control_.Call({{"op", "frame"}, {"view", view_}})["frame"];
    const int small = control_.Call({{"op", "frame"}, {"view", view_}})["frame"];
    control_.Idle();
    // More units than the frame's limit in bytes (7 MiB): refused by its
    // length alone. A copy of it in the program's own memory would show in
    // the freed blocks, which the watch searches for the marker at its start.
    const std::string marker = "frame-result-marker-8c41f2";
    // 7,340,032 is 7 × 1,048,576, the limit itself, and the marker in front takes the result over
    // it.
    control_.Call({{"op", "script"},
                   {"match", "extracts"},
                   {"contains", true},
                   {"frame", huge},
                   {"result", marker + std::string(7340032, 'h')}});
    control_.Call({{"op", "script"},
                   {"match", "extracts"},
                   {"contains", true},
                   {"frame", small},
                   {"result", json{{"title", "small"}}.dump()}});
    Returns(json{{"text", "main"}}.dump());
    json reply;
    int copies = 0;
    {
        const zt::FreedWatch watch({marker});
        reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
        copies = watch.Hits();
    }
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump().substr(0, 300);
    // The small frame gave only a title; the missing address and text come back as empty strings.
    EXPECT_EQ(reply["result"]["frames"], (json{{{"url", ""}, {"title", "small"}, {"text", ""}}}))
        << "the frame over its limit is left out, the other kept";
    EXPECT_EQ(copies, 0) << "the result over its limit was converted before it was measured";
}

TEST_F(Extract, AMainAnswerOverItsLimitIsRefusedUnread)
{
    // The evaluation's answer, longer in units than its limit in bytes: no
    // copy of it may be made (the watch searches the freed blocks for the
    // marker at its start), and the answer is the size refusal.
    const std::string marker = "main-result-marker-3e97d0";
    // The whole answer has a higher limit than the 1 MB for the result inside it, but both
    // refusals carry the same text.
    Returns(marker + std::string(7340032, 'm'));
    std::string error;
    int copies = 0;
    {
        const zt::FreedWatch watch({marker});
        error = Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
        copies = watch.Hits();
    }
    EXPECT_EQ(error, "결과가 너무 큽니다(1 MB)");
    EXPECT_EQ(copies, 0) << "the answer over its limit was converted before it was measured";
}

TEST_F(Extract, AFrameStillRunningAtTheDeadlineIsLeftOut)
{
    const int slow = control_.Call({{"op", "frame"}, {"view", view_}})["frame"];
    const int quick = control_.Call({{"op", "frame"}, {"view", view_}})["frame"];
    control_.Idle();
    // Only this child frame hangs. The main result is there by the deadline, so the command
    // succeeds instead of giving the time-out text.
    control_.Call({{"op", "script"}, {"match", "extracts"}, {"contains", true}, {"frame", slow}, {"never", true}});
    control_.Call({{"op", "script"},
                   {"match", "extracts"},
                   {"contains", true},
                   {"frame", quick},
                   {"result", json{{"title", "quick"}}.dump()}});
    Returns(json{{"text", "main"}}.dump());
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(reply["result"]["text"], "main");
    EXPECT_EQ(reply["result"]["frames"], (json{{{"url", ""}, {"title", "quick"}, {"text", ""}}}))
        << "answered at the deadline with the frames that delivered";
}

using Agent = PageTest;

TEST_F(Agent, OperationsReachTheScriptWithTheirArgumentsAndGesture)
{
    Returns(json{{"ok", true}});
    // The arguments are JSON text that goes into the call as a string literal, so their quotes are
    // escaped once more: {"i":1} becomes "{\"i\":1}". Left out or null they become "{}", but an
    // empty string stays empty. The last row has no literal and checks only that 20,000 characters
    // are let through.
    const struct
    {
        json args;
        const char* literal;
        bool gesture;
    } cases[] = {
        {{{"op", "snapshot"}}, "\"snapshot\", \"{}\"", false},
        {{{"op", "act"}, {"args", "{\"i\":1}"}}, "\"act\", \"{\\\"i\\\":1}\"", true},
        {{{"op", "mark"}, {"args", nullptr}}, "\"mark\", \"{}\"", false},
        {{{"op", "unmark"}, {"args", ""}}, "\"unmark\", \"\"", false},
        {{{"op", "seats"}}, "\"seats\", \"{}\"", true},
        {{{"op", "point"}, {"args", std::string(20000, 'a')}}, nullptr, true},
    };
    for (const auto& c : cases)
    {
        json args = c.args;
        // Added here because the tab's id is known only at run time.
        args["tabId"] = id_;
        const json reply = Send("tab.agent", args);
        EXPECT_EQ(reply["result"], (json{{"ok", true}})) << c.args.dump().substr(0, 80);
        const json eval = Sent("Runtime.evaluate").back();
        if (c.literal)
            EXPECT_EQ(eval["expression"],
                      "(async function(op, args){return {op, args}} // drives\n)(" + std::string(c.literal) + ")");
        EXPECT_EQ(eval["userGesture"], c.gesture) << c.args.dump().substr(0, 80);
    }
}

TEST_F(Agent, WhoMayBeDrivenAndArgumentErrorsComeInOrder)
{
    auto agent = [&](json args)
    {
        args["tabId"] = id_;
        return Error("tab.agent", args);
    };
    // Operations are matched with regard to case, so this one is unknown.
    EXPECT_EQ(agent({{"op", "Snapshot"}}), "op 는 snapshot · act · mark · unmark · seats · point 만");
    EXPECT_EQ(agent({{"op", ""}}), "op 길이 오류");
    EXPECT_EQ(agent({{"op", 5}}), "op 형식 오류");
    EXPECT_EQ(agent({{"op", "nope"}, {"args", {{"a", 1}}}}), "op 는 snapshot · act · mark · unmark · seats · point 만")
        << "op before args";
    EXPECT_EQ(agent({{"op", "act"}, {"args", {{"a", 1}}}}), "args 형식 오류");
    EXPECT_EQ(agent({{"op", "act"}, {"args", std::string(20001, 'a')}}), "args 길이 오류");

    app::tb::Tab* tab = app::tb::FindTab(id_);
    // Makes the tab inactive without opening another. It is made active again further down, since
    // the last check needs a tab that passes this rule.
    app::tb::WinOf(win_).activeTab = "";
    EXPECT_EQ(agent({{"op", "snapshot"}}), "활성 탭에서만 맡기기") << "neither active nor in agent mode";
    EXPECT_EQ(Error("tab.screenshot", {{"tabId", id_}}), "활성 탭에서만");
    tab->agentMode = true;
    Returns(json{{"ok", 1}});
    EXPECT_EQ(agent({{"op", "snapshot"}}), "") << "an inactive tab in agent mode";
    // Agent mode is still on here, so the refusal shows that the background flag outweighs it.
    tab->background = true;
    EXPECT_EQ(agent({{"op", "snapshot"}}), "활성 탭에서만 맡기기") << "never a background tab";
    EXPECT_EQ(Error("tab.screenshot", {{"tabId", id_}}), "활성 탭에서만");
    tab->background = false;
    tab->agentMode = false;
    app::tb::WinOf(win_).activeTab = id_;

    Navigate("about:blank");
    // The operation is wrong as well, but the answer is about the page.
    EXPECT_EQ(agent({{"op", "Snapshot"}}), "웹 페이지에서만 맡기기") << "checked before op";
}

TEST_F(Agent, AnswersMustBeObjectsOfAtMostOneMegabyte)
{
    // A string is read as JSON and must then give an object, which is why "\"a string\"" fails and
    // the dumped object in the last row passes. The large row is 8 characters over the limit:
    // 1,048,576 letters and the JSON around them.
    const struct
    {
        json value;
        const char* error;
    } cases[] = {
        {json::array({1}), "맡기기 실행 실패"},
        {5, "맡기기 실행 실패"},
        {"\"a string\"", "맡기기 실행 실패"},
        {"not json", "맡기기 실행 실패"},
        {json{{"x", std::string(1048576, 'x')}}, "결과가 너무 큽니다(1 MB)"},
        {json{{"fine", true}}.dump(), ""},
    };
    for (const auto& c : cases)
    {
        Returns(c.value);
        EXPECT_EQ(Error("tab.agent", {{"tabId", id_}, {"op", "snapshot"}}), c.error) << c.value.dump().substr(0, 60);
    }
    // A parser that called itself for each level would run out of stack here. The 800,000 brackets
    // stay below 1,048,576 characters, so the size refusal does not come first, and "n" behind
    // them shows that reading went on after the cut.
    const std::size_t levels = 400000;
    Returns("{\"deep\":" + std::string(levels, '[') + std::string(levels, ']') + ",\"n\":1}");
    const json reply = Send("tab.agent", {{"tabId", id_}, {"op", "snapshot"}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << "a deeply nested answer is cut, not fatal";
    EXPECT_EQ(reply["result"]["n"], 1);

    // The mere presence of exceptionDetails means failure, even without any content.
    control_.Call({{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"result", {{"exceptionDetails", {}}}}});
    EXPECT_EQ(Error("tab.agent", {{"tabId", id_}, {"op", "snapshot"}}), "맡기기 실행 실패");
}

} // namespace
