// The Claude Code commands against the stand-in tool placed where the browser
// looks for the real one: <profile>\.local\bin\claude.exe. The profile is one
// fixed folder of the prefix, hence an end-to-end test that runs alone.
#include "claude/claude.h"
#include "claude/launcher.h"
#include "claude/prompt_dir.h"
#include "claude/run.h"
#include "claude/test_util.h"
#include "claude/tool.h"
#include "core/clock.h"
#include "files/filetools.h"

#include <gtest/gtest.h>

#include "support/hooked_calls.h"

namespace
{

using namespace std::chrono_literals;
using app::json;
namespace fs = std::filesystem;

class Commands : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::RunClaudeInitForTesting();
    }
    void SetUp() override
    {
        toolDir_ = app::ExePath().parent_path();
        Clear();
    }
    void TearDown() override
    {
        zt::EndGrandchild(toolDir_);
        Clear();
    }
    static void Clear()
    {
        std::error_code ec;
        fs::remove_all(app::ExePath().parent_path(), ec);
        fs::remove_all(app::CmdPath(), ec);
    }
    fs::path Place(const std::string& scenario) { return zt::PlaceFakeClaude(toolDir_, scenario); }

    json Status()
    {
        const auto a = zt::Ask("claude.status", json::object());
        EXPECT_TRUE(a.ok) << a.error;
        return a.result;
    }

    zt::Events events_;
    fs::path toolDir_;
};

TEST_F(Commands, StatusFindsOnlyARealNativeTool)
{
    EXPECT_EQ(Status(), (json{{"installed", false}}));

    zt::Spit(app::CmdPath(), "@echo off\r\n");
    EXPECT_EQ(Status(), (json{{"installed", true}, {"path", app::U(app::CmdPath().native())}}));

    fs::remove(app::CmdPath());
    fs::create_directories(app::CmdPath());
    EXPECT_EQ(Status(), (json{{"installed", false}})) << "a folder named claude.cmd is no launcher";
    fs::remove(app::CmdPath());

    zt::Spit(app::ExePath(), "MZ" + std::string(61, '\0'));
    EXPECT_EQ(Status(), (json{{"installed", false}})) << "63 bytes";
    zt::Spit(app::ExePath(), "ZM" + std::string(100, '\0'));
    EXPECT_EQ(Status(), (json{{"installed", false}})) << "no header mark";
    zt::Spit(app::ExePath(), "MZ" + std::string(62, '\0'));
    EXPECT_TRUE(app::IsRealExe(app::ExePath())) << "64 bytes with the mark";
}

TEST_F(Commands, StatusReportsVersionAndSignIn)
{
    struct Case
    {
        std::string scenario;
        json expected; // besides "installed" and "path"
    } cases[] = {
        {"version out  2.1.0 (Claude Code)\\r\\nsecond\\n\nauth out {\"loggedIn\":true,\"authMethod\":\"claude.ai\"}",
         {{"version", "2.1.0 (Claude Code)"}, {"loggedIn", true}, {"authMethod", "claude.ai"}}},
        {"version out 3.0\nauth out  {\"loggedIn\":false} \\n", {{"version", "3.0"}, {"loggedIn", false}}},
        {"version out  \\t\\r\\nx\nauth out {\"loggedIn\":\"yes\",\"authMethod\":\"a\"}", json::object()},
        {"auth out {\"loggedIn\":true,\"authMethod\":\"" + std::string(40, 'm') + "\"}",
         {{"loggedIn", true}, {"authMethod", std::string(30, 'm')}}},
        {"auth out {\"loggedIn\":true} trailing", json::object()},
        {"auth out [true]", json::object()},
    };
    for (const auto& c : cases)
    {
        Place(c.scenario);
        json expected = c.expected;
        expected["installed"] = true;
        expected["path"] = app::U(app::ExePath().native());
        EXPECT_EQ(Status(), expected) << c.scenario;
        EXPECT_EQ(zt::Slurp(toolDir_ / "auth.cmdline").substr(zt::Slurp(toolDir_ / "auth.cmdline").find(' ') + 1),
                  "auth status --json");
    }
}

