// Bridge soak of the running program: zelt-browser.exe on the stand-in
// runtime, its UI played through the driver. 100,000 mixed bridge messages
// at full speed (well-formed requests of many commands, texts that are not
// requests, requests from a foreign origin, a few over the size limit), with
// tabs created and closed meanwhile. Checks that every well-formed request
// from the UI origin got exactly one reply and that nothing else did, and
// prints the program's private bytes and handle count at the start, in the
// middle and at the end (goal: flat), and the messages per second.
#include "core/handle.h"
#include "support/driver.h"

#include <psapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <string>

namespace
{

using json = nlohmann::json;
using namespace std::chrono_literals;

int kMessages = 100000;        // or the first argument
constexpr int kOversized = 4;  // 16 MiB and one byte each: slow to carry, so only a few
constexpr int kTabEvery = 250; // one tab created (and an older one closed) this often
constexpr std::size_t kOpenTabs = 8;

struct Sample
{
    std::size_t privateBytes = 0;
    DWORD handles = 0;
};

Sample Measure(HANDLE process)
{
    Sample s;
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
        s.privateBytes = pmc.PrivateUsage;
    GetProcessHandleCount(process, &s.handles);
    return s;
}

void Print(const char* when, const Sample& s, int sent)
{
    std::printf("%-6s after %6d messages: private bytes %8.1f MiB, handles %5lu\n", when, sent,
                static_cast<double>(s.privateBytes) / 1048576.0, s.handles);
    std::fflush(stdout);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1)
        kMessages = std::max(100, _wtoi(argv[1]));
    zt::Driver driver;
    driver.Export();
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const auto program = std::filesystem::path(exe).parent_path() / L"zelt-browser.exe";
    std::wstring line = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        program.parent_path().c_str(), &si, &pi))
    {
        std::printf("cannot start %ls\n", program.c_str());
        return 1;
    }
    app::UniqueHandle process(pi.hProcess);
    app::UniqueHandle thread(pi.hThread);
    const auto end = [&](int code)
    {
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 10000);
        return code;
    };
    if (!driver.Accept())
        return end(1);
    const auto mapping = driver.WaitEvent("hostMapping");
    if (!mapping)
        return end(1);
    const int ui = (*mapping)["view"].get<int>();
    const std::string source = "https://" + (*mapping)["host"].get<std::string>() + "/index.html";
    if (!driver.WaitEvent([&](const json& e) { return e["event"] == "navigate" && e["view"] == ui; }))
        return end(1);

    // id -> replies due (1 for a well-formed request from the UI origin, 0 for
    // one from elsewhere); texts that are not requests carry no usable id.
    std::map<std::int64_t, int> due;
    std::deque<std::int64_t> tabCreates; // ids of tab.create requests whose tab is not closed yet
    std::map<std::int64_t, std::string> tabOf;
    std::int64_t nextId = 1;
    int oversizedSent = 0;

    auto send = [&](const std::string& text, const std::string& from) {
        driver.Raw({{"op", "webMessage"}, {"view", ui}, {"source", from}, {"text", text}}, 60s);
    };
    auto request = [&](const std::string& cmd, const json& args, bool fromUi)
    {
        const std::int64_t id = nextId++;
        due[id] = fromUi ? 1 : 0;
        send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump(), fromUi ? source : "https://elsewhere.example/");
        return id;
    };
    // The tab id of an answered tab.create.
    auto tabIdOf = [&](std::int64_t id) -> std::string
    {
        std::string tab;
        driver.WaitEvent(
            [&](const json& e)
            {
                if (e["event"] != "message" || e["view"] != ui)
                    return false;
                const json body = json::parse(e["text"].get<std::string>(), nullptr, false);
                if (!body.is_object() || body.value("id", std::int64_t{-1}) != id)
                    return false;
                if (body.value("ok", false))
                    tab = body["result"].value("tabId", "");
                return true;
            },
            60s);
        return tab;
    };

    const Sample start = Measure(process.get());
    Print("start", start, 0);
    Sample middle;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i)
    {
        if (i == kMessages / 2)
        {
            driver.Call({{"op", "sync"}}, 60s);
            middle = Measure(process.get());
            Print("middle", middle, i);
        }
        if (i % kTabEvery == 0)
        {
            const std::int64_t id = request("tab.create", {{"url", "https://example.com/" + std::to_string(i)}}, true);
            tabOf[id] = tabIdOf(id);
            tabCreates.push_back(id);
            if (tabCreates.size() > kOpenTabs)
            {
                request("tab.close", {{"tabId", tabOf[tabCreates.front()]}}, true);
                tabCreates.pop_front();
            }
            continue;
        }
        if (oversizedSent < kOversized && i % (kMessages / kOversized) == 1)
        {
            ++oversizedSent;
            const std::string head = "{\"id\":" + std::to_string(nextId++) + ",\"cmd\":\"app.hello\",\"pad\":\"";
            send(head + std::string(16777216 - head.size() - 1, 'x') + "\"}", source);
            continue;
        }
        switch (i % 20)
        {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            request("app.hello", json::object(), true);
            break;
        case 6:
        case 7:
            request("app.info", json::object(), true);
            break;
        case 8:
            request("store.get", {{"name", "soak" + std::to_string(i % 7)}}, true);
            break;
        case 9:
            request("store.set", {{"name", "soak" + std::to_string(i % 7)}, {"value", std::to_string(i)}}, true);
            break;
        case 10:
            request("no.such", {{"x", i}}, true);
            break;
        case 11:
            request("app.hello", json::array(), true); // args not an object: a failure reply
            break;
        case 12:
            request("store.get", {{"name", 5}}, true); // a type error
            break;
        case 13:
            request("store.get", {{"name", std::string(300, 'n')}}, true); // an argument error
            break;
        case 14:
            request("app.hello", json::object(), false);
            break;
        case 15:
            request("app.info", json::object(), false);
            break;
        case 16:
            send("{\"id\":\"" + std::to_string(nextId++) + "\",\"cmd\":\"app.hello\"}", source);
            break;
        case 17:
            send("{\"id\":" + std::to_string(nextId++) + ".5,\"cmd\":\"app.hello\"}", source);
            break;
        case 18:
            send("not json {\"id\":" + std::to_string(nextId++) + "}", source);
            break;
        default:
            send("[{\"id\":" + std::to_string(nextId++) + ",\"cmd\":\"app.hello\"}]", source);
            break;
        }
    }
    for (std::int64_t id : tabCreates)
        request("tab.close", {{"tabId", tabOf[id]}}, true);
    driver.Call({{"op", "sync"}}, 60s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Let replies from workers and the tab events settle.
    Sleep(2000);
    driver.Call({{"op", "sync"}}, 60s);
    const Sample last = Measure(process.get());
    Print("end", last, kMessages);

    std::map<std::int64_t, int> got;
    int unexpected = 0;
    for (const json& e : driver.Events())
    {
        if (e.value("event", "") != "message" || e.value("view", 0) != ui || !e.contains("text"))
            continue;
        const json body = json::parse(e["text"].get<std::string>(), nullptr, false);
        if (!body.is_object() || !body.contains("id"))
            continue; // an event
        const std::int64_t id = body["id"].get<std::int64_t>();
        ++got[id];
        if (!due.count(id))
            ++unexpected;
    }
    int missing = 0, extra = 0;
    for (const auto& [id, n] : due)
    {
        const int replies = got.count(id) ? got[id] : 0;
        if (replies < n)
            ++missing;
        else if (replies > n)
            ++extra;
    }
    std::size_t wellFormed = 0;
    for (const auto& [id, n] : due)
        wellFormed += static_cast<std::size_t>(n);
    std::printf("%d messages in %.1f s: %.0f messages/s; %zu well-formed requests from the UI origin\n", kMessages,
                seconds, kMessages / seconds, wellFormed);
    std::printf("requests without their one reply: %d; with more than one, or answered from elsewhere: %d; "
                "replies to texts that were no requests: %d\n",
                missing, extra, unexpected);
    std::printf("private bytes end/start %.2f, middle->end %.2f; handles end-start %ld, middle->end %ld\n",
                static_cast<double>(last.privateBytes) / static_cast<double>(start.privateBytes),
                static_cast<double>(last.privateBytes) / static_cast<double>(middle.privateBytes),
                static_cast<long>(last.handles) - static_cast<long>(start.handles),
                static_cast<long>(last.handles) - static_cast<long>(middle.handles));
    return end(missing == 0 && extra == 0 && unexpected == 0 ? 0 : 1);
}
