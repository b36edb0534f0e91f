// The test side of the WebView2 stand-in's driver protocol (JSON lines over
// loopback TCP, documented in platform/webview2/PROTOCOL.md). The test
// listens; the runtime of the program under test connects when the
// environment variable "ZELT_WEBVIEW2_DRIVER" names this listener.
//
//   zt::Driver d;                        // listens on 127.0.0.1, a free port
//   d.Export();                          // children started from now on connect to it
//   ... start zelt-browser.exe ...
//   ASSERT_TRUE(d.Accept());             // the runtime connected and said "ready"
//   auto ev = d.WaitEvent([](auto& e) { return e["event"] == "viewCreated"; });
//   d.Call({{"op", "webMessage"}, {"view", 1}, {"source", origin}, {"text", request}});
//
// Waiting also dispatches the calling thread's messages, so a test that runs
// the runtime in its own process can drive it from its UI thread.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zt
{

class Driver
{
  public:
    using json = nlohmann::json;

    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:PORT"
    std::string Address() const;
    // Sets "ZELT_WEBVIEW2_DRIVER" in this process, so that processes it
    // starts (and its own runtime) connect here.
    void Export() const;

    // Waits for the runtime to connect and send {"event":"ready"}.
    bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool Connected() const;
    int Pid() const { return pid_; }

    // Sends a request (a "seq" is added) and waits for its reply. Throws
    // std::runtime_error on a time-out, a lost connection or an error reply.
    json Call(json request, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The same, returning error replies instead of throwing.
    json Raw(json request, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends a request without waiting and returns its "seq": many requests
    // can be under way at once (the runtime runs them in order).
    int Post(json request);
    // Waits for the reply to a posted request, returning error replies; throws
    // std::runtime_error on a time-out or a lost connection.
    json Await(int seq, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The first event not yet taken that `match` accepts; only it is taken.
    // nullopt on a time-out.
    std::optional<json> WaitEvent(const std::function<bool(const json&)>& match,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::optional<json> WaitEvent(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every event received so far (taken or not).
    std::vector<json> Events() const;
    // Takes every event not taken yet, in order of arrival.
    std::vector<json> TakeEvents();

  private:
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void ReadLoop();

    SOCKET listen_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    int port_ = 0;
    int pid_ = 0;
    int seq_ = 0;
    HANDLE wake_ = nullptr; // signalled whenever a line arrives
    mutable std::mutex lock_;
    std::vector<json> all_;
    std::deque<json> events_;
    std::unordered_map<int, json> replies_; // by seq
    bool closed_ = false;
    std::thread reader_;
};

} // namespace zt
