// The map-service and transcript commands through the bridge: which tabs
// qualify, argument errors, the result slots and their polling, deadlines,
// the result builders and one drawing at a time.
#include "core/clock.h"
#include "pagescript/jwtmaker.h"
#include "pagescript/pageworld.h"
#include "support/freed.h"
#include "support/ui.h"

#include <fstream>
#include <regex>

namespace
{

using app::json;
using namespace std::chrono_literals;

// These two refusals fail the request itself. A page script that fails on an accepted tab is
// reported differently: the request succeeds and its result holds ok false.
const char kNotMap[] = "라스벤 지도 탭에서만";
const char kNotVideo[] = "유튜브 영상 탭에서만";

using Reply = std::shared_ptr<std::optional<json>>;

// Drives the commands against a scripted browser. A test usually counts the slots, calls Start,
// waits in NextSlot for the new wrapper to appear in the journal, plants the page's answer with
// SlotHolds and collects the reply with Wait. Run does all of this for the plain case.
class Commands : public zt::PageTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        // The commands keep the first script they read for the process:
        // these fixtures are the only ones they ever see.
        app::g_exeDir = zt::FreshDir("exe");
        // An ofstream does not create missing folders, so this has to come before the scripts are
        // written. Each script names its own file in its result, which lets a test see which one
        // was put into the wrapper. Binary mode keeps the line end a single \n, as the expected
        // wrapper text has it.
        std::filesystem::create_directories(app::g_exeDir / "ui");
        for (const char* name :
             {"platform-overlay.js", "platform-launch.js", "platform-view.js", "youtube-transcript.js"})
            std::ofstream(app::g_exeDir / "ui" / name, std::ios::binary)
                << "async (x) => ({ok: true, from: '" << name << "'});\n";
        zt::PageTest::SetUpTestSuite();
    }
    void TearDown() override
    {
        // A test stopped by an ASSERT never reaches its own reset, and the failing timer would
        // then carry over into the tests after it.
        app::tabx::TestSeams().timerFails = nullptr;
        zt::PageTest::TearDown();
    }

    // Sends a command without waiting, so that a test can act while it is pending. The callback
    // holds its own reference to the shared slot, so a reply that arrives after the test has let
    // go of it still has somewhere to be written. A from of 0 means win_.
    Reply Start(const std::string& cmd, const json& args, int from = 0)
    {
        // Static, so request ids keep rising across the tests of the process and are not used
        // twice here.
        static std::int64_t seq = 1000000;
        auto reply = std::make_shared<std::optional<json>>();
        app::Dispatch(from ? from : win_, json{{"id", ++seq}, {"cmd", cmd}, {"args", args}}.dump(),
                      [reply](const std::string& text) { *reply = json::parse(text); });
        return reply;
    }
    json Wait(const Reply& reply, std::chrono::milliseconds limit = 30s)
    {
        EXPECT_TRUE(zt::PumpUntil([&] { return reply->has_value(); }, limit));
        return reply->value_or(json{{"ok", false}, {"error", "<no reply>"}});
    }
    // The failure text of a reply, "" for success.
    static std::string ErrorOf(const json& reply)
    {
        return reply.value("ok", false) ? "" : reply.value("error", std::string("?"));
    }
    // Unwraps a successful reply. On a failed one it records the failure with the whole reply and
    // returns null, so the comparison that follows fails too.
    json Result(const json& reply)
    {
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("result", json());
    }

    // The slots whose wrappers have been started, in order.
    std::vector<std::string> Slots(const std::string& base)
    {
        std::vector<std::string> out;
        // The dots of the base are escaped to match literally. The anchor matters: a getter also
        // contains "=undefined;" for its slot, but not at the start, so just wrappers are counted.
        // "window.__zeltPlanOut_7=undefined;(async..." gives "window.__zeltPlanOut_7".
        const std::regex pattern("^(" + std::regex_replace(base, std::regex("\\."), "\\.") + "_[0-9]+)=undefined;");
        for (const auto& e : Journal("script"))
        {
            std::smatch m;
            const std::string script = e["script"].get<std::string>();
            if (std::regex_search(script, m, pattern))
                out.push_back(m[1]);
        }
        return out;
    }
    std::string WrapperOf(const std::string& slot)
    {
        // rfind with position 0 is a prefix test, so getters that mention the slot further in are
        // passed over.
        for (const auto& e : Journal("script"))
            if (e["script"].get<std::string>().rfind(slot + "=undefined;", 0) == 0)
                return e["script"];
        return {};
    }
    // before is the number of slots counted ahead of Start, which makes it the index of the new
    // one. Counting after Start could already include the new slot, and the wait would then look
    // for one that never comes.
    std::string NextSlot(const std::string& base, std::size_t before)
    {
        EXPECT_TRUE(zt::PumpUntil([&] { return Slots(base).size() > before; })) << base;
        const auto slots = Slots(base);
        return slots.size() > before ? slots[before] : "";
    }
    // The getter of the slot finds this text once.
    void SlotHolds(const std::string& slot, const std::string& text)
    {
        // The answer is given once because the real getter clears the slot as it reads it. The
        // semicolon in the match keeps slot _1 from also matching _12.
        control_.Call(
            {{"op", "script"}, {"match", "const v=" + slot + ";"}, {"contains", true}, {"result", text}, {"times", 1}});
    }
    // Runs a command whose page script stores `text` in its slot.
    json Run(const std::string& cmd, const json& args, const std::string& base, const std::string& text)
    {
        // The order is fixed: slot names are numbered as commands start, so the answer can be
        // planted only after the wrapper has shown which slot it uses. The getter keeps polling
        // until then.
        const std::size_t before = Slots(base).size();
        const Reply reply = Start(cmd, args);
        const std::string slot = NextSlot(base, before);
        SlotHolds(slot, text);
        return Wait(reply);
    }
    // How often the tab was told to empty the slot and drop a late store.
    std::size_t Releases(const std::string& slot)
    {
        // The release script addresses the property by its bare name, so "window.__zeltPlanOut_3"
        // is looked up as "__zeltPlanOut_3". A script counts when it has all three parts: that
        // key, the delete and the defineProperty that stops a late store.
        const std::string key = slot.substr(slot.rfind('.') + 1);
        std::size_t n = 0;
        for (const auto& e : Journal("script"))
        {
            const std::string script = e["script"].get<std::string>();
            n += script.find("const k='" + key + "'") != std::string::npos &&
                 script.find("delete window[k]") != std::string::npos &&
                 script.find("defineProperty(window,k,") != std::string::npos;
        }
        return n;
    }
    // Every first run of a wrapper fails at the call.
    void FirstRunsFail()
    {
        // Matches the text shared by the wrappers of every slot and sets no number of times, so it
        // goes on applying. An accepted command then answers at once with its own failure, with no
        // slot to fill.
        control_.Call({{"op", "script"},
                       {"match", "=undefined;(async()=>"},
                       {"contains", true},
                       {"hr", static_cast<int>(E_FAIL)}});
    }
};

