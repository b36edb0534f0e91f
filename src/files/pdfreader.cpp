// Reading the text of the PDF a tab shows: the document is downloaded again in
// the background with the tab's cookies and user agent, from the tab's own
// origin and public addresses only, checked to be a PDF and handed to one
// isolated worker run. The job is shared by the UI-thread steps, the cookie
// handler, the download thread and the watchdog, which keeps it until the
// budget's end or the answer, whichever comes first: a step can drop its
// reference without answering (a closed view drops its cookie completion).
#include "files/files.h"
#include "files/filetools.h"
#include "files/pdfchild.h"

#include "core/clock.h"
#include "core/com.h"
#include "core/thread.h"
#include "net/http.h"
#include "tabs/tabs.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace app
{

namespace
{

constexpr std::uint64_t kMaxPdfBytes = 31457280;  // 30 MiB
constexpr int kMaxRedirects = 5;
constexpr size_t kSniffBytes = 1024;

constexpr char kTimedOut[] = "페이지 읽기 시간 초과(10초)";
constexpr char kUnreadable[] = "PDF 를 읽지 못했습니다";
constexpr char kOtherOrigin[] = "다른 주소로 넘어가는 PDF 는 읽지 않습니다";

std::atomic<bool> g_pdfBusy{false};

std::mutex g_fetcherGate;
PdfFetcher g_fetcher;

struct PdfJob
{
    std::string tabId;
    int maxChars = 0;
    std::string url;
    std::string origin;
    std::string userAgent;
    int redirects = 0;
    bool finished = false;
    std::shared_ptr<Cancel> cancel = std::make_shared<Cancel>();
    std::function<void(json, std::string)> done;
};

using JobRef = std::shared_ptr<PdfJob>;

void PdfFinish(const JobRef& job, json result, const std::string& error)
{
    if (job->finished)
        return;
    job->finished = true;
    job->cancel->Signal(); // the download and the worker stop
    auto done = std::move(job->done);
    if (done)
        done(std::move(result), error);
}

void FinishLater(const JobRef& job, json result, std::string error)
{
    RunOnUi([job, result = std::move(result), error = std::move(error)]() mutable {
        PdfFinish(job, std::move(result), error);
    });
}

void Fail(const JobRef& job, const std::string& error)
{
    PdfFinish(job, nullptr, error);
}

FetchResult Download(const std::string& url, const Headers& headers, const Cancel& cancel, json* head)
{
    PdfFetcher fetcher;
    {
        std::lock_guard<std::mutex> lock(g_fetcherGate);
        fetcher = g_fetcher;
    }
    if (fetcher)
        return fetcher(url, headers, cancel, kMaxPdfBytes, head);
    return FetchOnce(url, headers, cancel, kMaxPdfBytes, true, head);
}

// maxChars units at most, one fewer when the cut would split a surrogate pair.
std::wstring Cut(const std::wstring& text, int maxChars)
{
    if (maxChars <= 0)
        return {};
    size_t keep = static_cast<size_t>(maxChars);
    if (text.size() <= keep)
        return text;
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
        --keep;
    return text.substr(0, keep);
}

void ParseOnWorker(const JobRef& job, const std::string& pdf)
{
    // A job whose token reads as set starts no worker: it would only hold
    // the one worker place against the next reading. The token is set by
    // every answer, and by the deadline on the tick count, which can pass
    // before the watchdog's wait on the steady clock ends: the time-out is
    // answered here then (a job already answered ignores it). One answered
    // from here on stops its worker through the same token.
    if (job->cancel->Set())
        return FinishLater(job, nullptr, kTimedOut);
    bool idle = false;
    if (!g_pdfBusy.compare_exchange_strong(idle, true))
        return FinishLater(job, nullptr, "앞의 PDF 를 아직 읽는 중입니다");
    std::string text, error;
    bool ok = false;
    try
    {
        const Cancel& cancel = *job->cancel;
        ok = RunPdfChild(pdf, job->maxChars, PdfStop{cancel.Event(), [&cancel] { return cancel.Set(); }}, text, error);
    }
    catch (const std::exception&)
    {
        // Out of memory or a thread that would not start: this worker thread
        // is detached, so nothing may escape it, and the next reading must
        // not find the flag still taken.
        ok = false;
        error = kUnreadable;
    }
    g_pdfBusy.exchange(false);
    if (!ok)
        return FinishLater(job, nullptr, error);
    const std::wstring wide = W(text);
    const auto n = static_cast<std::int64_t>(wide.size());
    FinishLater(job,
                json{{"text", U(Cut(wide, job->maxChars))}, {"truncated", n > job->maxChars}, {"length", n}}, "");
}

void PdfStep(const JobRef& job);

void DownloadStep(const JobRef& job, const std::string& url, const Headers& headers);

// The body of the detached download thread: nothing may escape it.
void DownloadThread(const JobRef& job, const std::string& url, const Headers& headers)
{
    try
    {
        DownloadStep(job, url, headers);
    }
    catch (const std::exception&)
    {
        FinishLater(job, nullptr, kUnreadable);
    }
}

void DownloadStep(const JobRef& job, const std::string& url, const Headers& headers)
{
    json head = json::object();
    const FetchResult r = Download(url, headers, *job->cancel, &head);
    if (r.code == 0 && r.status >= 300 && r.status <= 399 && head.contains("location") &&
        head["location"].is_string())
    {
        std::wstring resolved(8192, L'\0');
        DWORD len = static_cast<DWORD>(resolved.size());
        if (FAILED(UrlCombineW(W(url).c_str(), W(head["location"].get<std::string>()).c_str(), resolved.data(), &len,
                               URL_ESCAPE_UNSAFE)))
            len = 0;
        resolved.resize(len);
        RunOnUi([job, next = U(resolved)] {
            if (job->finished)
                return;
            if (next.empty())
                return Fail(job, kOtherOrigin);
            job->url = next;
            ++job->redirects;
            PdfStep(job);
        });
        return;
    }
    switch (r.code)
    {
    case 0:
        break;
    case 1:
    case 2:
        return FinishLater(job, nullptr, kTimedOut);
    case 4:
        return FinishLater(job, nullptr, "PDF 가 너무 큽니다(30 MB)");
    default:
        if (r.error == kPrivatePeer)
            return FinishLater(job, nullptr, "이 컴퓨터 · 내부망 주소의 PDF 는 읽지 않습니다");
        return FinishLater(job, nullptr, "PDF 받기 실패: " + r.error);
    }
    if (r.status < 200 || r.status > 299)
        return FinishLater(job, nullptr, "PDF 받기 실패(" + std::to_string(r.status) + ")");
    if (r.body.substr(0, kSniffBytes).find("%PDF-") == std::string::npos)
        return FinishLater(job, nullptr, "PDF 가 아닙니다");
    ParseOnWorker(job, r.body);
}

bool SameOrigin(const std::string& url, const std::string& origin)
{
    Url u;
    return ParseUrl(url, u) == 2 && !u.userinfo && OriginOf(u) == origin;
}

void PdfStep(const JobRef& job)
{
    if (job->finished)
        return;
    if (job->redirects > kMaxRedirects)
        return Fail(job, "PDF 리디렉트가 너무 많습니다");
    if (!SameOrigin(job->url, job->origin))
        return Fail(job, kOtherOrigin);
    ICoreWebView2* view = nullptr;  // borrowed from the tab record
    try
    {
        view = TabCore(job->tabId);
    }
    catch (const BridgeError& e)
    {
        return Fail(job, e.what());
    }
    Ptr<ICoreWebView2CookieManager> cookies;
    const Ptr<ICoreWebView2_2> view2 = Try<ICoreWebView2_2>(view);
    if (!view2 || FAILED(view2->get_CookieManager(cookies.put())) || !cookies)
        return Fail(job, kUnreadable);
    const HRESULT hr = cookies->GetCookies(
        W(job->url).c_str(),
        Handler<ICoreWebView2GetCookiesCompletedHandler>([job](HRESULT result, ICoreWebView2CookieList* list) {
            if (job->finished)
                return S_OK;
            Headers headers{{"Accept", "application/pdf,*/*"}};
            if (!job->userAgent.empty() && job->userAgent.find_first_of("\r\n") == std::string::npos)
                headers.emplace_back("User-Agent", job->userAgent);
            const std::string cookie = CookieHeader(result, list);
            if (!cookie.empty())
                headers.emplace_back("Cookie", cookie);
            try
            {
                StartDetached([job, url = job->url, headers = std::move(headers)]
                              { DownloadThread(job, url, headers); });
            }
            catch (const std::exception&)
            {
                Fail(job, kUnreadable);
            }
            return S_OK;
        }));
    if (FAILED(hr))
        Fail(job, kUnreadable);
}

std::string UserAgentOf(ICoreWebView2* view)
{
    Ptr<ICoreWebView2Settings> settings;
    if (!view || FAILED(view->get_Settings(settings.put())) || !settings)
        return {};
    const Ptr<ICoreWebView2Settings2> settings2 = Try<ICoreWebView2Settings2>(settings);
    wchar_t* agent = nullptr;
    if (!settings2 || FAILED(settings2->get_UserAgent(&agent)))
        return {};
    return Take(agent);
}

}  // namespace

void SetPdfFetcher(PdfFetcher fetcher)
{
    std::lock_guard<std::mutex> lock(g_fetcherGate);
    g_fetcher = std::move(fetcher);
}

void ReadPdfText(const std::string& tabId, int maxChars, std::uint32_t timeoutMs,
                 std::function<void(json result, std::string error)> done)
{
    auto job = std::make_shared<PdfJob>();
    job->tabId = tabId;
    job->maxChars = maxChars;
    job->cancel->deadline = TickNow() + timeoutMs;
    job->done = std::move(done);

    ICoreWebView2* view = nullptr;  // borrowed
    try
    {
        view = TabCore(tabId);
    }
    catch (const BridgeError& e)
    {
        return Fail(job, e.what());
    }
    if (!view)
        return Fail(job, kUnreadable);
    const std::string url = TabUrl(tabId);
    Url parsed;
    if (ParseUrl(url, parsed) != 2 || parsed.userinfo || (parsed.scheme != "http" && parsed.scheme != "https"))
        return Fail(job, "PDF 주소 오류");
    job->url = url;
    job->origin = OriginOf(parsed);
    job->userAgent = UserAgentOf(view);

    // The whole reading is bounded by the caller's budget, whichever step it
    // is in; the same text serves every budget.
    // The watchdog ends with the answer too (every answer signals the
    // token), and hands its reference to the UI thread, where the job ends.
    const auto until = Now() + std::chrono::milliseconds(timeoutMs);
    try
    {
        StartDetached(
            [job, until]() mutable
            {
                (void)WaitUntil(job->cancel->Event(), until);
                RunOnUi([job = std::move(job)] { PdfFinish(job, nullptr, kTimedOut); });
            });
    }
    catch (const std::exception&)
    {
        // Without its budget the reading could last for ever.
        return Fail(job, kUnreadable);
    }

    PdfStep(job);
}

}  // namespace app
