// Download throughput of app::Exec (asynchronous session, a read-ahead ring,
// a Sink) into a counting receiver, in one run against three bare WinHTTP loops on the
// same loopback server:
// - synchronous: query what is available, read it (at most 64 KiB), the
//   plainest loop;
// - asynchronous, the same reads: query, read, one event per completion, the
//   requester issuing every step itself;
// - asynchronous, full reads: 64 KiB reads without a query, one completion per
//   64 KiB; the fewest completions such a buffer allows, but it does not
//   stream (Wine holds such a read until its buffer is full);
// - asynchronous, driven by its completions: query and read as a streaming
//   reader must, each completion issuing the next step itself and the
//   requester woken only at the end; what such a reader costs without a
//   receiver to hand the bytes to.
// Prints the rates, what the asynchronous loops' reads looked like and the
// ratios. Each loop is rated by its quickest download: under Wine the same
// download, with the same reads, takes from one to ten times as long
// depending on how the loopback socket's reads fall against the sender, and
// those stalls are neither the loop's nor the client's. The median download
// and each pass's own ratio are printed beside it.
#include "counting_sink.h"
#include "net/http.h"

#include "support/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Many short downloads, interleaved, so that every loop gets its share of
// the quick ones.
constexpr std::size_t kBody = 8u << 20;
constexpr DWORD kBuffer = 65536;
constexpr int kPasses = 24;

using zb::ExecOnce;

// The baseline: one synchronous session, the plainest read loop.
std::uint64_t SyncOnce(HINTERNET session, int port)
{
    std::uint64_t total = 0;
    HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", L"/blob", nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr))
    {
        std::string buffer(kBuffer, '\0');
        DWORD available = 0;
        while (WinHttpQueryDataAvailable(request, &available) && available)
        {
            DWORD read = 0;
            if (!WinHttpReadData(request, buffer.data(), std::min(available, kBuffer), &read) || !read)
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

// What one asynchronous request's callback reports, and how its steps went.
struct Steps
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD requester = 0;
    bool failed = false;
    DWORD count = 0;
    // Summed over every request of the loop.
    std::uint64_t reads = 0;
    std::uint64_t bytes = 0;
    std::uint64_t completions = 0;
    std::uint64_t onRequester = 0; // completions delivered inside the call that began the step

    ~Steps() { CloseHandle(event); }
};

void CALLBACK OnBareStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    auto* s = reinterpret_cast<Steps*>(context);
    switch (status)
    {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        ++s->completions;
        if (GetCurrentThreadId() == s->requester)
            ++s->onRequester;
        [[fallthrough]];
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        s->failed = status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
        s->count =
            status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE ? (info ? *static_cast<const DWORD*>(info) : 0) : length;
        SetEvent(s->event);
        break;
    default:
        break;
    }
}

// The handles of one GET of /blob, closed request first.
struct BlobRequest
{
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    ~BlobRequest()
    {
        if (request)
            WinHttpCloseHandle(request);
        if (connection)
            WinHttpCloseHandle(connection);
    }
};

// Opens a GET of /blob on an asynchronous session with the callback's
// context, sends it and waits for its head; `done` waits for one step.
template <typename Done> bool StartBlob(HINTERNET session, int port, void* context, Done&& done, BlobRequest& r)
{
    r.connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
    r.request = r.connection ? WinHttpOpenRequest(r.connection, L"GET", L"/blob", nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                             : nullptr;
    auto value = reinterpret_cast<DWORD_PTR>(context);
    return r.request && WinHttpSetOption(r.request, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value) &&
           done(
               WinHttpSendRequest(r.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, value)) &&
           done(WinHttpReceiveResponse(r.request, nullptr));
}

// A bare asynchronous loop: with `query` each read asks first what is
// available and reads that much (as a streaming reader must); without, it
// reads whole buffers.
std::uint64_t AsyncOnce(HINTERNET session, int port, bool query, Steps& s)
{
    std::uint64_t total = 0;
    s.requester = GetCurrentThreadId();
    const auto Done = [&](BOOL started) { return started && WaitForSingleObject(s.event, INFINITE) == 0 && !s.failed; };
    BlobRequest blob;
    if (StartBlob(session, port, &s, Done, blob))
    {
        HINTERNET request = blob.request;
        std::vector<char> buffer(kBuffer);
        for (;;)
        {
            DWORD size = kBuffer;
            if (query)
            {
                if (!Done(WinHttpQueryDataAvailable(request, nullptr)) || !s.count)
                    break;
                size = std::min(s.count, kBuffer);
            }
            if (!Done(WinHttpReadData(request, buffer.data(), size, nullptr)) || !s.count)
                break;
            ++s.reads;
            s.bytes += s.count;
            total += s.count;
        }
    }
    return total;
}

// The completion-driven loop: the callback issues every body step itself.
struct Driven
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<char> buffer = std::vector<char>(kBuffer);
    std::uint64_t total = 0;
    bool failed = false;

    ~Driven() { CloseHandle(event); }
};

void CALLBACK OnDrivenStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    auto* d = reinterpret_cast<Driven*>(context);
    switch (status)
    {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    {
        const DWORD count = info ? *static_cast<const DWORD*>(info) : 0;
        if (!count || !WinHttpReadData(request, d->buffer.data(), std::min(count, kBuffer), nullptr))
            SetEvent(d->event);
        break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        d->total += length;
        if (!length || !WinHttpQueryDataAvailable(request, nullptr))
            SetEvent(d->event);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        d->failed = true;
        [[fallthrough]];
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        SetEvent(d->event);
        break;
    default:
        break;
    }
}

std::uint64_t DrivenOnce(HINTERNET session, int port)
{
    Driven d;
    const auto Done = [&](BOOL started) { return started && WaitForSingleObject(d.event, INFINITE) == 0 && !d.failed; };
    BlobRequest blob;
    const bool read =
        StartBlob(session, port, &d, Done, blob) && Done(WinHttpQueryDataAvailable(blob.request, nullptr));
    return read ? d.total : 0;
}

// Seconds of one download; negative when it came up short.
template <typename F> double Seconds(F&& once)
{
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t got = once();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return got == kBody ? s : -1;
}

// The seconds of every download of one loop.
struct Loop
{
    std::vector<double> seconds;
    bool shortened = false;

    double Add(double s)
    {
        shortened = shortened || s < 0;
        seconds.push_back(s);
        return s;
    }
    // MiB/s of the quickest download: the loop's own cost, without the
    // stalls of the loopback connection, which come at random and are
    // neither the loop's nor the client's.
    [[nodiscard]] double Rate() const
    {
        const double best = *std::min_element(seconds.begin(), seconds.end());
        return best > 0 ? double(kBody) / best / (1 << 20) : 0;
    }
    // MiB/s of the median download, stalls and all.
    [[nodiscard]] double Median() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return double(kBody) / sorted[sorted.size() / 2] / (1 << 20);
    }
};