// Builds valid launch arguments, so a test spells out just the field it is about.
json Launch(const std::string& tab, const std::string& appId = "APP123456", const std::string& launch = "{}")
{
    return {{"tabId", tab}, {"appId", appId}, {"launch", launch}};
}

TEST_F(Commands, EveryCommandAppliesTheTabIdRule)
{
    // A tab of another window exists, yet it must get the same answer as an unknown id: a window
    // may not reach, or learn of, tabs that are not its own.
    const int other = zt::OpenBrowserWindow();
    const std::string foreign = zt::CreateTab(other);
    ASSERT_FALSE(foreign.empty());
    const struct
    {
        json tabId;
        const char* error;
    } cases[] = {
        {nullptr, "tabId 없음"}, {5, "tabId 형식 오류"}, {std::string(33, 't'), "tabId 길이 오류"},
        {"t999999", "없는 탭"},  {foreign, "없는 탭"},
    };
    for (const char* cmd :
         {"platform.account", "tab.platformOverlay", "tab.platformLaunch", "tab.platformView", "tab.ytTranscript"})
        for (const auto& c : cases)
        {
            // Carries valid arguments for all five commands, so the tab id is the one thing that
            // can be refused. A null row leaves the key out altogether, which is a different error
            // from a value of the wrong type.
            json args = {{"plan", "{}"}, {"appId", "APP123456"}, {"launch", "{}"}};
            if (!c.tabId.is_null())
                args["tabId"] = c.tabId;
            EXPECT_EQ(Error(cmd, args), c.error) << cmd << " " << c.tabId;
        }
}

TEST_F(Commands, EachCommandTakesOnlyItsOwnKindOfTab)
{
    FirstRunsFail(); // an accepted tab answers at once
    const std::string host = app::tabx::PlatformMapHost();
    const std::string accountRefusal = host + " 탭에서만";
    const struct
    {
        std::string url;
        // The account command compares less of the address than the others: another port or user
        // info before the host is accepted here but refused by the drawing, launch and view
        // commands. Plain http and subdomains are refused by all four.
        bool account; // platform.account accepts it
        bool map;     // the three other map commands do
        bool video;
    } cases[] = {
        {"https://" + host + "/", true, true, false},
        {"https://" + host + "/any/path?q=1", true, true, false},
        {"https://" + host + ":8443/", true, false, false},
        {"https://me@" + host + "/", true, false, false},
        {"http://" + host + "/", false, false, false},
        {"https://sub." + host + "/", false, false, false},
        {"https://youtube.com/watch?v=1", false, false, true},
        {"https://www.youtube.com/", false, false, true},
        {"https://m.youtube.com/shorts/x", false, false, true},
        {"http://www.youtube.com/watch?v=1", false, false, false},
        {"https://www.youtube.com:8443/watch?v=1", false, false, false},
        {"https://me@www.youtube.com/watch?v=1", false, false, false},
        {"https://music.youtube.com/", false, false, false},
    };
    for (const auto& c : cases)
    {
        Navigate(id_, c.url);
        const std::string account = Error("platform.account", {{"tabId", id_}});
        if (c.account)
            EXPECT_EQ(account, "CDP 실패") << c.url << ": accepted, and the evaluation's own text is passed on";
        else
            EXPECT_EQ(account, accountRefusal) << c.url;
        const json overlay = *zt::Request(win_, "tab.platformOverlay", {{"tabId", id_}, {"plan", "{}"}});
        const json launch = *zt::Request(win_, "tab.platformLaunch", Launch(id_));
        const json view = *zt::Request(win_, "tab.platformView", {{"tabId", id_}});
        const json video = *zt::Request(win_, "tab.ytTranscript", {{"tabId", id_}});
        if (c.map)
        {
            // 0x80004005 is E_FAIL, the result set by FirstRunsFail. The same failure looks
            // different per command: the drawing shows the code, the launch gives a fixed text and
            // the view says just that it is not ok.
            EXPECT_EQ(Result(overlay), (json{{"ok", false}, {"error", "지도 그리기 실패: 0x80004005"}})) << c.url;
            EXPECT_EQ(Result(launch), (json{{"ok", false}, {"error", "실행 오류"}})) << c.url;
            EXPECT_EQ(Result(view), (json{{"ok", false}})) << c.url;
        }
        else
            for (const json* r : {&overlay, &launch, &view})
                EXPECT_EQ(ErrorOf(*r), kNotMap) << c.url;
        if (c.video)
            EXPECT_EQ(Result(video), (json{{"ok", false}, {"lines", json::array()}, {"error", "읽지 못함"}})) << c.url;
        else
            EXPECT_EQ(ErrorOf(video), kNotVideo) << c.url;
    }
}