TEST_F(Commands, StatusGivesUpOnAHangingSignInProbe)
{
    Place("version out 1.0\\n\nauth hang\n");
    auto got = std::make_shared<std::string>();
    app::Dispatch(1, R"({"id":5,"cmd":"claude.status"})", [got](const std::string& t) { *got = t; });
    ASSERT_TRUE(zt::WaitForFile(toolDir_ / "auth.pid"));
    app::AdvanceClock(9s);
    ASSERT_TRUE(zt::PumpUntil([&] { return !got->empty(); }));
    EXPECT_EQ(json::parse(*got)["result"],
              (json{{"installed", true}, {"path", app::U(app::ExePath().native())}, {"version", "1.0"}}));
}

TEST_F(Commands, AskRefusesBadRequestsAndLeavesNothing)
{
    Place("ask out x\\n");
    const json ok = {{"reqId", "a1"}, {"prompt", "p"}, {"system", "s"}};
    auto with = [&](const char* key, json value)
    {
        json a = ok;
        if (value.is_discarded())
            a.erase(key);
        else
            a[key] = value;
        return a;
    };
    const json gone = json::value_t::discarded;
    struct Case
    {
        json args;
        std::string error;
    } cases[] = {
        {with("reqId", gone), "reqId 없음"},
        {with("reqId", 7), "reqId 형식 오류"},
        {with("reqId", ""), "reqId 길이 오류"},
        {with("reqId", std::string(41, 'a')), "reqId 길이 오류"},
        {with("reqId", "a b"), "reqId 형식 오류"},
        {with("reqId", "a.b"), "reqId 형식 오류"},
        {with("reqId", "한"), "reqId 형식 오류"},
        {with("reqId", "NUL"), "reqId 형식 오류"},
        {with("reqId", "com1"), "reqId 형식 오류"},
        {with("reqId", "Lpt9"), "reqId 형식 오류"},
        {with("prompt", ""), "prompt 길이 오류"},
        {with("prompt", std::string(1048577, 'a')), "prompt 길이 오류"},
        {with("prompt",
              []
              {
                  std::string s;
                  for (int i = 0; i < 400000; ++i)
                      s += "\xEA\xB0\x80";
                  return s;
              }()),
         "prompt 가 너무 깁니다(1 MB)"},
        {with("model", "Opus"), "model 은 opus · sonnet · haiku 만"},
        {with("model", 3), "model 형식 오류"},
        {with("mode", ""), "mode 는 chat · agent · judge 만"},
        {with("mode", "chatchat1"), "mode 길이 오류"},
        {with("system", gone), "system 없음"},
        {with("system", " \t\r\n\u3000"), "system 이 비어 있음"},
    };
    for (const auto& c : cases)
    {
        const auto a = zt::Ask("claude.ask", c.args);
        EXPECT_FALSE(a.ok) << c.args.dump().substr(0, 80);
        EXPECT_EQ(a.error, c.error) << c.args.dump().substr(0, 80);
    }
    EXPECT_FALSE(fs::exists(toolDir_ / "ask.pid")) << "nothing was started";
    std::lock_guard lock(app::g_runsGate);
    EXPECT_TRUE(app::g_runs.empty());
}

TEST_F(Commands, AskNeedsTheNativeTool)
{
    const json args = {{"reqId", "n1"}, {"prompt", "p"}, {"system", "s"}};
    EXPECT_EQ(zt::Ask("claude.ask", args).error, "Claude Code 가 설치돼 있지 않습니다");
    zt::Spit(app::CmdPath(), "@echo off\r\n");
    EXPECT_EQ(zt::Ask("claude.ask", args).error,
              "claude.cmd 는 실행하지 않습니다. Claude Code 네이티브 설치(claude.exe)가 필요합니다.");
    EXPECT_EQ(zt::Ask("claude.login", json::object()).error,
              "claude.cmd 는 실행하지 않습니다. Claude Code 네이티브 설치(claude.exe)가 필요합니다.");
}

