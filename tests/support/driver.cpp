/*
 * Talks to a peer over a loopback TCP connection in JSON, one value per line. After Accept, a
 * reader thread files incoming lines as replies by number or as events, while Post writes requests
 * from the calling thread. The waiting calls go through WaitFor, which keeps the caller's window
 * messages moving and tests its condition under lock_; the reader signals wake_ to have it tested
 * again. The constructor opens the port, so Export can publish it before the peer starts, and
 * requests need a successful connection first.
 */
#include "support/driver.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace zt
{

Driver::Driver()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    // Auto-reset: one wait consumes the signal, so a waiter does not spin on an old one.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below. Test programs
    // running at the same time therefore do not collide.
    addr.sin_port = 0;
    if (listen_ == INVALID_SOCKET || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 1) != 0)
        throw std::runtime_error("driver cannot listen on 127.0.0.1");
    int len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Driver::~Driver()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        closed_ = true;
    }
    if (peer_ != INVALID_SOCKET)
    {
        // Ends the reader's blocking recv, without which the join below could wait forever.
        shutdown(peer_, SD_BOTH);
        closesocket(peer_);
    }
    if (listen_ != INVALID_SOCKET)
        closesocket(listen_);
    if (reader_.joinable())
        reader_.join();
    // Closed after the join, because the reader signals this event as its last step.
    if (wake_)
        CloseHandle(wake_);
}

std::string Driver::Address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

void Driver::Export() const
{
    SetEnvironmentVariableA("ZELT_WEBVIEW2_DRIVER", Address().c_str());
}

// The condition runs with lock_ held, so it must not call a method that takes the lock, such as
// Events or Connected. Messages are dispatched without the lock, since a window procedure may
// itself use the driver.
bool Driver::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (done())
                return true;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
        {
            // One last test counts what arrived while messages were being dispatched, even if the
            // limit has just passed.
            std::lock_guard<std::mutex> lock(lock_);
            return done();
        }
        // The 20 ms cap has the condition tested again even without a signal. MWMO_INPUTAVAILABLE
        // makes input already seen but still queued end the wait too.
        MsgWaitForMultipleObjectsEx(1, &wake_, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// The limit applies to the connection and again to the "ready" event, so the call can take about
// twice as long. If only the event is late, a later call skips the accept and waits for the event.
bool Driver::Accept(std::chrono::milliseconds limit)
{
    if (peer_ == INVALID_SOCKET)
    {
        // Accept without blocking the thread's messages: the runtime may be
        // in this very process, connecting from its environment creation.
        u_long nonBlocking = 1;
        ioctlsocket(listen_, FIONBIO, &nonBlocking);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (peer_ == INVALID_SOCKET)
        {
            peer_ = accept(listen_, nullptr, nullptr);
            if (peer_ != INVALID_SOCKET)
                break;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Nothing can satisfy this wait; it serves to pump messages between attempts. Without
            // messages it sleeps up to 20 ms, despite its 10 ms limit.
            WaitFor([] { return false; }, std::chrono::milliseconds(10));
        }
        // An accepted socket takes over the listener's non-blocking mode. Left so, the reader's
        // first recv without data would fail and count as a closed connection.
        u_long blocking = 0;
        ioctlsocket(peer_, FIONBIO, &blocking);
        reader_ = std::thread([this] { ReadLoop(); });
    }
    auto ready = WaitEvent("ready", limit);
    if (!ready)
        return false;
    pid_ = ready->value("pid", 0);
    return true;
}

bool Driver::Connected() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return peer_ != INVALID_SOCKET && !closed_;
}