void PrintSteps(const char* name, const Steps& s)
{
    std::printf("  %s: reads of %.0f bytes on average, %.2f completions per read, %.0f%% of them inside the call\n",
                name, s.reads ? double(s.bytes) / s.reads : 0.0, s.reads ? double(s.completions) / s.reads : 0.0,
                s.completions ? 100.0 * s.onRequester / s.completions : 0.0);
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
    const int port = server.Port();
    HINTERNET sync =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET async = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC);
    WinHttpSetStatusCallback(async, OnBareStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);
    HINTERNET driven = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    WinHttpSetStatusCallback(driven, OnDrivenStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);

    // Warm every path (session creation, first connection) before timing.
    Steps warm;
    if (ExecOnce(url) != kBody || SyncOnce(sync, port) != kBody || AsyncOnce(async, port, true, warm) != kBody ||
        AsyncOnce(async, port, false, warm) != kBody || DrivenOnce(driven, port) != kBody)
    {
        std::printf("http_bench: a warm-up download failed\n");
        return 1;
    }
    Loop exec;
    Loop bare;
    Loop same;
    Loop full;
    Loop drive;
    Steps sameSteps;
    Steps fullSteps;
    // Each pass's own ratio too: Exec and the synchronous loop of one pass
    // run back to back as ABBA, so a load that drifts within the pass hits
    // both alike.
    std::vector<double> passRatios;
    for (int pass = 0; pass < kPasses; ++pass)
    {
        double e = exec.Add(Seconds([&] { return ExecOnce(url); }));
        double b = bare.Add(Seconds([&] { return SyncOnce(sync, port); }));
        b += bare.Add(Seconds([&] { return SyncOnce(sync, port); }));
        e += exec.Add(Seconds([&] { return ExecOnce(url); }));
        passRatios.push_back(e > 0 ? b / e : 0);
        same.Add(Seconds([&] { return AsyncOnce(async, port, true, sameSteps); }));
        full.Add(Seconds([&] { return AsyncOnce(async, port, false, fullSteps); }));
        drive.Add(Seconds([&] { return DrivenOnce(driven, port); }));
    }
    WinHttpCloseHandle(driven);
    WinHttpCloseHandle(async);
    WinHttpCloseHandle(sync);
    if (exec.shortened || bare.shortened || same.shortened || full.shortened || drive.shortened)
    {
        std::printf("http_bench: a download came up short\n");
        return 1;
    }
    const double e = exec.Rate();
    const double b = bare.Rate();
    std::printf("%d passes, each Exec, synchronous, synchronous, Exec, then one of each asynchronous loop; "
                "%zu MiB per download\n",
                kPasses, kBody >> 20);
    std::printf("app::Exec into a counting sink:          %6.1f MiB/s (median download %.1f)\n", e, exec.Median());
    std::printf("bare synchronous loop:                   %6.1f MiB/s (median download %.1f)\n", b, bare.Median());
    std::printf("bare asynchronous loop, the same reads:  %6.1f MiB/s\n", same.Rate());
    PrintSteps("the same reads", sameSteps);
    std::printf("bare asynchronous loop, full 64 KiB reads (no streaming): %6.1f MiB/s\n", full.Rate());
    PrintSteps("full reads", fullSteps);
    std::printf("bare asynchronous loop, driven by its completions: %6.1f MiB/s\n", drive.Rate());
    std::sort(passRatios.begin(), passRatios.end());
    const auto Quartile = [&](int q) { return passRatios[(passRatios.size() - 1) * q / 4]; };
    std::printf("ratio Exec / synchronous:                    %.2f (goal >= 0.90); the passes' own: %.2f to %.2f, "
                "quartiles %.2f %.2f %.2f\n",
                e / b, Quartile(0), Quartile(4), Quartile(1), Quartile(2), Quartile(3));
    std::printf("ratio Exec / asynchronous, the same reads:   %.2f\n", e / same.Rate());
    std::printf("ratio asynchronous, the same reads / synchronous: %.2f (the floor of a reader that issues every "
                "step itself)\n",
                same.Rate() / b);
    std::printf("ratio asynchronous, full reads / synchronous:     %.2f\n", full.Rate() / b);
    std::printf("ratio Exec / asynchronous, driven by its completions: %.2f (the hand-over to the requester and its "
                "receiver)\n",
                e / drive.Rate());
    std::printf("ratio asynchronous, driven by its completions / synchronous: %.2f (the floor of a streaming "
                "asynchronous reader)\n",
                drive.Rate() / b);
    return 0;
}
