// A WebSocket client (RFC 6455) over Winsock, for the engine connection: the
// opening handshake with its accept check, masked client frames, messages in
// any number of fragments and of any size up to a cap, ping answered with
// pong, and the closing handshake. One reader thread hands each whole
// message to the owner; sending is safe from any thread.
#pragma once

#include <winsock2.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wv
{

class WebSocket
{
  public:
    // Whole messages (text or binary) as they arrive, on the reader thread.
    using OnMessage = std::function<void(std::string message)>;
    // Once, on the reader thread, when the connection has ended.
    using OnClosed = std::function<void()>;

    WebSocket() = default;
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Connects to a ws://127.0.0.1:PORT/PATH address and completes the
    // opening handshake (only loopback addresses are accepted).
    [[nodiscard]] HRESULT Open(const std::string& url);
    // Starts the reader thread.
    void Start(OnMessage onMessage, OnClosed onClosed);
    // Sends one text message; false once the connection is gone.
    [[nodiscard]] bool SendText(const std::string& text);
    // Sends the close frame and ends the connection; the reader thread ends.
    void Close();

    // The largest message accepted; a larger one ends the connection.
    static constexpr size_t kMaxMessage = 512u * 1024 * 1024;

  private:
    enum Opcode : unsigned char
    {
        kContinuation = 0x0,
        kText = 0x1,
        kBinary = 0x2,
        kClose = 0x8,
        kPing = 0x9,
        kPong = 0xA,
    };
    [[nodiscard]] bool SendFrame(Opcode opcode, const std::string& payload);
    [[nodiscard]] bool SendAll(const char* data, size_t size);
    void ReadLoop();

    SOCKET socket_ = INVALID_SOCKET;
    std::mutex sendLock_;
    std::string pending_; // bytes read past the handshake's head
    std::thread reader_;
    OnMessage onMessage_;
    OnClosed onClosed_;
};

// A TCP connection to 127.0.0.1:`port` (the driver's and the engine's).
[[nodiscard]] HRESULT ConnectLoopback(int port, SOCKET& out);

// The handshake's pieces, exposed for the client's own checks.
std::string Base64(const std::string& bytes);
// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WebSocketAccept(const std::string& key);

} // namespace wv