void Driver::ReadLoop()
{
    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    size_t scanned = 0; // the buffer's first bytes hold no line end
    for (;;)
    {
        const int n = recv(peer_, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0)
            break;
        buffer.append(chunk.data(), static_cast<size_t>(n));
        // Only the new bytes are searched: a long line costs its length once.
        size_t begin = 0, nl;
        bool any = false;
        // Suppose "ab" arrives, then "c\nd". The first pass leaves scanned at 2, so the second
        // searches from index 2, finds the line end at 3 and parses "abc". The erase then keeps
        // "d", with scanned at 1.
        while ((nl = buffer.find('\n', std::max(begin, scanned))) != std::string::npos)
        {
            json j = json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false);
            begin = nl + 1;
            scanned = begin;
            // Parsing reports bad text as a discarded value instead of throwing, which would end
            // the process from this thread. Such a line is dropped.
            if (j.is_discarded())
                continue;
            {
                std::lock_guard<std::mutex> lock(lock_);
                if (j.contains("reply"))
                {
                    const int seq = j["reply"].is_number_integer() ? j["reply"].get<int>() : 0;
                    replies_[seq] = std::move(j);
                }
                else
                {
                    // The full history keeps a copy, while events_ gives its entries up to the
                    // waits.
                    all_.push_back(j);
                    events_.push_back(std::move(j));
                }
            }
            any = true;
        }
        buffer.erase(0, begin);
        scanned = buffer.size();
        if (any)
            SetEvent(wake_);
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        closed_ = true;
    }
    // Wakes a waiter so that it sees closed_ at once instead of sitting out its pause.
    SetEvent(wake_);
}

int Driver::Post(json request)
{
    int seq;
    {
        std::lock_guard<std::mutex> lock(lock_);
        seq = ++seq_;
        if (peer_ == INVALID_SOCKET || closed_)
            throw std::runtime_error("driver is not connected");
    }
    request["seq"] = seq;
    // Line ends inside strings are escaped by dump, so the one added here is the only one in the
    // message. Invalid UTF-8 is replaced instead of throwing.
    const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    size_t sent = 0;
    // send may accept just part of the line. The lock is not held here, so the reader can go on
    // filing messages while send blocks.
    while (sent < line.size())
    {
        const int n = send(peer_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0)
            throw std::runtime_error("driver connection lost");
        sent += static_cast<size_t>(n);
    }
    return seq;
}

Driver::json Driver::Await(int seq, std::chrono::milliseconds limit)
{
    json reply;
    const bool got = WaitFor(
        [&]
        {
            auto it = replies_.find(seq);
            if (it != replies_.end())
            {
                reply = std::move(it->second);
                replies_.erase(it);
                return true;
            }
            // Tested after the lookup, so a reply that came in before the connection closed is
            // still delivered. A close without one leaves reply null, which throws below.
            return closed_;
        },
        limit);
    if (!got || reply.is_null())
        throw std::runtime_error("no reply to request " + std::to_string(seq));
    return reply;
}

Driver::json Driver::Raw(json request, std::chrono::milliseconds limit)
{
    // Read before the request is moved away, so that the error can name the operation instead of a
    // number.
    const std::string op = request.value("op", std::string());
    const int seq = Post(std::move(request));
    try
    {
        return Await(seq, limit);
    }
    catch (const std::runtime_error&)
    {
        throw std::runtime_error("no reply to " + op);
    }
}

// Unlike Raw, which hands back a refusal as an ordinary reply, this throws unless the reply has
// "ok" set to true.
Driver::json Driver::Call(json request, std::chrono::milliseconds limit)
{
    const std::string op = request.value("op", std::string());
    json reply = Raw(std::move(request), limit);
    if (!reply.value("ok", false))
        throw std::runtime_error("driver " + op + ": " + reply.value("error", std::string("?")));
    return reply;
}

// Takes the oldest match, including one that arrived before the call. The result is empty on a
// time-out or a close without a match. The match function runs under lock_ and must not call back
// into the driver.
std::optional<Driver::json> Driver::WaitEvent(const std::function<bool(const json&)>& match,
                                              std::chrono::milliseconds limit)
{
    std::optional<json> found;
    WaitFor(
        [&]
        {
            // Only the match is taken: events that arrived while a test
            // waited for something else (a reply, say) stay for later waits.
            for (auto it = events_.begin(); it != events_.end(); ++it)
                if (match(*it))
                {
                    found = std::move(*it);
                    events_.erase(it);
                    return true;
                }
            return closed_;
        },
        limit);
    return found;
}

std::optional<Driver::json> Driver::WaitEvent(const std::string& name, std::chrono::milliseconds limit)
{
    return WaitEvent([&](const json& e) { return e.value("event", std::string()) == name; }, limit);
}

std::vector<Driver::json> Driver::Events() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return all_;
}

// Empties the queue that WaitEvent searches, so later waits see newer events only; Events still
// returns the taken ones.
std::vector<Driver::json> Driver::TakeEvents()
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<json> taken(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
    events_.clear();
    return taken;
}

} // namespace zt
