// The state of one request that the HTTP client shares with WinHTTP's
// completions, and the read-ahead of its response body: the completions read
// the body into a ring ahead of the requester, which delivers it to its sink.
// Internal to the client's sources: the request runner (http.cpp), the
// completions and the ring (readahead.cpp) and the session (session.cpp).
#pragma once

#include "net/http.h"

#include "core/secret.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace app::http
{

// The largest piece delivered at once, and the ring's size. The ring holds
// several pieces: the requester is woken once half of it is full, and under
// Wine each wake-up and hand-over costs about as much as a read, so fewer of
// them let a body stream in at close to a plain synchronous loop's speed.
constexpr std::size_t kPiece = 65536;
constexpr std::size_t kRing = 4 * kPiece;
constexpr DWORD kLingerMs = 1;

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

    DWORD error = 0;  // of the last step of the head, once `wakes` moved
    std::string body; // WinHTTP reads the request body from here until done

    // The body is read ahead of the requester: each completion issues the
    // next step itself, on the thread it arrives on, into a ring of kRing
    // bytes, and wakes the requester when it waits for bytes (see `waiting`).
    // Reads stay the size that WinHTTP reports available, so a body that
    // trickles in reaches the receiver as it arrives. The requester issues no body step
    // itself: WinHTTP may run one inside the call and block there (Wine reads
    // the next chunk's size line so), and the requester must stay free to
    // answer its token and deadline. Under `bodyLock`:
    SlimLock bodyLock;
    HINTERNET request = nullptr;
    SecretBytes buffer; // the ring; it may hold a token response
    std::size_t head = 0;     // the next byte the requester delivers
    std::size_t filled = 0;   // bytes read and not yet delivered, from head
    DWORD available = 0;      // reported by the last query and not yet read
    Pump pump = Pump::kRunning;
    DWORD bodyError = 0;
    // The requester waits on `wakes` while the ring is empty: first for half
    // the ring, for at most kLingerMs (lingering), then, while none came, for
    // the first byte. One wake-up per half ring while a body streams in, and
    // trickling bytes still go out at once; no timer thread is woken.
    bool waiting = false;
    bool lingering = false;
    // Bumped by every completion of a step of the head, every wake-up of the
    // requester for bytes, and by the token's Signal.
    // A kernel event would cost two trips to the kernel (under Wine, to its
    // server) per wake-up, and a body streaming in wakes the requester
    // thousands of times.
    std::atomic<std::uint32_t> wakes{0};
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

// Lets go of one owner's share; the last one frees the op.
void Release(Op* op);

// The session's status callback: every completion of every request.
void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

// The wait for the step of the head begun after `seen` was read from
// `wakes`: its completion, the token or the deadline. The token must be
// watching `wakes` (Cancel::Watch).
Step Await(Op& op, const Cancel& cancel, std::uint32_t seen);

// Code of a wait that did not end in success.
void SetStep(FetchResult& r, Step step, DWORD error);

// Starts the read-ahead once the head is in and delivers the body to the
// sink until it ends, fails, passes maxBytes or the token or deadline stops
// it; the outcome goes into r.code (and the error fields).
void ReadBody(Op& op, HINTERNET request, const Cancel& cancel, std::uint64_t maxBytes, Sink& sink, FetchResult& r);

// The requester leaves: completions still under way issue nothing more.
// True when the requester closes the handle itself;
// false when the peer check already closed it or a body call under way will
// close it once it returns.
[[nodiscard]] bool Leave(Op& op);

} // namespace app::http
