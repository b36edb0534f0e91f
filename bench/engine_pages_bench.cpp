// The tab features on a real page of about 1 MB, end to end through the
// bridge, against the runtime doing the same work for a bare program, in one
// run (runs under the engine launcher: scripts/bench engine_pages_bench
// [rounds] [--profile]):
//   - a new tab's first "tab.state" that shows the page loaded, from
//     "tab.create" with its address, against a bare controller of the same
//     environment, created in the same window and navigated to the same page
//     until its NavigationCompleted;
//   - "tab.extract" (frame tree, isolated world, evaluation, checks and cuts,
//     the reply) against the same script evaluated through the runtime in an
//     isolated world of the same page (Page.createIsolatedWorld, then
//     Runtime.evaluate, through the view's CallDevToolsProtocolMethod).
// Prints each ratio (system / bare) and the medians behind it. With
// --profile it also prints where the time goes, from the milestones the
// system marks (core/profile.h) and the bare program's own events, each
// phase of the system less the bare one, and what the runtime itself spends
// on the extra DevTools calls the system makes.
#include "engine_bench.h"

#include "core/com.h"
#include "core/profile.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/engine_view.h"
#include "support/engineworld.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"
#include "tabfeatures/pagetools.h"
#include "tabs/tabs.h"

#include <WebView2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using app::json;
using zb::Clock;
using zb::Median;
using zb::Ms;

// An article of about 1 MB: headings, paragraphs, links and structured data.
std::string BigPage()
{
    std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Big article</title>"
                       "<meta name=\"description\" content=\"A long page.\">"
                       "<script type=\"application/ld+json\">{\"@type\":\"Article\",\"headline\":\"Big\"}</script>"
                       "</head><body>";
    for (int section = 0; html.size() < 1000000; ++section)
    {
        html += "<h2>Section " + std::to_string(section) + "</h2>";
        for (int p = 0; p < 8; ++p)
            html += "<p>Paragraph " + std::to_string(p) +
                    " of this section, with words enough to fill a line or two of the page, and a <a href=\"/s/" +
                    std::to_string(section) + "/" + std::to_string(p) + "\">link to somewhere</a> inside it.</p>";
    }
    return html + "</body></html>";
}

// ---- milestones ------------------------------------------------------------------

// The system's marks since the last Reset, with their times.
struct Marks
{
    std::vector<std::pair<const char*, Clock::time_point>> list; // the names are the marks' literals

    void Reset() { list.clear(); }
    // The time of the first (or last) mark of that name, if any.
    std::optional<Clock::time_point> First(const std::string& name) const
    {
        for (const auto& [n, t] : list)
            if (n == name)
                return t;
        return std::nullopt;
    }
    std::optional<Clock::time_point> Last(const std::string& name) const
    {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->first == name)
                return it->second;
        return std::nullopt;
    }
    // The last mark of that name before `before`.
    std::optional<Clock::time_point> LastBefore(const std::string& name, Clock::time_point before) const
    {
        std::optional<Clock::time_point> found;
        for (const auto& [n, t] : list)
            if (n == name && t <= before)
                found = t;
        return found;
    }
};

Marks g_marks;

void Record(const char* milestone)
{
    g_marks.list.emplace_back(milestone, Clock::now());
}

double Between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Phases by name, one list of milliseconds per phase, in the order first added.
class Breakdown
{
  public:
    void Add(const std::string& phase, double ms)
    {
        if (!phases_.count(phase))
            order_.push_back(phase);
        phases_[phase].push_back(ms);
    }
    void Print(const char* title) const
    {
        std::printf("  %s (medians, ms):\n", title);
        for (const auto& name : order_)
            std::printf("    %-44s %8.1f\n", name.c_str(), Median(phases_.at(name)));
    }

