#include "net/http.h"

#include "net/guard.h"

#include "core/clock.h"

#include <algorithm>
#include <mutex>

namespace app
{

namespace
{

constexpr std::size_t kPiece = 65536;
constexpr DWORD kMaxHead = 4194304;

HINTERNET g_ses = nullptr; // never closed: lives to the end of the process
DWORD g_sesErr = 0;
bool g_decomp = false;
std::once_flag g_sesOnce;

// Zeroes a buffer that held a request's secrets (a form body with codes and
// tokens, a header block with a credential), then empties it.
template <class Text> void Zero(Text& text)
{
    SecureZeroMemory(text.data(), text.size() * sizeof text[0]);
    text.clear();
}

// Outcome of one wait.
enum Step
{
    kDone = 0,
    kCancelled = 1,
    kTimedOut = 2,
    kFailed = 3,
};

// A lock that never waits in the kernel when it is free: the body's ring is
// taken by two threads on every completion and every delivery.
class SlimLock
{
  public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// Where the body reader of one request stands.
enum class Pump
{
    kRunning, // a step is outstanding, or is about to be issued by whoever drives
    kPaused,  // the ring is full; the requester resumes it once it has delivered
    kEnded,   // the body ended, or a step failed (bodyError)
    kStopped, // the requester has left: completions are ignored
};

// What the status callback of one request writes into. Owners share it: the
// requesting thread until it leaves Exec, the request handle until its closing
// notification (the last one WinHTTP sends for the handle), and each body
// step handed to the thread pool until it has run; whichever lets go last
// frees it. (Waiting for that notification instead
// would hold a cancelled request for as long as a pending receive lasts: Wine
// sends it only once the socket read underneath has ended.)
struct Op
{
    ~Op() { Zero(body); }

    UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)}; // a step completed or failed
    DWORD error = 0;
    std::string body; // WinHTTP reads the request body from here until done

    // The body is read ahead of the requester: each completion issues the
    // next step itself, on the thread it arrives on, into a ring of kPiece
    // bytes, and wakes the requester when it waits for bytes (see `flush`).
    // Reads stay the size that WinHTTP reports available, so a body that
    // trickles in reaches the receiver as it arrives. The requester issues no body step
    // itself: WinHTTP may run one inside the call and block there (Wine reads
    // the next chunk's size line so), and the requester must stay free to
    // answer its token and deadline. Under `bodyLock`:
    SlimLock bodyLock;
    HINTERNET request = nullptr;
    std::vector<char> buffer; // the ring
    std::size_t head = 0;     // the next byte the requester delivers
    std::size_t filled = 0;   // bytes read and not yet delivered, from head
    DWORD available = 0;      // reported by the last query and not yet read
    Pump pump = Pump::kRunning;
    DWORD bodyError = 0;
    bool waiting = false; // the requester waits on `event` for bytes
    // A requester waiting for bytes is woken once half the ring is full, or
    // by this timer soon after the first of them: fewer wake-ups while a body
    // streams in, and trickling bytes still go out at once.
    PTP_TIMER flush = nullptr;
    bool flushArmed = false;
    // Body calls under way. The handle is closed only when none is, so that
    // no call can reach a handle value WinHTTP has since given to another
    // request: a requester that leaves during one leaves the closing to it.
    int issuing = 0;
    bool closeAfterIssue = false;
    std::atomic<bool> reading{false}; // the body steps have begun

