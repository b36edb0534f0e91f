#include "support/chaos.h"

#include "claude/tool.h"
#include "core/clock.h"
#include "core/com.h"
#include "core/shell.h"
#include "core/window.h"
#include "files/pdfchild.h"
#include "files/pdfgen.h"
#include "net/http.h"
#include "support/driver.h"
#include "support/hooked_calls.h"
#include "support/http_server.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"
#include "tabs/tabs.h"

#include <WebView2.h>
#include <WebView2Control.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace app::tb
{
extern std::map<std::uint64_t, std::function<void()>> g_timers;
}

namespace zt
{

namespace
{

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kMaxWindows = 3;      // the first window and up to two more
constexpr int kTabsPerRound = 5;    // made at the start of a round
constexpr int kMaxTabs = 8;         // open at once
constexpr int kCommandPercent = 65; // of the steps; the rest disrupt
// How long the end of a round waits, on the real clock, for what workers and
// child processes still have to do once every deadline has passed.
constexpr auto kSettleLimit = 10s;

// DevTools methods a tab's view may leave unanswered for the round (until the
// view goes): the completions the commands of the table wait on.
constexpr const char* kHeldMethods[] = {"Page.reload",       "Page.captureScreenshot",   "Page.getLayoutMetrics",
                                        "Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.evaluate"};

// The run's loopback server: a PDF that comes after a moment (so that clock
// moves fall while a reading waits for it), a body that trickles for about a
// second, and one that stalls for a few seconds, longer than a round's steps
// take to overtake it.
std::unique_ptr<HttpServer> MakeServer()
{
    static const std::string pdf = MakePdf({"Chaos page one", "Chaos page two"});
    return std::make_unique<HttpServer>(
        [](const HttpRequest& req, HttpConn& conn)
        {
            // One request per connection: nothing of the server outlives the
            // request it served, so the run's counts of threads and handles
            // show only the program's.
            conn.CloseAfter();
            const std::string path = req.target.substr(0, req.target.find('?'));
            if (path == "/doc.pdf")
            {
                Sleep(400);
                conn.Send(Response(200, pdf, {{"Content-Type", "application/pdf"}, {"Connection", "close"}}));
                return;
            }
            if (path == "/slow")
            {
                // Twenty pieces over about a second.
                conn.Send(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n");
                for (int i = 0; i < 20; ++i)
                {
                    if (!conn.Send(std::string(100, static_cast<char>('a' + i))))
                        return;
                    Sleep(50);
                }
                return;
            }
            if (path == "/hang")
            {
                conn.Send(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n"
                    "started");
                conn.WaitClosed(3s);
                conn.CloseAfter();
                return;
            }
            conn.Send(Response(200, "<html><title>chaos</title>ok</html>",
                               {{"Content-Type", "text/html"}, {"Connection", "close"}}));
        });
}

// How much later the next PDF download thread reads the tick count, and
// from when: 0 none, 1 from its start, 2 once its document is in.
std::atomic<int> g_skewWhen{0};
std::atomic<long long> g_skewBy{0};

int ChildProcesses()
{
    const DWORD self = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self)
            ++n;
    CloseHandle(snap);
    return n;
}

// The handles open in this process by their kind ("File", "Event", "Key" ...),
// read value by value: the kind that grows names what was left open.
std::map<std::string, int> HandleKinds()
{
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    std::map<std::string, int> kinds;
    if (!query)
        return kinds;
    alignas(8) unsigned char buffer[1024];
    for (ULONG_PTR value = 4; value < 4 * 16384; value += 4)
    {
        const HANDLE h = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags))
            continue;
        // ObjectTypeInformation (2): a UNICODE_STRING with the kind's name first.
        if (query(h, 2, buffer, sizeof buffer, nullptr) < 0)
        {
            ++kinds["?"];
            continue;
        }
        const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
        ++kinds[app::U(std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t)))];
    }
    return kinds;
}

std::string KindsText(const std::map<std::string, int>& was, const std::map<std::string, int>& now)
{
    std::string out;
    std::set<std::string> names;
    for (const auto& [k, n] : was)
        names.insert(k);
    for (const auto& [k, n] : now)
        names.insert(k);
    for (const auto& k : names)
    {
        const int a = was.count(k) ? was.at(k) : 0;
        const int b = now.count(k) ? now.at(k) : 0;
        if (a != b)
            out += " " + k + " " + std::to_string(a) + " -> " + std::to_string(b) + ";";
    }
    return out.empty() ? " (no kind changed)" : out;
}

std::string TabUrl(const std::string& tab)
{
    const app::tb::Tab* t = app::tb::FindTabAny(tab);
    return t ? t->url : std::string("about:blank");
}

