// The domain blocker against a 10,000-domain list. First the decision for one
// request (its address split, the host and each parent domain looked up) set
// against a bare lookup of the same host in the list's own set (goal: at most
// 2x). Then the set-up of one tab's request filters for the whole list on the
// stand-in runtime, per filter, beside the same set-up with only the two plain
// filters per domain: the forms with ports and trailing dots add filters.
#include "core/app.h"
#include "core/com.h"
#include "core/window.h"
#include "support/tabworld.h"
#include "support/ui.h"
#include "tabfeatures/features.h"

#include <WebView2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>

namespace
{

constexpr int kDomains = 10000;
constexpr int kRequests = 200000;

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Domain(int i)
{
    static const char* const kTlds[] = {"com", "net", "org", "io", "example"};
    return "ads" + std::to_string(i) + "-track.cdn" + std::to_string(i % 97) + "." + kTlds[i % 5];
}

// Requests as the filters let them through: listed hosts and subdomains of
// listed hosts, with paths of the usual length.
struct Request
{
    std::string uri;
    std::string host;
};

std::vector<Request> Requests()
{
    std::mt19937 rng(7);
    std::vector<Request> out;
    out.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i)
    {
        const int d = static_cast<int>(rng() % kDomains);
        std::string host = Domain(d);
        if (i % 2)
            host = "static" + std::to_string(i % 13) + "." + host;
        out.push_back({"https://" + host + "/pixel/" + std::to_string(i) + ".gif?cb=" + std::to_string(rng()), host});
    }
    return out;
}

int Pick(const std::vector<Request>& reqs, const std::function<bool(const Request&)>& f)
{
    int n = 0;
    for (const auto& r : reqs)
        n += f(r) ? 1 : 0;
    return n;
}

} // namespace

int wmain()
{
    zt::EnsureUiThread();
    app::g_exeDir = zt::FreshDir("blocker-bench");
    if (!zt::EnsureBrowser())
    {
        std::printf("WebView2Loader.dll not found beside the benchmark\n");
        return 1;
    }

    app::json list = app::json::array();
    for (int i = 0; i < kDomains; ++i)
        list.push_back(Domain(i));
    const std::string text = app::json{{"domains", list}}.dump();

    // ---- the filters of one tab ---------------------------------------------------
    // The tabs are made before the list is in place, so that they start
    // without filters; the list then comes from the same file text.
    const int win = zt::OpenBrowserWindow();
    const std::string first = zt::CreateTab(win);
    const std::string second = zt::CreateTab(win);
    app::tb::Tab* a = app::tb::FindTab(first);
    app::tb::Tab* b = app::tb::FindTab(second);
    if (!a || !b)
    {
        std::printf("tabs not made\n");
        return 1;
    }
    app::WriteAtomic(app::g_exeDir / "ui" / "blocklist.json", text);
    app::tb::g_blockDomains = app::tb::ParseBlockList(text);
    const auto& domains = app::tb::BlockDomains();
    const std::size_t perDomain = app::tb::BlockFilters("x.example").size();
    const double setup = Seconds([&] { app::tb::SetupBlocker(a); });
    auto v22 = app::Try<ICoreWebView2_22>(b->webview);
    const double plainSetup = Seconds(
        [&]
        {
            for (const auto& d : domains)
            {
                const std::wstring w = app::W(d);
                for (const std::wstring& f : {L"*://" + w + L"/*", L"*://*." + w + L"/*"})
                    v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                        f.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
            }
        });
    const double filters = static_cast<double>(domains.size() * perDomain);
    std::printf("one tab's filters: %zu per domain, %.0f in all: %.1f ms per tab, %.2f us per filter\n", perDomain,
                filters, setup * 1000, setup * 1e6 / filters);
    std::printf("the two plain filters per domain alone: %.1f ms per tab, %.2f us per filter; "
                "the full set-up is %.2fx that per tab\n",
                plainSetup * 1000, plainSetup * 1e6 / (domains.size() * 2.0),
                plainSetup > 0 ? setup / plainSetup : 0.0);
    // ---- the decision -------------------------------------------------------------
    if (domains.size() != kDomains)
    {
        std::printf("block list not loaded (%zu domains)\n", domains.size());
        return 1;
    }
    const std::set<std::string> plain(domains.begin(), domains.end());
    const app::tb::DomainIndex index(domains);
    const auto reqs = Requests();
    int decided = 0;
    int bare = 0;
    // Interleaved rounds, best of each, so that both see the same machine.
    double best = 1e9, baseline = 1e9;
    for (int round = 0; round < 5; ++round)
    {
        baseline = std::min(baseline, Seconds(
                                          [&]
                                          {
                                              bare = Pick(reqs,
                                                          [&](const Request& r) {
                                                              return plain.find(r.host) != plain.end() ||
                                                                     plain.find(r.host.substr(r.host.find('.') + 1)) !=
                                                                         plain.end();
                                                          });
                                          }));
        app::tb::Url u; // reused, as the request handler does
        best = std::min(best, Seconds(
                                  [&]
                                  {
                                      decided = Pick(reqs,
                                                     [&](const Request& r) {
                                                         return app::tb::ParseUrl(r.uri, u) && u.hasAuthority &&
                                                                !app::tb::BlockedBy(index, u.host).empty();
                                                     });
                                  }));
    }
    double single = 1e9;
    int once = 0;
    for (int round = 0; round < 5; ++round)
        single = std::min(
            single,
            Seconds([&] { once = Pick(reqs, [&](const Request& r) { return plain.find(r.host) != plain.end(); }); }));
    double hashed = 1e9;
    int hashedFound = 0;
    const std::unordered_set<std::string> hashSet(domains.begin(), domains.end());
    for (int round = 0; round < 5; ++round)
        hashed = std::min(
            hashed,
            Seconds([&] { hashedFound = Pick(reqs, [&](const Request& r) { return hashSet.count(r.host) != 0; }); }));
    std::printf("block list: %zu domains; %d requests, half of them to subdomains\n", domains.size(), kRequests);
    std::printf("decision (address split + host and parent lookups): %.1f ns per request, %d blocked\n",
                best * 1e9 / kRequests, decided);
    std::printf(
        "bare lookup of the same host in a set: %.1f ns (%d found); decision is %.2fx that (goal: at most 2x)\n",
        single * 1e9 / kRequests, once, single > 0 ? best / single : 0.0);
    std::printf("bare lookup of the same host in a hash set: %.1f ns (%d found); decision is %.2fx that\n",
                hashed * 1e9 / kRequests, hashedFound, hashed > 0 ? best / hashed : 0.0);
    std::printf("bare lookups of the host and its parent (the same work without the split): %.1f ns (%d found); "
                "decision is %.2fx that\n",
                baseline * 1e9 / kRequests, bare, baseline > 0 ? best / baseline : 0.0);

    zt::CloseBrowserWindows();
    return 0;
}
