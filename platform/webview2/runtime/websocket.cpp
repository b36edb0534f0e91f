// The engine connection's WebSocket client: see websocket.h.
#include "websocket.h"

#include <bcrypt.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace wv
{

namespace
{

// Implements a loopback-only WebSocket client over a blocking Winsock socket. Open connects,
// performs the HTTP upgrade and keeps any bytes that arrived after the response head; Start then
// hands them to a reader thread, so Open has to succeed before Start. The reader reassembles
// fragments into messages, answers pings and reports the end of the connection through a callback.
// Frames may be sent from several threads, because one lock guards both the sending and the socket
// handle, and an invalid handle marks the connection as closed.
std::string RandomBytes(size_t n)
{
    std::string out(n, '\0');
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    {
        // The masking key only has to be unpredictable to page scripts,
        // which never see this connection; any bytes do.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>((GetTickCount64() * 2654435761u + i * 40503u) >> 7);
    }
    return out;
}

std::string Sha1(const std::string& data)
{
    std::string digest(20, '\0');
    BCRYPT_ALG_HANDLE alg = nullptr;
    // Failure at this or a later step yields an empty string instead of a partial digest.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
        return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    // Each step runs only if the previous ones succeeded, while the cleanup below runs either way.
    ok = ok && BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                             static_cast<ULONG>(data.size()), 0));
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), 20, 0));
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    return ok ? digest : std::string();
}

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of header `name` (lower case) in an HTTP head, or empty.
std::string HeaderValue(const std::string& head, const std::string& name)
{
    size_t at = 0;
    // The search starts at the first line break, which skips the status line. Each pass moves to
    // the text after a break, so a head has to keep the break before its last header.
    while ((at = head.find("\r\n", at)) != std::string::npos)
    {
        at += 2;
        const size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t colon = line.find(':');
        // Only the header's own name is lowered here, so callers pass `name` in lower case. The
        // value keeps its case, which matters for the Base64 accept key.
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == name)
        {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            size_t e = line.size();
            while (e > v && line[e - 1] == ' ')
                --e;
            return line.substr(v, e - v);
        }
    }
    return {};
}

} // namespace

HRESULT ConnectLoopback(int port, SOCKET& out)
{
    WSADATA wsa;
    // Winsock must be started before the first socket call; repeated calls in one process are
    // counted by the system.
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return E_FAIL;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return HRESULT_FROM_WIN32(WSAGetLastError());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    // Binding the target to the loopback address keeps the connection on this machine whatever
    // port is passed.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        // Saved first because closesocket can overwrite the thread's last error.
        const int err = WSAGetLastError();
        closesocket(s);
        return HRESULT_FROM_WIN32(err);
    }
    // Small request and reply messages: nothing waits to be coalesced.
    const BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    // Written only on success, so a failed call leaves the caller's handle untouched.
    out = s;
    return S_OK;
}

// Turns each group of three bytes into four digits, padding a short last group with '='. The
// single byte 0x4D gives 0x4D >> 2 = 19 ('T'), then (1 << 4) = 16 ('Q'), so the result is "TQ==".
// Empty input gives an empty string.
std::string Base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        // Going through unsigned char stops bytes above 0x7F from turning negative and indexing
        // outside the table.
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        out += kDigits[b0 >> 2];
        out += kDigits[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < bytes.size() ? kDigits[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < bytes.size() ? kDigits[b2 & 63] : '=';
    }
    return out;
}

