// Stand-in for the user's Claude Code tool. It plays the script in
// "claude-scenario.txt" beside itself and records how it was started in files
// beside itself: <mode>.cmdline, .cwd, .env, .stdin, .system, .pid.
//
// Modes, chosen by the arguments: "version" (--version), "auth" (auth ...),
// "ask" (-p ...), "other". Scenario lines: "<mode|any> <op> [argument]" with
// the ops
//   out TEXT     write to standard output (\n \r \t \\ \xHH escapes)
//   err TEXT     write to standard error
//   sleep MS     pause
//   flood N      write N bytes of output in lines of 8 KiB
//   grandchild   start a copy that holds standard output open and sleeps
//   closeout     close standard output
//   hang         sleep until killed
//   exit CODE    end with that code (decimal, or 0x... for high codes)
// "ask" reads its whole standard input before playing its lines.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_io.h"

namespace
{

std::wstring g_dir;

void Record(const std::string& mode, const char* what, const std::string& bytes)
{
    std::ofstream f(std::filesystem::path(g_dir + L"\\" + std::wstring(mode.begin(), mode.end()) + L"." +
                                          std::wstring(what, what + strlen(what))),
                    std::ios::binary);
    f << bytes;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] != '\\' || i + 1 == s.size())
        {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < s.size())
        {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

void StartHolder()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --hold";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    {
        std::ofstream(std::filesystem::path(g_dir + L"\\grandchild.pid")) << pi.dwProcessId;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    g_dir = self;
    g_dir.resize(g_dir.find_last_of(L'\\'));

    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == L"--hold")
    {
        Sleep(600000);
        return 0;
    }
    std::string mode = "other";
    if (!args.empty() && args[0] == L"--version")
        mode = "version";
    else if (!args.empty() && args[0] == L"auth")
        mode = "auth";
    else if (!args.empty() && args[0] == L"-p")
        mode = "ask";

    Record(mode, "cmdline", U8(GetCommandLineW()));
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    Record(mode, "cwd", U8(cwd));
    {
        std::wstring env;
        wchar_t* block = GetEnvironmentStringsW();
        for (wchar_t* p = block; *p; p += wcslen(p) + 1)
            env += std::wstring(p) + L"\n";
        FreeEnvironmentStringsW(block);
        Record(mode, "env", U8(env));
    }
    for (size_t i = 0; i + 1 < args.size(); ++i)
    {
        if (args[i] == L"--system-prompt-file")
        {
            std::ifstream f(std::filesystem::path(args[i + 1]), std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            Record(mode, "system", ss.str());
        }
    }
    if (mode == "ask")
    {
        Record(mode, "stdin", ReadAll(GetStdHandle(STD_INPUT_HANDLE)));
    }
    else
    {
        // What standard input is: the NUL device reads as a character device
        // at its end; a pipe is only named, never read (it could block).
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        const DWORD type = GetFileType(in);
        std::string kind = type == FILE_TYPE_CHAR ? "char" : type == FILE_TYPE_PIPE ? "pipe" : "other";
        if (type == FILE_TYPE_CHAR)
        {
            char c;
            DWORD got = 1;
            kind += ReadFile(in, &c, 1, &got, nullptr) && got == 0 ? " eof" : " data";
        }
        Record(mode, "stdin", kind);
    }
    // A handle value of the parent's: inherited, it would name the parent's
    // object here, and setting it would signal the parent's event.
    for (const auto& a : args)
    {
        if (a.rfind(L"--probe-handle=", 0) != 0)
            continue;
        const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(a.substr(15))));
        DWORD flags = 0;
        const bool present = GetHandleInformation(h, &flags) != FALSE;
        if (present)
            SetEvent(h);
        Record(mode, "probe", present ? "present" : "absent");
    }
    Record(mode, "pid", std::to_string(GetCurrentProcessId()));

    std::ifstream scenario(std::filesystem::path(g_dir + L"\\claude-scenario.txt"), std::ios::binary);
    std::string line;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    while (std::getline(scenario, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t a = line.find(' ');
        if (a == std::string::npos)
            continue;
        const std::string who = line.substr(0, a);
        if (who != mode && who != "any")
            continue;
        const size_t b = line.find(' ', a + 1);
        const std::string op = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        const std::string arg = b == std::string::npos ? std::string() : line.substr(b + 1);
        if (op == "out")
            WriteAll(out, Unescape(arg));
        else if (op == "err")
            WriteAll(err, Unescape(arg));
        else if (op == "sleep")
            Sleep(std::stoul(arg));
        else if (op == "flood")
        {
            unsigned long long left = std::stoull(arg);
            std::string chunk;
            for (int i = 0; i < 8; ++i)
                chunk += std::string(8191, 'x') + "\n";
            while (left > 0)
            {
                const size_t n = left < chunk.size() ? (size_t)left : chunk.size();
                WriteAll(out, chunk.substr(0, n));
                left -= n;
            }
        }
        else if (op == "grandchild")
            StartHolder();
        else if (op == "closeout")
        {
            CloseHandle(out);
            out = nullptr;
        }
        else if (op == "hang")
            Sleep(INFINITE);
        else if (op == "exit")
            return static_cast<int>(static_cast<unsigned>(std::strtoll(arg.c_str(), nullptr, 0)));
    }
    return 0;
}
