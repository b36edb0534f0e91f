// Test programs that launch the PDF worker are their own worker: started
// with "--pdf-text N" they behave as ZT_PDF_WORKER says (the real worker when
// it is unset), so that hanging, flooding and reporting workers are launched
// exactly as the real one is.
#pragma once

#include "core/app.h"
#include "core/startup.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

namespace zt
{

inline std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline void WriteOut(const std::string& s)
{
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr);
}

inline void DrainInput()
{
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0)
    {
    }
}

// What the worker can see of its own isolation under Wine: that it runs in a
// job and that its input and output are the two pipes. (Wine 8 reports the
// job's limits to the worker as all zero, refuses the UI limits query, runs
// it with an unrestricted token of high integrity whatever token it was
// started with, reports no extension-point policy, hands it a character device for
// the error handle it was started without, and lets it start a second
// process in a one-process job: none of those show the parent's work here.)
inline std::string Report()
{
    app::json r;
    BOOL inJob = FALSE;
    r["inJob"] = IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
    r["stdin"] = GetFileType(GetStdHandle(STD_INPUT_HANDLE));
    r["stdout"] = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
    const std::string leak = Env("ZT_LEAK_HANDLE");
    if (!leak.empty())
    {
        // Had the parent's event been inherited, this would signal it there.
        const HANDLE h = reinterpret_cast<HANDLE>(std::strtoull(leak.c_str(), nullptr, 10));
        SetEvent(h);
    }
    return r.dump();
}

inline int FakeWorker(int maxChars)
{
    const std::string mode = Env("ZT_PDF_WORKER");
    if (mode.empty())
        return app::PdfWorkerMain(maxChars);
    DrainInput();
    if (mode == "hang")
        Sleep(INFINITE);
    if (mode == "flood")
    {
        const std::string piece(1 << 20, 'x');
        for (int i = 0; i < 9; ++i)
            WriteOut(piece);
        Sleep(INFINITE);
    }
    if (mode == "echo-args")
    {
        WriteOut(std::to_string(maxChars));
        return 0;
    }
    if (mode == "report")
    {
        WriteOut(Report());
        return 0;
    }
    if (mode.starts_with("exit:"))
        return std::atoi(mode.c_str() + 5);
    return 99;
}

// Whether a worker of this test program runs now: a child process of ours
// started from our own executable.
inline bool WorkerRunning()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring name = std::filesystem::path(self).filename().wstring();
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snap, &entry); more && !found; more = Process32NextW(snap, &entry))
        found = entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, name.c_str()) == 0;
    CloseHandle(snap);
    return found;
}

// The worker's mode for the runs that follow; null for the real worker.
inline void SetWorkerMode(const char* mode)
{
    SetEnvironmentVariableA("ZT_PDF_WORKER", mode);
    _putenv_s("ZT_PDF_WORKER", mode ? mode : "");
}

inline int MainOrWorker(int argc, char** argv)
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args && count == 3 && std::wcscmp(args[1], L"--pdf-text") == 0)
        return FakeWorker(_wtoi(args[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zt
