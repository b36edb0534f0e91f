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

// What the worker can see of its own isolation.
inline std::string Report()
{
    app::json r;
    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    r["inJob"] = inJob != FALSE;
    // The job's limits as the worker can read them (null when refused).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
    {
        r["limitFlags"] = limits.BasicLimitInformation.LimitFlags;
        r["activeProcesses"] = limits.BasicLimitInformation.ActiveProcessLimit;
        r["processMemory"] = static_cast<std::uint64_t>(limits.ProcessMemoryLimit);
    }
    else
        r["limitFlags"] = nullptr;
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    r["uiLimits"] = QueryInformationJobObject(nullptr, JobObjectBasicUIRestrictions, &ui, sizeof ui, nullptr)
                        ? app::json(ui.UIRestrictionsClass)
                        : app::json(nullptr);
    // The token it runs with.
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    {
        r["restricted"] = IsTokenRestricted(token) != FALSE;
        char buffer[256] = {};
        DWORD size = 0;
        if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size))
        {
            const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
            const DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
            r["integrity"] = *GetSidSubAuthority(label->Label.Sid, count - 1);
        }
        else
            r["integrity"] = nullptr;
        CloseHandle(token);
    }
    // Its mitigation policy.
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY ext{};
    r["extensionPointsOff"] = GetProcessMitigationPolicy(GetCurrentProcess(), ProcessExtensionPointDisablePolicy, &ext,
                                                         sizeof ext)
                                  ? app::json(ext.DisableExtensionPoints != 0)
                                  : app::json(nullptr);
    // Its standard handles: the two pipe ends.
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