    // Each phase that the other breakdown has too, this one's median less
    // the other's: where one side spends more than the other.
    void PrintAgainst(const Breakdown& other, const char* title) const
    {
        std::printf("  %s (medians, ms):\n", title);
        for (const auto& name : order_)
            if (other.phases_.count(name))
                std::printf("    %-44s %+8.1f\n", name.c_str(), MedianOf(name) - other.MedianOf(name));
    }
    double MedianOf(const std::string& phase) const
    {
        const auto it = phases_.find(phase);
        return it == phases_.end() ? 0.0 : Median(it->second);
    }

  private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> phases_;
};

// ---- the bridge, timed ------------------------------------------------------------

// One request through the bridge as the UI sends it; the time its reply
// text arrived and the text. The reply is parsed by the caller afterwards,
// outside the time.
struct Timed
{
    Clock::time_point start;
    Clock::time_point replied;
    std::string text;
    bool answered = false;
};

std::shared_ptr<Timed> Send(int win, const std::string& cmd, const json& args)
{
    static std::int64_t seq = 0;
    auto timed = std::make_shared<Timed>();
    const std::string msg = json{{"id", ++seq}, {"cmd", cmd}, {"args", args}}.dump();
    timed->start = Clock::now();
    app::Dispatch(win, msg,
                  [timed](const std::string& text)
                  {
                      timed->replied = Clock::now();
                      timed->text = text;
                      timed->answered = true;
                  });
    return timed;
}

// The tab.state events that show a tab loaded: when each arrived, by tab.
struct StateWatch
{
    std::string url;
    std::map<std::string, Clock::time_point> loaded;
    // When each tab.state of a tab went out.
    std::map<std::string, std::vector<Clock::time_point>> sent;

    void Install(int win)
    {
        app::EventRoute route;
        route.post = [this](int, const std::string& text)
        {
            const auto now = Clock::now();
            if (text.find("\"tab.state\"") == std::string::npos)
                return;
            const json e = json::parse(text, nullptr, false);
            if (e.is_discarded())
                return;
            const json& d = e["data"];
            sent[d.value("tabId", "")].push_back(now);
            if (d.value("url", "") == url && d.value("loading", true) == false && d.value("title", "") == "Big article")
                loaded.emplace(d.value("tabId", ""), now);
        };
        route.windows = [win] { return std::vector<int>{win}; };
        app::SetEventRoute(std::move(route));
    }
};

// ---- a new tab ------------------------------------------------------------------

// A bare controller of the program's environment in the browser window,
// navigated to `url` from its creation's completion: the phases until its
// NavigationCompleted, or nothing when it failed.
struct BareOpen
{
    double created = 0;   // CreateCoreWebView2Controller to its completion
    double started = 0;   // Navigate to NavigationStarting
    double content = 0;   // to ContentLoading
    double completed = 0; // to NavigationCompleted
    double total = 0;
    double titleBefore = -1; // the last DocumentTitleChanged, ms before NavigationCompleted
};