std::string WebSocketAccept(const std::string& key)
{
    // RFC 6455 fixes this GUID; the server appends it to the key it received, and a matching hash
    // shows that it understood the WebSocket request. The 20-byte digest becomes 28 characters.
    return Base64(Sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

WebSocket::~WebSocket()
{
    // Closing comes before the join: the shutdown makes a recv blocked in the reader return,
    // otherwise the join could wait forever.
    Close();
    if (reader_.joinable())
    {
        // The reader may be the one destroying us (from its closed callback).
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }
}

HRESULT WebSocket::Open(const std::string& url)
{
    const std::string prefix = "ws://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0)
        return E_INVALIDARG; // loopback only
    const size_t slash = url.find('/', prefix.size());
    // Without a slash the count is huge and substr stops at the end of the string. atoi gives 0
    // when there are no digits, which the range check below rejects.
    const int port = atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    if (port <= 0 || port > 65535)
        return E_INVALIDARG;

    SOCKET s = INVALID_SOCKET;
    if (const HRESULT hr = ConnectLoopback(port, s); FAILED(hr))
        return hr;
    // Stored without the lock since the reader thread does not exist yet.
    socket_ = s;

    // Sixteen random bytes, as the protocol requires, encode to 24 characters.
    const std::string key = Base64(RandomBytes(16));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!SendAll(request.data(), request.size()))
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    std::string head;
    char chunk[4096];
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos)
    {
        const int n = recv(s, chunk, sizeof chunk, 0);
        // Zero means the peer closed and a negative value is an error. The size limit stops a peer
        // that never ends its head from growing the buffer without bound.
        if (n <= 0 || head.size() > 64 * 1024)
        {
            Close();
            return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
        }
        head.append(chunk, static_cast<size_t>(n));
    }
    // One recv can return the end of the head together with the first frames. Dropping those bytes
    // would lose messages and leave the reader out of step with frame boundaries.
    pending_ = head.substr(end + 4);
    // Keeps one line break after the last header so that HeaderValue still sees complete lines.
    head.resize(end + 2);
    // The server must switch protocols and prove it read our key.
    if (head.rfind("HTTP/1.1 101", 0) != 0 || Lower(HeaderValue(head, "upgrade")) != "websocket" ||
        HeaderValue(head, "sec-websocket-accept") != WebSocketAccept(key))
    {
        Close();
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
    }
    return S_OK;
}

// Callbacks are stored before the thread starts, since the reader may use them at once. Both run
// on the reader thread; onClosed may be empty, but onMessage is called without a test.
void WebSocket::Start(OnMessage onMessage, OnClosed onClosed)
{
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    reader_ = std::thread([this] { ReadLoop(); });
}

// Loops because send may accept only part of the data. Once the reader runs, the caller must hold
// sendLock_, or bytes of two frames could interleave.
bool WebSocket::SendAll(const char* data, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        // send takes an int length, so large payloads go out in pieces of at most 1 MiB.
        const int chunk = static_cast<int>(std::min<size_t>(size - sent, 1 << 20));
        const int n = send(socket_, data + sent, chunk, 0);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool WebSocket::SendFrame(Opcode opcode, const std::string& payload)
{
    std::lock_guard<std::mutex> lock(sendLock_);
    if (socket_ == INVALID_SOCKET)
        return false;
    std::string frame;
    // The largest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<char>(0x80 | opcode)); // one final fragment
    const size_t n = payload.size();
    // Lengths below 126 fit in the second byte; 126 and 127 announce a 16-bit or 64-bit big-endian
    // length. For n = 300 the bytes are 0xFE, 0x01, 0x2C. The top bit of the second byte says that
    // a mask follows.
    if (n < 126)
        frame.push_back(static_cast<char>(0x80 | n));
    else if (n <= 0xffff)
    {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xff));
    }
    else
    {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((static_cast<unsigned long long>(n) >> shift) & 0xff));
    }
    // A client masks every frame it sends.
    const std::string mask = RandomBytes(4);
    frame += mask;
    const size_t start = frame.size();
    frame += payload;
    // The mask repeats every four bytes counted from the start of the payload, so payload byte 5
    // uses mask[1].
    for (size_t i = 0; i < n; ++i)
        frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i & 3]);
    if (SendAll(frame.data(), frame.size()))
        return true;
    // Part of the frame may already be out, so the stream cannot be reused. The socket is closed
    // here directly because Close takes sendLock_, which this thread already holds.
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return false;
}

bool WebSocket::SendText(const std::string& text)
{
    return SendFrame(kText, text);
}

