// A test's own HTTPS endpoint: a reply server (support/reply_server.h) behind
// a TLS face of the run's loopback HTTPS server (fixture "net_tls"), whose
// certificate names "127.0.0.1" and "0x7f.1" and whose CA the prefix
// trusts. Sign-in servers, token endpoints and provider APIs of the tests.
#pragma once

#include "support/reply_server.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>

namespace zt
{

class HttpsServer : public ReplyServer
{
  public:
    explicit HttpsServer(Handler handler);
    // "https://<host>:<port of the TLS face>"; the face is made once.
    std::string Origin(const char* host = "127.0.0.1");

  private:
    int front_ = 0;
};

// A response that a handler holds back until the test opens the gate (or
// the gate is destroyed): a slow server, made exactly as slow as a race
// needs.
class Gate
{
  public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // In a handler: counts the arrival and waits until opened.
    void Wait();
    // In the test: true once `count` handlers wait here.
    bool Reached(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    void Open();

  private:
    HANDLE opened_;
    std::atomic<int> arrived_{0};
    std::atomic<int> inside_{0};
};

} // namespace zt