std::optional<BareOpen> OpenBare(int win, const std::string& url)
{
    struct State
    {
        Clock::time_point start, created, navigate, started, content, completed;
        std::optional<Clock::time_point> title;
        bool done = false, failed = false;
        app::Ptr<ICoreWebView2Controller> controller;
        app::Ptr<ICoreWebView2> view;
    };
    auto s = std::make_shared<State>();
    const std::wstring wide = app::W(url);
    s->start = Clock::now();
    const HRESULT asked = app::Env()->CreateCoreWebView2Controller(
        app::WindowHwnd(win),
        app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [s, wide](HRESULT hr, ICoreWebView2Controller* c)
            {
                s->created = Clock::now();
                if (FAILED(hr) || !c)
                {
                    s->failed = s->done = true;
                    return S_OK;
                }
                s->controller = app::Ptr<ICoreWebView2Controller>::Share(c);
                if (FAILED(c->get_CoreWebView2(s->view.put())) || !s->view)
                {
                    s->failed = s->done = true;
                    return S_OK;
                }
                EventRegistrationToken token{};
                s->view->add_NavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                                    [s](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)
                                                    {
                                                        s->started = Clock::now();
                                                        return S_OK;
                                                    }),
                                                &token);
                s->view->add_DocumentTitleChanged(app::Handler<ICoreWebView2DocumentTitleChangedEventHandler>(
                                                      [s](ICoreWebView2*, IUnknown*)
                                                      {
                                                          s->title = Clock::now();
                                                          return S_OK;
                                                      }),
                                                  &token);
                s->view->add_ContentLoading(app::Handler<ICoreWebView2ContentLoadingEventHandler>(
                                                [s](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*)
                                                {
                                                    s->content = Clock::now();
                                                    return S_OK;
                                                }),
                                            &token);
                s->view->add_NavigationCompleted(
                    app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                        [s](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args)
                        {
                            BOOL ok = FALSE;
                            args->get_IsSuccess(&ok);
                            s->completed = Clock::now();
                            s->failed = !ok;
                            s->done = true;
                            return S_OK;
                        }),
                    &token);
                s->navigate = Clock::now();
                if (FAILED(s->view->Navigate(wide.c_str())))
                    s->failed = s->done = true;
                return S_OK;
            }));
    const bool ended = SUCCEEDED(asked) && zt::PumpUntil([&] { return s->done; });
    if (s->controller)
        s->controller->Close();
    if (!ended || s->failed)
        return std::nullopt;
    BareOpen out;
    out.created = Between(s->start, s->created);
    out.started = Between(s->navigate, s->started);
    out.content = Between(s->started, s->content);
    out.completed = Between(s->content, s->completed);
    out.total = Between(s->start, s->completed);
    if (s->title)
        out.titleBefore = Between(*s->title, s->completed);
    return out;
}

// "tab.create" with the page's address until the tab's first tab.state that
// shows it loaded: milliseconds, its id, and the phases from the marks.
struct SystemOpen
{
    double total = 0;
    std::string tab;
};

std::optional<SystemOpen> OpenTab(int win, const std::string& url, StateWatch& states, Breakdown* profile)
{
    g_marks.Reset();
    const auto sent = Send(win, "tab.create", {{"url", url}});
    if (!zt::PumpUntil([&] { return sent->answered; }, std::chrono::seconds(30)))
        return std::nullopt;
    const json reply = json::parse(sent->text, nullptr, false);
    if (reply.is_discarded() || reply.value("ok", false) != true)
    {
        std::printf("tab.create failed: %s\n", sent->text.c_str());
        return std::nullopt;
    }
    SystemOpen out;
    out.tab = reply["result"]["tabId"];
    // When the runtime reports the page's title: a tab.state goes out for it.
    auto title = std::make_shared<std::optional<Clock::time_point>>();
    EventRegistrationToken token{};
    app::tb::FindTab(out.tab)->webview->add_DocumentTitleChanged(
        app::Handler<ICoreWebView2DocumentTitleChangedEventHandler>(
            [title](ICoreWebView2*, IUnknown*)
            {
                *title = Clock::now();
                return S_OK;
            }),
        &token);
    if (!zt::PumpUntil([&] { return states.loaded.count(out.tab) > 0; }))
    {
        std::printf("the tab never showed the page loaded\n");
        return std::nullopt;
    }
    const auto loaded = states.loaded[out.tab];
    out.total = Between(sent->start, loaded);
    if (profile)
    {
        const auto controller = g_marks.First("tab.controller");
        const auto script = g_marks.First("tab.documentScript");
        const auto ready = g_marks.First("tab.ready");
        const auto started = g_marks.First("tab.navigationStarting");
        const auto content = g_marks.First("tab.contentLoading");
        const auto completed = g_marks.Last("tab.navigationCompleted");
        if (controller && script && ready && started && content && completed)
        {
            profile->Add("controller creation", Between(sent->start, *controller));
            profile->Add("set-up: settings, handlers, document script", Between(*controller, *script));
            profile->Add("set-up: features, hooks, layout", Between(*script, *ready));
            profile->Add("set-up: the reply and Navigate", Between(*ready, sent->replied));
            profile->Add("navigation: to NavigationStarting", Between(sent->replied, *started));
            profile->Add("navigation: to ContentLoading", Between(*started, *content));
            profile->Add("navigation: to NavigationCompleted", Between(*content, *completed));
            profile->Add("the state event", Between(*completed, loaded));
            profile->Add("total", out.total);
            if (*title)
                profile->Add("(DocumentTitleChanged, ms before NavigationCompleted)", Between(**title, *completed));
            // A tab.state sent less than 100 ms before the completion holds
            // the completion's back for the rest of the throttle's 100 ms.
            std::optional<Clock::time_point> last;
            for (const auto& t : states.sent[out.tab])
                if (t <= *completed)
                    last = t;
            if (last)
                profile->Add("(the state event's wait for the throttle)",
                             std::max(0.0, 100 - Between(*last, *completed)));
        }
    }
    return out;
}

