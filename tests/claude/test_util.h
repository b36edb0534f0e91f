// Helpers of the Claude Code connection's tests: the test programs beside the
// test executables, child runs with captured output, captured UI events and
// bridge requests answered through the real dispatcher.
#pragma once

#include "core/app.h"
#include "support/pump.h"
#include "support/ui.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zt
{

inline std::filesystem::path BinDir()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
}

inline std::string Slurp(const std::filesystem::path& file)
{
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void Spit(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Copies the scripted stand-in of the tool into dir as claude.exe with its
// scenario; returns its path.
inline std::filesystem::path PlaceFakeClaude(const std::filesystem::path& dir, const std::string& scenario)
{
    std::filesystem::create_directories(dir);
    const auto exe = dir / L"claude.exe";
    CopyFileW((BinDir() / L"fake-claude.exe").c_str(), exe.c_str(), FALSE);
    Spit(dir / L"claude-scenario.txt", scenario);
    return exe;
}

// Waits (pumping) until the file exists.
inline bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return PumpUntil([&] { return std::filesystem::exists(file); }, limit);
}

// Ends the grandchild that the stand-in started in dir, if it still runs (a
// leftover would hold the test runner's output). True when it had ended.
inline bool EndGrandchild(const std::filesystem::path& dir)
{
    const std::string pid = Slurp(dir / L"grandchild.pid");
    if (pid.empty())
        return true;
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(pid));
    if (!h)
        return true;
    const bool ended = WaitForSingleObject(h, 2000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(h, 1);
    CloseHandle(h);
    return ended;
}

struct Finished
{
    DWORD code = 0;
    std::string out;
};

// Runs a program with its standard output captured, pumping the UI thread
// meanwhile, for at most `limit`.
inline Finished RunProgram(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                           std::chrono::milliseconds limit = std::chrono::seconds(20), bool pump = true)
{
    std::wstring cmd = L"\"" + exe.native() + L"\"";
    for (const auto& a : args)
        cmd += L" \"" + a + L"\"";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    CreatePipe(&r, &w, &sa, 0);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = w;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    Finished f;
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    {
        CloseHandle(r);
        CloseHandle(w);
        f.code = 9999;
        return f;
    }
    CloseHandle(w);
    CloseHandle(pi.hThread);
    std::string out;
    std::thread reader([&] {
        char piece[4096];
        DWORD n = 0;
        while (ReadFile(r, piece, sizeof piece, &n, nullptr) && n > 0)
            out.append(piece, n);
    });
    if (pump)
        PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, limit);
    else
        WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count()));
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 9998);
    reader.join();
    GetExitCodeProcess(pi.hProcess, &f.code);
    CloseHandle(pi.hProcess);
    CloseHandle(r);
    f.out = std::move(out);
    return f;
}

// Captures every event that the bridge sends to any window.
class Events
{
public:
    Events()
    {
        app::SetEventRoute({[this](int window, const std::string& text) {
                                std::lock_guard lock(gate_);
                                seen_.push_back({window, app::json::parse(text)});
                            },
                            [] { return std::vector<int>{1, 2}; }});
    }
    struct Seen
    {
        int window;
        app::json message;  // {"event", "data"}
    };
    std::vector<Seen> All()
    {
        std::lock_guard lock(gate_);
        return seen_;
    }
    std::vector<Seen> For(const std::string& reqId)
    {
        std::vector<Seen> out;
        for (auto& s : All())
            if (s.message["data"].value("reqId", "") == reqId)
                out.push_back(s);
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(gate_);
        seen_.clear();
    }

private:
    std::mutex gate_;
    std::vector<Seen> seen_;
};

// One bridge request through the real dispatcher; pumps until it is answered.
struct Answer
{
    bool answered = false;
    bool ok = false;
    app::json result;
    std::string error;
};

inline Answer Ask(const std::string& cmd, const app::json& args, int window = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto got = std::make_shared<std::string>();
    app::json req = {{"id", 1}, {"cmd", cmd}, {"args", args}};
    app::Dispatch(window, req.dump(), [got](const std::string& t) { *got = t; });
    Answer a;
    a.answered = PumpUntil([&] { return !got->empty(); }, limit);
    if (!a.answered)
        return a;
    const auto reply = app::json::parse(*got);
    a.ok = reply.value("ok", false);
    if (a.ok)
        a.result = reply["result"];
    else
        a.error = reply.value("error", "");
    return a;
}

}  // namespace zt