std::filesystem::path ExeFolder()
{
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return std::filesystem::path(exe).parent_path();
}

} // namespace

// ---- the run ------------------------------------------------------------------------------------

struct ChaosRun::Impl
{
    struct Request
    {
        std::int64_t id = 0;
        std::string cmd;
        int window = 0;
        std::string tab;
        std::string page;  // "web", "pdf", or "" without a tab
        std::string reqId; // a stream's
        bool stream = false;
        int step = 0;
    };
    struct TabRec
    {
        int window = 0;
        int view = 0;
        ChaosPage page = ChaosPage::Web;
        std::vector<std::string> history; // what the round did to it
    };
    struct Baseline
    {
        std::size_t timers = 0;
        long long threads = 0;
        long long handles = 0;
        int children = 0;
        std::map<std::string, int> kinds;
    };

    Driver driver;
    // For the whole run: both pass through until a step arms them.
    std::unique_ptr<TickCountAhead> ticks;
    std::unique_ptr<FailingThreadStarts> starts;
    std::unique_ptr<HttpServer> server;
    std::string source;
    std::map<int, int> uiViews;              // window id -> its UI view
    std::map<std::string, TabRec> tabs;      // the round's open tabs
    std::map<std::int64_t, Request> waiting; // requests without their reply yet
    std::map<std::int64_t, Request> sent;    // every request of the round
    std::map<std::int64_t, int> replies;
    std::map<std::int64_t, json> results; // replies the run itself reads
    std::map<std::int64_t, std::function<void(const json&)>> onReply;
    std::map<std::string, Request> streams; // accepted, by reqId
    std::map<std::string, int> streamEnds;
    std::map<std::string, json> lastState;        // tab id -> its last "tab.state"
    std::deque<std::pair<int, std::string>> asks; // (window, downloadId)
    std::set<std::int64_t> unseen;                // sent from a window that closed before the reply
    std::vector<std::string> log;                 // the round's steps, as traced
    std::vector<int> downloads;                   // the runtime's downloads under way
    std::vector<std::string> saved;               // file names in Downloads
    std::vector<std::filesystem::path> files;     // what downloads wrote
    std::int64_t nextId = 1;
    int streamSeq = 0;
    int step = 0;
    int round = 0;
    bool started = false;
    std::optional<Baseline> baseline;

    std::function<void(const std::string&)> trace; // set when tracing

    int WindowOfView(int view) const
    {
        for (const auto& [w, v] : uiViews)
            if (v == view)
                return w;
        return 0;
    }

    void Gather()
    {
        for (json& e : driver.TakeEvents())
        {
            if (e.value("event", "") == "downloadStarted" && !e.value("cancelled", false))
            {
                downloads.push_back(e.value("download", 0));
                if (e.contains("resultFilePath") && e["resultFilePath"].is_string())
                    files.push_back(app::W(e["resultFilePath"].get<std::string>()));
            }
            if (e.value("event", "") != "message" || !e.contains("text"))
                continue;
            const int window = WindowOfView(e.value("view", 0));
            if (window == 0)
                continue;
            const json body = json::parse(e["text"].get<std::string>(), nullptr, false);
            if (!body.is_object())
                continue;
            if (body.contains("id") && body["id"].is_number_integer())
            {
                const std::int64_t id = body["id"].get<std::int64_t>();
                ++replies[id];
                const auto it = waiting.find(id);
                if (it != waiting.end())
                {
                    if (it->second.stream && body.value("ok", false))
                        streams[it->second.reqId] = it->second;
                    waiting.erase(it);
                }
                results[id] = body;
                // What "file.pdf" saved goes again with the round: the
                // Downloads folder is the prefix's own, shared with other tests.
                if (body.value("ok", false) && body["result"].is_object() && body["result"].contains("name") &&
                    sent.count(id) && sent[id].cmd == "file.pdf")
                    saved.push_back(body["result"]["name"].get<std::string>());
                if (trace)
                    trace("#" + std::to_string(id) + " answered " + body.dump().substr(0, 160));
                if (const auto cb = onReply.find(id); cb != onReply.end())
                {
                    auto fn = std::move(cb->second);
                    onReply.erase(cb);
                    fn(body);
                }
                continue;
            }
            const std::string event = body.value("event", "");
            const json& data = body.contains("data") ? body["data"] : json::object();
            if (event == "tab.state" && data.contains("tabId"))
                lastState[data["tabId"].get<std::string>()] = data;
            else if ((event == "stream.end" || event == "stream.error") && data.contains("reqId"))
                ++streamEnds[data["reqId"].get<std::string>()];
            else if (event == "download.ask" && data.contains("downloadId"))
                asks.emplace_back(window, data["downloadId"].get<std::string>());
        }
    }