// ---- platform.account ------------------------------------------------------------------------

TEST_F(Commands, AccountStateComesFromThePagesTokenRequest)
{
    Navigate(id_, zt::MapUrl());
    // The claim "x" is there to be left out: the answers below list sub, mbrNo, dmnNm and exp and
    // nothing else from the token.
    const std::string token =
        zt::MakeJwt({{"sub", "u-1"}, {"mbrNo", 42}, {"dmnNm", "lasven"}, {"exp", 1.9e9}, {"x", 1}});
    // Each claim has an unusable type and exp is missing. The state is still logged in, with null
    // for all four.
    const std::string odd = zt::MakeJwt({{"sub", {{"a", 1}}}, {"mbrNo", true}, {"dmnNm", nullptr}});
    // Builds the text the page script returns: the HTTP status under s and the response body, as a
    // string, under b.
    auto result = [](const json& s, const std::string& body) { return json{{"s", s}, {"b", body}}.dump(); };
    // The enclosing object counts as one level: 63 brackets inside it make 64, which is still
    // read, and 64 brackets make 65, which is treated as not logged in.
    std::string deep64 = "1", deep65 = "1";
    for (int i = 0; i < 63; ++i)
        deep64 = "[" + deep64 + "]";
    for (int i = 0; i < 64; ++i)
        deep65 = "[" + deep65 + "]";
    const json out = {{"loggedIn", false}};
    const struct
    {
        const char* name;
        std::string value;
        json answer;
    } cases[] = {
        {"token in JSON",
         result(200, json{{"data", {{"token", token}}}}.dump()),
         {{"loggedIn", true}, {"sub", "u-1"}, {"mbrNo", 42}, {"dmnNm", "lasven"}, {"exp", 1.9e9}}},
        {"claims of other types",
         result(200, odd),
         {{"loggedIn", true}, {"sub", nullptr}, {"mbrNo", nullptr}, {"dmnNm", nullptr}, {"exp", nullptr}}},
        {"status 200.0",
         result(200.0, token),
         {{"loggedIn", true}, {"sub", "u-1"}, {"mbrNo", 42}, {"dmnNm", "lasven"}, {"exp", 1.9e9}}},
        {"status as text", result("200", token), out},
        {"status 401", result(401, token), out},
        {"no token", result(200, "{\"ok\":true}"), out},
        {"undecodable payload", result(200, "eyJhbGciOi.eyJub3Rqc29u.x"), out},
        {"body not a string", json{{"s", 200}, {"b", {{"t", token}}}}.dump(), out},
        {"not json", "oops", out},
        {"64 deep",
         "{\"s\":200,\"b\":\"" + token + "\",\"d\":" + deep64 + "}",
         {{"loggedIn", true}, {"sub", "u-1"}, {"mbrNo", 42}, {"dmnNm", "lasven"}, {"exp", 1.9e9}}},
        {"65 deep", "{\"s\":200,\"b\":\"" + token + "\",\"d\":" + deep65 + "}", out},
    };
    for (const auto& c : cases)
    {
        control_.Call({{"op", "reset"}});
        IsolatedAnswers(c.value);
        const json reply = *zt::Request(win_, "platform.account", {{"tabId", id_}});
        EXPECT_EQ(Result(reply), c.answer) << c.name;
    }
    // The params are recorded as JSON text inside the journal entry, so they need a parse of their
    // own.
    const json sent = json::parse(Journal("devtools")[1]["params"].get<std::string>());
    EXPECT_EQ(sent["worldName"], "zelt-account");

    // A script whose value is not a string is an ok answer, not a failure;
    // the evaluator's own texts fail the request unchanged.
    control_.Call({{"op", "reset"}});
    IsolatedAnswers({{"s", 200}});
    EXPECT_EQ(Result(*zt::Request(win_, "platform.account", {{"tabId", id_}})), out);
    control_.Call({{"op", "reset"}});
    control_.Call({{"op", "devtools"}, {"method", "Page.getFrameTree"}, {"result", json::object()}});
    EXPECT_EQ(Error("platform.account", {{"tabId", id_}}), "프레임 없음");
    control_.Call({{"op", "reset"}});
    control_.Call({{"op", "devtools"}, {"method", "Page.getFrameTree"}, {"never", true}});
    // Start is used because the clock has to move while the request is pending. The pumping lets
    // the request begin its wait first; a deadline set after the jump would be counted from the
    // later time and not be reached.
    const Reply slow = Start("platform.account", {{"tabId", id_}});
    zt::PumpFor(300ms);
    app::AdvanceClock(15s);
    EXPECT_EQ(ErrorOf(Wait(slow)), "시간 초과");
}

// ---- tab.platformOverlay ----------------------------------------------------------------------

// The page's answer carries the platform token; only its claims leave (the
// reply carries them: they are not watched), and no copy of the token is
// freed unzeroed. The answer is the runtime's before the
// watch, so the token enters the program as that answer: the shortest the
// reader takes, and a long one whose payload is read.
TEST_F(Commands, TheAccountStateLeavesNoCopyOfTheToken)
{
    Navigate(id_, zt::MapUrl());
    const std::string subject = "account-watch-user-4Rt";
    // The short token is recognised, but its payload does not decode, so the state is logged out.
    // The wiping has to hold on that path as well as on the one that reads the claims.
    const struct
    {
        std::string token;
        bool loggedIn;
    } cases[] = {{"eyJabcde.fghijklm.", false}, {zt::MakeJwt({{"sub", subject}, {"exp", 1.9e9}}), true}};
    for (const auto& c : cases)
    {
        control_.Call({{"op", "reset"}});
        IsolatedAnswers(json{{"s", 200}, {"b", json{{"data", {{"token", c.token}}}}.dump()}}.dump());
        json reply;
        const zt::Freed freed = zt::FreedWhile({c.token},
                                               [&] {
                                                   reply = *zt::Request(win_, "platform.account", {{"tabId", id_}});
                                               });
        // The default is the opposite of what is expected, so a reply without the field fails
        // rather than passing by accident.
        EXPECT_EQ(Result(reply).value("loggedIn", !c.loggedIn), c.loggedIn) << c.token;
        EXPECT_EQ(freed.hits, 0) << c.token << ": a copy of the token was freed unzeroed: " << freed.report;
    }
}

