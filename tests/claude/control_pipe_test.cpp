#include "claude/control.h"
#include "claude/pipe.h"
#include "claude/test_util.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include "support/fixed_random.h"
#include "support/freed.h"
#include "support/held_clock.h"
#include "support/imports.h"

#include <cerrno>

#include <future>
#include <regex>
#include <set>

namespace
{

using namespace std::chrono_literals;
using app::json;
namespace fs = std::filesystem;

class Control : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::RunControlInitForTesting();
        app::SetPrimaryWindowQueryForTesting([] { return 1; });
    }
    void SetUp() override { app::g_root = zt::FreshDir("control-root"); }
    void TearDown() override { zt::Ask("control.enable", json::object()); }

    static std::wstring TokenFile() { return app::TokenPath().native(); }

    void On()
    {
        const auto a = zt::Ask("control.enable", {{"on", true}});
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(a.result["enabled"]);
    }

    // One raw session; what the server answered.
    std::string Raw(const std::vector<std::wstring>& steps)
    {
        std::vector<std::wstring> args = {L"raw", TokenFile()};
        args.insert(args.end(), steps.begin(), steps.end());
        return zt::RunProgram(zt::BinDir() / L"zelt-control-client.exe", args).out;
    }

    // A client run on a thread of its own, so that this thread can play the UI.
    std::future<zt::Finished> Script(std::vector<std::wstring> words)
    {
        std::vector<std::wstring> args = {L"script", TokenFile()};
        args.insert(args.end(), words.begin(), words.end());
        return std::async(std::launch::async, [args] {
            return zt::RunProgram(zt::BinDir() / L"zelt-control-client.exe", args, 30s, false);
        });
    }

    // Waits for the next control.request and returns its data.
    json NextRequest()
    {
        json data;
        zt::PumpUntil([&] {
            for (auto& s : events_.All())
                if (s.message["event"] == "control.request" && !seen_.count(s.message["data"]["reqId"]))
                {
                    EXPECT_EQ(s.window, 1) << "to the primary window";
                    data = s.message["data"];
                    seen_.insert(data["reqId"].get<std::string>());
                    return true;
                }
            return false;
        });
        return data;
    }

    static zt::Finished Wait(std::future<zt::Finished>& f)
    {
        zt::PumpUntil([&] { return f.wait_for(0ms) == std::future_status::ready; }, 30s);
        return f.get();
    }

    zt::Events events_;
    std::set<std::string> seen_;
};

TEST_F(Control, SwitchWritesTheTokenFileOnlyFromThePrimaryWindow)
{
    const auto off = zt::Ask("control.status", json::object(), 2);
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.result["enabled"], false);
    EXPECT_EQ(off.result["installed"], (json{{"cli", false}, {"skill", false}}));
    EXPECT_EQ(off.result["cliPath"], app::U((app::g_root / L"bin" / L"zelt-browser.ps1").native()));
    EXPECT_TRUE(off.result["error"].is_null());

    EXPECT_EQ(zt::Ask("control.enable", {{"on", true}}, 2).error, "Claude Code 연결은 첫 창에서 켜고 끕니다");
    EXPECT_EQ(zt::Ask("control.enable", json::object(), 2).error, "Claude Code 연결은 첫 창에서 켜고 끕니다");
    EXPECT_EQ(zt::Ask("control.enable", {{"on", "yes"}}).error, "on 형식 오류");
    EXPECT_FALSE(fs::exists(app::TokenPath()));

    On();
    const std::string first = zt::Slurp(app::TokenPath());
    EXPECT_EQ(first.size(), 111u);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}\nzelt-browser-[0-9a-f]{32}\n")));
    On();
    EXPECT_EQ(zt::Slurp(app::TokenPath()), first) << "on while on changes nothing";

    auto a = zt::Ask("control.enable", json::object());
    EXPECT_EQ(a.result["enabled"], false);
    EXPECT_FALSE(fs::exists(app::TokenPath()));
    EXPECT_TRUE(zt::Ask("control.enable", {{"on", false}}).ok) << "off while off";

    On();
    const std::string second = zt::Slurp(app::TokenPath());
    EXPECT_NE(second.substr(0, 64), first.substr(0, 64));
    EXPECT_NE(second.substr(65), first.substr(65));
    // A client that kept the old values can no longer get through.
    zt::Spit(app::g_root / L"old-token", first);
    const auto old = zt::RunProgram(zt::BinDir() / L"zelt-control-client.exe",
                                    {L"script", (app::g_root / L"old-token").native()});
    EXPECT_EQ(old.code, 2u);
}

