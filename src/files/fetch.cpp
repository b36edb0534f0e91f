// "file.fetch": one http or https URL downloaded on the UI's behalf with the
// cookies the browser holds for it, redirects followed here under the same
// address rules, the body answered as Base64.
//
// The job lives on the UI thread; each hop's request runs on a detached worker
// that touches nothing of the job and hands its outcome back through RunOnUi.
#include "files/fetchrules.h"
#include "files/filetools.h"
#include "net/guard.h"

#include "core/thread.h"
#include "tabs/tabs.h"

#include <WebView2.h>
#include <shlwapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace app
{

namespace
{

constexpr std::uint64_t kMaxUrlUnits = 8192;
constexpr std::uint64_t kMaxBody = 26214400;  // 25 MiB
constexpr DWORD kReadPiece = 65536;
constexpr int kMaxRedirects = 5;
constexpr wchar_t kUserAgent[] = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                 L"Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0 ZELTBrowser/0.1";
constexpr char kTooLarge[] = "파일이 너무 큼(25MB 넘음)";
// One fetch, redirects included, from the command to its answer: a server
// that trickles a byte now and then must not keep the command open for hours.
constexpr std::uint32_t kFetchLimitMs = 120000;
constexpr char kFetchTimedOut[] = "받지 못함 (시간 초과)";

// Owner of one WinHTTP handle.
class Inet
{
public:
    explicit Inet(HINTERNET h = nullptr) : h_(h) {}
    Inet(const Inet&) = delete;
    Inet& operator=(const Inet&) = delete;
    ~Inet()
    {
        if (h_)
            WinHttpCloseHandle(h_);
    }
    void reset(HINTERNET h)
    {
        if (h_)
            WinHttpCloseHandle(h_);
        h_ = h;
    }
    [[nodiscard]] HINTERNET get() const { return h_; }
    // For a handle that was closed elsewhere.
    void forget() { h_ = nullptr; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

struct FetchJob
{
    // Signalled, or past its deadline, when the fetch has run out of time;
    // shared with the worker of each hop.
    std::shared_ptr<Cancel> limit = std::make_shared<Cancel>();
    Call call;
    std::wstring url;
    int hops = 0;
    Ptr<ICoreWebView2CookieManager> cookies;
    Ptr<ICoreWebView2Controller> hidden;
    bool done = false;
};

struct HttpOut
{
    std::string error;
    bool redirect = false;
    int status = 0;
    std::wstring location;
    std::string data;
    std::string mime;
    std::int64_t size = 0;
};

void Finish(const std::shared_ptr<FetchJob>& job, const json* result, const std::string& error)
{
    if (job->done)
        return;
    job->done = true;
    job->cookies.reset();
    if (job->hidden)
    {
        job->hidden->Close();
        job->hidden.reset();
    }
    if (result)
        job->call.ok(*result);
    else
        job->call.fail(error);
}

void Fail(const std::shared_ptr<FetchJob>& job, const std::string& error)
{
    Finish(job, nullptr, error);
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD selector)
{
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, selector, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, selector, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

std::string Base64Encode(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    DWORD n = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &n))
        throw std::runtime_error("base64 실패");
    std::string out(n, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &n))
        throw std::runtime_error("base64 실패");
    out.resize(n);
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

std::string Trimmed(std::string s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string StageError(const char* stage)
{
    return std::string("실패: ") + stage + " (" + ErrText(GetLastError()) + ")";
}

// The sending-point test of one request, its WinHTTP context. The status
// callback of a synchronous session runs on the requesting thread, inside
// WinHttpSendRequest, once the connection stands and before the request
// goes out.
struct SendCheck
{
    std::wstring host;
    std::wstring url;
    const Cancel* limit = nullptr;
    // Answers the fetch with the refusal from inside the callback: the send
    // call may return much later (Wine 8 returns only once the server ends
    // the connection).
    const std::function<void()>* onRefused = nullptr;
    bool refused = false;
};

std::vector<sockaddr_storage> ProxiesWithin(const std::wstring& url, const Cancel& limit)
{
    return ProxyEndpointsWithin(url, limit).value_or(std::vector<sockaddr_storage>{});
}

void CALLBACK OnSendStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD)
{
    auto* check = reinterpret_cast<SendCheck*>(context);
    if (!check || status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || check->refused)
        return;
    if (PeerAllowed(request, check->host, [check] { return ProxiesWithin(check->url, *check->limit); }))
        return;
    check->refused = true;
    // Closing here cancels the send on Windows. (Wine 8 goes on to send what
    // it has already framed; the fetch still ends with the refusal.)
    WinHttpCloseHandle(request);
    // Nothing may escape into WinHTTP; without the early answer the fetch
    // still ends with the refusal once the send call returns.
    try
    {
        if (check->onRefused && *check->onRefused)
            (*check->onRefused)();
    }
    catch (const std::exception&)
    {
    }
}

HttpOut Request(const std::wstring& url, const std::string& cookie, const Cancel& limit,
                const std::function<void()>& onRefused)
{
    HttpOut out;
    Cracked c;
    if (!UrlAllowed(url, c) || !ResolvesPublic(c.host))
    {
        out.error = "주소 오류";
        return out;
    }
    Inet session(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        session.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
    {
        out.error = StageError("연결 준비");
        return out;
    }
    if (WinHttpSetStatusCallback(session.get(), OnSendStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
    {
        out.error = StageError("연결 준비");
        return out;
    }
    WinHttpSetTimeouts(session.get(), 20000, 20000, 60000, 60000);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);

    Inet connection(WinHttpConnect(session.get(), c.host.c_str(), c.port, 0));
    if (!connection)
    {
        out.error = StageError("연결");
        return out;
    }
    Inet request(WinHttpOpenRequest(connection.get(), L"GET", c.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, c.https ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
    {
        out.error = StageError("요청");
        return out;
    }
    // Only the cookies given here go out, and never Windows credentials.
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    std::wstring headers = L"Accept-Language: ko-KR,ko;q=0.9,en;q=0.8\r\n";
    if (!cookie.empty())
        headers += L"Cookie: " + W(cookie) + L"\r\n";
    WinHttpAddRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

    SendCheck check{c.host, url, &limit, &onRefused};
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&check);
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    {
        out.error = StageError("요청");
        return out;
    }
    const BOOL sent =
        WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context);
    if (check.refused)
    {
        request.forget();  // closed by the check
        out.error = "주소 오류";
        return out;
    }
    if (!sent)
    {
        out.error = StageError("보내기");
        return out;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr))
    {
        out.error = StageError("받기");
        return out;
    }
    // WinHTTP resolved the name itself and may have got another answer than
    // the check above: the peer it reached must pass the same rules.
    if (!PeerAllowed(request.get(), c.host, [&] { return ProxiesWithin(url, limit); }))
    {
        out.error = "주소 오류";
        return out;
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    out.status = static_cast<int>(status);
    if (status >= 300 && status <= 399)
    {
        const std::optional<std::wstring> location = QueryHeader(request.get(), WINHTTP_QUERY_LOCATION);
        if (location && !location->empty())
        {
            std::wstring combined(16384, L'\0');
            DWORD len = static_cast<DWORD>(combined.size());
            if (FAILED(UrlCombineW(url.c_str(), location->c_str(), combined.data(), &len, 0)))
            {
                out.error = "받지 못함 (넘김 " + std::to_string(status) + ")";
                return out;
            }
            combined.resize(len);
            out.redirect = true;
            out.location = std::move(combined);
            return out;
        }
    }
    if (status < 200 || status > 299)
    {
        out.error = "받지 못함 (HTTP " + std::to_string(status) + ")";
        return out;
    }
    if (const auto length = QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH))
    {
        if (!length->empty() && std::wcstoull(length->c_str(), nullptr, 10) > kMaxBody)
        {
            out.error = kTooLarge;
            return out;
        }
    }
    std::string body;
    std::string piece(kReadPiece, '\0');
    for (;;)
    {
        if (limit.Set())
        {
            out.error = kFetchTimedOut;
            return out;
        }
        // What has arrived, then at most that: a read of a whole piece
        // would wait for the piece to fill (Wine 8 does), and a body that
        // trickles would never see the limit.
        DWORD ready = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &ready))
        {
            out.error = StageError("받기");
            return out;
        }
        DWORD got = 0;
        if (ready > 0 && !WinHttpReadData(request.get(), piece.data(), std::min(ready, kReadPiece), &got))
        {
            out.error = StageError("받기");
            return out;
        }
        if (got == 0)
            break;
        if (body.size() + got > kMaxBody)
        {
            out.error = kTooLarge;
            return out;
        }
        body.append(piece.data(), got);
    }
    if (const auto type = QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_TYPE))
        out.mime = Trimmed(U(type->substr(0, type->find(L';'))));
    out.size = static_cast<std::int64_t>(body.size());
    out.data = Base64Encode(body);
    return out;
}

HttpOut DoRequest(const std::wstring& url, const std::string& cookie, const Cancel& limit,
                  const std::function<void()>& onRefused)
{
    try
    {
        return Request(url, cookie, limit, onRefused);
    }
    catch (const std::exception& e)
    {
        HttpOut out;
        out.error = std::string("실패: ") + e.what();
        return out;
    }
}

void FetchStep(const std::shared_ptr<FetchJob>& job);

void OnHop(const std::shared_ptr<FetchJob>& job, HttpOut out)
{
    if (job->done)
        return;
    if (!out.error.empty())
        return Fail(job, out.error);
    if (out.redirect)
    {
        Cracked ignored;
        if (job->hops >= kMaxRedirects || !UrlAllowed(out.location, ignored))
            return Fail(job, "받지 못함 (넘김 " + std::to_string(out.status) + ")");
        ++job->hops;
        job->url = out.location;
        return FetchStep(job);
    }
    const json result{{"data", out.data}, {"mime", out.mime}, {"size", out.size}, {"url", U(job->url)}};
    Finish(job, &result, {});
}

void FetchStep(const std::shared_ptr<FetchJob>& job)
{
    const HRESULT hr = job->cookies->GetCookies(
        job->url.c_str(), Handler<ICoreWebView2GetCookiesCompletedHandler>([job](HRESULT result,
                                                                                ICoreWebView2CookieList* list) {
            if (job->done)
                return S_OK;
            std::string header = CookieHeader(result, list);
            try
            {
                StartDetached(
                    [job, url = job->url, header = std::move(header)]
                    {
                        HttpOut out =
                            DoRequest(url, header, *job->limit, [job] { RunOnUi([job] { Fail(job, "주소 오류"); }); });
                        RunOnUi([job, out = std::move(out)]() mutable { OnHop(job, std::move(out)); });
                    });
            }
            catch (const std::exception&)
            {
                Fail(job, "받지 못함");
            }
            return S_OK;
        }));
    if (FAILED(hr))
        Fail(job, "받지 못함");
}

Ptr<ICoreWebView2CookieManager> CookiesOf(ICoreWebView2* view)
{
    Ptr<ICoreWebView2CookieManager> manager;
    if (const Ptr<ICoreWebView2_2> view2 = Try<ICoreWebView2_2>(view))
        if (FAILED(view2->get_CookieManager(manager.put())))
            manager.reset();
    return manager;
}

}  // namespace

