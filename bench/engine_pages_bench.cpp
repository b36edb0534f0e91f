// The tab features on a real page of about 1 MB, end to end through the
// bridge, against the engine doing the same work directly, in one run (runs
// under the engine launcher: scripts/bench engine_pages_bench [rounds]):
//   - "tab.extract" (frame tree, isolated world, evaluation, checks and cuts,
//     the reply) against one Runtime.evaluate of the same expression in the
//     same page through the view's DevTools call;
//   - a new tab's first "tab.state" that shows the page loaded, from
//     "tab.create" with its address, against a bare controller of the same
//     environment navigated to the same page until its NavigationCompleted.
// Prints each ratio (system / direct) and the medians behind it.
#include "core/com.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/engine_view.h"
#include "support/engineworld.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "tabfeatures/pagetools.h"
#include "tabs/tabs.h"

#include <WebView2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using app::json;
using Clock = std::chrono::steady_clock;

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

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

HWND PlainParent()
{
    static const ATOM atom = []
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZeltBenchParent";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    return CreateWindowExW(0, L"ZeltBenchParent", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A controller of the program's environment, without any system code,
// navigated to `url`: milliseconds until its NavigationCompleted, or a
// negative number when it failed.
double DirectOpen(const std::string& url)
{
    const HWND parent = PlainParent();
    const auto start = Clock::now();
    auto controller = std::make_shared<app::Ptr<ICoreWebView2Controller>>();
    auto made = std::make_shared<bool>(false);
    auto completed = std::make_shared<bool>(false);
    app::Env()->CreateCoreWebView2Controller(parent,
                                             app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                                 [controller, made](HRESULT hr, ICoreWebView2Controller* c)
                                                 {
                                                     if (SUCCEEDED(hr))
                                                         *controller = app::Ptr<ICoreWebView2Controller>::Share(c);
                                                     *made = true;
                                                     return S_OK;
                                                 }));
    double took = -1;
    app::Ptr<ICoreWebView2> view;
    if (zt::PumpUntil([&] { return *made; }) && *controller && SUCCEEDED((*controller)->get_CoreWebView2(view.put())))
    {
        EventRegistrationToken token{};
        view->add_NavigationCompleted(app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                          [completed](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)
                                          {
                                              *completed = true;
                                              return S_OK;
                                          }),
                                      &token);
        if (SUCCEEDED(view->Navigate(app::W(url).c_str())) && zt::PumpUntil([&] { return *completed; }))
            took = Ms(start);
    }
    if (*controller)
        (*controller)->Close();
    DestroyWindow(parent);
    return took;
}

// Milliseconds of one Runtime.evaluate of `expression` in the view's page,
// its value returned; negative when it failed.
double DirectEvaluate(ICoreWebView2* view, const std::string& expression)
{
    const std::string params = json{{"expression", expression}, {"returnByValue", true}}.dump();
    auto done = std::make_shared<int>(0); // 1 answered, -1 failed
    const auto start = Clock::now();
    view->CallDevToolsProtocolMethod(L"Runtime.evaluate", app::W(params).c_str(),
                                     app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                                         [done](HRESULT hr, LPCWSTR result)
                                         {
                                             const bool ok = SUCCEEDED(hr) && result &&
                                                             app::U(result).find("\"value\"") != std::string::npos;
                                             *done = ok ? 1 : -1;
                                             return S_OK;
                                         }));
    zt::PumpUntil([&] { return *done != 0; });
    return *done == 1 ? Ms(start) : -1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 9;
    if (!zt::EngineMode())
    {
        std::printf("no engine: run under platform/webview2/engine/engine.py (scripts/bench does)\n");
        return 1;
    }
    const std::string page = BigPage();
    zt::Site site({{"/big", [&page](const zt::HttpRequest&) { return zt::Html(page); }}});
    const std::string url = site.Url("/big", "big.test");

    if (!zt::EnsureBrowser())
    {
        std::printf("no WebView2 environment\n");
        return 1;
    }
    const int win = zt::OpenBrowserWindow();
    zt::EventLog events({win});
    const auto loaded = [&](const std::string& tab)
    {
        for (const auto& [w, e] : events.events)
            if (e.value("event", "") == "tab.state" && e["data"]["tabId"] == tab && e["data"]["url"] == url &&
                e["data"]["loading"] == false && e["data"]["title"] == "Big article")
                return true;
        return false;
    };

    // The new tab's first loaded state against a bare controller.
    std::vector<double> stateMs, openMs;
    std::string kept;
    for (int i = 0; i < rounds; ++i)
    {
        const auto start = Clock::now();
        const auto reply = zt::Request(win, "tab.create", {{"url", url}}, std::chrono::seconds(30));
        if (!reply || (*reply)["ok"] != true)
        {
            std::printf("tab.create failed: %s\n", reply ? reply->dump().c_str() : "<no reply>");
            return 1;
        }
        const std::string tab = (*reply)["result"]["tabId"];
        if (!zt::PumpUntil([&] { return loaded(tab); }))
        {
            std::printf("the tab never showed the page loaded\n");
            return 1;
        }
        stateMs.push_back(Ms(start));
        const double direct = DirectOpen(url);
        if (direct < 0)
        {
            std::printf("the bare controller did not load the page\n");
            return 1;
        }
        openMs.push_back(direct);
        if (kept.empty())
            kept = tab;
        else
            zt::Request(win, "tab.close", {{"tabId", tab}});
        events.events.clear();
    }

    // Extraction of the kept tab against the same expression evaluated directly.
    if (zt::Request(win, "tab.activate", {{"tabId", kept}}).value_or(json())["ok"] != true ||
        !app::tb::LoadScript("extract.js", app::tb::g_extractJs))
    {
        std::printf("cannot set up the extraction\n");
        return 1;
    }
    const std::string expression = app::tb::CallExpression(app::tb::g_extractJs, "200000");
    ICoreWebView2* view = app::tb::FindTab(kept)->webview.get();
    std::vector<double> extractMs, evaluateMs;
    std::size_t textUnits = 0;
    for (int i = 0; i < rounds; ++i)
    {
        const auto start = Clock::now();
        const auto reply =
            zt::Request(win, "tab.extract", {{"tabId", kept}, {"maxChars", 200000}}, std::chrono::seconds(30));
        if (!reply || (*reply)["ok"] != true)
        {
            std::printf("tab.extract failed: %s\n", reply ? reply->dump().substr(0, 200).c_str() : "<no reply>");
            return 1;
        }
        extractMs.push_back(Ms(start));
        textUnits = (*reply)["result"]["text"].get<std::string>().size();
        const double direct = DirectEvaluate(view, expression);
        if (direct < 0)
        {
            std::printf("the direct evaluation failed\n");
            return 1;
        }
        evaluateMs.push_back(direct);
    }
    zt::CloseBrowserWindows();

    std::printf("page: %zu bytes, %d rounds, extracted text %zu bytes\n", page.size(), rounds, textUnits);
    std::printf("tab.extract end to end: median %.1f ms; Runtime.evaluate of the same script: median %.1f ms; "
                "ratio %.2f\n",
                Median(extractMs), Median(evaluateMs), Median(extractMs) / Median(evaluateMs));
    std::printf("first loaded tab.state of a new tab: median %.1f ms; bare controller to NavigationCompleted: "
                "median %.1f ms; ratio %.2f\n",
                Median(stateMs), Median(openMs), Median(stateMs) / Median(openMs));
    return 0;
}
