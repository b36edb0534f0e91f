#include "http_server.h"

#include "support/freed.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

namespace zt
{

namespace
{

void StartWinsock()
{
    static const bool ready = []
    {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!ready)
        throw std::runtime_error("WSAStartup failed");
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool WouldBlock(int result)
{
    return result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
}

// Waits up to 20 ms for `s` to be readable (or writable): 1 when it is, 0 when
// not yet, -1 on an error.
int Ready(SOCKET s, bool write)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, 20000};
    return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv);
}

// recv that gives up when the server stops. The connection's socket does not
// block (see Serve): under Wine neither shutdown nor closesocket from another
// thread wakes a blocked recv, and a socket that select called readable (the
// server's own shutdown makes it so) can still block in recv.
int RecvSome(SOCKET s, char* buffer, int size, const std::atomic<bool>& stopping)
{
    while (!stopping)
    {
        const int r = Ready(s, false);
        if (r < 0)
            return -1;
        if (r == 0)
            continue;
        const int n = recv(s, buffer, size, 0);
        if (!WouldBlock(n))
            return n;
    }
    return -1;
}

} // namespace

bool HttpConn::Send(std::string_view bytes)
{
    while (!bytes.empty())
    {
        const int n = send(s_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
        if (WouldBlock(n))
        {
            // A client that reads slowly (or not at all) holds the send only
            // until the server stops.
            if (stopping_ || Ready(s_, true) < 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HttpConn::WaitClosed(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && !stopping_)
    {
        const int r = Ready(s_, false);
        if (r < 0)
            return true;
        if (r > 0)
        {
            char c;
            const int n = recv(s_, &c, 1, MSG_PEEK);
            if (WouldBlock(n))
                continue;
            if (n <= 0)
                return true;
            // More request bytes: keep waiting; they are read by the next turn.
            Sleep(5);
        }
    }
    return false;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler))
{
    StartWinsock();
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 64) != 0)
        throw std::runtime_error("loopback listen failed");
    int len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread(
        [this]
        {
            t_testSide = true;
            Accept();
        });
}

HttpServer::~HttpServer()
{
    stopping_ = true;
    closesocket(listener_);
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (SOCKET s : open_)
            shutdown(s, SD_BOTH);
    }
    for (Worker& w : workers_)
        w.thread.join();
}

std::string HttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::Open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    JoinEnded();
    return static_cast<int>(open_.size());
}

// Joins the connections' threads that have ended (with mutex_ held; an ended
// thread no longer takes it), so that none keeps its handle.
void HttpServer::JoinEnded()
{
    for (auto it = workers_.begin(); it != workers_.end();)
    {
        if (!*it->done)
        {
            ++it;
            continue;
        }
        it->thread.join();
        it = workers_.erase(it);
    }
}

void HttpServer::Accept()
{
    for (;;)
    {
        const SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
        {
            closesocket(s);
            return;
        }
        open_.push_back(s);
        // Connections that have ended are joined as new ones come, so that a
        // long run does not keep a thread (and its handle) per connection.
        JoinEnded();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread(
                                [this, s, done]
                                {
                                    t_testSide = true;
                                    Serve(s);
                                    *done = true;
                                }),
                            done});
    }
}

void HttpServer::Serve(SOCKET s)
{
    std::string buffer;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    HttpConn conn(s, stopping_);
    char chunk[16384];
    while (!stopping_ && !conn.closing())
    {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        {
            const int n = RecvSome(s, chunk, sizeof chunk, stopping_);
            if (n <= 0)
                goto done;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        HttpRequest req;
        req.head = buffer.substr(0, headEnd + 2);
        buffer.erase(0, headEnd + 4);
        const std::size_t lineEnd = req.head.find("\r\n");
        const std::string line = req.head.substr(0, lineEnd);
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd + 2;
        while (pos < req.head.size())
        {
            const std::size_t e = req.head.find("\r\n", pos);
            const std::string h = req.head.substr(pos, e - pos);
            pos = e + 2;
            const std::size_t colon = h.find(':');
            if (colon != std::string::npos)
                req.headers[Lower(h.substr(0, colon))] = Trim(h.substr(colon + 1));
        }
        std::size_t length = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end())
            length = std::stoul(it->second);
        while (buffer.size() < length)
        {
            const int n = RecvSome(s, chunk, sizeof chunk, stopping_);
            if (n <= 0)
                goto done;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        req.body = buffer.substr(0, length);
        buffer.erase(0, length);
        ++requests_;
        handler_(req, conn);
    }
done:
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), s), open_.end());
}
    shutdown(s, SD_SEND);
    closesocket(s);
}

std::string Response(int status, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [name, value] : headers)
        r += name + ": " + value + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return r + body;
}

} // namespace zt
