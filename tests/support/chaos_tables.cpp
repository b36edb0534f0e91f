// The chaos run's two tables: the commands that wait on a view, a worker, a
// child process or a timer, and the disruptions mixed in among them. A
// command or a disruption joins the run by a row here.
#include "support/chaos.h"

#include "tabs/tabs.h"

#include <string>
#include <vector>

namespace zt
{

namespace
{

using json = nlohmann::json;

// The address without its fragment (and, with `query`, without its query).
std::string Base(const std::string& url, bool query = false)
{
    return url.substr(0, url.find_first_of(query ? "?#" : "#"));
}

void NavigateTab(ChaosRun& r, const std::string& url)
{
    const std::string tab = r.RandomTab();
    if (!tab.empty())
        r.Send(r.TabWindow(tab), "tab.navigate", {{"tabId", tab}, {"url", url}}, tab);
}

std::string TabUrl(const std::string& tab)
{
    const app::tb::Tab* t = app::tb::FindTabAny(tab);
    return t ? t->url : std::string("about:blank");
}

} // namespace

const std::vector<ChaosCommand>& ChaosCommands()
{
    using P = ChaosPage;
    static const std::vector<ChaosCommand> table = {
        {"tab.reload", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}, {"noCache", true}};
         }},
        {"tab.reload", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}};
         }},
        {"tab.screenshot", "view", true, false,
         [](ChaosRun& r, const std::string& tab, P) {
             return json{{"tabId", tab}, {"maxWidth", r.Chance(50) ? 800 : 200}};
         }},
        {"tab.find", "view", true, false,
         [](ChaosRun& r, const std::string& tab, P) {
             return json{{"tabId", tab}, {"text", r.Chance(50) ? "chaos" : "page"}, {"backwards", r.Chance(30)}};
         }},
        {"tab.findClear", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}};
         }},
        {"tab.extract", "child", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}, {"maxChars", 4000}};
         },
         true},
        {"tab.agentMode", "view", true, false,
         [](ChaosRun& r, const std::string& tab, P) {
             return json{{"tabId", tab}, {"on", r.Chance(70)}};
         }},
        {"tab.agent", "view", true, false,
         [](ChaosRun& r, const std::string& tab, P)
         {
             static const char* ops[] = {"snapshot", "act", "mark", "unmark", "seats", "point"};
             return json{{"tabId", tab}, {"op", ops[r.Pick(6)]}, {"args", "{}"}};
         }},
        {"tab.wait", "timer", true, false,
         [](ChaosRun& r, const std::string& tab, P)
         {
             static const int limits[] = {0, 300, 5000, 30000};
             return json{{"tabId", tab}, {"timeoutMs", limits[r.Pick(4)]}};
         },
         true},
        {"tab.stop", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}};
         }},
        {"vault.fill", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}, {"id", "v1"}};
         }},
        {"tab.platformView", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}};
         }},
        {"tab.platformOverlay", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}, {"plan", R"({"stops":[{"lon":127,"lat":37}]})"}};
         }},
        {"tab.platformLaunch", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}, {"appId", "APP000123"}, {"launch", "{}"}};
         }},
        {"tab.ytTranscript", "view", true, false,
         [](ChaosRun&, const std::string& tab, P) {
             return json{{"tabId", tab}};
         }},
        {"file.pdf", "view", false, false,
         [](ChaosRun& r, const std::string&, P)
         {
             return json{{"name", "chaos-" + std::to_string(r.Pick(1000))},
                         {"html", "<html><body><h1>chaos</h1></body></html>"}};
         }},
        {"file.fetch", "worker", false, false,
         [](ChaosRun& r, const std::string&, P) {
             return json{{"url", r.ServerUrl(r.Chance(50) ? "/slow" : "/doc.pdf")}};
         }},
        {"location.get", "worker", false, false, [](ChaosRun&, const std::string&, P) { return json::object(); }},
        {"http.request", "worker", false, true,
         [](ChaosRun& r, const std::string&, P)
         {
             return json{
                 {"reqId", r.NewStreamId()}, {"url", r.ServerUrl(r.Chance(50) ? "/slow" : "/hang")}, {"method", "GET"}};
         }},
        {"claude.ask", "child", false, true,
         [](ChaosRun& r, const std::string&, P)
         {
             return json{{"reqId", r.NewStreamId()},
                         {"prompt", "chaos"},
                         {"mode", r.Chance(50) ? "chat" : "agent"},
                         {"system", "be brief"}};
         }},
    };
    return table;
}

