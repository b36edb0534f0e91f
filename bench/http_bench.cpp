// Download throughput of app::Exec (asynchronous session, events, a Sink)
// into a counting receiver, against a bare synchronous WinHTTP read loop on
// the same loopback server, in one run. Prints both rates and their ratio.
#include "counting_sink.h"
#include "net/http.h"

#include "support/http_server.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{

constexpr std::size_t kBody = 32u << 20;
constexpr int kRounds = 6;

using zb::ExecOnce;

// The baseline: one synchronous session, the plainest read loop.
std::uint64_t BareOnce(HINTERNET session, int port)
{
    std::uint64_t total = 0;
    HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", L"/blob", nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr))
    {
        std::string buffer(65536, '\0');
        DWORD available = 0;
        while (WinHttpQueryDataAvailable(request, &available) && available)
        {
            DWORD read = 0;
            if (!WinHttpReadData(request, buffer.data(), std::min<DWORD>(available, 65536), &read) || !read)
                break;
            total += read;
        }
    }
    if (request)
        WinHttpCloseHandle(request);
    if (connection)
        WinHttpCloseHandle(connection);
    return total;
}

template <typename F> double Rate(F&& once)
{
    std::uint64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        bytes += once();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return bytes / s / (1 << 20);
}

} // namespace

int wmain()
{
    const std::string blob(kBody, 'z');
    zt::HttpServer server(
        [&](const zt::HttpRequest&, zt::HttpConn& conn)
        {
            conn.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(blob.size()) + "\r\n\r\n");
            conn.Send(blob);
        });
    app::Url url;
    app::ParseUrl(server.Url("/blob"), url);
    HINTERNET bare =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);

    // Warm both paths (session creation, first connection) before timing.
    if (ExecOnce(url) != kBody || BareOnce(bare, server.Port()) != kBody)
    {
        std::printf("http_bench: a warm-up download failed\n");
        return 1;
    }
    double exec = 0;
    double base = 0;
    for (int pass = 0; pass < 2; ++pass) // interleaved, so drift hits both alike
    {
        exec += Rate([&] { return ExecOnce(url); });
        base += Rate([&] { return BareOnce(bare, server.Port()); });
    }
    WinHttpCloseHandle(bare);
    std::printf("app::Exec into a counting sink: %.1f MiB/s\n", exec / 2);
    std::printf("bare synchronous WinHTTP loop:  %.1f MiB/s\n", base / 2);
    std::printf("ratio (Exec / bare): %.2f (goal >= 0.90)\n", exec / base);
    return 0;
}