// ---- extraction ------------------------------------------------------------------

// The bare evaluation: an isolated world of the page's main frame, then the
// expression evaluated in it, the second call made from the first one's
// completion, as a program would make the two calls itself. Parameters are
// written before the clock starts; the world's answer is read for its
// context id, the evaluation's answer only checked to hold a string value.
struct BareEvaluate
{
    double world = 0;
    double evaluation = 0;
    double total = 0;
};

std::optional<BareEvaluate> EvaluateBare(ICoreWebView2* view, const std::wstring& worldParams,
                                         const std::wstring& evaluateHead, const std::wstring& evaluateTail)
{
    struct State
    {
        Clock::time_point start, worldMade, end;
        int done = 0; // 1 answered with a value, -1 failed
    };
    auto s = std::make_shared<State>();
    auto evaluated = [s](HRESULT hr, LPCWSTR result)
    {
        s->end = Clock::now();
        const bool valued =
            SUCCEEDED(hr) && result && std::wcsncmp(result, L"{\"result\":{\"type\":\"string\"", 26) == 0;
        s->done = valued ? 1 : -1;
        return S_OK;
    };
    s->start = Clock::now();
    const HRESULT sent = view->CallDevToolsProtocolMethod(
        L"Page.createIsolatedWorld", worldParams.c_str(),
        app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
            [s, view, evaluated, &evaluateHead, &evaluateTail](HRESULT hr, LPCWSTR result)
            {
                s->worldMade = Clock::now();
                // {"executionContextId":N}
                const wchar_t* at = SUCCEEDED(hr) && result ? std::wcsstr(result, L"\"executionContextId\":") : nullptr;
                std::wstring context;
                if (at)
                    for (at += std::wcslen(L"\"executionContextId\":"); *at >= L'0' && *at <= L'9'; ++at)
                        context.push_back(*at);
                if (context.empty() ||
                    FAILED(view->CallDevToolsProtocolMethod(
                        L"Runtime.evaluate", (evaluateHead + context + evaluateTail).c_str(),
                        app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(evaluated))))
                    s->done = -1;
                return S_OK;
            }));
    if (FAILED(sent) || !zt::PumpUntil([&] { return s->done != 0; }) || s->done != 1)
        return std::nullopt;
    BareEvaluate out;
    out.world = Between(s->start, s->worldMade);
    out.evaluation = Between(s->worldMade, s->end);
    out.total = Between(s->start, s->end);
    return out;
}

struct SystemExtract
{
    double total = 0;
    std::size_t textBytes = 0;
};