    // The peer test run where WinHTTP is about to send, on its own thread;
    // a refusal closes the request there, before the request goes out.
    PeerCheck peerCheck;
    std::atomic<bool> refused{false};
    // The request handle is closed once, by the callback refusing the peer
    // or by the requester leaving; `checking` is held while the callback
    // tests the peer, so the requester (and the caller's token, which the
    // test may read) outlast every test.
    std::mutex checking;
    bool closed = false; // under `checking`
    std::atomic<int> owners{2};
};

void Release(Op* op)
{
    if (op->owners.fetch_sub(1) == 1)
        delete op;
}

// At the sending point the connection stands and its addresses can be read.
void CheckBeforeSending(HINTERNET request, Op& op)
{
    bool close = false;
    {
        std::lock_guard lock(op.checking);
        if (op.closed || !op.peerCheck || op.peerCheck(request))
            return;
        op.refused = true;
        op.closed = true;
        close = true;
    }
    SetEvent(op.event.get());
    // Closing here cancels the send on Windows. (Wine 8 goes on to send what
    // it has already framed; the requester still ends with the refusal.)
    if (close)
        WinHttpCloseHandle(request);
}

// The body step that a thread has issued: a completion that WinHTTP delivers
// inside the call itself (it does when the bytes are already buffered) only
// marks it done, and the issuing loop goes on instead of recursing.
struct Issuing
{
    const Op* op = nullptr;
    bool completed = false;
};
thread_local Issuing t_issuing;

// Under bodyLock: wakes the requester if it waits for bytes.
bool TakeWaiter(Op& op)
{
    const bool wake = op.waiting;
    op.waiting = false;
    return wake;
}

// Issues body steps until one is left outstanding (its completion goes on
// from there), the ring is full or the reader stopped. One driver at a time:
// a pool thread the requester handed the reader to, or the thread of the
// latest completion.
void Drive(HINTERNET request, Op& op)
{
    for (;;)
    {
        char* into = nullptr;
        DWORD size = 0;
        {
            std::lock_guard lock(op.bodyLock);
            if (op.pump != Pump::kRunning)
                return;
            if (op.available)
            {
                const std::size_t tail = (op.head + op.filled) % kPiece;
                const std::size_t room = std::min<std::size_t>(kPiece - op.filled, kPiece - tail);
                if (room == 0)
                {
                    op.pump = Pump::kPaused;
                    if (TakeWaiter(op))
                        SetEvent(op.event.get());
                    return;
                }
                into = op.buffer.data() + tail;
                size = static_cast<DWORD>(std::min<std::size_t>(op.available, room));
            }
            ++op.issuing;
        }
        const Issuing outer = t_issuing;
        t_issuing = {&op, false};
        const BOOL ok =
            into ? WinHttpReadData(request, into, size, nullptr) : WinHttpQueryDataAvailable(request, nullptr);
        const DWORD error = ok ? 0 : GetLastError();
        const bool completed = t_issuing.completed;
        t_issuing = outer;
        bool wake = false;
        bool close = false;
        {
            std::lock_guard lock(op.bodyLock);
            if (--op.issuing == 0 && op.closeAfterIssue)
            {
                op.closeAfterIssue = false;
                close = true;
            }
            if (!ok && op.pump == Pump::kRunning)
            {
                op.bodyError = error;
                op.pump = Pump::kEnded;
                wake = TakeWaiter(op);
            }
        }
        if (wake)
            SetEvent(op.event.get());
        if (close)
            WinHttpCloseHandle(request);
        if (!ok || !completed || close)
            return;
    }
}

// A body step completed: `value` is the count available (query), the count
// read (read) or the error number (failure).
void OnBodyStep(HINTERNET request, Op& op, DWORD status, DWORD value)
{
    bool wake = false;
    bool more = false;
    {
        std::lock_guard lock(op.bodyLock);
        if (op.pump != Pump::kRunning)
            return;
        if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
        {
            op.bodyError = value;
            op.pump = Pump::kEnded;
        }
        else if (value == 0) // nothing more available, or a read of nothing: the end
            op.pump = Pump::kEnded;
        else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)
            op.available = value;
        else
        {
            op.filled += value;
            op.available -= std::min(op.available, value);
        }
        more = op.pump == Pump::kRunning;
        const bool read = status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE;
        if (!more || (read && (op.filled >= kPiece / 2 || !op.flush)))
            wake = TakeWaiter(op);
        else if (read && op.waiting && !op.flushArmed)
        {
            op.flushArmed = true;
            FILETIME due{};
            ULARGE_INTEGER soon;
            soon.QuadPart = static_cast<ULONGLONG>(-10000LL); // 1 ms from now
            due.dwLowDateTime = soon.LowPart;
            due.dwHighDateTime = soon.HighPart;
            SetThreadpoolTimer(op.flush, &due, 0, 0);
        }
    }
    if (wake)
        SetEvent(op.event.get());
    if (t_issuing.op == &op)
        t_issuing.completed = true;
    else if (more)
        Drive(request, op);
}

void CALLBACK FlushWork(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER)
{
    Op& op = *static_cast<Op*>(context);
    bool wake = false;
    {
        std::lock_guard lock(op.bodyLock);
        op.flushArmed = false;
        if (op.filled && op.pump != Pump::kStopped)
            wake = TakeWaiter(op);
    }
    if (wake)
        SetEvent(op.event.get());
}

void CALLBACK DriveWork(PTP_CALLBACK_INSTANCE, void* context)
{
    Op* op = static_cast<Op*>(context);
    Drive(op->request, *op);
    Release(op);
}

