// Runs a program with bytes on its standard input and collects its standard
// output and exit status: the worker exactly as a parent would see it, but
// without any isolation around it.
#pragma once

#include "core/handle.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>

namespace zt
{

struct ChildResult
{
    bool started = false;
    DWORD status = 0xFFFFFFFF;
    std::string out;
};

// Runs the child with `piece` written `times` times on its standard input,
// or until the child stops reading (input far larger than memory need not
// exist), and reads all it writes. environment: a double-zero-terminated
// block, or empty for the inherited one.
inline ChildResult RunChildRepeated(const std::wstring& commandLine, const std::string& piece, std::size_t times,
                                    const std::wstring& environment = {})
{
    ChildResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    app::UniqueHandle inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(inRead.put(), inWrite.put(), &sa, 0) || !CreatePipe(outRead.put(), outWrite.put(), &sa, 0))
        return r;
    SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead.get();
    si.hStdOutput = outWrite.get();
    PROCESS_INFORMATION pi{};
    std::wstring cmd = commandLine;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                        environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()), nullptr, &si, &pi))
        return r;
    r.started = true;
    app::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    inRead.reset();
    outWrite.reset();
    std::thread writer(
        [&]
        {
            for (std::size_t i = 0; i < times; ++i)
            {
                std::size_t at = 0;
                while (at < piece.size())
                {
                    DWORD wrote = 0;
                    if (!WriteFile(inWrite.get(), piece.data() + at, static_cast<DWORD>(piece.size() - at), &wrote,
                                   nullptr) ||
                        wrote == 0)
                    {
                        inWrite.reset();
                        return;
                    }
                    at += wrote;
                }
            }
            inWrite.reset();
        });
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(outRead.get(), buf, sizeof buf, &got, nullptr) && got > 0)
        r.out.append(buf, got);
    writer.join();
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &r.status);
    return r;
}

// The same with `input` written once.
inline ChildResult RunChild(const std::wstring& commandLine, const std::string& input,
                            const std::wstring& environment = {})
{
    return RunChildRepeated(commandLine, input, 1, environment);
}

inline std::filesystem::path BinDir()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

inline std::wstring Quoted(const std::filesystem::path& p)
{
    return L"\"" + p.wstring() + L"\"";
}

} // namespace zt