// Can be called repeatedly and from different threads: the first call invalidates the handle under
// the lock and later ones return at once.
void WebSocket::Close()
{
    std::lock_guard<std::mutex> lock(sendLock_);
    if (socket_ == INVALID_SOCKET)
        return;
    // Close frame with status 1000 (normal), masked as every client frame.
    const unsigned char frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};
    // The result is ignored because the socket is going away whether or not the peer gets the
    // frame. The zero mask leaves the payload bytes 0x03 0xE8 unchanged, which is 1000.
    send(socket_, reinterpret_cast<const char*>(frame), sizeof frame, 0);
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

// Alternates between parsing whole frames and blocking in recv for more bytes. An incomplete frame
// leaves `at` on its first byte, so its header is parsed again after the next read.
void WebSocket::ReadLoop()
{
    std::string buffer = std::move(pending_);
    size_t at = 0; // start of the unparsed bytes in `buffer`
    std::string message;
    bool inMessage = false;
    std::vector<char> chunk(256 * 1024);
    SOCKET s;
    {
        // A local copy lets the thread block in recv without holding the lock, which would stall
        // every sender.
        std::lock_guard<std::mutex> lock(sendLock_);
        s = socket_;
    }
    bool open = s != INVALID_SOCKET;
    while (open)
    {
        // Parse every whole frame in the buffer.
        for (;;)
        {
            const size_t avail = buffer.size() - at;
            if (avail < 2)
                break;
            const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + at);
            const bool fin = (p[0] & 0x80) != 0;
            const unsigned opcode = p[0] & 0x0f;
            const bool masked = (p[1] & 0x80) != 0;
            unsigned long long length = p[1] & 0x7f;
            size_t headSize = 2;
            if (length == 126)
            {
                if (avail < 4)
                    break;
                length = (static_cast<unsigned>(p[2]) << 8) | p[3];
                headSize = 4;
            }
            else if (length == 127)
            {
                if (avail < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | p[2 + i];
                headSize = 10;
            }
            // A server never masks; a frame bigger than any message we take
            // ends the connection.
            if (masked || length > kMaxMessage || message.size() + length > kMaxMessage)
            {
                // The length is compared alone first, so the sum with message.size() cannot wrap
                // for a huge 64-bit value. Refusing it before the wait for the payload also keeps
                // an oversized frame from being buffered.
                open = false;
                break;
            }
            if (avail < headSize + length)
                break;
            std::string payload = buffer.substr(at + headSize, static_cast<size_t>(length));
            at += headSize + static_cast<size_t>(length);
            if (opcode == kPing)
            {
                // Control frames may arrive between the fragments of a message, so this branch
                // leaves `message` and `inMessage` alone. The pong echoes the ping's payload.
                if (!SendFrame(kPong, payload))
                    open = false;
            }
            else if (opcode == kPong)
            {
            }
            else if (opcode == kClose)
            {
                open = false;
                break;
            }
            else if (opcode == kText || opcode == kBinary || opcode == kContinuation)
            {
                // A continuation is valid only inside an unfinished message, and a text or binary
                // frame only outside one. Text without fin followed by another text frame
                // therefore ends the connection.
                if ((opcode == kContinuation) != inMessage)
                {
                    open = false; // a fragment out of place
                    break;
                }
                message += payload;
                inMessage = !fin;
                if (fin)
                {
                    // Called without the lock, so the handler can send a reply directly. Reading
                    // pauses until it returns.
                    onMessage_(std::move(message));
                    // A moved-from string has unspecified contents; the next message has to start
                    // empty.
                    message.clear();
                }
            }
            else
            {
                open = false; // an opcode RFC 6455 reserves
                break;
            }
        }
        if (!open)
            break;
        // Drop what was parsed, so that a long message costs its length once.
        if (at > 0 && (at == buffer.size() || at > (1u << 20)))
        {
            // Erasing moves the remaining bytes, so it waits until everything is parsed or more
            // than 1 MiB has been consumed.
            buffer.erase(0, at);
            at = 0;
        }
        const int n = recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0)
            break;
        buffer.append(chunk.data(), static_cast<size_t>(n));
    }
    // Does nothing if the socket was already closed from another thread or by a failed send.
    Close();
    // Must stay the last use of this object, since the callback may destroy it. It runs however
    // the loop ended, including after a local Close.
    if (onClosed_)
        onClosed_();
}

} // namespace wv
