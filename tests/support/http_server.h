// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 with a port of
// its own and serves each connection on a thread of its own, handing every
// request to the test's handler, which writes the raw response bytes itself
// (so it can stall, cut a body short or send a malformed head).
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zt
{

struct HttpRequest
{
    std::string method;
    std::string target;
    std::string head;                           // the raw head, request line included
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

class HttpConn
{
  public:
    explicit HttpConn(SOCKET s, const std::atomic<bool>& stopping) : s_(s), stopping_(stopping) {}
    // False once the client has gone.
    bool Send(std::string_view bytes);
    // Ends the connection after the handler returns (for bodies that end
    // with the connection).
    void CloseAfter() { close_ = true; }
    bool closing() const { return close_; }
    // Waits until the client closed its end or `limit` passed; true when it
    // closed.
    bool WaitClosed(std::chrono::milliseconds limit);

  private:
    SOCKET s_;
    const std::atomic<bool>& stopping_;
    bool close_ = false;
};

class HttpServer
{
  public:
    using Handler = std::function<void(const HttpRequest&, HttpConn&)>;
    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path = "/") const;
    int Requests() const { return requests_; }
    // Connections being served now; the threads of those that ended are
    // joined first.
    int Open();

  private:
    void Accept();
    void Serve(SOCKET s);
    void JoinEnded();

    Handler handler_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<SOCKET> open_;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};

// A complete response with a Content-Length.
std::string Response(int status, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers = {});

} // namespace zt
