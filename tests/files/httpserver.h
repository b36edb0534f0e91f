// A small HTTP/1.1 server on 127.0.0.1 and a port of the system's choice, one
// thread per connection, answering each request through a handler. The file
// fetch reaches it only under a host name that the tests exempt; every
// request it saw is kept for the assertions.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt
{

// Accepts connections on one thread and serves each on a thread of its own: a request is read up
// to its blank line, recorded, passed to the handler and answered. The port is known when the
// constructor returns. gate_ guards the lists shared between threads, and waiting threads poll
// stopping_, which the destructor sets before it joins them. The handler runs on the connection
// threads without a lock, so it must bear being called by several at once.
struct HttpRequest
{
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
};

struct HttpResponse
{
    int status = 200;
    // Sent in this order, repeats included. Serve adds Content-Length or Connection by itself, so
    // a handler that sets the same one sends it twice.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendLength = true;  // false: the body ends with the connection
};

class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpServer(Handler handler) : handler_(std::move(handler))
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 16);
        int len = sizeof a;
        // The address was bound with port 0, which has the system pick a free one; this reads back
        // its choice.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because Accept uses the listening socket at once.
        accepter_ = std::thread([this] { Accept(); });
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer()
    {
        stopping_ = true;
        // Joined first, so that no connection is added once the lists are taken below. The
        // connection threads are then joined outside the lock, since each needs gate_ in Close and
        // would otherwise deadlock. Sockets are shut down here but closed by their own threads.
        accepter_.join();
        closesocket(listener_);
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(gate_);
            for (SOCKET s : open_)
                shutdown(s, SD_BOTH);
            threads.swap(threads_);
        }
        for (std::thread& t : threads)
            t.join();
    }

    int port() const { return port_; }
    std::vector<HttpRequest> seen()
    {
        std::lock_guard<std::mutex> lock(gate_);
        return seen_;
    }

private:
    // Waits until s is readable or the server stops (Wine does not wake a
    // blocked accept or recv when the socket is closed under it).
    bool Readable(SOCKET s) const
    {
        while (!stopping_)
        {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            timeval wait{0, 50000};
            const int r = select(0, &set, nullptr, nullptr, &wait);
            // Zero means 50 ms went by in silence, and stopping_ is looked at again. An error is
            // negative and reads as not readable.
            if (r != 0)
                return r > 0;
        }
        return false;
    }

    void Accept()
    {
        for (;;)
        {
            if (!Readable(listener_))
                return;
            const SOCKET s = accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            std::lock_guard<std::mutex> lock(gate_);
            // The server may have begun to stop while accept ran.
            if (stopping_)
            {
                closesocket(s);
                return;
            }
            open_.push_back(s);
            threads_.emplace_back([this, s] { Serve(s); });
        }
    }

    void Serve(SOCKET s)
    {
        std::string in;
        char buf[8192];
        for (;;)
        {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos)
            {
                // A stopping server and a closed peer both end up as 0 here and close the
                // connection.
                const int got = Readable(s) ? recv(s, buf, sizeof buf, 0) : 0;
                if (got <= 0)
                    return Close(s);
                in.append(buf, got);
            }
            HttpRequest req;
            const std::string head = in.substr(0, end);
            // What follows the blank line stays in the buffer as the start of the next request, so
            // several can share a connection. Requests are therefore expected to have no body.
            in.erase(0, end + 4);
            size_t lineEnd = head.find("\r\n");
            const std::string first = head.substr(0, lineEnd);
            // "GET /a HTTP/1.1" gives sp1 = 3 and sp2 = 6, so the target is the 2 characters from
            // index 4, "/a".
            const size_t sp1 = first.find(' ');
            const size_t sp2 = first.find(' ', sp1 + 1);
            req.method = first.substr(0, sp1);
            req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
            while (lineEnd != std::string::npos)
            {
                const size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
                const size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                std::string name = line.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                // A repeated header keeps its last value.
                req.headers[name] = line.substr(v);
            }
            {
                // Recorded before the handler runs, so a client that has its response finds the
                // request in seen().
                std::lock_guard<std::mutex> lock(gate_);
                seen_.push_back(req);
            }
            const HttpResponse r = handler_(req);
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
            for (const auto& [k, v] : r.headers)
                out += k + ": " + v + "\r\n";
            if (r.sendLength)
                out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            else
                out += "Connection: close\r\n";
            out += "\r\n";
            out += r.body;
            size_t at = 0;
            while (at < out.size())
            {
                // send may take less than offered, hence the loop; pieces of at most 1 MiB keep
                // the length within an int.
                const int sent = send(s, out.data() + at, static_cast<int>(std::min<size_t>(out.size() - at, 1 << 20)), 0);
                if (sent <= 0)
                    return Close(s);
                at += static_cast<size_t>(sent);
            }
            if (!r.sendLength)
                return Close(s);
        }
    }

    void Close(SOCKET s)
    {
        // Removed and closed under one lock, so the destructor cannot shut down a handle that was
        // already closed and perhaps reused.
        std::lock_guard<std::mutex> lock(gate_);
        std::erase(open_, s);
        closesocket(s);
    }

    Handler handler_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accepter_;
    std::mutex gate_;
    std::vector<SOCKET> open_;
    std::vector<std::thread> threads_;
    std::vector<HttpRequest> seen_;
};

}  // namespace zt
