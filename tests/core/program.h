// Running zelt-browser.exe from a test: the process with its own environment
// variables and its message boxes, and the UI's side of its views through the
// WebView2 runtime's driver.
#pragma once

#include "core/app.h"
#include "core/handle.h"
#include "support/dialog.h"
#include "support/driver.h"

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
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
    std::optional<zt::DialogInfo> PressBox(std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            if (auto box = zt::FindDialog(pid_))
            {
                if (zt::PressButton(box->hwnd, IDOK))
                    return box;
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

// The UI side of a running program through the shared driver: requests as
// the UI's pages post them, and the program's events looked up in arrival
// order without losing the ones a lookup passes over.
class Ui
{
  public:
    explicit Ui(zt::Driver& driver) : driver_(driver) {}

    // The first event not looked up before that satisfies `match`.
    std::optional<json> Event(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            const auto all = driver_.Events();
            for (size_t i = 0; i < all.size(); ++i)
                if (!used_.count(i) && match(all[i]))
                {
                    used_.insert(i);
                    return all[i];
                }
            if (std::chrono::steady_clock::now() >= end)
                return std::nullopt;
            Sleep(10);
        }
    }
    std::optional<json> Event(const std::string& name, std::chrono::milliseconds limit = 20s)
    {
        return Event([&](const json& e) { return e.value("event", "") == name; }, limit);
    }
    // Events not looked up yet.
    std::vector<json> Unused() const
    {
        std::vector<json> out;
        const auto all = driver_.Events();
        for (size_t i = 0; i < all.size(); ++i)
            if (!used_.count(i))
                out.push_back(all[i]);
        return out;
    }

    void Request(int view, int id, const std::string& cmd, const json& args = json::object())
    {
        const json message = {{"id", id}, {"cmd", cmd}, {"args", args}};
        const json r = driver_.Raw({{"op", "webMessage"},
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
    zt::Driver& driver_;
    std::set<size_t> used_;
};

}  // namespace e2e