    // Runs what is posted to the UI thread, the runtime's queue until empty.
    void Quiet()
    {
        driver.Call({{"op", "idle"}}, 120s);
        driver.Call({{"op", "sync"}}, 60s);
        Gather();
    }

    // Pumps (and gathers) until `done` holds or `limit` passes.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            Quiet();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            PumpFor(20ms);
        }
    }

    // The view of a tab: the runtime's view whose parent is the tab's host.
    int ViewOfTab(const std::string& tab)
    {
        const app::tb::Tab* t = app::tb::FindTabAny(tab);
        if (!t)
            return 0;
        int view = 0;
        const json views = driver.Call({{"op", "views"}})["views"];
        for (const auto& v : views)
            if (v["parent"].get<long long>() == static_cast<long long>(reinterpret_cast<intptr_t>(t->host)))
                view = v["view"].get<int>();
        return view;
    }

    Baseline Measure()
    {
        const json process = driver.Call({{"op", "process"}}, 60s)["process"];
        Baseline b;
        b.timers = app::tb::g_timers.size();
        b.threads = process.value("threads", -1LL);
        b.handles = process.value("handleTable", -1LL);
        b.children = ChildProcesses();
        b.kinds = HandleKinds();
        return b;
    }
};

ChaosRun::ChaosRun(ChaosOptions options) : impl_(std::make_unique<Impl>()), options_(options), rng_(options.seed) {}

ChaosRun::~ChaosRun() = default;

int ChaosRun::Pick(int n)
{
    return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_);
}

bool ChaosRun::Chance(int percent)
{
    return Pick(100) < percent;
}

std::string ChaosRun::NewStreamId()
{
    // Ids come back now and then, so aborts of the table meet live streams;
    // one in use is refused by the command, which is an answer too.
    return "chaos-" + std::to_string(impl_->streamSeq++ % 40);
}

std::string ChaosRun::ServerUrl(const std::string& path) const
{
    return impl_->server->Url(path);
}

std::string ChaosRun::RandomTab() const
{
    if (impl_->tabs.empty())
        return {};
    auto it = impl_->tabs.begin();
    std::advance(it, const_cast<ChaosRun*>(this)->Pick(static_cast<int>(impl_->tabs.size())));
    return it->first;
}

std::string ChaosRun::RandomTabOtherThanActive() const
{
    std::vector<std::string> candidates;
    for (const auto& [id, rec] : impl_->tabs)
        if (app::tb::WinOf(rec.window).activeTab != id)
            candidates.push_back(id);
    if (candidates.empty())
        return {};
    return candidates[static_cast<std::size_t>(const_cast<ChaosRun*>(this)->Pick(static_cast<int>(candidates.size())))];
}

std::string ChaosRun::RandomPdfTab() const
{
    std::vector<std::string> candidates;
    for (const auto& [id, rec] : impl_->tabs)
        if (rec.page == ChaosPage::Pdf && TabUrl(id).find("/doc.pdf") != std::string::npos)
            candidates.push_back(id);
    if (candidates.empty())
        return {};
    return candidates[static_cast<std::size_t>(const_cast<ChaosRun*>(this)->Pick(static_cast<int>(candidates.size())))];
}

void ChaosRun::Wait(std::chrono::milliseconds span)
{
    PumpFor(span);
    impl_->Gather();
}

int ChaosRun::TabWindow(const std::string& tab) const
{
    const auto it = impl_->tabs.find(tab);
    return it == impl_->tabs.end() ? FirstWindow() : it->second.window;
}

int ChaosRun::TabView(const std::string& tab) const
{
    const auto it = impl_->tabs.find(tab);
    return it == impl_->tabs.end() ? 0 : it->second.view;
}

int ChaosRun::RandomWindow() const
{
    auto it = impl_->uiViews.begin();
    std::advance(it, const_cast<ChaosRun*>(this)->Pick(static_cast<int>(impl_->uiViews.size())));
    return it->first;
}

int ChaosRun::FirstWindow() const
{
    return impl_->uiViews.begin()->first;
}

void ChaosRun::Trace(const std::string& what)
{
    if (options_.trace)
    {
        static const auto t0 = std::chrono::steady_clock::now();
        std::printf("  %8.3f [%d.%d] %s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), impl_->round,
                    impl_->step, what.c_str());
        std::fflush(stdout);
    }
    impl_->log.push_back(std::to_string(impl_->step) + " " + what.substr(0, 200));
    for (auto& [id, rec] : impl_->tabs)
        if (what.find(id) != std::string::npos)
        {
            rec.history.push_back(std::to_string(impl_->step) + " " + what);
            if (rec.history.size() > 24)
                rec.history.erase(rec.history.begin());
        }
}