TEST_F(Control, ChannelAnswersMalformedRequestsItself)
{
    On();
    const std::string token = zt::Slurp(app::TokenPath()).substr(0, 64);
    std::string wrong = token;
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    struct Case
    {
        std::vector<std::wstring> steps;
        std::string answer;
    } cases[] = {
        {{L"send:ZELT1 " + app::W(wrong) + L" help 0\\n"}, "ERROR: 토큰\n"},
        {{L"send:ZELT1 abc help 0\\n"}, "ERROR: 토큰\n"},
        // Answered at once, without waiting for the argument lines.
        {{L"send:ZELT1 " + app::W(wrong) + L" help 3\\n"}, "ERROR: 토큰\n"},
        {{L"send:ZELT1 {token} help 33\\n"}, "ERROR: 요청 형식\n"},
        {{L"send:ZELT1 {token} help 1 \\n"}, "ERROR: 요청 형식\n"},
        {{L"send:ZELT1 {token}  help 1\\n"}, "ERROR: 요청 형식\n"},
        {{L"send:ZELT1 {token} Help 0\\n"}, "ERROR: 명령 형식\n"},
        {{L"send:ZELT1 {token} 9lives 0\\n"}, "ERROR: 명령 형식\n"},
        {{L"send:ZELT1 {token} " + std::wstring(25, L'a') + L" 0\\n"}, "ERROR: 명령 형식\n"},
        {{L"send:ZELT1 {token} open 1\\n@@@@\\n"}, "ERROR: 인자 형식(base64 · UTF-8)\n"},
        {{L"send:ZELT1 {token} open 2\\n/w==\\nYQ==\\n"}, "ERROR: 인자 형식(base64 · UTF-8)\n"},
        {{L"fill:65536"}, "ERROR: 요청이 너무 큽니다(64 KB)\n"},
        // The argument line never ends within the 64 KiB.
        {{L"send:ZELT1 {token} open 1\\n", L"fill:65458"}, "ERROR: 요청이 너무 큽니다(64 KB)\n"},
        // A client that writes all of a request far past the limit before it
        // reads still gets its answer, whenever the server decided.
        {{L"fill:1048576"}, "ERROR: 요청이 너무 큽니다(64 KB)\n"},
        {{L"send:ZELT1 " + app::W(wrong) + L" help 3\\n", L"fill:1048576"}, "ERROR: 토큰\n"},
        {{L"send:ZELT1 {token} open 1\\n", L"fill:1048576"}, "ERROR: 요청이 너무 큽니다(64 KB)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raw(c.steps), c.answer) << app::U(c.steps[0].substr(0, 60));
}

// Counts the waits of the program clock that begin (each read of the server
// begins one), so that the clock is moved once the stalled read waits.
HANDLE g_waitsBegun = nullptr;

TEST_F(Control, StalledClientIsCutOffAfterTenSeconds)
{
    On();
    // Held, so that only the test crosses the limit: a limit the wall clock
    // could reach would cut the client off however long it was.
    zt::HeldClock held;
    g_waitsBegun = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    app::SetClockWaitHookForTesting([] { ReleaseSemaphore(g_waitsBegun, 1, nullptr); });
    struct Unhook
    {
        ~Unhook()
        {
            app::SetClockWaitHookForTesting(nullptr);
            CloseHandle(g_waitsBegun);
        }
    } unhook;
    auto f = std::async(std::launch::async, [this] {
        return zt::RunProgram(zt::BinDir() / L"zelt-control-client.exe",
                              {L"raw", TokenFile(), L"send:ZELT1 {token} he", L"sleep:1500"}, 30s, false);
    });
    // The first read takes the half line the client wrote in one piece; the
    // second waits for the rest, which never comes.
    ASSERT_EQ(WaitForSingleObject(g_waitsBegun, 60000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(g_waitsBegun, 60000), WAIT_OBJECT_0);
    app::AdvanceClock(10s);
    EXPECT_EQ(Wait(f).out, "ERROR: 연결이 꺼졌습니다\n");
}

TEST_F(Control, RequestsReachThePrimaryWindowAndAnswersGoBack)
{
    On();
    // Split writes, CR LF lines, an empty argument.
    auto raw = std::async(std::launch::async, [this] {
        return zt::RunProgram(zt::BinDir() / L"zelt-control-client.exe",
                              {L"raw", TokenFile(), L"send:ZELT1 {token} op", L"sleep:100",
                               L"send:en +2\\r\\n7ZWc6riA\\r", L"sleep:100", L"send:\\n\\n\\nignored"},
                              30s, false);
    });
    json req = NextRequest();
    EXPECT_EQ(req["cmd"], "open");
    EXPECT_EQ(req["args"], (json{"한글", ""}));
    EXPECT_TRUE(std::regex_match(req["reqId"].get<std::string>(), std::regex("c[0-9]+")));
    EXPECT_TRUE(zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", "done"}}, 2).ok) << "any window";
    EXPECT_EQ(Wait(raw).out, "done\n");
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", "again"}}).error, "없거나 끝난 요청");

    struct Case
    {
        std::vector<std::wstring> words;
        std::string cmd;
        json args;
        std::string reply;
        std::string out;
        DWORD code;
    } cases[] = {
        {{}, "help", json::array(), "usage\n", "usage\n", 0},
        {{L"tab", L"x y", L""}, "tab", {"x y", ""}, "", "\n", 0},
        {{L"go"}, "go", json::array(), "ERROR: 안 됨", "ERROR: 안 됨\n", 1},
    };
    for (const auto& c : cases)
    {
        auto client = Script(c.words);
        req = NextRequest();
        EXPECT_EQ(req["cmd"], c.cmd);
        EXPECT_EQ(req["args"], c.args);
        EXPECT_TRUE(zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", c.reply}}).ok);
        const auto done = Wait(client);
        EXPECT_EQ(done.out, c.out) << c.cmd;
        EXPECT_EQ(done.code, c.code) << c.cmd;
    }

    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", std::string(33, 'c')}, {"text", ""}}).error, "reqId 길이 오류");
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", ""}, {"text", ""}}).error, "reqId 길이 오류");
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", "c1"}}).error, "text 없음");
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", "nope"}, {"text", std::string(1048576, 'a')}}).error,
              "없거나 끝난 요청")
        << "a text of the full length passes the reader";
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", "nope"}, {"text", std::string(1048577, 'a')}}).error,
              "text 길이 오류");
}

TEST_F(Control, TheTokenLeavesNoCopyInFreedMemoryFromSwitchOnToARequest)
{
    // The token is drawn as 32 bytes: fixed here, so that the watch is armed
    // before it is drawn. Its file's content, the session's copy and what a
    // request carries are all watched. The token is always 64 characters:
    // there is no short one.
    std::string token;
    zt::Freed freed;
    {
        const zt::FixedRandom random(32);
        ASSERT_TRUE(random.found());
        for (const char b : random.Bytes())
        {
            const auto c = static_cast<unsigned char>(b);
            token += "0123456789abcdef"[c >> 4];
            token += "0123456789abcdef"[c & 15];
        }
        freed =
            zt::FreedWhile({token},
                           [&]
                           {
                               On();
                               auto client = Script({L"note", L"hi"});
                               const json req = NextRequest();
                               EXPECT_EQ(req["cmd"], "note");
                               EXPECT_TRUE(zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", "noted"}}).ok);
                               EXPECT_EQ(Wait(client).out, "noted\n");
                           });
    }
    EXPECT_EQ(zt::Slurp(app::TokenPath()).substr(0, 64), token) << "the watch looked for the token drawn";
    EXPECT_EQ(freed.hits, 0) << "a copy of the control token was freed unzeroed: " << freed.report;
}

TEST_F(Control, ParallelClientsEachGetTheirOwnAnswer)
{
    On();
    auto one = Script({L"one"});
    const json r1 = NextRequest();
    auto two = Script({L"two"});
    const json r2 = NextRequest();
    EXPECT_NE(r1["reqId"], r2["reqId"]);
    // The slow answer to the first does not hold up the second.
    EXPECT_TRUE(zt::Ask("control.reply", {{"reqId", r2["reqId"]}, {"text", "second"}}).ok);
    EXPECT_EQ(Wait(two).out, "second\n");
    EXPECT_TRUE(zt::Ask("control.reply", {{"reqId", r1["reqId"]}, {"text", "first"}}).ok);
    EXPECT_EQ(Wait(one).out, "first\n");
}

TEST_F(Control, UnterminatedLastArgumentStillReachesTheUi)
{
    On();
    Raw({L"send:ZELT1 {token} note 1\\naGk=", L"close"});
    const json req = NextRequest();
    EXPECT_EQ(req["cmd"], "note");
    EXPECT_EQ(req["args"], json{"hi"});
    zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", "lost"}});
}

TEST_F(Control, UnansweredRequestTimesOutAndLateRepliesFail)
{
    On();
    auto client = Script({L"slow"});
    const json req = NextRequest(); // its time limit counts from before the UI saw it
    app::AdvanceClock(181s);
    const auto done = Wait(client);
    EXPECT_EQ(done.out, "ERROR: 시간 초과\n");
    EXPECT_EQ(done.code, 1u);
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", "late"}}).error, "없거나 끝난 요청");
}

TEST_F(Control, SwitchingOffAnswersWaitingRequests)
{
    On();
    auto client = Script({L"wait"});
    const json req = NextRequest();
    EXPECT_TRUE(zt::Ask("control.enable", {{"on", false}}).ok);
    EXPECT_EQ(Wait(client).out, "ERROR: 연결이 꺼졌습니다\n");
    EXPECT_EQ(zt::Ask("control.reply", {{"reqId", req["reqId"]}, {"text", "late"}}).error, "없거나 끝난 요청");
    // Off means unreachable.
    const auto after = zt::RunProgram(zt::BinDir() / L"zelt-control-client.exe", {L"script", TokenFile(), L"x"});
    EXPECT_EQ(after.code, 2u);
}

TEST_F(Control, StartUpRemovesOnlyAStaleTokenFile)
{
    zt::Spit(app::TokenPath(), std::string(64, 'a') + "\nzelt-browser-" + std::string(32, '0') + "\n");
    app::RunControlInitForTesting();
    EXPECT_FALSE(fs::exists(app::TokenPath())) << "its pipe is gone";
    zt::Spit(app::TokenPath(), "garbage");
    app::RunControlInitForTesting();
    EXPECT_FALSE(fs::exists(app::TokenPath()));

    // A live channel's file (as another browser process would see it) stays.
    On();
    const std::string live = zt::Slurp(app::TokenPath());
    app::RunControlInitForTesting();
    EXPECT_EQ(zt::Slurp(app::TokenPath()), live);
}

TEST_F(Control, SwitchingOffRemovesOnlyItsOwnOrAStaleTokenFile)
{
    // Another browser process whose channel is on: its pipe answers.
    const std::string otherName = "zelt-browser-" + app::HexRandom(16);
    const std::string other = std::string(64, 'b') + "\n" + otherName + "\n";
    struct Case
    {
        const char* what;
        bool ownOn;       // this process's channel is on when it switches off
        std::string file; // what the token file then holds ("" for its own)
        bool otherLive;   // the other process's pipe still answers
        bool kept;
    } cases[] = {
        {"own channel", true, "", true, false},
        {"another's live channel, own never on", false, other, true, true},
        {"another's live channel written over the own one", true, other, true, true},
        {"another's channel that has ended", false, other, false, false},
        {"a file that names no pipe", false, "garbage", true, false},
    };
    for (const auto& c : cases)
    {
        DWORD error = 0;
        app::UniqueHandle pipe(c.otherLive ? app::CreateInstance(app::W(otherName), true, error) : nullptr);
        ASSERT_EQ(static_cast<bool>(pipe), c.otherLive) << c.what << ": " << error;
        if (c.ownOn)
            On();
        if (!c.file.empty())
            zt::Spit(app::TokenPath(), c.file);
        const std::string before = zt::Slurp(app::TokenPath());
        const auto off = zt::Ask("control.enable", {{"on", false}});
        ASSERT_TRUE(off.ok) << c.what << ": " << off.error;
        EXPECT_EQ(off.result["enabled"], false) << c.what;
        if (c.kept)
            EXPECT_EQ(zt::Slurp(app::TokenPath()), before) << c.what;
        else
            EXPECT_FALSE(fs::exists(app::TokenPath())) << c.what;
        DeleteFileW(app::TokenPath().c_str());
    }
}

namespace pipes
{

// What the channel asks of the system for each pipe instance; a refusal of
// first instances can be armed, as Windows refuses one for a taken name.
zt::ImportHook* g_create = nullptr;
std::vector<std::pair<std::wstring, DWORD>> g_made;  // name, open mode
bool g_refuseFirst = false;

HANDLE WINAPI Create(const wchar_t* name, DWORD open, DWORD mode, DWORD max, DWORD out, DWORD in, DWORD timeout,
                     SECURITY_ATTRIBUTES* sa)
{
    g_made.emplace_back(name, open);
    if (g_refuseFirst && (open & FILE_FLAG_FIRST_PIPE_INSTANCE))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return g_create->original<decltype(&Create)>()(name, open, mode, max, out, in, timeout, sa);
}

// A thread that cannot start, as when the process is out of resources.
uintptr_t __cdecl NoThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*)
{
    errno = EAGAIN;
    return 0;
}

}  // namespace pipes

TEST_F(Control, FirstInstanceFailsWhenThePipeNameIsTaken)
{
    zt::ImportHook hook("kernel32.dll", "CreateNamedPipeW", reinterpret_cast<void*>(&pipes::Create));
    pipes::g_create = &hook;
    pipes::g_made.clear();
    pipes::g_refuseFirst = false;
    const std::wstring name = L"zelt-browser-" + app::W(app::HexRandom(16));
    DWORD error = 0;
    app::UniqueHandle a(app::CreateInstance(name, true, error));
    ASSERT_TRUE(a);
    app::UniqueHandle b(app::CreateInstance(name, false, error));
    EXPECT_TRUE(b) << "later instances share the name";
    ASSERT_EQ(pipes::g_made.size(), 2u);
    // Only the first asks the system to refuse a name that is already taken
    // (Wine accepts the flag without enforcing it, so the request is what
    // can be seen here).
    EXPECT_EQ(pipes::g_made[0].first, L"\\\\.\\pipe\\" + name);
    EXPECT_TRUE(pipes::g_made[0].second & FILE_FLAG_FIRST_PIPE_INSTANCE);
    EXPECT_FALSE(pipes::g_made[1].second & FILE_FLAG_FIRST_PIPE_INSTANCE);

    // Refused, as Windows refuses a taken name: the error comes back, and the
    // switch reports it and stays off.
    pipes::g_refuseFirst = true;
    error = 0;
    EXPECT_FALSE(app::CreateInstance(name, true, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const auto on = zt::Ask("control.enable", {{"on", true}});
    EXPECT_EQ(on.error, "통로를 만들지 못했습니다: " + app::ChannelErrText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(zt::Ask("control.status", json::object()).result["enabled"], false);
    EXPECT_FALSE(fs::exists(app::TokenPath()));
    pipes::g_refuseFirst = false;
}

TEST_F(Control, AServerThatCannotStartLeavesTheChannelOff)
{
    zt::ImportHook create("kernel32.dll", "CreateNamedPipeW", reinterpret_cast<void*>(&pipes::Create));
    pipes::g_create = &create;
    pipes::g_made.clear();
    pipes::g_refuseFirst = false;
    {
        zt::ImportHook threads("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&pipes::NoThread));
        const auto on = zt::Ask("control.enable", {{"on", true}});
        EXPECT_FALSE(on.ok);
        EXPECT_EQ(on.error, "통로를 열지 못했습니다");
    }
    const auto status = zt::Ask("control.status", json::object());
    EXPECT_EQ(status.result["enabled"], false) << "not published without its server";
    EXPECT_EQ(status.result["error"], "통로를 열지 못했습니다");
    EXPECT_FALSE(fs::exists(app::TokenPath()));
    ASSERT_EQ(pipes::g_made.size(), 1u);
    // The first instance was closed with the failure: no instance of that
    // name is left to connect to.
    EXPECT_FALSE(WaitNamedPipeW(pipes::g_made[0].first.c_str(), 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Once threads start again, so does the channel.
    On();
}

TEST_F(Control, ARequestOfAChannelSwitchedOffMeanwhileNeverReachesTheUi)
{
    // The client passed every check of its request, then the channel went off.
    // The UI's time limit is on the held clock: an answer within the wait
    // below, however long a loaded machine takes, did not wait for it.
    const zt::HeldClock held;
    app::UniqueHandle stopped(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    auto asked = std::async(std::launch::async, [&] { return app::AskUi("tabs", {"a"}, stopped.get()); });
    const bool quick = asked.wait_for(60s) == std::future_status::ready;
    if (!quick)
        app::AdvanceClock(181s);  // releases a request that did get through
    EXPECT_TRUE(quick) << "answered at once, not after the UI's time limit";
    EXPECT_EQ(asked.get(), "ERROR: 연결이 꺼졌습니다");
    zt::PumpFor(200ms);
    for (auto& s : events_.All())
        EXPECT_NE(s.message["event"], "control.request") << s.message.dump();
    std::lock_guard lock(app::g_pendGate);
    EXPECT_TRUE(app::g_pending.empty());
}

// The line protocol alone, fed as the server's reads would bring it.
class ControlReader : public ::testing::Test
{
  protected:
    static constexpr char kToken[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    void SetUp() override { session_.token = kToken; }
    static std::string Header(const std::string& cmd, int count)
    {
        return "ZELT1 " + std::string(kToken) + " " + cmd + " " + std::to_string(count) + "\n";
    }
    app::Session session_;
};

TEST_F(ControlReader, ARequestInPiecesIsWholeAtItsLastLineFeed)
{
    const std::string request = "ZELT1 " + std::string(kToken) + " open 3\r\naGk=\r\n\n7ZWc6riA\n";
    for (size_t piece : {size_t{1}, size_t{7}, request.size()})
    {
        app::RequestReader reader(session_);
        size_t at = 0;
        for (; at + piece < request.size(); at += piece)
            ASSERT_EQ(reader.Feed(std::string_view(request).substr(at, piece)), app::RequestReader::kMore) << at;
        ASSERT_EQ(reader.Feed(std::string_view(request).substr(at)), app::RequestReader::kRequest) << piece;
        EXPECT_EQ(reader.cmd(), "open");
        EXPECT_EQ(reader.args(), (std::vector<std::string>{"hi", "", "\xed\x95\x9c\xea\xb8\x80"}));
        EXPECT_EQ(reader.Feed("more"), app::RequestReader::kRequest) << "nothing after the request changes it";
        EXPECT_EQ(reader.Closed(), app::RequestReader::kRequest);
    }
}

TEST_F(ControlReader, TheHeaderIsJudgedAsSoonAsItsLineIsWhole)
{
    std::string wrong = kToken;
    wrong[0] = '9';
    const struct
    {
        std::string header;
        const char* answer;
    } cases[] = {
        {"ZELT1 " + wrong + " open 3\n", "ERROR: 토큰"},
        {"ZELT1 " + std::string(kToken) + " Open 3\n", "ERROR: 명령 형식"},
        {"ZELT1 " + std::string(kToken) + " open 33\n", "ERROR: 요청 형식"},
        {"ZELT2 " + std::string(kToken) + " open 3\n", "ERROR: 요청 형식"},
    };
    for (const auto& c : cases)
    {
        app::RequestReader reader(session_);
        EXPECT_EQ(reader.Feed(c.header.substr(0, c.header.size() - 1)), app::RequestReader::kMore) << c.header;
        EXPECT_EQ(reader.Feed("\n"), app::RequestReader::kAnswer) << c.header;
        EXPECT_EQ(reader.answer(), c.answer) << c.header;
    }
}

TEST_F(ControlReader, AClientThatClosesEarlyIsRefusedUnlessOnlyTheLastLineFeedIsMissing)
{
    const struct
    {
        std::string sent;
        app::RequestReader::State state;
    } cases[] = {
        {"", app::RequestReader::kAnswer},
        {"ZELT1 " + std::string(kToken), app::RequestReader::kAnswer},
        {Header("note", 2) + "aGk=\n", app::RequestReader::kAnswer},
        {Header("note", 2) + "aGk=\naGk=", app::RequestReader::kRequest},
        {Header("note", 1) + "aGk=\r", app::RequestReader::kRequest},
    };
    for (const auto& c : cases)
    {
        app::RequestReader reader(session_);
        reader.Feed(c.sent);
        EXPECT_EQ(reader.Closed(), c.state) << c.sent;
        if (c.state == app::RequestReader::kAnswer)
            EXPECT_EQ(reader.answer(), "ERROR: 요청 형식") << c.sent;
        else
            EXPECT_EQ(reader.args().back(), "hi") << c.sent;
    }
}

TEST_F(ControlReader, SixtyFourKibibytesWithoutTheEndAreTooLarge)
{
    app::RequestReader reader(session_);
    ASSERT_EQ(reader.Feed(Header("open", 1)), app::RequestReader::kMore);
    const std::string fill(app::kRequestMax, 'A');
    EXPECT_EQ(reader.Feed(fill), app::RequestReader::kAnswer);
    EXPECT_EQ(reader.answer(), "ERROR: 요청이 너무 큽니다(64 KB)");

    // The line feed that would have ended it lies past the limit. (A header
    // of 79 bytes leaves an argument line of a multiple of four.)
    app::RequestReader past(session_);
    const std::string head = Header("opens", 1);
    std::string bytes = head + std::string(app::kRequestMax - head.size(), 'A');
    EXPECT_EQ(past.Feed(bytes + "\n"), app::RequestReader::kAnswer);
    EXPECT_EQ(past.answer(), "ERROR: 요청이 너무 큽니다(64 KB)");
    bytes.back() = '\n';
    app::RequestReader fits(session_);
    ASSERT_EQ(fits.Feed(bytes), app::RequestReader::kRequest) << "whole in exactly 64 KiB";
    EXPECT_EQ(fits.args().at(0), std::string((app::kRequestMax - head.size() - 1) / 4 * 3, '\0'));
}

TEST_F(ControlReader, ArgumentsMustBeBase64OfUtf8)
{
    for (const char* line : {"@@@@", "/w==", "7ZWc6r=="})
    {
        app::RequestReader reader(session_);
        EXPECT_EQ(reader.Feed(Header("open", 1) + line + "\n"), app::RequestReader::kAnswer) << line;
        EXPECT_EQ(reader.answer(), "ERROR: 인자 형식(base64 · UTF-8)") << line;
        EXPECT_TRUE(reader.args().empty());
    }
}

}  // namespace
