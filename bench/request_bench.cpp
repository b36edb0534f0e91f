// "http.request" end to end: a 24 MiB loopback response streamed through the
// request runner to the window's stream events (every chunk serialised and
// delivered on the UI thread), against app::Exec of the same response into a
// counting sink, in one run. Prints both rates and their ratio.
#include "core/app.h"
#include "counting_sink.h"
#include "net/http.h"

#include "support/http_server.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{

constexpr std::size_t kBody = 24u << 20;
constexpr int kRounds = 4;

using zb::ExecOnce;

// Events delivered to window 1, counted as the UI would receive them.
std::uint64_t g_eventBytes = 0;
bool g_ended = false;

std::uint64_t RequestOnce(const std::string& url, int n)
{
    g_eventBytes = 0;
    g_ended = false;
    const app::json msg = {{"id", n},
                           {"cmd", "http.request"},
                           {"args", {{"reqId", "b" + std::to_string(n)}, {"url", url}, {"method", "GET"}}}};
    bool accepted = false;
    app::Dispatch(1, msg.dump(), [&](const std::string& text) { accepted = text.find("\"ok\":true") != std::string::npos; });
    while (accepted && !g_ended)
    {
        MSG m;
        if (GetMessageW(&m, nullptr, 0, 0) <= 0)
            break;
        DispatchMessageW(&m);
    }
    return g_ended ? g_eventBytes : 0;
}

template <typename F> double Rate(F&& once)
{
    std::uint64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        bytes += once(i) >= kBody ? kBody : 0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return bytes / s / (1 << 20);
}

} // namespace

int wmain()
{
    app::InitUiThread(GetModuleHandleW(nullptr));
    for (const auto& m : app::Inits())
        if (m.name == "net")
            m.init();
    app::EventRoute route;
    route.post = [](int, const std::string& text) {
        g_eventBytes += text.size();
        if (text.find("\"event\":\"stream.end\"") != std::string::npos ||
            text.find("\"event\":\"stream.error\"") != std::string::npos)
            g_ended = true;
    };
    route.windows = [] { return std::vector<int>{1}; };
    app::SetEventRoute(route);

    const std::string blob(kBody, 'z');
    zt::HttpServer server([&](const zt::HttpRequest&, zt::HttpConn& conn) {
        conn.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(blob.size()) + "\r\n\r\n");
        conn.Send(blob);
    });
    app::Url url;
    app::ParseUrl(server.Url("/blob"), url);
    if (ExecOnce(url) != kBody || RequestOnce(server.Url("/blob"), 1000) < kBody)
    {
        std::printf("request_bench: a warm-up download failed\n");
        return 1;
    }
    double streamed = 0;
    double exec = 0;
    for (int pass = 0; pass < 2; ++pass) // interleaved, so drift hits both alike
    {
        streamed += Rate([&](int i) { return RequestOnce(server.Url("/blob"), pass * 100 + i); });
        exec += Rate([&](int) { return ExecOnce(url); });
    }
    std::printf("http.request to stream events: %.1f MiB/s\n", streamed / 2);
    std::printf("app::Exec into a counting sink: %.1f MiB/s\n", exec / 2);
    std::printf("ratio (request / Exec): %.2f (goal >= 0.5)\n", streamed / exec);
    return 0;
}