std::int64_t ChaosRun::Send(int window, const std::string& cmd, const json& args, const std::string& tab, bool stream)
{
    Impl& d = *impl_;
    const auto view = d.uiViews.find(window);
    if (view == d.uiViews.end())
        return 0;
    Impl::Request r;
    r.id = d.nextId++;
    r.cmd = cmd;
    r.window = window;
    r.tab = tab;
    if (!tab.empty())
        r.page = d.tabs.count(tab) && d.tabs[tab].page == ChaosPage::Pdf ? "pdf" : "web";
    r.stream = stream;
    r.reqId = args.value("reqId", "");
    r.step = d.step;
    d.waiting[r.id] = r;
    d.sent[r.id] = r;
    ++figures_.requests;
    Trace("#" + std::to_string(r.id) + " " + cmd + " " + args.dump().substr(0, 160) + " from window " +
          std::to_string(window));
    const json message = {{"id", r.id}, {"cmd", cmd}, {"args", args}};
    const json reply = d.driver.Raw(
        {{"op", "webMessage"}, {"view", view->second}, {"source", d.source}, {"text", message.dump()}}, 60s);
    if (!reply.value("ok", false))
    {
        // The runtime would not deliver it (its view is going): no request.
        d.waiting.erase(r.id);
        d.sent.erase(r.id);
    }
    d.Gather();
    return r.id;
}

bool ChaosRun::Drive(json request)
{
    std::string of;
    for (const auto& [id, rec] : impl_->tabs)
        if (request.value("view", -1) == rec.view)
            of = " (tab " + id + ")";
    Trace("driver " + request.dump().substr(0, 200) + of);
    const json reply = impl_->driver.Raw(std::move(request), 60s);
    impl_->Gather();
    return reply.value("ok", false);
}

void ChaosRun::OpenWindow()
{
    Impl& d = *impl_;
    if (static_cast<int>(d.uiViews.size()) >= kMaxWindows)
        return;
    const auto before = app::WindowIds();
    const std::int64_t id = Send(FirstWindow(), "window.new", json::object());
    if (!d.Until([&] { return !d.waiting.count(id); }, 30s))
        return;
    for (int w : app::WindowIds())
    {
        if (std::find(before.begin(), before.end(), w) != before.end() || d.uiViews.count(w))
            continue;
        // Its UI view is made once the window is; its page mapping follows.
        int view = 0;
        d.Until(
            [&]
            {
                const app::Win* win = app::FindWin(w);
                if (!win || !win->controller)
                    return !win;
                const json views = d.driver.Call({{"op", "views"}})["views"];
                for (const auto& v : views)
                    if (v["parent"].get<long long>() ==
                            static_cast<long long>(reinterpret_cast<intptr_t>(app::WindowHwnd(w))) &&
                        !v["closed"].get<bool>())
                        view = v["view"].get<int>();
                return view != 0;
            },
            30s);
        if (view != 0)
        {
            d.uiViews[w] = view;
            Trace("window " + std::to_string(w) + " opened, UI view " + std::to_string(view));
        }
    }
}

void ChaosRun::CloseWindow(int window)
{
    Impl& d = *impl_;
    if (window == FirstWindow() || !d.uiViews.count(window))
        return;
    std::vector<std::string> gone;
    for (const auto& [id, rec] : d.tabs)
        if (rec.window == window)
            gone.push_back(id);
    for (const auto& id : gone)
        Trace("window " + std::to_string(window) + " closes with tab " + id);
    const std::int64_t id = Send(window, "window.close", json::object());
    // Whatever the window asked and was not answered yet can no longer be
    // seen: its UI view goes with it.
    for (const auto& [rid, r] : d.waiting)
        if (r.window == window)
            d.unseen.insert(rid);
    d.unseen.insert(id);
    d.uiViews.erase(window);
    for (const auto& t : gone)
        d.tabs.erase(t);
    ++figures_.disruptions;
}

void ChaosRun::MoveTab(const std::string& tab, int window)
{
    Impl& d = *impl_;
    const std::int64_t id = Send(TabWindow(tab), "tab.moveTo", {{"tabId", tab}, {"windowId", window}}, tab);
    // From its answer on, the tab takes commands from its new window.
    d.onReply[id] = [this, tab, window](const json& reply)
    {
        const auto it = impl_->tabs.find(tab);
        if (reply.value("ok", false) && it != impl_->tabs.end() && impl_->uiViews.count(window))
            it->second.window = window;
    };
}

void ChaosRun::CloseTab(const std::string& tab)
{
    Impl& d = *impl_;
    Send(TabWindow(tab), "tab.close", {{"tabId", tab}}, tab);
    d.tabs.erase(tab);
}