TEST_F(Commands, PlansAreCheckedBeforeAnythingRuns)
{
    Navigate(id_, zt::MapUrl());
    FirstRunsFail();
    // The innermost {} is one level, so 31 wraps make 32, the deepest plan accepted, and 32 wraps
    // make 33.
    std::string deep32 = "{}", deep33 = "{}";
    for (int i = 0; i < 31; ++i)
        deep32 = "{\"a\":" + deep32 + "}";
    for (int i = 0; i < 32; ++i)
        deep33 = "{\"a\":" + deep33 + "}";
    // The frame {"a":""} takes 8 characters, hence the 200000 - 8: the whole text is then exactly
    // at the limit, and one more is refused. Brackets within strings do not count as depth, even
    // after an escaped quote.
    const struct
    {
        const char* name;
        json plan;
        const char* error; // "" when accepted
    } cases[] = {
        {"missing", nullptr, "plan 없음"},
        {"not a string", json{{"a", 1}}, "plan 형식 오류"},
        {"over 600000 bytes", "{\"a\":\"" + std::string(600000, 'x') + "\"}", "plan 길이 오류"},
        {"empty", "", "plan 길이 오류"},
        {"200000 units", "{\"a\":\"" + std::string(200000 - 8, 'x') + "\"}", ""},
        {"200001 units", "{\"a\":\"" + std::string(200001 - 8, 'x') + "\"}", "plan 길이 오류"},
        {"32 deep", deep32, ""},
        {"33 deep", deep33, "plan 형식 오류"},
        {"brackets in strings", "{\"a\":\"[[[[\\\"{{{{\"}", ""},
        {"an array", "[1]", "plan 형식 오류"},
        {"not json", "{nope", "plan 형식 오류"},
    };
    for (const auto& c : cases)
    {
        json args = {{"tabId", id_}};
        if (!c.plan.is_null())
            args["plan"] = c.plan;
        const std::string error = Error("tab.platformOverlay", args);
        // An accepted plan yields an empty error although its run fails, because that failure is
        // carried inside a successful reply.
        if (*c.error)
            EXPECT_EQ(error, c.error) << c.name;
        else
            EXPECT_EQ(error, "") << c.name << ": accepted (the first run then fails)";
    }
}

