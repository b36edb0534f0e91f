// Bridge soak of the running program: zelt-browser.exe on the stand-in
// runtime, its UI played through the driver. 100,000 mixed bridge messages
// (or the first argument) at full speed: well-formed requests of many
// commands, texts that are not requests, requests from a foreign origin and a
// few over the size limit, with tabs created and closed meanwhile. The
// messages are pipelined (many driver requests under way at once), and the
// program's replies are gathered from the driver's events as they come.
//
// Checks that every well-formed request from the UI origin got exactly one
// reply and that nothing else did, and prints the program's memory and
// handle counters before the first message, after a warm-up, in the middle
// and at the end (goal: flat from the warm-up on), with the messages per
// second, and the runtime's objects alive once every tab is closed (only the
// UI view's may remain). The runtime stand-in reads the counters inside the program (the
// system's figures for another process read 0 under Wine): private bytes
// from a walk of the address space, handles from the system's handle table.
// Under Wine the host's own view of the program's process is printed too:
// its anonymous resident memory and open descriptors from the host's /proc.
#include "core/handle.h"
#include "support/driver.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

namespace
{

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kOversized = 4;  // 16 MiB and one byte each: slow to carry, so only a few
constexpr int kTabEvery = 250; // one tab created (and an older one closed) this often
constexpr std::size_t kOpenTabs = 8;
constexpr int kClosedViewsKept = 64; // the runtime stand-in keeps records of this many closed views
constexpr std::size_t kInFlight = 256; // driver requests under way at once

// The host's view of a process under Wine, from /proc through the drive that
// maps the host's root (Z:).
struct HostView
{
    double anonymousMiB = -1, residentMiB = -1;
    long long descriptors = -1;
};

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The host process whose command line is the program's own path; none when
// there is not exactly one (another copy of the same build running).
std::filesystem::path FindHostProcess(const std::filesystem::path& program)
{
    std::string want;
    for (wchar_t c : program.wstring())
        want += static_cast<char>(c);
    std::filesystem::path found;
    int matches = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(L"Z:\\proc", ec))
    {
        const std::wstring name = entry.path().filename().wstring();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            continue;
        const std::string cmdline = ReadAll(entry.path() / L"cmdline");
        if (_stricmp(cmdline.c_str(), want.c_str()) == 0)
        {
            found = entry.path();
            ++matches;
        }
    }
    return matches == 1 ? found : std::filesystem::path();
}

