// The request runner of the HTTP client: one request on the calling worker
// thread, from the connection through the head to the body that the
// read-ahead (readahead.cpp) delivers, bounded by the caller's token and
// deadline; and the two fetches built on it.
#include "net/http.h"

#include "net/guard.h"
#include "net/readahead.h"

#include "core/clock.h"
#include "core/secret.h"

#include <algorithm>

namespace app
{

using namespace http;

namespace
{

constexpr DWORD kMaxHead = 4194304;

// Collects the body and copies the headers out when asked to. The body may
// be a token response: it grows in a wiping buffer.
class HeadSink : public Sink
{
  public:
    HeadSink(SecretString* out, json* head) : out_(out), head_(head) {}
    void Head(std::int32_t, const json& headers) override
    {
        if (head_)
            *head_ = headers;
    }
    void Data(const char* bytes, std::size_t count) override { out_->append(bytes, count); }

  private:
    SecretString* out_;
    json* head_;
};

// The handles of one request, closed request first. Once the op has been
// set as the request's context it is shared with the handle (see Op).
class Exchange
{
  public:
    ~Exchange()
    {
        if (request && (!op || !bound || Leave(*op)))
            WinHttpCloseHandle(request);
        if (op)
        {
            if (bound)
                Release(op);
            else
                delete op; // no callback can name it
        }
        if (connection)
            WinHttpCloseHandle(connection);
    }

    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    Op* op = nullptr;
    bool bound = false;
};

FetchResult Failed(DWORD error)
{
    FetchResult r;
    r.code = 3;
    r.sysError = error;
    r.error = NetErrorText(error);
    return r;
}

std::wstring RawHead(HINTERNET request)
{
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                            WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < 1 || size > kMaxHead)
        return {};
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    raw.resize(size / sizeof(wchar_t));
    return raw;
}

} // namespace

std::uint64_t TickNow()
{
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - Clock::now()).count();
    return GetTickCount64() + static_cast<std::uint64_t>(offset);
}

Cancel::Cancel() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Cancel::~Cancel() = default;

void Cancel::Signal()
{
    // The flag first: whoever wakes finds it set.
    signalled_.store(true, std::memory_order_release);
    SetEvent(event_.get());
    std::lock_guard lock(watchLock_);
    for (std::atomic<std::uint32_t>* word : watchers_)
    {
        word->fetch_add(1, std::memory_order_release);
        WakeByAddressAll(word);
    }
}

Cancel::Watch::Watch(const Cancel& cancel, std::atomic<std::uint32_t>& word) : cancel_(cancel), word_(word)
{
    std::lock_guard lock(cancel_.watchLock_);
    cancel_.watchers_.push_back(&word_);
}

Cancel::Watch::~Watch()
{
    std::lock_guard lock(cancel_.watchLock_);
    std::erase(cancel_.watchers_, &word_);
}

bool Cancel::Set() const
{
    return Signalled() || TickNow() >= deadline;
}

