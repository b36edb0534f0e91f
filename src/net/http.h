// The asynchronous HTTP client: one process-wide WinHTTP session in
// asynchronous mode; each request blocks its calling worker thread (never the
// UI thread) until it ends, waking on WinHTTP's completions and on the
// caller's cancellation token. Redirects, cookies and automatic
// authentication are always off. Shared with the request runner of the
// provider bridge, which streams through its own Sink.
#pragma once

#include "net/url.h"

#include "core/handle.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace app
{

// "내부망 주소로는 받지 않습니다": the one refusal text of the address policy.
extern const char* const kPrivatePeer;

// Milliseconds of the system tick count as the clock seam sees it: equal to
// GetTickCount64() unless a test advanced the clock. Deadlines of Cancel are
// on this scale.
std::uint64_t TickNow();

// The cancellation token of one operation, shared by reference between the
// requester and the worker that runs it; it must outlive every request that
// uses it.
class Cancel
{
  public:
    std::uint64_t deadline = 0;         // absolute, on TickNow(); 0 reads as passed
    std::atomic<bool> userAbort{false}; // for the requester; never read here

    Cancel();
    ~Cancel();
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    // Stops every request that uses the token, at once. Any thread.
    void Signal();

    // Signal was called: one load, so that a reader can ask between any two
    // pieces of a body without a trip to the kernel.
    [[nodiscard]] bool Signalled() const { return signalled_.load(std::memory_order_acquire); }

    // Signalled or past the deadline: a cheap poll between requests.
    [[nodiscard]] bool Set() const;

    // Manual-reset, signalled by Signal: for waits on it beside other handles.
    [[nodiscard]] HANDLE Event() const { return event_.get(); }

    // While it lives, Signal also bumps `word` and wakes a WaitOnAddress on
    // it: for a wait that needs no kernel object.
    class Watch
    {
      public:
        Watch(const Cancel& cancel, std::atomic<std::uint32_t>& word);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        const Cancel& cancel_;
        std::atomic<std::uint32_t>& word_;
    };

  private:
    UniqueHandle event_;
    std::atomic<bool> signalled_{false};
    mutable std::mutex watchLock_;
    mutable std::vector<std::atomic<std::uint32_t>*> watchers_; // under watchLock_
};

struct FetchResult
{
    std::int32_t code = 3; // 0 complete, 1 cancelled, 2 timed out, 3 failed, 4 too large
    std::int32_t status = 0;
    bool gotHead = false;
    std::uint32_t sysError = 0;
    std::string error; // only for code 3
    std::string body;  // Fetch and FetchOnce only
};

// The receiver of one response.
class Sink
{
  public:
    virtual ~Sink() = default;
    // At most once, before any body piece.
    virtual void Head(std::int32_t status, const json& headers) = 0;
    // Each body piece in order: never empty, at most 65,536 bytes.
    virtual void Data(const char* bytes, std::size_t count) = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;
// Tests the connected peer; false refuses it. Run where WinHTTP is about to
// send the request (on one of its own threads; a refusal cancels the request
// there) and again on the calling thread once the response head is in.
using PeerCheck = std::function<bool(HINTERNET request)>;

// Escaping of a path (backslashes become slashes) or query part; existing
// %XX escapes survive.
std::string EscapePart(const std::string& part, bool path);

// One request on the calling thread. url must have parsed with result 2;
// target is already escaped; header names and values carry no CR or LF. The
// body is sent only when given. The body reaches only the sink.
FetchResult Exec(const std::string& method, const Url& url, const std::string& target, const Headers& headers,
                 const std::string* body, const Cancel& cancel, std::uint64_t maxBytes, Sink& sink,
                 const PeerCheck& peerCheck = nullptr);

// One request to an https URL, whole body collected into the result.
FetchResult Fetch(const std::string& method, const std::string& url, const Headers& headers, const std::string* body,
                  const Cancel& cancel, std::uint64_t maxBytes);

// One GET to an http(s) URL. With publicOnly the host must resolve only to
// public addresses and the connected peer is tested again before the request
// goes out and after the head.
FetchResult FetchOnce(const std::string& url, const Headers& headers, const Cancel& cancel, std::uint64_t maxBytes,
                      bool publicOnly, json* headOut);

} // namespace app
