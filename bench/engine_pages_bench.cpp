// The tab features on a real page of about 1 MB, end to end through the
// bridge, against the engine doing the same work directly, in one run (runs
// under the engine launcher: scripts/bench engine_pages_bench [rounds]):
//   - "tab.extract" (frame tree, isolated world, evaluation, checks and cuts,
//     the reply) against one Runtime.evaluate of the same expression in the
//     same page through the view's DevTools call;
//   - a new tab's first "tab.state" that shows the page loaded, from
//     "tab.create" with its address, against the engine loading the same
//     page itself (Page.navigate straight to an open page until its load
//     event).
// Prints each ratio (system / direct) and the medians behind it.
#include "engine_bench.h"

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

// The engine opening the page itself, without the program: Page.navigate
// sent straight to a page (the view's own DevTools session) until the
// page's load event; milliseconds, negative when it failed.
double DirectOpen(ICoreWebView2* view, const std::string& url)
{
    static auto loads = std::make_shared<int>(0);
    static app::Ptr<ICoreWebView2DevToolsProtocolEventReceiver> receiver;
    if (!receiver)
    {
        if (FAILED(view->GetDevToolsProtocolEventReceiver(L"Page.loadEventFired", receiver.put())))
            return -1;
        EventRegistrationToken token{};
        receiver->add_DevToolsProtocolEventReceived(
            app::Handler<ICoreWebView2DevToolsProtocolEventReceivedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs*)
                {
                    ++*loads;
                    return S_OK;
                }),
            &token);
        auto enabled = std::make_shared<bool>(false);
        view->CallDevToolsProtocolMethod(L"Page.enable", L"{}",
                                         app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                                             [enabled](HRESULT, LPCWSTR)
                                             {
                                                 *enabled = true;
                                                 return S_OK;
                                             }));
        zt::PumpUntil([&] { return *enabled; });
    }
    const int before = *loads;
    const auto start = Clock::now();
    const std::string params = json{{"url", url}}.dump();
    view->CallDevToolsProtocolMethod(
        L"Page.navigate", app::W(params).c_str(),
        app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; }));
    if (!zt::PumpUntil([&] { return *loads > before; }))
        return -1;
    return Ms(start);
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
    if (!zb::EngineReady())
        return 1;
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

    // The new tab's first loaded state against the engine loading the page.
    const std::string direct = zt::CreateTab(win);
    if (direct.empty())
        return 1;
    ICoreWebView2* directView = app::tb::FindTab(direct)->webview.get();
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
        const double opened = DirectOpen(directView, url + "?direct=" + std::to_string(i));
        if (opened < 0)
        {
            std::printf("the engine did not load the page\n");
            return 1;
        }
        openMs.push_back(opened);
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
    std::printf("first loaded tab.state of a new tab: median %.1f ms; the engine loading the page itself: "
                "median %.1f ms; ratio %.2f\n",
                Median(stateMs), Median(openMs), Median(stateMs) / Median(openMs));
    return 0;
}