// The Cookie header value of a list: name=value pairs in list order; a cookie
// whose name or value holds a line break would split the header and is left out.
void StartFetch(const Call& call, std::wstring url, Ptr<ICoreWebView2CookieManager> cookies)
{
    auto job = std::make_shared<FetchJob>();
    job->call = call;
    job->url = std::move(url);
    job->cookies = std::move(cookies);
    job->limit->deadline = TickNow() + kFetchLimitMs;
    try
    {
        After(kFetchLimitMs,
              [job]
              {
                  job->limit->Signal();
                  Fail(job, kFetchTimedOut);
              });
    }
    catch (const std::exception&)
    {
        return Fail(job, "받지 못함");
    }
    if (job->cookies)
        return FetchStep(job);
    CreateHidden(call.window, [job](Ptr<ICoreWebView2Controller> controller, std::string error) {
        if (!controller)
            return Fail(job, error);
        Ptr<ICoreWebView2> view;
        controller->get_CoreWebView2(view.put());
        job->hidden = std::move(controller);
        job->cookies = CookiesOf(view.get());
        if (!job->cookies)
            return Fail(job, "준비 중");
        FetchStep(job);
    });
}

void FileFetch(Call& call)
{
    std::wstring url = W(StrC(call.args, "url", kMaxUrlUnits));
    Cracked ignored;
    if (!UrlAllowed(url, ignored))
        throw BridgeError("주소 오류");

    // A private tab's cookies never leave it: then, as without any tab, the
    // default profile's cookies are used through a hidden view.
    Ptr<ICoreWebView2CookieManager> cookies;
    const std::string tab = ActiveTab(call.window);
    if (!tab.empty() && !TabIsPrivate(tab))
    {
        try
        {
            cookies = CookiesOf(TabCore(tab));
        }
        catch (const BridgeError&)
        {
        }
    }
    StartFetch(call, std::move(url), std::move(cookies));
}

}  // namespace app
