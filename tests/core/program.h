// Running zelt-browser.exe from a test: the process with its own environment
// variables, a driver end of the WebView2 runtime's JSON-lines protocol on a
// loopback port, and a presser for the program's message boxes.
#pragma once

#include "core/app.h"
#include "core/handle.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e
{

using json = nlohmann::json;
using namespace std::chrono_literals;

inline std::filesystem::path BinDir()
{
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return std::filesystem::path(exe).parent_path();
}

// The program's data root, as the program itself resolves it.
inline std::filesystem::path DataRoot()
{
    wchar_t* local = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    std::filesystem::path root = std::filesystem::path(local) / L"ZELTBrowserNative";
    CoTaskMemFree(local);
    return root;
}

// One started program. Its exit status is waited for explicitly; a program
// still running at the end of the test is ended.
class Program
{
  public:
    Program(const std::filesystem::path& exe, const std::wstring& args,
            const std::vector<std::pair<std::wstring, std::wstring>>& env = {})
    {
        for (const auto& [k, v] : env)
            SetEnvironmentVariableW(k.c_str(), v.c_str());
        std::wstring line = L"\"" + exe.wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        started_ = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  exe.parent_path().c_str(), &si, &pi) != FALSE;
        for (const auto& [k, v] : env)
            SetEnvironmentVariableW(k.c_str(), nullptr);
        if (started_)
        {
            process_.reset(pi.hProcess);
            app::UniqueHandle thread(pi.hThread);
            pid_ = pi.dwProcessId;
        }
    }
    ~Program()
    {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
        {
            TerminateProcess(process_.get(), 99);
            WaitForSingleObject(process_.get(), 10000);
        }
    }
    bool started() const { return started_; }
    DWORD pid() const { return pid_; }

    // The exit status, or nullopt when the program still runs after `limit`.
    std::optional<DWORD> Exit(std::chrono::milliseconds limit = 20s)
    {
        if (WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

    // The program's top-level windows of a class.
    std::vector<HWND> Windows(const wchar_t* cls) const
    {
        struct Find
        {
            DWORD pid;
            const wchar_t* cls;
            std::vector<HWND> found;
        } find{pid_, cls, {}};
        EnumWindows(
            [](HWND w, LPARAM lp) -> BOOL
            {
                auto* f = reinterpret_cast<Find*>(lp);
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                wchar_t name[64] = {};
                GetClassNameW(w, name, 64);
                if (pid == f->pid && lstrcmpW(name, f->cls) == 0 && IsWindowVisible(w))
                    f->found.push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.found;
    }

    // Waits for one of the program's message boxes, presses OK and returns
    // its caption and text.
    std::optional<std::pair<std::wstring, std::wstring>> PressBox(std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            for (HWND box : Windows(L"#32770"))
            {
                wchar_t caption[128] = {}, text[512] = {};
                GetWindowTextW(box, caption, 128);
                EnumChildWindows(
                    box,
                    [](HWND c, LPARAM lp) -> BOOL
                    {
                        wchar_t cls[16] = {};
                        GetClassNameW(c, cls, 16);
                        if (lstrcmpW(cls, L"Static") == 0 && GetWindowTextLengthW(c) > 0)
                            GetWindowTextW(c, reinterpret_cast<wchar_t*>(lp), 512);
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(text));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return std::make_pair(std::wstring(caption), std::wstring(text));
            }
            Sleep(20);
        }
        return std::nullopt;
    }

  private:
    bool started_ = false;
    app::UniqueHandle process_;
    DWORD pid_ = 0;
};

// The driver end of the runtime's protocol: listens on 127.0.0.1, takes the
// runtime's connection and keeps every event it has sent.
class Driver
{
  public:
    Driver()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 1);
        int len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Driver()
    {
        if (peer_ != INVALID_SOCKET)
            closesocket(peer_);
        closesocket(listener_);
    }
    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(port_); }

    // The next event that satisfies `match`, looking at those already seen
    // first; events before it are kept for later looks.
    std::optional<json> Event(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            for (auto it = events_.begin(); it != events_.end(); ++it)
                if (match(*it))
                {
                    json e = *it;
                    events_.erase(it);
                    return e;
                }
            if (!Read(end))
                return std::nullopt;
        }
    }
    std::optional<json> Event(const std::string& name, std::chrono::milliseconds limit = 20s)
    {
        return Event([&](const json& e) { return e.value("event", "") == name; }, limit);
    }
    // Events still unclaimed.
    const std::vector<json>& Pending() const { return events_; }

    // Sends one request and waits for its reply.
    json Op(json request, std::chrono::milliseconds limit = 20s)
    {
        const int seq = ++seq_;
        request["seq"] = seq;
        const std::string line = request.dump() + "\n";
        if (send(peer_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size()))
            return json{{"ok", false}, {"error", "send failed"}};
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            for (auto it = replies_.begin(); it != replies_.end(); ++it)
                if ((*it).value("reply", -1) == seq)
                {
                    json r = *it;
                    replies_.erase(it);
                    return r;
                }
            if (!Read(end))
                return json{{"ok", false}, {"error", "no reply"}};
        }
    }

    // A request from the UI of view `view`, as its page would post it.
    void Request(int view, int id, const std::string& cmd, const json& args = json::object())
    {
        const json message = {{"id", id}, {"cmd", cmd}, {"args", args}};
        const json r = Op({{"op", "webMessage"},
                           {"view", view},
                           {"source", "https://zelt-ui.invalid/index.html"},
                           {"text", message.dump()}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
    }
    // The next message the program posted to view `view`, parsed.
    std::optional<json> Message(int view, std::chrono::milliseconds limit = 20s)
    {
        auto e = Event([&](const json& m) { return m.value("event", "") == "message" && m.value("view", 0) == view; },
                       limit);
        if (!e)
            return std::nullopt;
        return json::parse(e->value("text", std::string("null")));
    }

  private:
    bool Read(std::chrono::steady_clock::time_point end)
    {
        for (;;)
        {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos)
            {
                json m = json::parse(buffer_.substr(0, nl), nullptr, false);
                buffer_.erase(0, nl + 1);
                if (m.contains("reply"))
                    replies_.push_back(std::move(m));
                else
                    events_.push_back(std::move(m));
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            SOCKET s = peer_ == INVALID_SOCKET ? listener_ : peer_;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            timeval tv{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
            if (select(0, &set, nullptr, nullptr, &tv) <= 0)
                return false;
            if (peer_ == INVALID_SOCKET)
            {
                peer_ = accept(listener_, nullptr, nullptr);
                continue;
            }
            char chunk[4096];
            const int n = recv(peer_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    int port_ = 0;
    int seq_ = 0;
    std::string buffer_;
    std::vector<json> events_;
    std::vector<json> replies_;
};

}  // namespace e2e