TEST_F(Commands, AskRunsTheToolWithTheFixedCommandLine)
{
    // Prompt files of a process that still runs survive the first reset;
    // those of ended processes go.
    const fs::path sys = app::g_root / L"claude-sys";
    app::Proc other;
    DWORD error = 0;
    const auto holder = zt::PlaceFakeClaude(zt::FreshDir("holder"), "other hang\n");
    ASSERT_TRUE(app::Spawn(holder, {}, false, false, other, error));
    const std::wstring liveTag = app::ProcessTag(GetProcessId(other.process));
    ASSERT_FALSE(liveTag.empty());
    zt::Spit(sys / liveTag / "keep.txt", "live");
    zt::Spit(sys / L"1-00000000deadbeef" / "gone.txt", "dead");
    zt::Spit(sys / "stale.txt", "old");

    Place("ask out {\"type\":\"a\"}\\n\nask exit 0");
    const std::string system = "너는 도우미 \"quoted\"\n";
    const auto a = zt::Ask("claude.ask",
                           {{"reqId", "run-1"},
                            {"prompt", "mail me@example.com \xF0\x9F\x98\x80"},
                            {"model", "sonnet"},
                            {"mode", "agent"},
                            {"system", system}},
                           2);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.result, json::object());
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            auto e = events_.For("run-1");
            return !e.empty() && e.back().message["event"] == "stream.end";
        }));
    for (auto& e : events_.For("run-1"))
        EXPECT_EQ(e.window, 2);

    const fs::path file = app::PromptDir() / L"run-1.txt";
    std::wstring expected;
    for (const std::wstring& w :
         {app::ExePath().native(), std::wstring(L"-p"), std::wstring(L"--output-format"), std::wstring(L"stream-json"),
          std::wstring(L"--verbose"), std::wstring(L"--include-partial-messages"), std::wstring(L"--tools"),
          std::wstring(), std::wstring(L"--strict-mcp-config"), std::wstring(L"--mcp-config"),
          std::wstring(L"{\"mcpServers\":{}}"), std::wstring(L"--setting-sources"), std::wstring(),
          std::wstring(L"--disable-slash-commands"), std::wstring(L"--no-session-persistence"),
          std::wstring(L"--model"), std::wstring(L"sonnet"), std::wstring(L"--system-prompt-file"), file.native()})
        app::ArgvQuote(expected, w);
    EXPECT_EQ(zt::Slurp(toolDir_ / "ask.cmdline"), app::U(expected));
    EXPECT_EQ(zt::Slurp(toolDir_ / "ask.stdin"), "mail me\xEF\xBC\xA0"
                                                 "example.com \xF0\x9F\x98\x80");
    EXPECT_EQ(zt::Slurp(toolDir_ / "ask.system"), system);
    EXPECT_EQ(zt::Slurp(toolDir_ / "ask.cwd"), app::U(app::WorkDir().native()));
    // Deleted right after the final event.
    EXPECT_TRUE(zt::PumpUntil([&] { return !fs::exists(file); }));

    EXPECT_TRUE(fs::exists(sys / liveTag / "keep.txt"));
    EXPECT_FALSE(fs::exists(sys / L"1-00000000deadbeef"));
    EXPECT_FALSE(fs::exists(sys / "stale.txt"));
    other.Kill();
    for (HANDLE h : {other.process, other.job, other.stdoutRead})
        CloseHandle(h);
}

TEST_F(Commands, DuplicateReqIdIsRefusedAndAbortStopsTheRun)
{
    Place("ask out first\\n\nask hang\n");
    const json args = {{"reqId", "dup"}, {"prompt", "p"}, {"system", "s"}};
    ASSERT_TRUE(zt::Ask("claude.ask", args).ok);
    ASSERT_TRUE(zt::PumpUntil([&] { return events_.For("dup").size() >= 2; }));
    EXPECT_EQ(zt::Ask("claude.ask", args, 2).error, "같은 reqId 가 진행 중입니다");

    EXPECT_TRUE(zt::Ask("claude.abort", {{"reqId", "other"}}).ok) << "unknown ids are fine";
    EXPECT_EQ(zt::Ask("claude.abort", {{"reqId", std::string(41, 'x')}}).error, "reqId 길이 오류");
    EXPECT_EQ(zt::Ask("claude.abort", json::object()).error, "reqId 없음");
    EXPECT_TRUE(zt::Ask("claude.abort", {{"reqId", "dup"}}).ok);
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            auto e = events_.For("dup");
            return e.back().message["event"] == "stream.error";
        }));
    const auto e = events_.For("dup");
    EXPECT_EQ(e.back().message["data"]["message"], "멈춤");
    EXPECT_EQ(e.size(), 3u) << "head, one chunk, one final event";
    EXPECT_TRUE(zt::Ask("claude.abort", {{"reqId", "dup"}}).ok) << "after the end too";
    // The id is free again as soon as the final event is out.
    Place("ask exit 0\n");
    EXPECT_TRUE(zt::Ask("claude.ask", args).ok);
    EXPECT_TRUE(zt::PumpUntil([&] { return events_.For("dup").back().message["event"] == "stream.end"; }));
}