const std::vector<ChaosEvent>& ChaosEvents()
{
    static const std::vector<ChaosEvent> table = {
        {"tab.close", 3,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.CloseTab(tab);
         }},
        {"window.close", 1,
         [](ChaosRun& r)
         {
             const int window = r.RandomWindow();
             if (window != r.FirstWindow())
                 r.CloseWindow(window);
         }},
        {"window.new", 1, [](ChaosRun& r) { r.OpenWindow(); }},
        {"tab.moveTo", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             const int to = r.RandomWindow();
             if (!tab.empty() && to != r.TabWindow(tab))
                 r.MoveTab(tab, to);
         }},
        {"tab.activate", 1,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Send(r.TabWindow(tab), "tab.activate", {{"tabId", tab}}, tab);
         }},
        {"tab.navigate", 3,
         [](ChaosRun& r) { NavigateTab(r, "https://chaos.example/page" + std::to_string(r.Pick(100))); }},
        // A navigation the runtime holds after NavigationStarting: the next one
        // overtakes it, or the round's end lets it finish.
        {"tab.navigate held", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (tab.empty())
                 return;
             r.Drive({{"op", "hold"}, {"view", r.TabView(tab)}, {"on", true}});
             r.Send(r.TabWindow(tab), "tab.navigate",
                    {{"tabId", tab}, {"url", "https://chaos.example/held" + std::to_string(r.Pick(100))}}, tab);
         }},
        {"navigation completes", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (tab.empty())
                 return;
             r.Drive({{"op", "hold"}, {"view", r.TabView(tab)}, {"on", false}});
             r.Drive({{"op", "complete"}, {"view", r.TabView(tab)}, {"ok", r.Chance(80)}});
         }},
        {"tab.navigate fragment", 3,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Send(r.TabWindow(tab), "tab.navigate",
                        {{"tabId", tab}, {"url", Base(TabUrl(tab)) + "#part" + std::to_string(r.Pick(10))}}, tab);
         }},
        // history.pushState: the page changes its address within the document.
        {"pushState", 3,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (tab.empty())
                 return;
             const int view = r.TabView(tab);
             r.Drive({{"op", "fire"},
                      {"view", view},
                      {"event", "SourceChanged"},
                      {"args",
                       {{"isNewDocument", false},
                        {"uri", Base(TabUrl(tab), true) + "?state=" + std::to_string(r.Pick(10))}}}});
             r.Drive({{"op", "fire"}, {"view", view}, {"event", "HistoryChanged"}, {"args", json::object()}});
         }},
        {"tab.back", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Send(r.TabWindow(tab), "tab.back", {{"tabId", tab}}, tab);
         }},
        {"tab.forward", 1,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Send(r.TabWindow(tab), "tab.forward", {{"tabId", tab}}, tab);
         }},
        {"page navigates", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Drive({{"op", "navigate"},
                          {"view", r.TabView(tab)},
                          {"uri", "https://chaos.example/link" + std::to_string(r.Pick(100))},
                          {"userInitiated", r.Chance(50)}});
         }},
        // The page asks before it is left, in a tab that is not shown: the
        // runtime raises the dialog first and, unless it is accepted, stays.
        // The page stops asking right after, so that no later step meets a
        // dialog the system shows (a modal loop with nobody to answer it).
        {"beforeunload", 3,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTabOtherThanActive();
             if (tab.empty())
                 return;
             const int view = r.TabView(tab);
             r.Drive({{"op", "beforeunload"}, {"view", view}, {"on", true}});
             r.Send(r.TabWindow(tab), "tab.navigate",
                    {{"tabId", tab}, {"url", "https://chaos.example/left" + std::to_string(r.Pick(100))}}, tab);
             // The request goes through the program first: the runtime must
             // still ask when the program's navigation reaches it.
             r.Wait(std::chrono::milliseconds(50));
             r.Drive({{"op", "beforeunload"}, {"view", view}, {"on", false}});
         }},
        {"ProcessFailed", 1,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             static const int kinds[] = {1, 2, 3};
             if (!tab.empty())
                 r.Drive({{"op", "fire"},
                          {"view", r.TabView(tab)},
                          {"event", "ProcessFailed"},
                          {"args", {{"kind", kinds[r.Pick(3)]}}}});
         }},
        {"DownloadStarting", 1,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Drive(
                     {{"op", "fire"},
                      {"view", r.TabView(tab)},
                      {"event", "DownloadStarting"},
                      {"args",
                       {{"uri", r.ServerUrl("/file" + std::to_string(r.Pick(100)) + ".bin")}, {"totalBytes", 1000}}}});
         }},
        {"find matches", 1,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomTab();
             if (!tab.empty())
                 r.Drive({{"op", "findMatches"}, {"view", r.TabView(tab)}, {"count", r.Pick(5)}});
         }},
        // A PDF document is being read when the clock passes the reading's
        // deadline: the moment falls anywhere in its download or its parse.
        {"clock moves under a PDF reading", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomPdfTab();
             if (tab.empty())
                 return;
             r.Send(r.TabWindow(tab), "tab.extract", {{"tabId", tab}, {"maxChars", 4000}}, tab);
             r.Wait(std::chrono::milliseconds(r.Pick(900)));
             r.MoveClock(std::chrono::milliseconds(10500 + r.Pick(3000)), false);
         }},
        // The other way round: the reading's deadline, read on the tick
        // count, passes while the watchdog's wait on the steady clock goes on.
        // The download's thread reads the tick count past it from its start
        // or once its document is in, before the parse.
        {"tick count passes the steady clock under a PDF reading", 2,
         [](ChaosRun& r)
         {
             const std::string tab = r.RandomPdfTab();
             if (tab.empty())
                 return;
             r.SkewNextPdfDownload(std::chrono::milliseconds(10500 + r.Pick(3000)), r.Chance(70));
             r.Send(r.TabWindow(tab), "tab.extract", {{"tabId", tab}, {"maxChars", 4000}}, tab);
             // Until the document is in (the server takes 400 ms) and often
             // past the parse: the steady clock must not pass the deadline
             // before the reading has looked at its token.
             r.Wait(std::chrono::milliseconds(450 + r.Pick(400)));
         }},
        // Time passes without the timers' messages having come yet.
        {"clock moves", 2, [](ChaosRun& r) { r.MoveClock(std::chrono::milliseconds(500 + r.Pick(12000)), false); }},
        // Every deadline passes, and every timer of the tab engine is due.
        {"clock moves past every deadline", 1, [](ChaosRun& r) { r.MoveClock(kChaosPastEveryDeadline, true); }},
        // The next thread starts fail, as when the process is out of
        // resources, around a command that starts a worker, a relay or a
        // child process's readers, or whatever comes next.
        {"a thread cannot start", 2,
         [](ChaosRun& r)
         {
             std::vector<const ChaosCommand*> starting;
             for (const ChaosCommand& c : ChaosCommands())
                 if (std::string(c.waitsOn) == "worker" || std::string(c.waitsOn) == "child")
                     starting.push_back(&c);
             r.FailThreadStarts(1 + r.Pick(3));
             if (r.Chance(50))
             {
                 for (const ChaosCommand& c : ChaosCommands())
                     if (std::string(c.cmd) == "claude.ask")
                         r.SendCommand(c);
             }
             else if (r.Chance(80))
                 r.SendCommand(*starting[static_cast<std::size_t>(r.Pick(static_cast<int>(starting.size())))]);
             r.Wait(std::chrono::milliseconds(r.Pick(300)));
             r.FailThreadStarts(0);
         }},
        {"claude.abort", 1,
         [](ChaosRun& r) {
             r.Send(r.FirstWindow(), "claude.abort", {{"reqId", "chaos-" + std::to_string(r.Pick(40))}});
         }},
        {"http.abort", 1,
         [](ChaosRun& r) {
             r.Send(r.FirstWindow(), "http.abort", {{"reqId", "chaos-" + std::to_string(r.Pick(40))}});
         }},
    };
    return table;
}

} // namespace zt