void ChaosRun::MoveClock(std::chrono::milliseconds by, bool fireTimers)
{
    Trace("clock +" + std::to_string(by.count()) + " ms" + (fireTimers ? ", every tab timer due" : ""));
    app::AdvanceClock(by);
    if (!fireTimers)
        return;
    std::vector<std::uint64_t> due;
    for (const auto& [id, fn] : app::tb::g_timers)
        due.push_back(id);
    for (std::uint64_t id : due)
        FireTabTimer(id);
    impl_->Gather();
}

void ChaosRun::SendCommand(const ChaosCommand& c)
{
    std::string tab;
    ChaosPage page = ChaosPage::Web;
    int window = FirstWindow();
    if (c.onTab)
    {
        tab = RandomTab();
        if (tab.empty())
            return;
        page = impl_->tabs[tab].page;
        window = TabWindow(tab);
    }
    Send(window, c.cmd, c.args(*this, tab, page), tab, c.stream);
}

void ChaosRun::SkewNextPdfDownload(std::chrono::milliseconds by, bool once)
{
    Trace("the next PDF download reads the tick count +" + std::to_string(by.count()) + " ms" +
          (once ? " once its document is in" : " from its start"));
    g_skewBy = by.count();
    g_skewWhen = once ? 2 : 1;
}

void ChaosRun::FailThreadStarts(int next)
{
    if (next > 0)
        Trace("the next " + std::to_string(next) + " thread starts on this thread fail");
    else
        Trace("threads start again");
    if (impl_->starts)
        impl_->starts->FailNext(next);
}

bool ChaosRun::Start()
{
    Impl& d = *impl_;
    if (d.started)
        return true;
    if (options_.trace)
        d.trace = [this](const std::string& what) { Trace(what); };
    try
    {
        EnsureUiThread();
        app::g_exeDir = ExeFolder();
        // Claude Code is the stand-in tool where the program looks for it;
        // its runs take a moment, or run until they are stopped.
        const auto tool = app::ExePath();
        std::filesystem::create_directories(tool.parent_path());
        CopyFileW((ExeFolder() / L"fake-claude.exe").c_str(), tool.c_str(), FALSE);
        std::ofstream(tool.parent_path() / L"claude-scenario.txt", std::ios::binary)
            << "version out 2.0.0 (Claude Code)\\n\n"
               "ask out {\"type\":\"system\"}\\n\n"
               "ask sleep 300\n"
               "ask out {\"type\":\"result\"}\\n\n"
               "ask hang\n";
        d.server = MakeServer();
        // The PDF reader refuses this machine's addresses by design; the
        // run's documents are served from loopback, so its download goes
        // through the HTTP client without the public-address admission.
        // A step can have the next download read the tick count later than
        // every other thread (support/hooked_calls.h).
        d.ticks = std::make_unique<TickCountAhead>();
        d.starts = std::make_unique<FailingThreadStarts>(0);
        if (!d.ticks->found() || !d.starts->found())
        {
            std::printf("chaos: the tick count's or the thread start's import was not found\n");
            return false;
        }
        app::SetPdfFetcher(
            [](const std::string& url, const app::Headers& headers, const app::Cancel& cancel, std::uint64_t maxBytes,
               json* head)
            {
                const int when = g_skewWhen.exchange(0);
                const std::chrono::milliseconds by(g_skewBy.load());
                if (when == 1)
                    TickCountAhead::MoveThisThreadsTickCount(by);
                app::FetchResult r = app::FetchOnce(url, headers, cancel, maxBytes, false, head);
                if (when == 2)
                    TickCountAhead::MoveThisThreadsTickCount(by);
                return r;
            });
        app::RunModules();
        app::InitWindows(GetModuleHandleW(nullptr));
        d.driver.Export();
        static const wv2::Control control; // the runtime beside the test, kept loaded
        const auto create = control.CreateEnvironment();
        app::Ptr<ICoreWebView2Environment> made;
        bool done = false;
        const auto data = FreshDir("chaos-webview2");
        const HRESULT hr = create(nullptr, data.c_str(), nullptr,
                                  app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                      [&](HRESULT, ICoreWebView2Environment* e)
                                      {
                                          made = app::Ptr<ICoreWebView2Environment>::Share(e);
                                          done = true;
                                          return S_OK;
                                      }));
        if (FAILED(hr) || !d.driver.Accept() || !PumpUntil([&] { return done; }) || !made)
        {
            std::printf("chaos: the runtime did not start\n");
            return false;
        }
        app::SetEnvironment(made.get());
        const int first = app::OpenWindow({}, nullptr);
        const auto mapping = d.driver.WaitEvent("hostMapping", 30s);
        if (first == 0 || !mapping)
        {
            std::printf("chaos: the first window did not open\n");
            return false;
        }
        d.uiViews[first] = (*mapping)["view"].get<int>();
        d.source = "https://" + (*mapping)["host"].get<std::string>() + "/index.html";
        if (!d.driver.WaitEvent(
                [&](const json& e) { return e["event"] == "navigate" && e["view"] == d.uiViews[first]; }, 30s))
            return false;
        d.Quiet();
        d.started = true;
        return true;
    }
    catch (const std::exception& e)
    {
        std::printf("chaos: start failed: %s\n", e.what());
        return false;
    }
}