// Hands the reader to the thread pool (see Op).
void DriveFromPool(Op& op)
{
    op.owners.fetch_add(1);
    if (!TrySubmitThreadpoolCallback(DriveWork, &op, nullptr))
    {
        // Then the requester drives, at the risk of a call that blocks.
        op.owners.fetch_sub(1);
        Drive(op.request, op);
    }
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    auto* op = reinterpret_cast<Op*>(context);
    if (!op || (status & (status - 1)) != 0)
        return;
    switch (status)
    {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        Release(op);
        break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        CheckBeforeSending(handle, *op);
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        op->error = 0;
        SetEvent(op->event.get());
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        OnBodyStep(handle, *op, status, info ? *static_cast<const DWORD*>(info) : 0);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        OnBodyStep(handle, *op, status, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
    {
        const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
        const DWORD error = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        if (op->reading)
            OnBodyStep(handle, *op, status, error);
        else
        {
            op->error = error;
            SetEvent(op->event.get());
        }
        break;
    }
    default:
        break;
    }
}

void MakeSession()
{
    HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!s)
        s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                        WINHTTP_FLAG_ASYNC);
    if (!s)
        s = WinHttpOpen(L"ZELTBrowser", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!s)
    {
        g_sesErr = GetLastError();
        return;
    }
    if (WinHttpSetStatusCallback(s, OnStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
    {
        g_sesErr = GetLastError();
        WinHttpCloseHandle(s);
        return;
    }
    WinHttpSetTimeouts(s, 30000, 30000, 600000, 600000);
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    g_decomp = WinHttpSetOption(s, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression) != FALSE;
    DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(s, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    g_ses = s;
}

// One bounded wait for the op's next completion, the token or the deadline.
Step Await(Op& op, const Cancel& cancel)
{
    for (;;)
    {
        const std::uint64_t now = TickNow();
        if (now >= cancel.deadline)
            return kTimedOut;
        const auto left = std::min<std::uint64_t>(cancel.deadline - now, 0x7FFFFFFF);
        // The token first: when both are signalled the wait names the lower
        // index, and a body that keeps arriving must not hide an abort.
        const HANDLE handles[2] = {cancel.event.get(), op.event.get()};
        const int r = WaitAnyUntil(handles, 2, Now() + std::chrono::milliseconds(left));
        if (r == -1)
            continue; // re-check the deadline
        if (r == 0)
            return kCancelled;
        if (r == 1)
            return op.error ? kFailed : kDone;
        op.error = GetLastError();
        return kFailed;
    }
}

// Collects the body and copies the headers out when asked to.
class HeadSink : public Sink
{
  public:
    HeadSink(std::string* out, json* head) : out_(out), head_(head) {}
    void Head(std::int32_t, const json& headers) override
    {
        if (head_)
            *head_ = headers;
    }
    void Data(const char* bytes, std::size_t count) override { out_->append(bytes, count); }

  private:
    std::string* out_;
    json* head_;
};

// The handles of one request, closed request first. Once the op has been
// set as the request's context it is shared with the handle (see Op).
class Exchange
{
  public:
    ~Exchange()
    {
        if (request)
        {
            bool close = true;
            if (op && bound)
            {
                {
                    std::lock_guard lock(op->checking);
                    close = !op->closed;
                    op->closed = true;
                }
                // Completions still under way issue nothing more; a body call
                // under way closes the handle once it returns.
                {
                    std::lock_guard lock(op->bodyLock);
                    op->pump = Pump::kStopped;
                    if (close && op->issuing)
                    {
                        op->closeAfterIssue = true;
                        close = false;
                    }
                }
                if (op->flush)
                {
                    SetThreadpoolTimer(op->flush, nullptr, 0, 0);
                    WaitForThreadpoolTimerCallbacks(op->flush, TRUE);
                    CloseThreadpoolTimer(op->flush);
                    op->flush = nullptr;
                }
            }
            if (close)
                WinHttpCloseHandle(request);
        }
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

// Code of a wait that did not end in success.
void SetStep(FetchResult& r, Step step, DWORD error)
{
    if (step == kFailed)
    {
        r.code = 3;
        r.sysError = error;
        r.error = NetErrorText(error);
    }
    else
        r.code = step;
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

std::string NetErrorText(DWORD n)
{
    wchar_t* text = nullptr;
    const HMODULE winhttp = n >= 12000 && n <= 12193 ? GetModuleHandleW(L"winhttp.dll") : nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (winhttp ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD len = FormatMessageW(flags, winhttp, n, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s;
    if (len && text)
        s = U(std::wstring_view(text, len));
    UniqueLocal owned(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty())
        s = "오류";
    return s + " (" + std::to_string(n) + ")";
}

HINTERNET SharedSession(DWORD& error)
{
    std::call_once(g_sesOnce, MakeSession);
    error = g_sesErr;
    return g_ses;
}

bool SessionDecompresses()
{
    return g_decomp;
}

std::uint64_t TickNow()
{
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - Clock::now()).count();
    return GetTickCount64() + static_cast<std::uint64_t>(offset);
}

Cancel::Cancel() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Cancel::~Cancel() = default;

bool Cancel::Set() const
{
    return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0 || TickNow() >= deadline;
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
    if (WaitForSingleObject(cancel.event.get(), 0) == WAIT_OBJECT_0)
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
    x.request = WinHttpOpenRequest(x.connection, W(method).c_str(), W(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!x.request)
        return Failed(GetLastError());

    x.op = new Op;
    x.op->peerCheck = peerCheck;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x.op);
    if (!WinHttpSetOption(x.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
        return Failed(GetLastError());
    x.bound = true;
    Op& o = *x.op;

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
        std::wstring wide = W(block);
        Zero(block);
        const BOOL added =
            WinHttpAddRequestHeaders(x.request, wide.c_str(), static_cast<DWORD>(wide.size()), WINHTTP_ADDREQ_FLAG_ADD);
        const DWORD error = GetLastError();
        Zero(wide);
        if (!added)
            return Failed(error);
    }

    if (body)
        o.body = *body;
    const DWORD length = static_cast<DWORD>(o.body.size());
    // Waits for the asynchronous step that `started` began; false with the
    // outcome in r when it did not complete.
    const auto Finish = [&](BOOL started)
    {
        if (!started)
        {
            SetStep(r, kFailed, GetLastError());
            return false;
        }
        if (const Step s = Await(o, cancel); s != kDone)
        {
            SetStep(r, s, o.error);
            return false;
        }
        return true;
    };
    const auto Refused = [&]
    {
        // A test cut short by the token or the deadline reports that instead.
        if (WaitForSingleObject(cancel.event.get(), 0) == WAIT_OBJECT_0)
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
    const bool sent =
        Finish(WinHttpSendRequest(x.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  o.body.empty() ? WINHTTP_NO_REQUEST_DATA : o.body.data(), length, length, context));
    if (o.refused)
        return Refused();
    if (!sent || !Finish(WinHttpReceiveResponse(x.request, nullptr)))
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
    sink.Head(r.status, ParseHeaders(RawHead(x.request), g_decomp));

    o.buffer.resize(kPiece);
    o.request = x.request;
    o.flush = CreateThreadpoolTimer(FlushWork, &o, nullptr);
    o.reading = true;
    DriveFromPool(o);
    std::uint64_t total = 0;
    bool waited = false; // the last wait saw neither the token nor the deadline
    for (;;)
    {
        const char* piece = nullptr;
        std::size_t count = 0;
        Pump pump;
        DWORD error;
        {
            std::lock_guard lock(o.bodyLock);
            piece = o.buffer.data() + o.head;
            count = std::min(o.filled, kPiece - o.head);
            pump = o.pump;
            error = o.bodyError;
            o.waiting = count == 0 && pump == Pump::kRunning;
        }
        if (count == 0)
        {
            if (pump == Pump::kEnded)
            {
                if (error)
                {
                    SetStep(r, kFailed, error);
                    return r;
                }
                break;
            }
            if (const Step s = Await(o, cancel); s != kDone)
            {
                SetStep(r, s, o.error);
                return r;
            }
            waited = true;
            continue;
        }
        // Bytes read ahead do not hide an abort or the deadline.
        if (!waited && WaitForSingleObject(cancel.event.get(), 0) == WAIT_OBJECT_0)
        {
            SetStep(r, kCancelled, 0);
            return r;
        }
        waited = false;
        if (TickNow() >= cancel.deadline)
        {
            SetStep(r, kTimedOut, 0);
            return r;
        }
        total += count;
        if (total > maxBytes)
        {
            r.code = 4;
            return r;
        }
        sink.Data(piece, count);
        bool resume = false;
        {
            std::lock_guard lock(o.bodyLock);
            o.head = (o.head + count) % kPiece;
            o.filled -= count;
            resume = o.pump == Pump::kPaused;
            if (resume)
                o.pump = Pump::kRunning;
        }
        if (resume)
            DriveFromPool(o);
    }
    r.code = 0;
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
    std::string collected;
    HeadSink sink(&collected, nullptr);
    FetchResult r = Exec(method, parsed, parsed.target, headers, body, cancel, maxBytes, sink);
    r.body = std::move(collected);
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
    std::string collected;
    HeadSink sink(&collected, headOut);
    FetchResult r = Exec("GET", parsed, parsed.target, headers, nullptr, cancel, maxBytes, sink, peerCheck);
    r.body = std::move(collected);
    return r;
}

} // namespace app
