// The shared loopback server (support/http_server.h) with a reply table
// instead of raw bytes: each request is answered from what the handler
// returns, and every request it saw is kept for the assertions.
#pragma once

#include "support/http_server.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zt
{

struct HttpResponse
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendLength = true;  // false: the body ends with the connection
};

// An HTML page that no cache keeps.
inline HttpResponse HtmlPage(std::string body, int status = 200)
{
    HttpResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    r.body = std::move(body);
    return r;
}

class ReplyServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit ReplyServer(Handler handler)
        : handler_(std::move(handler)), server_([this](const HttpRequest& q, HttpConn& c) { Serve(q, c); })
    {
    }
    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    int port() const { return server_.Port(); }
    std::vector<HttpRequest> seen()
    {
        std::lock_guard<std::mutex> lock(gate_);
        return seen_;
    }
    // How many requests asked for exactly this target (path and query).
    int seenCount(const std::string& target)
    {
        std::lock_guard<std::mutex> lock(gate_);
        int n = 0;
        for (const auto& q : seen_)
            n += q.target == target ? 1 : 0;
        return n;
    }

private:
    void Serve(const HttpRequest& q, HttpConn& c)
    {
        {
            std::lock_guard<std::mutex> lock(gate_);
            seen_.push_back(q);
        }
        const HttpResponse r = handler_(q);
        if (r.sendLength)
        {
            c.Send(Response(r.status, r.body, r.headers));
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        c.Send(head + "Connection: close\r\n\r\n" + r.body);
        c.CloseAfter();
    }

    Handler handler_;
    std::mutex gate_;
    std::vector<HttpRequest> seen_;
    HttpServer server_;  // last: stopped before the handler and the record go
};

}  // namespace zt