std::optional<SystemExtract> ExtractTab(int win, const std::string& tab, Breakdown* profile)
{
    g_marks.Reset();
    const auto sent = Send(win, "tab.extract", {{"tabId", tab}, {"maxChars", 200000}});
    if (!zt::PumpUntil([&] { return sent->answered; }, std::chrono::seconds(30)))
        return std::nullopt;
    SystemExtract out;
    out.total = Between(sent->start, sent->replied);
    const json reply = json::parse(sent->text, nullptr, false);
    if (reply.is_discarded() || reply.value("ok", false) != true)
    {
        std::printf("tab.extract failed: %s\n", sent->text.substr(0, 200).c_str());
        return std::nullopt;
    }
    out.textBytes = reply["result"]["text"].get_ref<const std::string&>().size();
    if (profile)
    {
        // The frame tree: the PDF check's, and the isolated evaluation's own
        // when it asks again.
        const auto pdfCheck = g_marks.First("extract.frameTree");
        const auto tree = g_marks.First("isolated.frameTree");
        const auto world = g_marks.First("isolated.world");
        const auto checked = g_marks.First("extract.checked");
        const auto answered = checked ? g_marks.LastBefore("cdp.answer", *checked) : std::nullopt;
        if (pdfCheck && world && answered && checked)
        {
            profile->Add("frame tree: the PDF check", Between(sent->start, *pdfCheck));
            profile->Add("frame tree: the evaluation's own", tree ? Between(*pdfCheck, *tree) : 0.0);
            profile->Add("world", Between(tree ? *tree : *pdfCheck, *world));
            profile->Add("evaluation (until its answer reaches the caller)", Between(*world, *answered));
            const auto value = g_marks.LastBefore("isolated.value", *checked);
            if (value && *value >= *answered)
            {
                profile->Add("conversion: the answer read for its value", Between(*answered, *value));
                profile->Add("conversion: the value read, checked and cut", Between(*value, *checked));
            }
            profile->Add("conversion and cuts", Between(*answered, *checked));
            profile->Add("the reply", Between(*checked, sent->replied));
            profile->Add("total", out.total);
        }
    }
    return out;
}

// Milliseconds of one DevTools call of the system's own path (CdpCore) on
// the view, from the call to its callback.
double SystemCall(ICoreWebView2* view, const std::string& method, const json& params)
{
    bool done = false;
    const auto start = Clock::now();
    Clock::time_point end;
    app::tb::CdpCore(view, method, params,
                     [&](const json&, const std::string&)
                     {
                         end = Clock::now();
                         done = true;
                     });
    zt::PumpUntil([&] { return done; });
    return Between(start, end);
}

bool HasFlag(int argc, wchar_t** argv, const wchar_t* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::wcscmp(argv[i], flag) == 0)
            return true;
    return false;
}

