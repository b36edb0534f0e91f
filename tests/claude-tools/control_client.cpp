// Client of the browser's control pipe, for tests.
//
//   zelt-control-client script <token file> [command [arguments...]]
//     does what the installed PowerShell client does: reads the token file,
//     connects within 3 s, checks that the pipe's owner is the current user,
//     sends one request, prints the answer's bytes; exit 0, 1 for an answer
//     starting "ERROR:", 2 when the channel cannot be reached.
//   zelt-control-client raw <token file> <step>...
//     sends arbitrary bytes: "send:TEXT" (\n \r \\ \xHH escapes; {token} and
//     {pipe} are replaced by the token file's values), "fill:N" (N bytes of
//     "x"), "sleep:MS", "close" (ends without reading); then prints whatever
//     comes back until the end of the stream. Steps that send, one after the
//     other, go out in one write, as the script writes its whole request
//     before it reads.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool_io.h"

namespace
{

const char* kOff = "ZELT Browser 가 꺼져 있거나 Claude Code 연결이 꺼져 있습니다";

void Print(const std::string& bytes)
{
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), (DWORD)bytes.size(), &n, nullptr);
}

bool ReadToken(const std::wstring& file, std::string& token, std::string& pipe)
{
    std::ifstream f(std::filesystem::path(file), std::ios::binary);
    if (!f)
        return false;
    std::getline(f, token);
    std::getline(f, pipe);
    auto trim = [](std::string& s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == ' '))
            s.pop_back();
    };
    trim(token);
    trim(pipe);
    return std::regex_match(token, std::regex("^[0-9a-f]{64}$")) &&
           std::regex_match(pipe, std::regex("^zelt-browser-[0-9a-f]{32}$"));
}

HANDLE Connect(const std::string& pipe, DWORD ms)
{
    const std::wstring name = L"\\\\.\\pipe\\" + std::wstring(pipe.begin(), pipe.end());
    const ULONGLONG until = GetTickCount64() + ms;
    for (;;)
    {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        if (GetTickCount64() >= until)
            return nullptr;
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 100);
        else
            Sleep(20);
    }
}

std::string Base64(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    DWORD n = 0;
    CryptBinaryToStringA((const BYTE*)bytes.data(), (DWORD)bytes.size(), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                         nullptr, &n);
    std::string s(n, '\0');
    CryptBinaryToStringA((const BYTE*)bytes.data(), (DWORD)bytes.size(), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                         s.data(), &n);
    s.resize(n);
    return s;
}

std::string OwnSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(((TOKEN_USER*)buf.data())->User.Sid, &text);
    std::string s = text ? U8(text) : "";
    LocalFree(text);
    return s;
}

std::string OwnerOf(HANDLE h)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return {};
    wchar_t* text = nullptr;
    std::string s;
    if (ConvertSidToStringSidW(owner, &text))
        s = U8(text);
    LocalFree(text);
    LocalFree(sd);
    return s;
}

int Script(const std::wstring& tokenFile, const std::vector<std::string>& words)
{
    std::string token, pipe;
    if (!ReadToken(tokenFile, token, pipe))
    {
        Print(std::string(kOff) + "\r\n");
        return 2;
    }
    const std::string cmd = words.empty() ? "help" : words[0];
    std::string req = "ZELT1 " + token + " " + cmd + " " + std::to_string(words.empty() ? 0 : words.size() - 1) + "\n";
    for (size_t i = 1; i < words.size(); ++i)
        req += Base64(words[i]) + "\n";
    HANDLE h = Connect(pipe, 3000);
    if (!h)
    {
        Print(std::string(kOff) + "\r\n");
        return 2;
    }
    if (OwnerOf(h) != OwnSid())
    {
        CloseHandle(h);
        Print("ERROR: ZELT Browser 통로를 확인하지 못했습니다\r\n");
        return 2;
    }
    DWORD n = 0;
    WriteFile(h, req.data(), (DWORD)req.size(), &n, nullptr);
    const std::string text = ReadAll(h);
    CloseHandle(h);
    Print(text);
    return text.rfind("ERROR:", 0) == 0 ? 1 : 0;
}

std::string Unescape(const std::string& s, const std::string& token, const std::string& pipe)
{
    std::string t = s;
    for (size_t at; (at = t.find("{token}")) != std::string::npos;)
        t.replace(at, 7, token);
    for (size_t at; (at = t.find("{pipe}")) != std::string::npos;)
        t.replace(at, 6, pipe);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i)
    {
        if (t[i] != '\\' || i + 1 == t.size())
        {
            out += t[i];
            continue;
        }
        const char c = t[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < t.size())
        {
            out += (char)std::stoi(t.substr(i + 1, 2), nullptr, 16);
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

int Raw(const std::wstring& tokenFile, const std::vector<std::string>& steps)
{
    std::string token, pipe;
    if (!ReadToken(tokenFile, token, pipe))
        return 2;
    HANDLE h = Connect(pipe, 3000);
    if (!h)
        return 2;
    std::string unsent;
    for (const auto& step : steps)
    {
        if (step.rfind("send:", 0) == 0)
        {
            unsent += Unescape(step.substr(5), token, pipe);
            continue;
        }
        if (step.rfind("fill:", 0) == 0)
        {
            unsent += std::string(std::stoul(step.substr(5)), 'x'); // too long for a command line
            continue;
        }
        WriteAll(h, std::exchange(unsent, {}));
        if (step.rfind("sleep:", 0) == 0)
            Sleep(std::stoul(step.substr(6)));
        else if (step == "close")
        {
            CloseHandle(h);
            return 0;
        }
    }
    WriteAll(h, unsent);
    Print(ReadAll(h));
    CloseHandle(h);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 3;
    const std::wstring mode = argv[1];
    std::vector<std::string> rest;
    for (int i = 3; i < argc; ++i)
        rest.push_back(U8(argv[i]));
    if (mode == L"script")
        return Script(argv[2], rest);
    if (mode == L"raw")
        return Raw(argv[2], rest);
    return 3;
}