std::vector<std::string> ChaosRun::Round()
{
    Impl& d = *impl_;
    std::vector<std::string> faults;
    ++d.round;
    d.step = 0;
    d.sent.clear();
    d.log.clear();
    d.streams.clear();
    d.streamEnds.clear();
    d.lastState.clear();
    d.unseen.clear();
    d.asks.clear();
    // What a step of the last round armed and nothing met.
    g_skewWhen = 0;
    FailThreadStarts(0);
    const auto where = [&](const Impl::Request& r)
    {
        std::string s = r.cmd + " (waits on a " +
                        [&]
        {
            for (const auto& c : ChaosCommands())
                if (r.cmd == c.cmd)
                    return std::string(c.waitsOn);
            return std::string("step");
        }() + ")";
        if (!r.tab.empty())
            s += " on " + r.page + " tab " + r.tab;
        return "round " + std::to_string(d.round) + " (seed " + std::to_string(options_.seed) + "), request #" +
               std::to_string(r.id) + " at step " + std::to_string(r.step) + ": " + s;
    };
    const auto history = [&](const std::string& tab, const std::vector<std::string>& h)
    {
        std::string s = "; what the round did to " + tab + ":";
        for (const auto& line : h)
            s += "\n      " + line;
        return s;
    };
    std::map<std::string, std::vector<std::string>> histories; // of tabs closed meanwhile

    try
    {
        // Windows and tabs.
        if (Chance(50))
            OpenWindow();
        for (int i = 0; i < kTabsPerRound; ++i)
        {
            const int window = RandomWindow();
            const ChaosPage page = Chance(30) ? ChaosPage::Pdf : ChaosPage::Web;
            const std::string url = page == ChaosPage::Pdf ? ServerUrl("/doc.pdf?" + std::to_string(i))
                                                           : "https://chaos.example/" + std::to_string(i);
            const std::int64_t id = Send(window, "tab.create", {{"url", url}});
            if (!d.Until([&] { return !d.waiting.count(id) || !d.uiViews.count(window); }, 30s) ||
                !d.results.count(id) || !d.results[id].value("ok", false))
                continue;
            const std::string tab = d.results[id]["result"]["tabId"];
            const int view = d.ViewOfTab(tab);
            if (view == 0)
            {
                const app::tb::Tab* t = app::tb::FindTabAny(tab);
                Trace("tab " + tab + " has no view; host " +
                      (t ? std::to_string(reinterpret_cast<intptr_t>(t->host)) : std::string("(no tab)")) + " views " +
                      d.driver.Call({{"op", "views"}})["views"].dump().substr(0, 3000));
                continue;
            }
            d.tabs[tab] = Impl::TabRec{window, view, page, {}};
            Trace("tab " + tab + " (" + (page == ChaosPage::Pdf ? "pdf" : "web") + ") is view " + std::to_string(view));
            // Some of the view's completions never come while it lives.
            for (const char* method : kHeldMethods)
                if (Chance(35))
                    Drive({{"op", "devtools"}, {"method", method}, {"view", view}, {"never", true}});
            if (Chance(35))
                Drive({{"op", "script"}, {"match", ""}, {"contains", true}, {"view", view}, {"never", true}});
            // A PDF document's frame tree says so (the newest responder wins).
            if (page == ChaosPage::Pdf)
                Drive({{"op", "devtools"},
                       {"method", "Page.getFrameTree"},
                       {"view", view},
                       {"result", {{"frameTree", {{"frame", {{"id", "main"}, {"mimeType", "application/pdf"}}}}}}}});
            if (Chance(40))
                Send(window, "tab.activate", {{"tabId", tab}}, tab);
        }

        // The steps.
        const auto& commands = ChaosCommands();
        const auto& events = ChaosEvents();
        int weights = 0;
        for (const auto& e : events)
            weights += e.weight;
        for (d.step = 1; d.step <= options_.steps; ++d.step)
        {
            if (!d.asks.empty() && Chance(50))
            {
                const auto [window, download] = d.asks.front();
                d.asks.pop_front();
                Send(window, "download.decide", {{"downloadId", download}, {"accept", Chance(50)}});
                continue;
            }
            if (static_cast<int>(d.tabs.size()) < 2 && Chance(50))
            {
                const int window = RandomWindow();
                const std::int64_t id = Send(window, "tab.create", {{"url", "https://chaos.example/more"}});
                d.onReply[id] = [this, window](const json& reply)
                {
                    if (!reply.value("ok", false) || !impl_->uiViews.count(window))
                        return;
                    const std::string tab = reply["result"]["tabId"];
                    const int view = impl_->ViewOfTab(tab);
                    if (view == 0 || static_cast<int>(impl_->tabs.size()) >= kMaxTabs)
                        return;
                    impl_->tabs[tab] = Impl::TabRec{window, view, ChaosPage::Web, {}};
                };
                continue;
            }
            if (Chance(kCommandPercent))
            {
                SendCommand(commands[static_cast<std::size_t>(Pick(static_cast<int>(commands.size())))]);
            }
            else
            {
                int pick = Pick(weights);
                for (const auto& e : events)
                {
                    if (pick < e.weight)
                    {
                        ++figures_.disruptions;
                        Trace(std::string("disruption: ") + e.name);
                        // The tabs it may close: keep what happened to them.
                        const auto before = d.tabs;
                        e.act(*this);
                        for (const auto& [id, rec] : before)
                            if (!d.tabs.count(id))
                                histories[id] = rec.history;
                        break;
                    }
                    pick -= e.weight;
                }
            }
            if (Chance(20))
                d.Quiet();
        }

        // Quiet: held navigations finish, every deadline passes, the tab state
        // events (one per 100 ms per tab at most) go out.
        for (const auto& [id, rec] : d.tabs)
        {
            Drive({{"op", "hold"}, {"view", rec.view}, {"on", false}});
            d.driver.Raw({{"op", "complete"}, {"view", rec.view}, {"ok", true}});
        }
        MoveClock(kChaosPastEveryDeadline, true);
        d.Quiet();
        // Downloads outlive their tabs; the network ends each one.
        for (int download : d.downloads)
            d.driver.Raw({{"op", "download"},
                          {"download", download},
                          {"bytes", 1000},
                          {"state", Chance(50) ? "completed" : "interrupted"},
                          {"reason", 2}});
        d.downloads.clear();
        PumpFor(300ms);
        d.Quiet();

        // Every tab's last state is settled unless a navigation is really
        // under way.
        const json views = d.driver.Call({{"op", "views"}})["views"];
        for (const auto& [id, rec] : d.tabs)
        {
            bool navigating = false;
            for (const auto& v : views)
                if (v["view"] == rec.view)
                    navigating = v.value("navigating", false);
            const auto state = d.lastState.find(id);
            if (state != d.lastState.end() && state->second.value("loading", false) && !navigating)
                faults.push_back("round " + std::to_string(d.round) + " (seed " + std::to_string(options_.seed) +
                                 "): tab " + id + " (" + (rec.page == ChaosPage::Pdf ? "pdf" : "web") +
                                 ") still says loading while no navigation is under way: " + state->second.dump() +
                                 history(id, rec.history));
        }

        // A request bounded by its own deadline has its reply by now, its
        // tab still open: the tab's going answers whatever still waits, which
        // would hide one that nothing else answers.
        for (const auto& [id, r] : d.waiting)
        {
            bool bounded = false;
            for (const auto& c : ChaosCommands())
                bounded = bounded || (c.bounded && r.cmd == c.cmd);
            if (!bounded || d.unseen.count(id) || r.tab.empty() || !d.tabs.count(r.tab))
                continue;
            faults.push_back(where(r) + ": no reply once every deadline had passed, its tab still open" +
                             history(r.tab, d.tabs[r.tab].history));
        }

        // Every tab and extra window of the round goes; then every request
        // must have had its reply, and every accepted stream its end.
        std::vector<std::string> open;
        for (const auto& [id, rec] : d.tabs)
            open.push_back(id);
        for (const auto& id : open)
        {
            histories[id] = d.tabs[id].history;
            CloseTab(id);
        }
        std::vector<int> extra;
        for (const auto& [w, v] : d.uiViews)
            if (w != FirstWindow())
                extra.push_back(w);
        for (int w : extra)
            CloseWindow(w);
        d.Quiet();
        MoveClock(kChaosPastEveryDeadline, true);
        const auto answered = [&]
        {
            for (const auto& [id, r] : d.waiting)
                if (!d.unseen.count(id))
                    return false;
            for (const auto& [reqId, r] : d.streams)
                if (d.streamEnds[reqId] == 0)
                    return false;
            return true;
        };
        d.Until(answered, kSettleLimit);
        for (const auto& [id, r] : d.waiting)
        {
            if (d.unseen.count(id))
                continue;
            std::string s = where(r) + ": no reply once its tab and window were gone";
            if (!r.tab.empty() && histories.count(r.tab))
                s += history(r.tab, histories[r.tab]);
            faults.push_back(s);
        }
        for (const auto& [id, n] : d.replies)
            if (n > 1 && d.sent.count(id))
                faults.push_back(where(d.sent[id]) + ": " + std::to_string(n) + " replies");
        for (const auto& [reqId, r] : d.streams)
        {
            const int ends = d.streamEnds[reqId];
            if (ends != 1)
            {
                // What the round did to the stream: its id's requests and the
                // clock's moves after it started.
                std::string steps;
                for (const auto& line : d.log)
                    if (line.find("\"" + reqId + "\"") != std::string::npos ||
                        (line.find("clock +") != std::string::npos && std::atoi(line.c_str()) >= r.step))
                        steps += "\n      " + line;
                faults.push_back(
                    where(r) + ": stream " + reqId + " accepted, then " + std::to_string(ends) +
                    " ends (stream.end or stream.error) instead of one; what the round did to it:" + steps);
            }
        }
        for (const auto& [reqId, ends] : d.streamEnds)
            if (!d.streams.count(reqId) && ends > 0)
            {
                // A stream that ended although no request of the round was
                // accepted under its id: one of an earlier round would have
                // ended then, so this one ended twice or out of nowhere.
                bool refusedNow = false;
                for (const auto& [id, r] : d.sent)
                    if (r.reqId == reqId)
                        refusedNow = true;
                if (!refusedNow)
                    faults.push_back("round " + std::to_string(d.round) + ": stream " + reqId +
                                     " ended without an accepted request");
            }
        for (const auto& [id, r] : d.sent)
            if (d.replies.count(id))
                ++figures_.replies;
        figures_.streams += static_cast<long long>(d.streams.size());
        for (const auto& [reqId, r] : d.streams)
            d.streamEnds.erase(reqId);
        for (auto it = d.waiting.begin(); it != d.waiting.end();)
            it = d.unseen.count(it->first) || d.sent.count(it->first) ? d.waiting.erase(it) : std::next(it);

        // Nothing left beyond the baseline, taken after the first round (the
        // program's pools and caches exist by then).
        if (!d.baseline)
        {
            d.Until([] { return false; }, 2s);
            d.Until([&] { return d.server->Open() == 0; }, kSettleLimit);
            d.baseline = d.Measure();
        }
        else
        {
            Impl::Baseline now;
            const Impl::Baseline& b = *d.baseline;
            const bool back = d.Until(
                [&]
                {
                    if (d.server->Open() > 0)
                        return false; // the run's own server threads count in the process
                    now = d.Measure();
                    // Registry keys are left out of the handle count: under
                    // Wine the platform's own WinRT activation leaves keys
                    // open (measured: one more after each "location.get",
                    // which activates the geolocator, and more under the
                    // test runner), and the program keeps none of its own (its
                    // one registry read closes its key). Every other kind
                    // counts in full, and the kinds that moved are named.
                    const auto keys = [](const Impl::Baseline& m)
                    { return m.kinds.count("Key") ? static_cast<long long>(m.kinds.at("Key")) : 0LL; };
                    return now.timers <= b.timers && now.threads <= b.threads &&
                           now.handles - keys(now) <= b.handles - keys(b) && now.children <= b.children;
                },
                kSettleLimit);
            if (!back)
                faults.push_back("round " + std::to_string(d.round) + " (seed " + std::to_string(options_.seed) +
                                 "): left beyond the baseline: tab timers " + std::to_string(now.timers) + " (was " +
                                 std::to_string(b.timers) + "), threads " + std::to_string(now.threads) + " (was " +
                                 std::to_string(b.threads) + "), handles " + std::to_string(now.handles) + " (was " +
                                 std::to_string(b.handles) + "), child processes " + std::to_string(now.children) +
                                 " (was " + std::to_string(b.children) +
                                 "); handles by kind (registry keys not counted):" + KindsText(b.kinds, now.kinds));
        }
    }
    catch (const std::exception& e)
    {
        faults.push_back("round " + std::to_string(d.round) + " stopped: " + e.what());
    }
    if (!d.saved.empty())
    {
        wchar_t* folder = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder)) && folder)
            for (const auto& name : d.saved)
            {
                std::error_code ec;
                std::filesystem::remove(std::filesystem::path(folder) / app::W(name), ec);
            }
        CoTaskMemFree(folder);
        d.saved.clear();
    }
    for (const auto& file : d.files)
    {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    d.files.clear();
    d.replies.clear();
    d.results.clear();
    d.onReply.clear();
    ++figures_.rounds;
    return faults;
}

} // namespace zt