HostView ReadHost(const std::filesystem::path& dir)
{
    HostView h;
    if (dir.empty())
        return h;
    const std::string status = "\n" + ReadAll(dir / L"status");
    const auto field = [&](const char* key)
    {
        const auto at = status.find(std::string("\n") + key + ":");
        return at == std::string::npos ? -1.0 : std::atof(status.c_str() + at + std::strlen(key) + 2) / 1024.0;
    };
    h.anonymousMiB = field("RssAnon");
    h.residentMiB = field("VmRSS");
    std::error_code ec;
    long long n = 0;
    for (auto it = std::filesystem::directory_iterator(dir / L"fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    if (!ec)
        h.descriptors = n;
    return h;
}

struct Sample
{
    int after = 0;
    json inside; // the runtime's "process" counters
    HostView host;
    double seconds = 0; // since the first message
};

long long Num(const json& j, const char* key)
{
    return j.contains(key) && j[key].is_number() ? j[key].get<long long>() : -1;
}

double MiB(long long bytes)
{
    return bytes < 0 ? -1.0 : static_cast<double>(bytes) / 1048576.0;
}

void Print(const char* when, const Sample& s)
{
    const json& p = s.inside;
    std::printf("%-6s %6d messages, %6.1f s: private %6.1f MiB, heap in use %6.2f MiB in %7lld blocks, handles %4lld, "
                "threads %2lld, views %3lld (%lld open), runtime objects %4lld",
                when, s.after, s.seconds, MiB(Num(p, "privateBytes")), MiB(Num(p, "heapBytes")), Num(p, "heapBlocks"),
                Num(p, "handleTable"), Num(p, "threads"), Num(p, "views"), Num(p, "openViews"), Num(p, "live"));
    if (s.host.anonymousMiB >= 0)
        std::printf("; host: anonymous %6.1f MiB, resident %6.1f MiB, descriptors %3lld", s.host.anonymousMiB,
                    s.host.residentMiB, s.host.descriptors);
    std::printf("\n");
    std::fflush(stdout);
}

double Ratio(long long a, long long b)
{
    return a > 0 && b > 0 ? static_cast<double>(a) / static_cast<double>(b) : -1.0;
}

class Soak
{
  public:
    Soak(zt::Driver& driver, int ui, std::string source) : d_(driver), ui_(ui), source_(std::move(source)) {}

    // A web message on the UI view, pipelined.
    void Send(const std::string& text, const std::string& from)
    {
        Post({{"op", "webMessage"}, {"view", ui_}, {"source", from}, {"text", text}});
    }

    std::int64_t Request(const std::string& cmd, const json& args, bool fromUi)
    {
        const std::int64_t id = nextId_++;
        due_[id] = fromUi ? 1 : 0;
        Send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump(), fromUi ? source_ : "https://elsewhere.example/");
        return id;
    }

    std::int64_t NewId() { return nextId_++; }

    // Every driver request answered and every reply the program has posted
    // by then gathered.
    void Settle()
    {
        while (!inFlight_.empty())
            AwaitOldest();
        d_.Call({{"op", "idle"}}, 120s);
        Gather();
    }

    json Counters()
    {
        json counters = d_.Call({{"op", "process"}}, 60s)["process"];
        // The runtime's objects still alive: a COM reference the program
        // never lets go of shows here, apart from any memory noise.
        const json live = d_.Call({{"op", "live"}}, 60s);
        counters["live"] = live["live"];
        counters["liveKinds"] = live["kinds"];
        return counters;
    }

    // Tabs: one made every so often; once a tab's id is known it counts as
    // open, and the oldest open tab is closed when there are too many.
    void CreateTab(int i)
    {
        pendingTabs_.insert(Request("tab.create", {{"url", "https://example.com/" + std::to_string(i)}}, true));
        CloseExtraTabs(kOpenTabs);
    }

    void CloseExtraTabs(std::size_t keep)
    {
        while (openTabs_.size() > keep)
        {
            Request("tab.close", {{"tabId", openTabs_.front()}}, true);
            openTabs_.pop_front();
        }
    }

    // Waits for every tab being made, then closes every tab.
    void CloseAllTabs()
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!pendingTabs_.empty() && std::chrono::steady_clock::now() < end)
        {
            Settle();
            if (!pendingTabs_.empty())
                Sleep(50);
        }
        CloseExtraTabs(0);
    }

    void Gather()
    {
        for (json& e : d_.TakeEvents())
        {
            if (e.value("event", "") != "message" || e.value("view", 0) != ui_ || !e.contains("text"))
                continue;
            const json body = json::parse(e["text"].get<std::string>(), nullptr, false);
            if (!body.is_object() || !body.contains("id"))
                continue; // an event of the program, not a reply
            if (!body["id"].is_number_integer())
            {
                ++unexpected_;
                continue;
            }
            const std::int64_t id = body["id"].get<std::int64_t>();
            ++got_[id];
            if (!due_.count(id))
                ++unexpected_;
            if (pendingTabs_.erase(id) && body.value("ok", false) && body["result"].is_object())
            {
                const std::string tab = body["result"].value("tabId", "");
                if (!tab.empty())
                    openTabs_.push_back(tab);
            }
        }
    }

    // The outcome; true when every due reply came once and nothing else.
    bool Report() const
    {
        int missing = 0, extra = 0;
        std::size_t wellFormed = 0;
        for (const auto& [id, n] : due_)
        {
            wellFormed += static_cast<std::size_t>(n);
            const auto it = got_.find(id);
            const int replies = it == got_.end() ? 0 : it->second;
            if (replies < n)
                ++missing;
            else if (replies > n)
                ++extra;
        }
        std::printf("%zu well-formed requests from the UI origin, %zu from elsewhere; %d messages the driver "
                    "could not deliver\n",
                    wellFormed, due_.size() - wellFormed, refused_);
        std::printf("requests without their one reply: %d; with more than one, or answered from elsewhere: %d; "
                    "replies to texts that were no requests: %d\n",
                    missing, extra, unexpected_);
        return missing == 0 && extra == 0 && unexpected_ == 0 && refused_ == 0;
    }

  private:
    void Post(json request)
    {
        inFlight_.push_back(d_.Post(std::move(request)));
        while (inFlight_.size() > kInFlight)
            AwaitOldest();
        if (++sinceGather_ >= 64)
        {
            sinceGather_ = 0;
            Gather();
        }
    }

    void AwaitOldest()
    {
        const json reply = d_.Await(inFlight_.front(), 120s);
        inFlight_.pop_front();
        if (!reply.value("ok", false))
        {
            if (refused_++ == 0)
                std::printf("the driver refused a message: %s\n", reply.value("error", std::string("?")).c_str());
        }
    }

    zt::Driver& d_;
    int ui_;
    std::string source_;
    std::int64_t nextId_ = 1;
    // id -> replies due (1 for a well-formed request from the UI origin, 0
    // for one from elsewhere); texts that are not requests carry no usable id.
    std::unordered_map<std::int64_t, int> due_;
    std::unordered_map<std::int64_t, int> got_;
    std::set<std::int64_t> pendingTabs_; // tab.create requests not answered yet
    std::deque<std::string> openTabs_;   // tab ids, oldest first
    std::deque<int> inFlight_;
    int sinceGather_ = 0;
    int unexpected_ = 0;
    int refused_ = 0;
};