FetchResult Exec(const std::string& method, const Url& url, const std::string& target, const Headers& headers,
                 const std::string* body, const Cancel& cancel, std::uint64_t maxBytes, Sink& sink,
                 const PeerCheck& peerCheck)
{
    DWORD sesErr = 0;
    const HINTERNET session = SharedSession(sesErr);
    if (!session)
        return Failed(sesErr ? sesErr : ERROR_WINHTTP_INTERNAL_ERROR);

    FetchResult r;
    if (cancel.Signalled())
    {
        r.code = 1;
        return r;
    }
    if (TickNow() >= cancel.deadline)
    {
        r.code = 2;
        return r;
    }

    Exchange x;
    x.connection = WinHttpConnect(session, W(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0);
    if (!x.connection)
        return Failed(GetLastError());
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https")
        flags |= WINHTTP_FLAG_SECURE;
    // The target may carry a key in its query.
    x.request = WinHttpOpenRequest(x.connection, W(method).c_str(), WideSecret(target).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!x.request)
        return Failed(GetLastError());

    x.op = new Op;
    x.op->peerCheck = peerCheck;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x.op);
    if (!WinHttpSetOption(x.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
        return Failed(GetLastError());
    x.bound = true;
    Op& o = *x.op;
    const Cancel::Watch watch(cancel, o.wakes);

    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(x.request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(x.request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);

    if (!headers.empty())
    {
        // One buffer of the final size: a header may carry a credential, and
        // neither a temporary nor a grown-out buffer may keep a copy of it.
        std::size_t size = 0;
        for (const auto& [name, value] : headers)
            size += name.size() + value.size() + 4;
        std::string block;
        block.reserve(size);
        for (const auto& [name, value] : headers)
            block.append(name).append(": ").append(value).append("\r\n");
        const SecretWString wide = WideSecret(block);
        Zero(block);
        const BOOL added =
            WinHttpAddRequestHeaders(x.request, wide.c_str(), static_cast<DWORD>(wide.size()), WINHTTP_ADDREQ_FLAG_ADD);
        const DWORD error = GetLastError();
        if (!added)
            return Failed(error);
    }

    if (body)
        o.body = *body;
    const DWORD length = static_cast<DWORD>(o.body.size());
    // Waits for the asynchronous step that `started` began after `seen` was
    // read; false with the outcome in r when it did not complete.
    const auto Finish = [&](std::uint32_t seen, BOOL started)
    {
        if (!started)
        {
            SetStep(r, kFailed, GetLastError());
            return false;
        }
        if (const Step s = Await(o, cancel, seen); s != kDone)
        {
            SetStep(r, s, o.error);
            return false;
        }
        return true;
    };
    const auto Refused = [&]
    {
        // A test cut short by the token or the deadline reports that instead.
        if (cancel.Signalled())
            SetStep(r, kCancelled, 0);
        else if (TickNow() >= cancel.deadline)
            SetStep(r, kTimedOut, 0);
        else
        {
            r.code = 3;
            r.sysError = 0;
            r.error = kPrivatePeer;
        }
        return r;
    };
    const std::uint32_t beforeSend = o.wakes.load(std::memory_order_acquire);
    const bool sent = Finish(beforeSend, WinHttpSendRequest(x.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                            o.body.empty() ? WINHTTP_NO_REQUEST_DATA : o.body.data(),
                                                            length, length, context));
    if (o.refused)
        return Refused();
    if (!sent)
        return r;
    const std::uint32_t beforeHead = o.wakes.load(std::memory_order_acquire);
    if (!Finish(beforeHead, WinHttpReceiveResponse(x.request, nullptr)))
        return r;

    // Tested again on the head: a connection WinHTTP made afresh after the
    // sending point (a retry after a dropped keep-alive) was never tested.
    if (peerCheck && !peerCheck(x.request))
        return Refused();

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(x.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        status = 0;
    r.status = static_cast<std::int32_t>(status);
    r.gotHead = true;
    sink.Head(r.status, ParseHeaders(RawHead(x.request), SessionDecompresses()));

    ReadBody(o, x.request, cancel, maxBytes, sink, r);
    return r;
}

FetchResult Fetch(const std::string& method, const std::string& url, const Headers& headers, const std::string* body,
                  const Cancel& cancel, std::uint64_t maxBytes)
{
    Url parsed;
    if (ParseUrl(url, parsed) != 2 || parsed.userinfo || parsed.scheme != "https")
    {
        FetchResult r;
        r.error = "URL 형식 오류";
        return r;
    }
    SecretString collected;
    HeadSink sink(&collected, nullptr);
    FetchResult r = Exec(method, parsed, parsed.target, headers, body, cancel, maxBytes, sink);
    r.body.assign(collected.data(), collected.size());
    return r;
}

FetchResult FetchOnce(const std::string& url, const Headers& headers, const Cancel& cancel, std::uint64_t maxBytes,
                      bool publicOnly, json* headOut)
{
    Url parsed;
    if (ParseUrl(url, parsed) != 2 || parsed.userinfo || (parsed.scheme != "http" && parsed.scheme != "https"))
    {
        FetchResult r;
        r.error = "URL 형식 오류";
        return r;
    }
    PeerCheck peerCheck;
    if (publicOnly)
    {
        FetchResult refused;
        if (!AdmitPublic(parsed, url, cancel, refused, peerCheck))
            return refused;
    }
    SecretString collected;
    HeadSink sink(&collected, headOut);
    FetchResult r = Exec("GET", parsed, parsed.target, headers, nullptr, cancel, maxBytes, sink, peerCheck);
    r.body.assign(collected.data(), collected.size());
    return r;
}

} // namespace app