int Rounds(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != L'-')
            return std::max(1, _wtoi(argv[i]));
    return 9;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const int rounds = Rounds(argc, argv);
    const bool profiling = HasFlag(argc, argv, L"--profile");
    if (!zb::EngineReady())
        return 1;
    // The page scripts come from the ui folder beside the program, as the
    // start-up finds it; here the benchmark's own, whatever folder it runs in.
    wchar_t exe[MAX_PATH];
    const DWORD exeLength = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    app::g_exeDir = std::filesystem::path(std::wstring(exe, exeLength)).parent_path();
    const std::string page = BigPage();
    zt::Site site({{"/big", [&page](const zt::HttpRequest&) { return zt::Html(page); }}});
    const std::string url = site.Url("/big", "big.test");

    // The program's own modules with tab hooks (the page channels, page
    // scripting) beside the tab engine and the tab features, as start-up
    // runs them, in the module order.
    app::g_root = zt::FreshDir("pages-bench");
    if (!zt::EnsureBrowser())
    {
        std::printf("no WebView2 environment\n");
        return 1;
    }
    zt::InitModule("vault");
    zt::InitModule("stage6");
    const int win = zt::OpenBrowserWindow();
    StateWatch states;
    states.url = url;
    states.Install(win);
    if (profiling)
        app::g_profileRecorder = Record;

    // A first tab and a first bare controller, untimed, so that neither side
    // pays for the engine's first page of the profile.
    const auto first = OpenTab(win, url, states, nullptr);
    if (!first || !OpenBare(win, url))
    {
        std::printf("the page did not load\n");
        return 1;
    }
    zt::Request(win, "tab.close", {{"tabId", first->tab}});

    Breakdown tabProfile, bareProfile;
    std::vector<double> stateMs, bareMs;
    std::string kept;
    for (int i = 0; i < rounds; ++i)
    {
        // Alternate which side goes first, so that neither always follows
        // the other's clean-up.
        std::optional<SystemOpen> opened;
        std::optional<BareOpen> bare;
        for (int side = 0; side < 2; ++side)
        {
            if ((side == 0) == (i % 2 == 0))
                opened = OpenTab(win, url, states, profiling ? &tabProfile : nullptr);
            else
                bare = OpenBare(win, url);
        }
        if (!opened || !bare)
        {
            std::printf("%s\n", opened ? "the bare controller did not load the page" : "the tab did not open");
            return 1;
        }
        stateMs.push_back(opened->total);
        bareMs.push_back(bare->total);
        bareProfile.Add("controller creation", bare->created);
        bareProfile.Add("navigation: to NavigationStarting", bare->started);
        bareProfile.Add("navigation: to ContentLoading", bare->content);
        bareProfile.Add("navigation: to NavigationCompleted", bare->completed);
        bareProfile.Add("total", bare->total);
        bareProfile.Add("(DocumentTitleChanged, ms before NavigationCompleted)", bare->titleBefore);
        if (kept.empty())
            kept = opened->tab;
        else
            zt::Request(win, "tab.close", {{"tabId", opened->tab}});
    }

    // Extraction of the kept tab against the same expression evaluated in an
    // isolated world of the same page.
    if (zt::Request(win, "tab.activate", {{"tabId", kept}}).value_or(json())["ok"] != true ||
        !app::tb::LoadScript("extract.js", app::tb::g_extractJs))
    {
        std::printf("cannot set up the extraction\n");
        return 1;
    }
    ICoreWebView2* view = app::tb::FindTab(kept)->webview.get();
    const auto [treeHr, treeText] = zt::DevToolsCall(view, "Page.getFrameTree");
    const json tree = json::parse(treeText, nullptr, false);
    if (FAILED(treeHr) || tree.is_discarded() || !tree["frameTree"]["frame"]["id"].is_string())
    {
        std::printf("no frame tree\n");
        return 1;
    }
    const std::string frameId = tree["frameTree"]["frame"]["id"];
    const std::wstring worldParams =
        app::W(json{{"frameId", frameId}, {"worldName", "zelt-bench"}, {"grantUniveralAccess", false}}.dump());
    // The evaluation's parameters around the context id, as the system sends
    // them (sorted keys), written once.
    const std::string expression = app::tb::CallExpression(app::tb::g_extractJs, "200000");
    const std::string params = json{
        {"awaitPromise", true},
        {"contextId", 0},
        {"expression", expression},
        {"returnByValue", true},
        {"userGesture", false}}.dump();
    const std::size_t zero = params.find("\"contextId\":0") + std::strlen("\"contextId\":");
    const std::wstring evaluateHead = app::W(params.substr(0, zero));
    const std::wstring evaluateTail = app::W(params.substr(zero + 1));

    if (!ExtractTab(win, kept, nullptr) || !EvaluateBare(view, worldParams, evaluateHead, evaluateTail))
    {
        std::printf("the first extraction failed\n");
        return 1;
    }
    Breakdown extractProfile, evaluateProfile;
    std::vector<double> extractMs, evaluateMs, treeMs, worldMs, bareTreeMs;
    std::size_t textBytes = 0;
    // An extraction is short: three times the rounds, for a steadier median.
    const int extractRounds = 3 * rounds;
    for (int i = 0; i < extractRounds; ++i)
    {
        std::optional<SystemExtract> extracted;
        std::optional<BareEvaluate> bare;
        for (int side = 0; side < 2; ++side)
        {
            // Each side starts from a collected heap: the engine collects the
            // garbage of one evaluation (the page's whole text, the answer)
            // during the next, whichever side that is.
            zt::DevToolsCall(view, "HeapProfiler.collectGarbage");
            if ((side == 0) == (i % 2 == 0))
                extracted = ExtractTab(win, kept, profiling ? &extractProfile : nullptr);
            else
                bare = EvaluateBare(view, worldParams, evaluateHead, evaluateTail);
        }
        if (!extracted || !bare)
        {
            std::printf("%s\n", extracted ? "the bare evaluation failed" : "the extraction failed");
            return 1;
        }
        extractMs.push_back(extracted->total);
        evaluateMs.push_back(bare->total);
        textBytes = extracted->textBytes;
        if (std::getenv("ZELT_BENCH_ROUNDS"))
            std::printf("round %d (%s first): system %.1f, bare %.1f (evaluation %.1f)\n", i,
                        i % 2 == 0 ? "system" : "bare", extracted->total, bare->total, bare->evaluation);
        evaluateProfile.Add("world", bare->world);
        evaluateProfile.Add("evaluation (until its answer reaches the caller)", bare->evaluation);
        evaluateProfile.Add("total", bare->total);
        if (profiling)
        {
            // A small call through the system's DevTools path, alone: what
            // each further call of an extraction costs.
            treeMs.push_back(SystemCall(view, "Page.getFrameTree", json::object()));
            const auto bareStart = Clock::now();
            zt::DevToolsCall(view, "Page.getFrameTree");
            bareTreeMs.push_back(Between(bareStart, Clock::now()));
            worldMs.push_back(
                SystemCall(view, "Page.createIsolatedWorld",
                           json{{"frameId", frameId}, {"worldName", "zelt-bench"}, {"grantUniveralAccess", false}}));
        }
    }
    app::g_profileRecorder = nullptr;
    zt::CloseBrowserWindows();

    std::printf("page: %zu bytes, %d rounds of new tabs, %d of extractions, extracted text %zu bytes\n", page.size(),
                rounds, extractRounds, textBytes);
    std::printf("first loaded tab.state of a new tab: median %.1f ms; a bare controller in the same window to its "
                "NavigationCompleted: median %.1f ms; ratio %.2f\n",
                Median(stateMs), Median(bareMs), Median(stateMs) / Median(bareMs));
    std::printf("tab.extract end to end: median %.1f ms; the same script in an isolated world through the runtime: "
                "median %.1f ms; ratio %.2f\n",
                Median(extractMs), Median(evaluateMs), Median(extractMs) / Median(evaluateMs));
    if (profiling)
    {
        std::printf("profile of a new tab:\n");
        tabProfile.Print("system: tab.create to the loaded tab.state");
        bareProfile.Print("bare controller");
        tabProfile.PrintAgainst(bareProfile, "system less bare, phase by phase");
        // The set-up is the system's alone; the rest is the same controller
        // and navigation on both sides, and differs by the engine's spread.
        const double setUp = tabProfile.MedianOf("set-up: settings, handlers, document script") +
                             tabProfile.MedianOf("set-up: features, hooks, layout") +
                             tabProfile.MedianOf("set-up: the reply and Navigate");
        std::printf("  the system's extra %.1f ms (ratio %.2f): its set-up %.1f ms (the document script's round trip "
                    "through the runtime to the engine among it), the rest the engine's spread between runs\n",
                    Median(stateMs) - Median(bareMs), Median(stateMs) / Median(bareMs), setUp);
        std::printf("profile of an extraction:\n");
        extractProfile.Print("system: tab.extract to its reply");
        evaluateProfile.Print("bare: world and evaluation");
        extractProfile.PrintAgainst(evaluateProfile, "system less bare, phase by phase");
        std::printf("  one small DevTools call through the system's path, alone: Page.getFrameTree %.1f ms, "
                    "Page.createIsolatedWorld %.1f ms; Page.getFrameTree made bare: %.1f ms\n",
                    Median(treeMs), Median(worldMs), Median(bareTreeMs));
        // What the system adds to the bare evaluation, by phase: the PDF
        // check's call is a round trip through the runtime to the engine,
        // the rest the system's own work on the answer.
        const double extra = Median(extractMs) - Median(evaluateMs);
        std::printf("  the system's extra %.1f ms (ratio %.2f): %.1f ms the PDF check's call (bare, the runtime and "
                    "the engine: %.1f ms), the rest the system's own reading, cuts and reply\n",
                    extra, Median(extractMs) / Median(evaluateMs), extractProfile.MedianOf("frame tree: the PDF check"),
                    Median(bareTreeMs));
    }
    return 0;
}