TEST_F(Commands, ADrawingAnswersWithTheCountsThePageReports)
{
    Navigate(id_, zt::MapUrl());
    const std::string base = "window.__zeltPlanOut";
    // The same plan as the spaced text sent below. The wrapper must hold it as app::Dump writes
    // it, which shows that the page gets the parsed plan written out again and not the caller's
    // text.
    const json plan = {{"stops", {{{"name", "서울"}, {"lon", 127.0}}}}};
    const std::size_t before = Slots(base).size();
    const Reply first = Start("tab.platformOverlay",
                              {{"tabId", id_}, {"plan", "{ \"stops\" : [ {\"name\":\"서울\", \"lon\":127.0} ] }"}});
    const std::string slot = NextSlot(base, before);
    const std::string wrapper = WrapperOf(slot);
    // The wrapper clears its slot, starts the script and stores the outcome as JSON text, with a
    // thrown error stored as a failed result. The closing 0 makes the evaluation return at once,
    // so the outcome has to be fetched from the slot by polling.
    const std::string expected = slot +
                                 "=undefined;(async()=>{try{const r=await (async (x) => ({ok: true, from: "
                                 "'platform-overlay.js'})\n)(JSON.parse(" +
                                 app::tabx::JsLiteral(app::Dump(plan)) + "));" + slot +
                                 "=JSON.stringify(r&&typeof r==='object'?r:{ok:false,error:'결과 없음'});}catch(e){" +
                                 slot + "=JSON.stringify({ok:false,error:String(e)});}})();0";
    EXPECT_EQ(wrapper, expected);
    zt::PumpFor(1200ms); // reads find nothing yet
    SlotHolds(slot, R"({"ok":true,"pins":1})");
    EXPECT_EQ(Result(Wait(first)), (json{{"ok", true}, {"pins", 1}}));
    const json getters = Journal("script");
    std::size_t reads = 0;
    // Reading takes the value: the getter empties the slot in the same step, so a value is
    // delivered once. It returns null until a string is there and cuts the text at 65536
    // characters.
    for (const auto& e : getters)
        if (e["script"] == "(()=>{const v=" + slot + ";if(typeof v!=='string')return null;" + slot +
                               "=undefined;return v.length>65536?v.slice(0,65536):v;})()")
            ++reads;
    EXPECT_GE(reads, 2u) << "the getter ran until a value came";

    const std::string long120 = std::string(200, 'e');
    // Counts are rounded with halves going to the even number (2.5 gives 2, 3.5 gives 4) and held
    // between 0 and 100000, so -7 gives 0 and 1e9 gives 100000. A count given as text and the
    // unknown "heading" are dropped. The 200 character error is cut to 120.
    const struct
    {
        const char* name;
        std::string value;
        json answer;
    } cases[] = {
        {"counts",
         R"({"ok":true,"pins":2.5,"legs":3.5,"bars":-7,"ring":1e9,"shadow":"3","fx":100000,"heading":1})",
         {{"ok", true}, {"pins", 2}, {"legs", 4}, {"bars", 0}, {"ring", 100000}, {"fx", 100000}}},
        {"ok as text", R"({"ok":"true","error":"x"})", {{"ok", false}, {"error", "x"}}},
        {"long error",
         json{{"ok", false}, {"error", long120}}.dump(),
         {{"ok", false}, {"error", std::string(120, 'e')}}},
        {"not an object", "[1,2]", {{"ok", false}, {"error", "결과 형식 오류"}}},
        {"nested 9 deep", R"({"a":[[[[[[[[1]]]]]]]]})", {{"ok", false}, {"error", "결과 형식 오류"}}},
        {"wrapper's own", R"({"ok":false,"error":"결과 없음"})", {{"ok", false}, {"error", "결과 없음"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Result(Run("tab.platformOverlay", {{"tabId", id_}, {"plan", "{}"}}, base, c.value)), c.answer)
            << c.name;
}

TEST_F(Commands, OneDrawingAtATimePerTab)
{
    Navigate(id_, zt::MapUrl());
    const std::string base = "window.__zeltPlanOut";
    const std::string second = zt::CreateTab(win_);
    Navigate(second, zt::MapUrl());
    const json plan = {{"tabId", id_}, {"plan", "{}"}};
    const std::size_t before = Slots(base).size();
    const Reply first = Start("tab.platformOverlay", plan);
    const std::string slot = NextSlot(base, before);
    // The refusal fails the request and leaves the running drawing alone, which still delivers its
    // own answer below.
    EXPECT_EQ(Error("tab.platformOverlay", plan), "이 탭에서 이미 그리는 중");
    const Reply other = Start("tab.platformOverlay", {{"tabId", second}, {"plan", "{}"}});
    // The first drawing already holds index before, so the second tab's slot is the next one.
    const std::string otherSlot = NextSlot(base, before + 1);
    EXPECT_NE(otherSlot, slot);
    SlotHolds(otherSlot, R"({"ok":true})");
    EXPECT_EQ(Result(Wait(other)), json({{"ok", true}})) << "another tab draws meanwhile";
    SlotHolds(slot, R"({"ok":true})");
    EXPECT_EQ(Result(Wait(first)), json({{"ok", true}}));
    EXPECT_EQ(Run("tab.platformOverlay", plan, base, R"({"ok":true,"fx":1})")["result"]["fx"], 1)
        << "free again after the answer";

    // Closing the tab frees it at once.
    const Reply closing = Start("tab.platformOverlay", {{"tabId", second}, {"plan", "{}"}});
    // Closing too early would test nothing: the drawing must have claimed the tab before it is
    // closed.
    ASSERT_TRUE(zt::PumpUntil([&] { return app::g_drawBusy.count(second) == 1; }));
    ASSERT_EQ(Error("tab.close", {{"tabId", second}}), "");
    // Checked before the drawing's reply is awaited, so the release has to come from the close
    // itself and not from the end of the drawing.
    EXPECT_EQ(app::g_drawBusy.count(second), 0u);
    EXPECT_EQ(app::g_tabs.count(second), 0u);
    EXPECT_EQ(Result(Wait(closing)), (json{{"ok", false}, {"error", "탭이 닫혔습니다"}}));
}

TEST_F(Commands, ADrawingEndsWhenTheTabLeavesTheMapOrTimeRunsOut)
{
    Navigate(id_, zt::MapUrl());
    const std::string base = "window.__zeltPlanOut";
    const json plan = {{"tabId", id_}, {"plan", "{}"}};

    std::size_t before = Slots(base).size();
    const Reply moved = Start("tab.platformOverlay", plan);
    // Called for its wait: the wrapper must have been started before the tab moves away, or the
    // move could be met by the check of the tab's address instead of by the poll.
    NextSlot(base, before);
    Navigate(id_, "https://elsewhere.test/");
    EXPECT_EQ(Result(Wait(moved)), (json{{"ok", false}, {"error", "지도 탭이 다른 주소로 바뀌었습니다"}}));

    Navigate(id_, zt::MapUrl());
    before = Slots(base).size();
    const Reply late = Start("tab.platformOverlay", plan);
    NextSlot(base, before);
    // The page function's start is answered: its poll and the poll's 50 s
    // are under way.
    ASSERT_TRUE(control_.Idle());
    // 40 s on the clock and 0.8 s of pumping stay below the 50 s limit; the 10 s added next go
    // past it.
    app::AdvanceClock(40s); // real time passes too
    zt::PumpFor(800ms);
    EXPECT_FALSE(late->has_value()) << "within the 50 s";
    app::AdvanceClock(10s);
    EXPECT_EQ(ErrorOf(Wait(late)), "지도 그리기 시간 초과");

    // Leaves one wrapper call unanswered, so polling never begins. This phase has a shorter limit
    // than the poll, and 10 s are enough to end it.
    control_.Call(
        {{"op", "script"}, {"match", "=undefined;(async()=>"}, {"contains", true}, {"never", true}, {"times", 1}});
    const Reply hung = Start("tab.platformOverlay", plan);
    ASSERT_TRUE(control_.Idle());
    app::AdvanceClock(10s);
    EXPECT_EQ(ErrorOf(Wait(hung)), "지도 그리기 시간 초과") << "the first run timed out";

    // The poll cannot arm its timer: the drawing ends as its deadline would
    // and the tab is free again.
    const Reply unarmed = Start("tab.platformOverlay", plan);
    // Switched on after Start, so that it is the poll's timer that fails. The clock is not moved:
    // the reply must come by itself within the 5 s given to Wait, not at the 50 s deadline.
    app::tabx::TestSeams().timerFails = [] { return true; };
    EXPECT_EQ(ErrorOf(Wait(unarmed, 5s)), "지도 그리기 시간 초과");
    app::tabx::TestSeams().timerFails = nullptr;
    EXPECT_EQ(app::g_drawBusy.count(id_), 0u);
}

TEST_F(Commands, ARequestGivenUpEmptiesItsSlot)
{
    Navigate(id_, zt::MapUrl());
    const std::string plans = "window.__zeltPlanOut";
    const json plan = {{"tabId", id_}, {"plan", "{}"}};

    std::size_t before = Slots(plans).size();
    EXPECT_EQ(Result(Run("tab.platformOverlay", plan, plans, R"({"ok":true})")), json({{"ok", true}}));
    // Run does not hand back the slot it used, so it is looked up afterwards by the count taken
    // before.
    const std::string taken = Slots(plans).at(before);
    // Gives an unwanted release time to show up in the journal before its absence is checked.
    zt::PumpFor(50ms);
    EXPECT_EQ(Releases(taken), 0u) << "the getter took the value: nothing to empty";

    before = Slots(plans).size();
    const Reply moved = Start("tab.platformOverlay", plan);
    const std::string guarded = NextSlot(plans, before);
    Navigate(id_, "https://elsewhere.test/");
    Wait(moved);
    EXPECT_TRUE(zt::PumpUntil([&] { return Releases(guarded) == 1; })) << "given up by the guard";

    Navigate(id_, zt::MapUrl());
    const std::string views = "window.__zeltViewOut";
    before = Slots(views).size();
    const Reply late = Start("tab.platformView", {{"tabId", id_}});
    const std::string expired = NextSlot(views, before);
    ASSERT_TRUE(control_.Idle()); // the poll and its deadline are under way
    // The view's limit is 8 s, much shorter than the drawing's 50 s. Nothing was planted in the
    // slot, so the request ends with it unread.
    app::AdvanceClock(8s);
    Wait(late);
    EXPECT_TRUE(zt::PumpUntil([&] { return Releases(expired) == 1; })) << "given up at the deadline";

    // The first run timed out, so its wrapper may yet start the page function.
    control_.Call(
        {{"op", "script"}, {"match", "=undefined;(async()=>"}, {"contains", true}, {"never", true}, {"times", 1}});
    const std::string launches = "window.__zeltLaunchOut";
    before = Slots(launches).size();
    const Reply hung = Start("tab.platformLaunch", Launch(id_));
    const std::string unstarted = NextSlot(launches, before);
    ASSERT_TRUE(control_.Idle());
    app::AdvanceClock(10s);
    Wait(hung);
    EXPECT_TRUE(zt::PumpUntil([&] { return Releases(unstarted) == 1; })) << "given up after the first run";
}

// ---- tab.platformLaunch ----------------------------------------------------------------------

TEST_F(Commands, LaunchArgumentsAreChecked)
{
    Navigate(id_, zt::MapUrl());
    FirstRunsFail();
    std::string deep33 = "{}";
    for (int i = 0; i < 32; ++i)
        deep33 = "{\"a\":" + deep33 + "}";
    // An appId is "APP" followed by 6 to 24 capital letters or digits; 5 and 25 are refused. Its
    // length is checked before its form, so 33 letters give the length error. An empty launch is a
    // format error, unlike an empty plan, which is a length error.
    const struct
    {
        json args;
        const char* error;
    } cases[] = {
        {Launch(id_, "APP123456"), ""},
        {Launch(id_, "APP" + std::string(24, 'Z')), ""},
        {Launch(id_, "APP12345"), "appId 오류"},
        {Launch(id_, "APP" + std::string(25, '1')), "appId 오류"},
        {Launch(id_, "app123456"), "appId 오류"},
        {Launch(id_, "APP12345-"), "appId 오류"},
        {Launch(id_, "APP12345a"), "appId 오류"},
        {Launch(id_, std::string(33, 'A')), "appId 길이 오류"},
        {{{"tabId", id_}, {"launch", "{}"}}, "appId 없음"},
        {{{"tabId", id_}, {"appId", "APP123456"}}, "launch 없음"},
        {Launch(id_, "APP123456", "[]"), "launch 형식 오류"},
        {Launch(id_, "APP123456", ""), "launch 형식 오류"},
        {Launch(id_, "APP123456", "{bad"), "launch 형식 오류"},
        {Launch(id_, "APP123456", deep33), "launch 형식 오류"},
        {Launch(id_, "APP123456", "{\"a\":\"" + std::string(20000, 'x') + "\"}"), "launch 길이 오류"},
        {Launch(id_, "APP123456", std::string(60001, ' ')), "launch 길이 오류"},
    };
    // Some rows carry tens of thousands of characters, so the failure message shows the first 120.
    for (const auto& c : cases)
        EXPECT_EQ(Error("tab.platformLaunch", c.args), c.error) << c.args.dump().substr(0, 120);
}

TEST_F(Commands, OverlappingLaunchesOnOneTabEachGetTheirOwnOutcome)
{
    Navigate(id_, zt::MapUrl());
    const std::string base = "window.__zeltLaunchOut";
    const std::size_t before = Slots(base).size();
    const Reply a = Start("tab.platformLaunch", Launch(id_, "APPAAAAAA", "{\"x\":\"한\"}"));
    const std::string slotA = NextSlot(base, before);
    const Reply b = Start("tab.platformLaunch", Launch(id_, "APPBBBBBB"));
    const std::string slotB = NextSlot(base, before + 1);
    ASSERT_NE(slotA, slotB);
    // The page function gets a single argument that joins the id and the parsed launch object,
    // passed as one JSON text in a script literal. The Korean value checks that text outside ASCII
    // comes through.
    EXPECT_NE(WrapperOf(slotA).find(app::tabx::JsLiteral(R"({"appId":"APPAAAAAA","launch":{"x":"한"}})")),
              std::string::npos)
        << WrapperOf(slotA);
    // B's outcome arrives first; A's request must not take it.
    SlotHolds(slotB, R"({"ok":false,"error":"B failed"})");
    EXPECT_EQ(Result(Wait(b)), (json{{"ok", false}, {"error", "B failed"}}));
    // Long enough for A's poll to read again. Had the two requests shared a slot, A would have
    // answered with B's outcome by now.
    zt::PumpFor(700ms);
    EXPECT_FALSE(a->has_value());
    SlotHolds(slotA, R"({"ok":true})");
    EXPECT_EQ(Result(Wait(a)), json({{"ok", true}}));
}

TEST_F(Commands, LaunchOutcomesAndTheirDeadline)
{
    Navigate(id_, zt::MapUrl());
    const std::string base = "window.__zeltLaunchOut";
    // ok must be the boolean true: "yes" gives false, with no error added. A value that is not an
    // object gets the fixed error text, and an error from the page is cut to 60 characters.
    const struct
    {
        const char* name;
        std::string value;
        json answer;
    } cases[] = {
        {"ok", R"({"ok":true})", {{"ok", true}}},
        {"wrapper for a number", R"({"ok":false})", {{"ok", false}}},
        {"long error",
         json{{"ok", false}, {"error", std::string(100, 'e')}}.dump(),
         {{"ok", false}, {"error", std::string(60, 'e')}}},
        {"ok as text", R"({"ok":"yes"})", {{"ok", false}}},
        {"not an object", "7", {{"ok", false}, {"error", "실행 오류"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Result(Run("tab.platformLaunch", Launch(id_), base, c.value)), c.answer) << c.name;

    const Reply never = Start("tab.platformLaunch", Launch(id_));
    ASSERT_TRUE(control_.Idle()); // the page function's start is answered: the poll's deadline runs
    // The limit is 30 s: 20 s and the 0.8 s of pumping stay below it, and 10 s more reach it.
    // Unlike the drawing's timeout, which fails the request, this one comes back as a result with
    // ok false.
    app::AdvanceClock(20s);
    zt::PumpFor(800ms);
    EXPECT_FALSE(never->has_value());
    app::AdvanceClock(10s);
    EXPECT_EQ(Result(Wait(never)), (json{{"ok", false}, {"error", "시간 초과"}}));

    Navigate(id_, zt::MapUrl());
    const std::size_t before = Slots(base).size();
    const Reply moved = Start("tab.platformLaunch", Launch(id_));
    NextSlot(base, before);
    Navigate(id_, "https://elsewhere.test/");
    EXPECT_EQ(Result(Wait(moved)), (json{{"ok", false}, {"error", "실행 오류"}}));
}

// ---- tab.platformView -----------------------------------------------------------------------------

TEST_F(Commands, TheViewIsValidatedOrReportedAsNotOk)
{
    Navigate(id_, zt::MapUrl());
    const std::string base = "window.__zeltViewOut";
    // The one answer for every view that cannot be used, including a timeout. No reason is given
    // with it.
    const json no = {{"ok", false}};
    // The limits themselves are valid: 180 and -90 pass, 180.0001 does not. Altitude has no such
    // range. A pick needs its longitude, latitude and time together and in range; otherwise the
    // pick alone is dropped and the view stays ok.
    const struct
    {
        const char* name;
        std::string value;
        json answer;
    } cases[] = {
        {"edges", R"({"ok":true,"lon":180,"lat":-90,"heading":3})", {{"ok", true}, {"lon", 180.0}, {"lat", -90.0}}},
        {"alt and pick",
         R"({"ok":true,"lon":1,"lat":2,"alt":-5000,"pickLon":3,"pickLat":4,"pickAt":5})",
         {{"ok", true},
          {"lon", 1.0},
          {"lat", 2.0},
          {"alt", -5000.0},
          {"pickLon", 3.0},
          {"pickLat", 4.0},
          {"pickAt", 5.0}}},
        {"huge alt",
         R"({"ok":true,"lon":1,"lat":2,"alt":1e30})",
         {{"ok", true}, {"lon", 1.0}, {"lat", 2.0}, {"alt", 1e30}}},
        {"pick without time",
         R"({"ok":true,"lon":1,"lat":2,"pickLon":3,"pickLat":4})",
         {{"ok", true}, {"lon", 1.0}, {"lat", 2.0}}},
        {"pick off the globe",
         R"({"ok":true,"lon":1,"lat":2,"pickLon":3,"pickLat":91,"pickAt":1})",
         {{"ok", true}, {"lon", 1.0}, {"lat", 2.0}}},
        {"lon too far", R"({"ok":true,"lon":180.0001,"lat":0})", no},
        {"lon as text", R"({"ok":true,"lon":"127","lat":0})", no},
        {"ok as text", R"({"ok":"true","lon":1,"lat":0})", no},
        {"no lat", R"({"ok":true,"lon":1})", no},
        {"not json", "{", no},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Result(Run("tab.platformView", {{"tabId", id_}}, base, c.value)), c.answer) << c.name;

    const Reply never = Start("tab.platformView", {{"tabId", id_}});
    ASSERT_TRUE(control_.Idle()); // the page function's start is answered: the poll's deadline runs
    // 3 s and the 0.6 s of pumping are below the 8 s limit; the 5 s added afterwards reach it.
    app::AdvanceClock(3s);
    zt::PumpFor(600ms);
    EXPECT_FALSE(never->has_value());
    app::AdvanceClock(5s);
    EXPECT_EQ(Result(Wait(never)), no);
}

// ---- tab.ytTranscript ---------------------------------------------------------------------------------

TEST_F(Commands, TranscriptsAreCleanedAndBounded)
{
    Navigate(id_, "https://www.youtube.com/watch?v=abc");
    const std::string base = "window.__zeltYtOut";
    // One line more than the limit of 4000. The expected list keeps the first 4000 in order, so
    // the surplus is cut from the end.
    json many = json::array();
    for (int i = 0; i < 4001; ++i)
        many.push_back({i, "l" + std::to_string(i)});
    json kept = json::array();
    for (int i = 0; i < 4000; ++i)
        kept.push_back({i, "l" + std::to_string(i)});
    // Times lose their fraction toward zero and are held between -1 and 86400: 12.9 gives 12, -0.5
    // gives 0, -3 gives -1. Lines that are not a pair of a number and a non-empty text are
    // skipped. With no line left, ok turns false whatever the page said. Titles are cut at 200
    // characters, languages at 40, errors at 60 and line texts at 400.
    const struct
    {
        const char* name;
        json value; // serialised for the slot unless a string
        json answer;
    } cases[] = {
        {"times",
         {{"ok", true},
          {"title", "t"},
          {"lines",
           {{12.9, "a"},
            {-0.5, "b"},
            {-3, "c"},
            {90000, "d"},
            {"5", "e"},
            {1, ""},
            {1, "f", 2},
            {{"t", 1}},
            {2, "g"}}}},
         {{"ok", true},
          {"title", "t"},
          {"channel", ""},
          {"lang", ""},
          {"lines", {{12, "a"}, {0, "b"}, {-1, "c"}, {86400, "d"}, {2, "g"}}}}},
        {"4001 lines",
         {{"ok", true}, {"lines", many}},
         {{"ok", true}, {"title", ""}, {"channel", ""}, {"lang", ""}, {"lines", kept}}},
        {"no valid line",
         {{"ok", true}, {"title", "제목"}, {"channel", 5}, {"lines", {{1, ""}}}},
         {{"ok", false}, {"title", "제목"}, {"channel", ""}, {"lang", ""}, {"lines", json::array()}}},
        {"cuts",
         {{"ok", true},
          {"title", std::string(300, 'T')},
          {"lang", std::string(50, 'k')},
          {"error", std::string(70, 'e')},
          {"lines", {{1, std::string(500, 'x')}}}},
         {{"ok", true},
          {"title", std::string(200, 'T')},
          {"channel", ""},
          {"lang", std::string(40, 'k')},
          {"error", std::string(60, 'e')},
          {"lines", {{1, std::string(400, 'x')}}}}},
        {"empty error",
         {{"ok", false}, {"error", ""}},
         {{"ok", false}, {"title", ""}, {"channel", ""}, {"lang", ""}, {"lines", json::array()}}},
        {"the page threw",
         {{"ok", false}, {"error", "TypeError: x"}},
         {{"ok", false},
          {"title", ""},
          {"channel", ""},
          {"lang", ""},
          {"lines", json::array()},
          {"error", "TypeError: x"}}},
        {"null", "null", {{"ok", false}, {"lines", json::array()}}},
        {"array", "[1]", {{"ok", false}, {"lines", json::array()}}},
        {"not json", "{x", {{"ok", false}, {"lines", json::array()}, {"error", "결과 형식 오류"}}},
        {"too deep",
         "{\"a\":[[[[[[[[1]]]]]]]]}",
         {{"ok", false}, {"lines", json::array()}, {"error", "결과 형식 오류"}}},
    };
    for (const auto& c : cases)
    {
        // String rows go into the slot as they are, which is how the broken and overly deep texts
        // get there. Dumping them would add quotes and turn them into valid JSON strings.
        const std::string text = c.value.is_string() ? c.value.get<std::string>() : c.value.dump();
        EXPECT_EQ(Result(Run("tab.ytTranscript", {{"tabId", id_}}, base, text)), c.answer) << c.name;
    }

    const std::size_t before = Slots(base).size();
    const Reply never = Start("tab.ytTranscript", {{"tabId", id_}});
    const std::string slot = NextSlot(base, before);
    EXPECT_NE(Journal("script").size(), 0u);
    // Unlike the drawing's getter, which cuts a long text, this one empties the slot and returns
    // null once the text is longer than 2000000 characters.
    const std::string dropper = "(()=>{const v=" + slot + ";if(typeof v!=='string')return null;" + slot +
                                "=undefined;return v.length>2000000?null:v;})()";
    // Also makes sure that polling has begun before the clock is moved, so the limit is counted
    // from the earlier time.
    EXPECT_TRUE(zt::PumpUntil(
        [&]
        {
            for (const auto& e : Journal("script"))
                if (e["script"] == dropper)
                    return true;
            return false;
        }))
        << "an overlong transcript is taken and dropped";
    // The limit is 25 s: 15 s and the 0.8 s of pumping leave the request pending, and the next 10
    // s end it.
    app::AdvanceClock(15s);
    zt::PumpFor(800ms);
    EXPECT_FALSE(never->has_value());
    app::AdvanceClock(10s);
    EXPECT_EQ(Result(Wait(never)), (json{{"ok", false}, {"error", "시간 초과"}, {"lines", json::array()}}));

    const Reply moved = Start("tab.ytTranscript", {{"tabId", id_}});
    // The request that timed out used index before, so this one is the next. Waiting for its
    // wrapper makes sure the move interrupts a transcript already being read, which answers with
    // "읽지 못함" and not with the timeout text.
    NextSlot(base, before + 1);
    Navigate(id_, "https://elsewhere.test/");
    EXPECT_EQ(Result(Wait(moved)), (json{{"ok", false}, {"lines", json::array()}, {"error", "읽지 못함"}}));
}

} // namespace
