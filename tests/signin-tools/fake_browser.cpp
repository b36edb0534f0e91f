// A stand-in for the user's default browser at an OAuth sign-in page. It
// appends "open <address>" to the file named by ZT_BROWSER_LOG, then plays
// the steps in ZT_BROWSER_STEPS (";"-separated), each one request to the
// address's redirect_uri, logging "<step> <status line>":
//   code:V      GET  redirect?code=V&state=<the page's state>   (consent)
//   error:V     GET  redirect?error=V&state=<state>
//   badstate    GET  redirect?code=c&state=wrong
//   nocode      GET  redirect?state=<state>
//   favicon     GET  /favicon.ico on the redirect's port
// No steps: the user never comes back.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "support/raw_client.h"

#include <cstdio>
#include <map>
#include <string>

namespace
{

std::string Narrow(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string Env(const wchar_t* name)
{
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? Narrow(std::wstring(value, n)) : std::string();
}

void Append(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    if (FILE* f = std::fopen(path.c_str(), "ab"))
    {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

std::string Decode(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '%' && i + 2 < s.size())
        {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

std::map<std::string, std::string> Query(const std::string& url)
{
    std::map<std::string, std::string> out;
    const auto q = url.find('?');
    if (q == std::string::npos)
        return out;
    std::size_t start = q + 1;
    for (;;)
    {
        const auto amp = url.find('&', start);
        const std::string part = url.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const auto eq = part.find('=');
        if (eq != std::string::npos)
            out[Decode(part.substr(0, eq))] = Decode(part.substr(eq + 1));
        if (amp == std::string::npos)
            return out;
        start = amp + 1;
    }
}

// One GET to 127.0.0.1:port; the response's status line, or "no answer".
std::string Get(int port, const std::string& target)
{
    const std::string answer =
        zt::RawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return answer.empty() ? "no answer" : answer.substr(0, answer.find("\r\n"));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::string url = argc > 1 ? Narrow(argv[1]) : std::string();
    const std::string log = Env(L"ZT_BROWSER_LOG");
    Append(log, "open " + url);
    const auto q = Query(url);
    const std::string redirect = q.count("redirect_uri") ? q.at("redirect_uri") : "";
    const std::string state = q.count("state") ? q.at("state") : "";
    const auto colon = redirect.find(':', 7);
    const auto slash = redirect.find('/', 7);
    if (colon == std::string::npos || slash == std::string::npos)
        return 0;
    const int port = std::stoi(redirect.substr(colon + 1, slash - colon - 1));
    const std::string path = redirect.substr(slash);

    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    std::string steps = Env(L"ZT_BROWSER_STEPS");
    while (!steps.empty())
    {
        const auto semi = steps.find(';');
        const std::string step = steps.substr(0, semi);
        steps = semi == std::string::npos ? "" : steps.substr(semi + 1);
        std::string target;
        if (step.rfind("code:", 0) == 0)
            target = path + "?code=" + step.substr(5) + "&state=" + state;
        else if (step.rfind("error:", 0) == 0)
            target = path + "?error=" + step.substr(6) + "&state=" + state;
        else if (step == "badstate")
            target = path + "?code=c&state=wrong";
        else if (step == "nocode")
            target = path + "?state=" + state;
        else if (step == "favicon")
            target = "/favicon.ico";
        else
            continue;
        Append(log, step + " " + Get(port, target));
    }
    return 0;
}
