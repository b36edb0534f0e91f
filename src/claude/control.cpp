// The control channel's switch, status and client installation: the commands
// control.status, control.enable, control.install, control.uninstall and
// control.reply. All handlers run on the UI thread; the pipe server they start
// is in pipe.cpp.
#include "claude/control.h"
#include "claude/client_text.h"
#include "claude/launcher.h"
#include "claude/pipe.h"
#include "claude/protect.h"
#include "claude/tool.h"
#include "core/app.h"
#include "core/encoding.h"
#include "core/handle.h"
#include "core/secret.h"
#include "core/thread.h"
#include "files/filetools.h"

#include <regex>
#include <system_error>

namespace app
{

namespace
{

std::shared_ptr<Session> g_sess;  // the current session; UI thread only

bool Exists(const std::filesystem::path& p)
{
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes the token file through a temporary file that is owner-only from its
// creation, so that the token is never readable by anybody else.
bool WriteTokenFile(std::string& content)
{
    const auto target = TokenPath();
    const std::filesystem::path temp = target.native() + L".tmp";
    bool ok = false;
    const std::wstring sid = UserSid();
    Sd sd;
    if (!sid.empty() && ConvertSddl(OwnerOnlySddl(sid, false), sd))
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
        UniqueHandle file(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD n = 0;
        ok = file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
             n == content.size();
        ok = file.close() && ok;
        ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    Wipe(content);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

void SwitchOn()
{
    SetLastErr("");
    auto session = std::make_shared<Session>();
    std::string token = HexRandom(32);
    session->pipeName = W("zelt-browser-" + HexRandom(16));
    DWORD error = 0;
    UniqueHandle first(CreateInstance(session->pipeName, true, error));
    if (!first)
    {
        const std::string text = "통로를 만들지 못했습니다: " + ChannelErrText(error);
        SetLastErr(text);
        Wipe(token);
        throw BridgeError(text);
    }
    std::error_code ec;
    std::filesystem::create_directories(ControlDir(), ec);
    RestrictToCurrentUser(ControlDir(), true);
    // One buffer of the whole size: a concatenation grows through
    // temporaries, and each one it gives up holds the token.
    const std::string pipe = U(session->pipeName);
    std::string content;
    content.reserve(token.size() + pipe.size() + 2);
    content.append(token).append("\n").append(pipe).append("\n");
    if (!WriteTokenFile(content))
    {
        first.reset();
        Wipe(token);
        throw std::runtime_error("토큰 파일을 쓰지 못했습니다");
    }
    RestrictToCurrentUser(TokenPath(), false);
    {
        std::lock_guard lock(session->gate);
        session->token = std::move(token);
    }
    // Published only once the server runs: a thread that cannot start leaves
    // the channel off, with no token file and no pipe left behind.
    try
    {
        StartDetached([pipe = first.get(), session] { AcceptLoop(pipe, session); });
    }
    catch (const std::system_error&)
    {
        first.reset();
        {
            std::lock_guard lock(session->gate);
            Wipe(session->token);
        }
        DeleteFileW(TokenPath().c_str());
        SetLastErr("통로를 열지 못했습니다");
        throw BridgeError("통로를 열지 못했습니다");
    }
    (void)first.release();  // the accept loop owns it now
    g_sess = session;
    Log("control on");
}

// Whether the token file may be deleted: it names the pipe `own` (this
// process's channel, empty when it is not on), names no pipe, or names one
// that no longer answers. A file whose pipe still answers belongs to another
// browser process whose channel is on: deleting it would cut that channel off.
bool TokenFileMayGo(const std::wstring& own)
{
    std::string content;
    if (!ReadAll(TokenPath(), content))
        return false;
    static const std::regex kLine2("^[0-9a-f]{64}\n(zelt-browser-[0-9a-f]{32})\n");
    std::smatch m;
    if (!std::regex_search(content, m, kLine2))
    {
        Wipe(content);
        return true;
    }
    const std::wstring pipe = W(m[1].str());
    Wipe(content);
    if (!own.empty() && pipe == own)
        return true;
    const std::wstring name = L"\\\\.\\pipe\\" + pipe;
    if (WaitNamedPipeW(name.c_str(), 1))
        return false;
    const DWORD e = GetLastError();
    // Busy or still waiting: the pipe exists.
    return e != ERROR_SEM_TIMEOUT && e != ERROR_PIPE_BUSY;
}

void SwitchOff()
{
    std::wstring own;
    if (g_sess)
    {
        own = g_sess->pipeName;
        {
            std::lock_guard lock(g_sess->gate);
            Wipe(g_sess->token);
        }
        SetEvent(g_sess->stop.get());
        g_sess.reset();
        Log("control off");
    }
    if (TokenFileMayGo(own))
        DeleteFileW(TokenPath().c_str());
    std::map<std::string, std::shared_ptr<Pending>> taken;
    {
        std::lock_guard lock(g_pendGate);
        taken.swap(g_pending);
    }
    for (auto& [id, pending] : taken)
        pending->Resolve("ERROR: 연결이 꺼졌습니다");
}

void ControlStatus(Call& call)
{
    call.ok(Status());
}

void ControlEnable(Call& call)
{
    if (call.window != ControlWindow())
        throw BridgeError("Claude Code 연결은 첫 창에서 켜고 끕니다");
    const bool on = Bool(call.args, "on", false);
    if (!on)
        SwitchOff();
    else if (!g_sess)
        SwitchOn();
    call.ok(Status());
}

void ControlInstall(Call& call)
{
    const InstallPaths p = Paths();
    std::string templ;
    if (!ReadAll(g_exeDir / L"ui" / L"zelt-browser-skill.md", templ))
        throw BridgeError("번들에 스킬 원본(ui/zelt-browser-skill.md)이 없습니다");
    std::error_code ec;
    std::filesystem::create_directories(p.binDir, ec);
    if (!WriteAtomic(p.script, ClientScript(TokenPath())))
        throw std::runtime_error("명령줄 파일을 쓰지 못했습니다");
    DeleteFileW(p.oldLauncher.c_str());
    std::filesystem::create_directories(p.skillDir, ec);
    if (!WriteAtomic(p.skill, SkillText(std::move(templ), p.script)))
        throw std::runtime_error("스킬 파일을 쓰지 못했습니다");
    call.ok(Status());
}

// Removes the folder only when it is a folder and holds nothing.
void RemoveIfEmpty(const std::filesystem::path& dir)
{
    const DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return;
    std::error_code ec;
    if (std::filesystem::is_empty(dir, ec) && !ec)
        RemoveDirectoryW(dir.c_str());
}

void ControlUninstall(Call& call)
{
    const InstallPaths p = Paths();
    DeleteFileW(p.oldLauncher.c_str());
    DeleteFileW(p.script.c_str());
    DeleteFileW(p.skill.c_str());
    RemoveIfEmpty(p.binDir);
    RemoveIfEmpty(p.skillDir);
    call.ok(Status());
}

void ControlReply(Call& call)
{
    const std::string reqId = StrC(call.args, "reqId", 32, 1);
    const std::string text = StrC(call.args, "text", 1048576, 0);
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(g_pendGate);
        auto it = g_pending.find(reqId);
        if (it != g_pending.end())
        {
            pending = it->second;
            g_pending.erase(it);
        }
    }
    if (!pending)
        throw BridgeError("없거나 끝난 요청");
    pending->Resolve(text);
    call.ok(json::object());
}

void Init()
{
    if (TokenFileMayGo({}))
        DeleteFileW(TokenPath().c_str());
    Register("control.status", ControlStatus);
    Register("control.enable", ControlEnable);
    Register("control.install", ControlInstall);
    Register("control.uninstall", ControlUninstall);
    Register("control.reply", ControlReply);
}

const Module reg("control", Init);

}  // namespace

std::filesystem::path ControlDir()
{
    return g_root / L"control";
}

std::filesystem::path TokenPath()
{
    return ControlDir() / L"token";
}

InstallPaths Paths()
{
    InstallPaths p;
    p.binDir = g_root / L"bin";
    p.oldLauncher = p.binDir / L"zelt-browser.cmd";
    p.script = p.binDir / L"zelt-browser.ps1";
    p.skillDir = std::filesystem::path(KnownFolder(FOLDERID_Profile)) / L".claude" / L"skills" / L"zelt-browser";
    p.skill = p.skillDir / L"SKILL.md";
    return p;
}

json Status()
{
    const InstallPaths p = Paths();
    const std::string error = LastErr();
    return {{"enabled", g_sess != nullptr},
            {"installed", {{"cli", Exists(p.script)}, {"skill", Exists(p.skill)}}},
            {"cliPath", U(p.script.native())},
            {"skillPath", U(p.skill.native())},
            {"error", error.empty() ? json(nullptr) : json(error)}};
}

std::string HexRandom(size_t n)
{
    std::string out;
    if (!DrawHex(n, out))
        throw std::runtime_error("난수를 만들지 못함");
    return out;
}

void RunControlInitForTesting()
{
    Init();
}

}  // namespace app
