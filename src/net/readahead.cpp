// The completions of every request and the read-ahead of its response
// body: each completion issues the next body step itself, on the thread it
// arrives on, into the op's ring, and the requester delivers from the ring
// to its sink.
#include "net/readahead.h"

#include "net/guard.h"

#include "core/clock.h"

#include <algorithm>
#include <chrono>

namespace app::http
{

namespace
{

// Wakes the requester: a step of the head completed, or (after TakeWaiter
// said so, outside the lock) bytes came.
void WakeRequester(Op& op)
{
    op.wakes.fetch_add(1, std::memory_order_release);
    WakeByAddressSingle(&op.wakes);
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
    WakeRequester(op);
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
    op.lingering = false;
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
                const std::size_t tail = (op.head + op.filled) % kRing;
                const std::size_t room = std::min<std::size_t>(kRing - op.filled, kRing - tail);
                if (room == 0)
                {
                    op.pump = Pump::kPaused;
                    if (TakeWaiter(op))
                        WakeRequester(op);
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
            WakeRequester(op);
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
        if (!more || (read && (!op.lingering || op.filled >= kRing / 2)))
            wake = TakeWaiter(op);
    }
    if (wake)
        WakeRequester(op);
    if (t_issuing.op == &op)
        t_issuing.completed = true;
    else if (more)
        Drive(request, op);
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

// How long a wait of the requester goes without reading the clock: the
// clock seam moves the deadline without waking anyone here.
constexpr DWORD kClockSliceMs = 50;

// The requester's wait on the op's word (see Op::wakes) for a wake-up after
// `seen`, for at most `most` milliseconds (kDone then too). The token
// first: a body that keeps arriving must not hide an abort. The bound is
// read from the steady clock: the tick count moves in steps of 10 to 16 ms,
// and a linger of one millisecond measured on it would last up to a step.
Step AwaitWake(Op& op, const Cancel& cancel, std::uint32_t seen, DWORD most = INFINITE)
{
    using std::chrono::milliseconds;
    const auto until = most == INFINITE ? Clock::time_point::max() : Clock::now() + milliseconds(most);
    for (;;)
    {
        if (cancel.Signalled())
            return kCancelled;
        const std::uint64_t now = TickNow();
        if (now >= cancel.deadline)
            return kTimedOut;
        const auto fine = Clock::now();
        if (op.wakes.load(std::memory_order_acquire) != seen || fine >= until)
            return kDone;
        const std::uint64_t left =
            most == INFINITE ? kClockSliceMs : std::chrono::ceil<milliseconds>(until - fine).count();
        const auto slice = static_cast<DWORD>(std::min({cancel.deadline - now, left, std::uint64_t{kClockSliceMs}}));
        WaitOnAddress(&op.wakes, &seen, sizeof seen, slice);
    }
}

} // namespace

void Release(Op* op)
{
    if (op->owners.fetch_sub(1) == 1)
        delete op;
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
        WakeRequester(*op);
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
            WakeRequester(*op);
        }
        break;
    }
    default:
        break;
    }
}

Step Await(Op& op, const Cancel& cancel, std::uint32_t seen)
{
    const Step s = AwaitWake(op, cancel, seen);
    return s == kDone && op.error ? kFailed : s;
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

void ReadBody(Op& o, HINTERNET request, const Cancel& cancel, std::uint64_t maxBytes, Sink& sink, FetchResult& r)
{
    o.buffer.resize(kRing);
    o.request = request;
    o.reading = true;
    DriveFromPool(o);
    std::uint64_t total = 0;
    bool lingered = false; // the ring stayed empty through the last linger
    for (;;)
    {
        const char* piece = nullptr;
        std::size_t count = 0;
        Pump pump;
        DWORD error;
        std::uint32_t seen;
        {
            std::lock_guard lock(o.bodyLock);
            piece = o.buffer.data() + o.head;
            count = std::min({o.filled, kRing - o.head, kPiece});
            pump = o.pump;
            error = o.bodyError;
            o.waiting = count == 0 && pump == Pump::kRunning;
            o.lingering = o.waiting && !lingered;
            seen = o.wakes.load(std::memory_order_relaxed);
        }
        if (count == 0)
        {
            if (pump == Pump::kEnded)
            {
                if (error)
                {
                    SetStep(r, kFailed, error);
                    return;
                }
                break;
            }
            // First for half the ring or kLingerMs, whichever comes first;
            // then, while none came, for the first byte.
            const Step s = AwaitWake(o, cancel, seen, lingered ? INFINITE : kLingerMs);
            if (s != kDone)
            {
                SetStep(r, s, 0);
                return;
            }
            lingered = !lingered;
            continue;
        }
        lingered = false;
        // Bytes read ahead do not hide an abort or the deadline.
        if (cancel.Signalled())
        {
            SetStep(r, kCancelled, 0);
            return;
        }
        if (TickNow() >= cancel.deadline)
        {
            SetStep(r, kTimedOut, 0);
            return;
        }
        total += count;
        if (total > maxBytes)
        {
            r.code = 4;
            return;
        }
        sink.Data(piece, count);
        bool resume = false;
        {
            std::lock_guard lock(o.bodyLock);
            o.head = (o.head + count) % kRing;
            o.filled -= count;
            resume = o.pump == Pump::kPaused;
            if (resume)
                o.pump = Pump::kRunning;
        }
        if (resume)
            DriveFromPool(o);
    }
    r.code = 0;
}

bool Leave(Op& op)
{
    bool close = true;
    {
        std::lock_guard lock(op.checking);
        close = !op.closed;
        op.closed = true;
    }
    // Completions still under way issue nothing more; a body call under way
    // closes the handle once it returns.
    {
        std::lock_guard lock(op.bodyLock);
        op.pump = Pump::kStopped;
        if (close && op.issuing)
        {
            op.closeAfterIssue = true;
            close = false;
        }
    }
    return close;
}

} // namespace app::http
