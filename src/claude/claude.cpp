// The Claude Code commands: claude.status, claude.login, claude.ask and
// claude.abort. Handlers run on the UI thread; the status probes and every
// prompt run go on worker threads of their own.
#include "claude/claude.h"
#include "claude/client_text.h"
#include "claude/launcher.h"
#include "claude/prompt_dir.h"
#include "claude/protect.h"
#include "claude/run.h"
#include "claude/tool.h"
#include "core/app.h"
#include "core/handle.h"
#include "core/thread.h"
#include "files/filetools.h"

#include <cwctype>
#include <regex>

namespace app
{

namespace
{

// ClaudeAsk compares this with prompt.size(), which counts UTF-8 bytes: 400,000 Hangul syllables
// of three bytes each make 1,200,000 bytes and are refused.
constexpr std::uint64_t kPromptMax = 1048576;

// Compiled once, on the first call. The pattern has no dot, slash or colon, which matters because
// ClaudeAsk turns the id into a file name.
const std::regex& ReqIdPattern()
{
    static const std::regex kReqId("^[a-zA-Z0-9_-]{1,40}$");
    return kReqId;
}

// Carriage return is in the set because StatusOf cuts a line at "\n", which leaves the "\r" of a
// CR LF ending behind. For "  1.2 \r" the first kept position is 2 and the last is 4, so three
// characters remain. Blank input gives an empty string.
std::string TrimSpaces(const std::string& s)
{
    const char* ws = " \t\r";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Blocks while the two probes run, one after the other with limits of 5 and 8 seconds, so it must
// stay off the UI thread. A probe that fails only leaves its fields out of the answer.
json StatusOf()
{
    const auto exe = ExePath();
    if (IsRealExe(exe))
    {
        json r = {{"installed", true}, {"path", U(exe.native())}};
        if (auto out = RunCapture(exe, {L"--version"}, 5000, 65536))
        {
            // Without a newline find gives npos, and substr then takes the whole output.
            const std::string first = out->substr(0, out->find('\n'));
            const std::string version = TrimSpaces(CutUnits(first, 200));
            if (!version.empty())
                r["version"] = version;
        }
        // RunCapture does not report the exit code, so JSON printed by a program that ends with a
        // failure code is still read.
        if (auto out = RunCapture(exe, {L"auth", L"status", L"--json"}, 8000, 8192))
        {
            // With exceptions turned off, bad JSON, such as output cut short at the 8192-byte cap,
            // gives a discarded value that fails the is_object test below.
            const json status = json::parse(*out, nullptr, false);
            if (status.is_object() && status.contains("loggedIn") && status["loggedIn"].is_boolean())
            {
                r["loggedIn"] = status["loggedIn"];
                if (status.contains("authMethod") && status["authMethod"].is_string())
                    r["authMethod"] = CutUnits(status["authMethod"].get<std::string>(), 30);
            }
        }
        return r;
    }
    // The command-file fallback counts as installed, but no probe is run on it, so the answer has
    // neither version nor loggedIn. ClaudeLogin and ClaudeAsk still refuse to work without a real
    // executable.
    const DWORD attrs = GetFileAttributesW(CmdPath().c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return {{"installed", true}, {"path", U(CmdPath().native())}};
    return {{"installed", false}};
}

void ClaudeStatus(Call& call)
{
    // The lambda holds its own copy of the call, since this handler has returned by the time the
    // probes finish. For the same reason an exception has to become an answer inside the thread:
    // no caller is left to catch it.
    StartDetached(
        [call]
        {
            try
            {
                call.ok(StatusOf());
            }
            catch (const std::exception& e)
            {
                call.fail(std::string("실패: ") + e.what());
            }
        });
}

// Answers as soon as the console has started, not when the login is done; the outcome shows in a
// later claude.status.
void ClaudeLogin(Call& call)
{
    const auto exe = ExePath();
    if (!IsRealExe(exe))
        throw BridgeError(NotRunnableMessage());
    wchar_t system[260];
    // A return of 260 or more is the size that would have been needed, with the buffer not filled.
    // The full path built from the result means that no search path decides which powershell.exe
    // runs.
    const UINT n = GetSystemDirectoryW(system, 260);
    if (n == 0 || n >= 260)
        throw BridgeError("로그인 창을 열지 못함");
    const std::filesystem::path ps = std::filesystem::path(system) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    // The path is a quoted string, which PowerShell runs only with the & in front. PsSingle
    // doubles quotes in it, so C:\Users\O'Neil becomes 'C:\Users\O''Neil'.
    const std::wstring script =
        L"Write-Host 'ZELT Browser - Claude Code 로그인 (본인 Claude 구독)'; Write-Host ''; & " +
        W("'" + PsSingle(U(exe.native())) + "'") +
        L" auth login --claudeai; Write-Host ''; Write-Host '로그인이 끝나면 이 창을 닫고 ZELT Browser 로 돌아가세요.'";
    // Not const, because CreateProcessW may write into the command-line buffer.
    std::wstring cmdLine;
    for (const std::wstring& a : {ps.native(), std::wstring(L"-NoProfile"), std::wstring(L"-NoExit"),
                                  std::wstring(L"-Command"), script})
        ArgvQuote(cmdLine, a);
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The console is the user's own: the full environment, no job, not watched.
    if (!CreateProcessW(ps.c_str(), cmdLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        profile.empty() ? nullptr : profile.c_str(), &si, &pi))
        throw BridgeError("로그인 창을 열지 못함");
    // Closing these handles does not end the console; it only gives up our references to it.
    UniqueHandle thread(pi.hThread), process(pi.hProcess);
    call.ok(json::object());
}

// Takes UTF-16 so that iswspace sees characters and not single UTF-8 bytes. Empty text counts as
// blank.
bool IsBlank(const std::wstring& text)
{
    for (wchar_t c : text)
        if (!iswspace(c))
            return false;
    return true;
}

// Every "@" becomes the fullwidth one, so that the tool never reads a prompt's
// text as a file reference.
std::string ChildInput(const std::string& prompt)
{
    std::string out;
    out.reserve(prompt.size());
    // Going byte by byte works because 0x40 cannot occur inside a multi-byte UTF-8 sequence. Each
    // replacement adds two bytes, so "a@b" grows from 3 to 5 and the reserved size is only a lower
    // bound.
    for (char c : prompt)
    {
        if (c == '@')
            out += "\xEF\xBC\xA0";
        else
            out += c;
    }
    return out;
}

// Frees the id for a new run. The Run itself lives on while another shared_ptr holds it.
void RemoveRun(const std::string& reqId)
{
    std::lock_guard lock(g_runsGate);
    g_runs.erase(reqId);
}

// Writes the run's system prompt; false when the file could not be made whole.
bool WriteSystemFile(const std::filesystem::path& file, const std::string& text)
{
    auto create = [&file] {
        return UniqueHandle(
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueHandle h = create();
    // The folder is created only after a first failure, so the usual case costs a single open.
    if (!h)
    {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        h = create();
        if (!h)
            return false;
    }
    // A write may take fewer bytes than asked, so the loop goes on from done. A write of zero
    // bytes counts as failure, or the loop could spin forever.
    for (size_t done = 0; done < text.size();)
    {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(1048576, text.size() - done));
        DWORD n = 0;
        if (!WriteFile(h.get(), text.data() + done, want, &n, nullptr) || n == 0)
        {
            // The file was opened without sharing, so it must be closed before DeleteFileW can
            // remove it.
            h.reset();
            DeleteFileW(file.c_str());
            return false;
        }
        done += n;
    }
    return true;
}

// Checks every argument first, then reserves the id, writes the prompt file, starts the child,
// answers, and hands over to Pump. Failures before the answer are thrown; a failure after it has
// to travel as a stream event.
void ClaudeAsk(Call& call)
{
    const json& a = call.args;
    const std::string reqId = StrC(a, "reqId", 40, 1);
    if (!std::regex_match(reqId, ReqIdPattern()))
        throw BridgeError("reqId 형식 오류");
    // The id names the prompt file: a device name would open the device.
    if (IsReservedDeviceName(reqId))
        throw BridgeError("reqId 형식 오류");
    const std::string prompt = StrC(a, "prompt", kPromptMax, 1);
    if (prompt.size() > kPromptMax)
        throw BridgeError("prompt 가 너무 깁니다(1 MB)");
    const std::string model = Has(a, "model") ? StrC(a, "model", 16, 0) : std::string();
    if (!model.empty() && model != "opus" && model != "sonnet" && model != "haiku")
        throw BridgeError("model 은 opus · sonnet · haiku 만");
    const std::string mode = Has(a, "mode") ? StrC(a, "mode", 8, 0) : std::string("chat");
    if (mode != "chat" && mode != "agent" && mode != "judge")
        throw BridgeError("mode 는 chat · agent · judge 만");
    const std::string system = StrC(a, "system", 200000, 1);
    if (IsBlank(W(system)))
        throw BridgeError("system 이 비어 있음");

    const auto exe = ExePath();
    if (!IsRealExe(exe))
        throw BridgeError(NotRunnableMessage());

    // Neither text is put on the command line, which Windows limits to 32,767 characters: the
    // system text goes through a file and the prompt through standard input.
    std::vector<std::wstring> args = {L"-p",
                                      L"--output-format",
                                      L"stream-json",
                                      L"--verbose",
                                      L"--include-partial-messages",
                                      L"--tools",
                                      L"",
                                      L"--strict-mcp-config",
                                      L"--mcp-config",
                                      L"{\"mcpServers\":{}}",
                                      L"--setting-sources",
                                      L"",
                                      L"--disable-slash-commands",
                                      L"--no-session-persistence"};
    if (!model.empty())
    {
        args.push_back(L"--model");
        args.push_back(W(model));
    }

    auto run = std::make_shared<Run>();
    run->reqId = reqId;
    run->window = call.window;
    {
        // Lookup and insertion share one lock, so two runs cannot hold the same id, nor overwrite
        // each other's prompt file. From here on each failure path must call RemoveRun, or the id
        // stays taken.
        std::lock_guard lock(g_runsGate);
        if (g_runs.count(reqId))
            throw BridgeError("같은 reqId 가 진행 중입니다");
        g_runs[reqId] = run;
    }

    const std::filesystem::path file = PromptDir() / W(reqId + ".txt");
    if (!WriteSystemFile(file, system))
    {
        RemoveRun(reqId);
        throw BridgeError("시스템 글 파일을 만들지 못함");
    }
    args.push_back(L"--system-prompt-file");
    args.push_back(file.native());

    Proc proc;
    DWORD error = 0;
    if (!Spawn(exe, args, true, true, proc, error))
    {
        RemoveRun(reqId);
        std::error_code ec;
        std::filesystem::remove(file, ec);
        throw BridgeError("Claude Code 를 실행하지 못했습니다: " + ErrText(error));
    }
    std::string input = ChildInput(prompt);
    Log("claude ask start");
    // Sent before the pump thread exists, so that no stream event can overtake the answer.
    call.ok(json::object());
    try
    {
        StartDetached([run, proc, input = std::move(input), file]() mutable
                      { Pump(std::move(run), proc, std::move(input), std::move(file)); });
    }
    catch (const std::exception& e)
    {
        // The answer is out, so the stream has begun and must end: end the
        // child, free the id (the file first, as the relay does) and end the
        // stream as a relay that failed would.
        proc.Kill();
        // Proc holds plain handles that do not close themselves, so each is wrapped once to close
        // it.
        for (HANDLE h : {proc.job, proc.process, proc.stdinWrite, proc.stdoutRead, proc.stderrRead})
            UniqueHandle(h).reset();
        std::error_code ec;
        std::filesystem::remove(file, ec);
        RemoveRun(reqId);
        Emit(*run, "stream.error", {{"message", std::string("Claude Code 실행 오류: ") + e.what()}});
        Log("claude ask end");
    }
}

void ClaudeAbort(Call& call)
{
    const std::string reqId = StrC(call.args, "reqId", 40, 1);
    {
        std::lock_guard lock(g_runsGate);
        auto it = g_runs.find(reqId);
        if (it != g_runs.end())
        {
            // The flag is set before the event, so a thread woken by the event already finds
            // stopped true. The id stays taken until the run is removed.
            it->second->stopped.exchange(true);
            SetEvent(it->second->abort.get());
        }
    }
    // An unknown or finished id is answered the same way, so an abort that comes too late is no
    // error.
    call.ok(json::object());
}

void Init()
{
    Register("claude.status", ClaudeStatus);
    Register("claude.login", ClaudeLogin);
    Register("claude.ask", ClaudeAsk);
    Register("claude.abort", ClaudeAbort);
}

const Module reg("claude", Init);

}  // namespace

void RunClaudeInitForTesting()
{
    Init();
}

}  // namespace app