void Mixed(Soak& soak, int i, const std::string& source)
{
    switch (i % 20)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        soak.Request("app.hello", json::object(), true);
        break;
    case 6:
    case 7:
        soak.Request("app.info", json::object(), true);
        break;
    case 8:
        soak.Request("store.get", {{"name", "soak" + std::to_string(i % 7)}}, true);
        break;
    case 9:
        soak.Request("store.set", {{"name", "soak" + std::to_string(i % 7)}, {"value", std::to_string(i)}}, true);
        break;
    case 10:
        soak.Request("no.such", {{"x", i}}, true);
        break;
    case 11:
        soak.Request("app.hello", json::array(), true); // args not an object: a failure reply
        break;
    case 12:
        soak.Request("store.get", {{"name", 5}}, true); // a type error
        break;
    case 13:
        soak.Request("store.get", {{"name", std::string(300, 'n')}}, true); // an argument error
        break;
    case 14:
        soak.Request("app.hello", json::object(), false);
        break;
    case 15:
        soak.Request("app.info", json::object(), false);
        break;
    case 16:
        soak.Send("{\"id\":\"" + std::to_string(soak.NewId()) + "\",\"cmd\":\"app.hello\"}", source);
        break;
    case 17:
        soak.Send("{\"id\":" + std::to_string(soak.NewId()) + ".5,\"cmd\":\"app.hello\"}", source);
        break;
    case 18:
        soak.Send("not json {\"id\":" + std::to_string(soak.NewId()) + "}", source);
        break;
    default:
        soak.Send("[{\"id\":" + std::to_string(soak.NewId()) + ",\"cmd\":\"app.hello\"}]", source);
        break;
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const int messages = argc > 1 ? std::max(1000, _wtoi(argv[1])) : 100000;
    // Past the warm-up every cache of the program and every capped record of
    // the runtime stand-in is full: its journal and lists (4096 entries) and
    // its records of the newest closed views (64, so some 80 tabs made). A
    // short soak stops at half its messages and may not get there.
    const int warmUp = std::min(messages / 2, std::max(messages / 10, (kClosedViewsKept + 16) * kTabEvery));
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
    try
    {
        if (!driver.Accept())
            return end(1);
        const auto mapping = driver.WaitEvent("hostMapping");
        if (!mapping)
            return end(1);
        const int ui = (*mapping)["view"].get<int>();
        const std::string source = "https://" + (*mapping)["host"].get<std::string>() + "/index.html";
        if (!driver.WaitEvent([&](const json& e) { return e["event"] == "navigate" && e["view"] == ui; }))
            return end(1);

        const std::filesystem::path host = FindHostProcess(program);
        Soak soak(driver, ui, source);
        std::map<std::string, Sample> samples;
        auto t0 = std::chrono::steady_clock::now();
        const auto sample = [&](const char* when, int after)
        {
            soak.Settle();
            Sleep(500); // let workers finish what the last requests started
            soak.Settle();
            Sample s{after, soak.Counters(), ReadHost(host),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
            Print(when, s);
            samples[when] = s;
        };

        sample("first", 0);
        int oversizedSent = 0;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < messages; ++i)
        {
            if (i == warmUp)
                sample("start", i);
            if (i == messages / 2)
                sample("middle", i);
            if (i % kTabEvery == 0)
            {
                soak.CreateTab(i);
                continue;
            }
            if (oversizedSent < kOversized && i % (messages / kOversized) == 7)
            {
                ++oversizedSent;
                const std::string head =
                    "{\"id\":" + std::to_string(soak.NewId()) + ",\"cmd\":\"app.hello\",\"pad\":\"";
                soak.Send(head + std::string(16777216 - head.size() - 1, 'x') + "\"}", source);
                continue;
            }
            Mixed(soak, i, source);
        }
        soak.Settle();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // At the end as many tabs are open as at the start and the middle;
        // then every tab is closed and the replies settle.
        sample("end", messages);
        soak.CloseAllTabs();
        soak.Settle();
        Sleep(2000);
        sample("closed", messages);
        const bool ok = soak.Report();

        const json& s0 = samples["start"].inside;
        const json& s1 = samples["middle"].inside;
        const json& s2 = samples["end"].inside;
        std::printf("%d messages in %.1f s: %.0f messages/s (the pauses to measure included)\n", messages, seconds,
                    messages / seconds);
        std::printf(
            "private bytes end/start %.3f, end/middle %.3f; heap in use end/start %.3f, end/middle %.3f; "
            "handles end/start %.3f, end/middle %.3f; threads end/start %.3f\n",
            Ratio(Num(s2, "privateBytes"), Num(s0, "privateBytes")),
            Ratio(Num(s2, "privateBytes"), Num(s1, "privateBytes")), Ratio(Num(s2, "heapBytes"), Num(s0, "heapBytes")),
            Ratio(Num(s2, "heapBytes"), Num(s1, "heapBytes")), Ratio(Num(s2, "handleTable"), Num(s0, "handleTable")),
            Ratio(Num(s2, "handleTable"), Num(s1, "handleTable")), Ratio(Num(s2, "threads"), Num(s0, "threads")));
        // With every tab closed, only the UI view's objects may stay.
        const json& first = samples["first"].inside;
        const json& closed = samples["closed"].inside;
        std::printf("runtime objects alive end-start %+lld, end-middle %+lld; with every tab closed %lld, before "
                    "the first message %lld\n",
                    Num(s2, "live") - Num(s0, "live"), Num(s2, "live") - Num(s1, "live"), Num(closed, "live"),
                    Num(first, "live"));
        if (Num(closed, "live") != Num(first, "live"))
            std::printf("by kind before the first message %s, with every tab closed %s\n",
                        first["liveKinds"].dump().c_str(), closed["liveKinds"].dump().c_str());
        const HostView& h0 = samples["start"].host;
        const HostView& h1 = samples["middle"].host;
        const HostView& h2 = samples["end"].host;
        if (h0.anonymousMiB > 0 && h2.anonymousMiB > 0)
            std::printf("host: anonymous memory end/start %.3f, end/middle %.3f; descriptors end/start %.3f\n",
                        h2.anonymousMiB / h0.anonymousMiB, h2.anonymousMiB / h1.anonymousMiB,
                        Ratio(h2.descriptors, h0.descriptors));
        else
            std::printf("host: the program's process was not found in the host's /proc (not under Wine?)\n");
        return end(ok && Num(closed, "live") == Num(first, "live") ? 0 : 1);
    }
    catch (const std::exception& e)
    {
        std::printf("soak stopped: %s\n", e.what());
        return end(1);
    }
}