TEST_F(Commands, ARunWhoseRelayCannotStartStillEndsItsStream)
{
    Place("ask out never\\n\nask hang\n");
    const json args = {{"reqId", "stuck"}, {"prompt", "p"}, {"system", "s"}};
    {
        // Threads cannot start, as when the process is out of resources.
        const zt::FailingThreadStarts threads;
        ASSERT_TRUE(threads.found());
        const auto a = zt::Ask("claude.ask", args, 2);
        ASSERT_TRUE(a.ok) << "answered before the relay starts: " << a.error;
    }
    ASSERT_TRUE(zt::PumpUntil([&] { return !events_.For("stuck").empty(); })) << "the stream never ended";
    zt::PumpFor(100ms);
    const auto e = events_.For("stuck");
    ASSERT_EQ(e.size(), 1u) << "one final event and nothing else";
    EXPECT_EQ(e[0].window, 2);
    EXPECT_EQ(e[0].message["event"], "stream.error");
    EXPECT_EQ(e[0].message["data"]["message"].get<std::string>().rfind("Claude Code 실행 오류: ", 0), 0u)
        << e[0].message.dump();
    EXPECT_FALSE(fs::exists(app::PromptDir() / L"stuck.txt"));
    // The id is free again.
    Place("ask exit 0\n");
    events_.Clear();
    ASSERT_TRUE(zt::Ask("claude.ask", args).ok);
    EXPECT_TRUE(zt::PumpUntil(
        [&]
        {
            const auto again = events_.For("stuck");
            return !again.empty() && again.back().message["event"] == "stream.end";
        }));
}

TEST_F(Commands, LoginOpensAConsoleThatRunsTheToolsSignIn)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const fs::path ps = fs::path(system) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    fs::create_directories(ps.parent_path());
    ASSERT_TRUE(CopyFileW((zt::BinDir() / L"fake-powershell.exe").c_str(), ps.c_str(), FALSE));

    Place("other exit 0\n");
    const fs::path profile = app::KnownFolder(FOLDERID_Profile);
    for (auto& f : fs::directory_iterator(profile))
        if (f.path().filename().native().rfind(L"powershell-", 0) == 0)
            fs::remove(f.path());
    ASSERT_TRUE(zt::Ask("claude.login", json::object()).ok);
    ASSERT_TRUE(zt::Ask("claude.login", json::object()).ok);
    std::vector<std::string> records;
    zt::PumpUntil(
        [&]
        {
            records.clear();
            for (auto& f : fs::directory_iterator(profile))
                if (f.path().filename().native().rfind(L"powershell-", 0) == 0 && fs::file_size(f.path()) > 0)
                    records.push_back(zt::Slurp(f.path()));
            return records.size() == 2;
        });
    ASSERT_EQ(records.size(), 2u) << "two calls, two consoles";
    std::wstring cmd;
    for (const std::wstring& a :
         {ps.native(), std::wstring(L"-NoProfile"), std::wstring(L"-NoExit"), std::wstring(L"-Command"),
          L"Write-Host 'ZELT Browser - Claude Code 로그인 (본인 Claude 구독)'; Write-Host ''; & '" +
              app::ExePath().native() +
              L"' auth login --claudeai; Write-Host ''; Write-Host '로그인이 끝나면 이 창을 닫고 ZELT Browser 로 "
              L"돌아가세요.'"})
        app::ArgvQuote(cmd, a);
    EXPECT_EQ(records[0], app::U(cmd) + "\n" + app::U(profile.native()) + "\n");
    for (auto& f : fs::directory_iterator(profile))
        if (f.path().filename().native().rfind(L"powershell-", 0) == 0)
            fs::remove(f.path());
}

} // namespace
