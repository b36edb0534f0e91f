// The driver connection: when "ZELT_WEBVIEW2_DRIVER" names 127.0.0.1:PORT the
// runtime connects there at environment creation and speaks JSON lines. A
// reader thread takes requests and posts them to the environment's thread,
// where they run in order with everything else the runtime posts.
#include "runtime.h"
#include "websocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace wv
{

namespace
{

std::mutex g_sendLock;
SOCKET g_socket = INVALID_SOCKET;
bool g_connected = false;

std::string Dump(const json& j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void SendLine(const json& message)
{
    std::lock_guard<std::mutex> lock(g_sendLock);
    if (g_socket == INVALID_SOCKET)
        return;
    const std::string line = Dump(message) + "\n";
    size_t sent = 0;
    while (sent < line.size())
    {
        const int n = send(g_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0)
        {
            closesocket(g_socket);
            g_socket = INVALID_SOCKET;
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// Answers once the thread's queue has nothing left in it, however many turns
// that takes (posted work may post more work).
void WhenIdle(json reply, int turns)
{
    PostUi(
        [reply, turns]
        {
            if (PendingTasks() > 0 && turns < 10000)
                WhenIdle(reply, turns + 1);
            else
                SendLine(reply);
        });
}

void Handle(const std::string& line)
{
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object())
    {
        SendLine({{"ok", false}, {"error", "not a JSON object"}});
        return;
    }
    const std::string op = req.value("op", std::string());
    if (op == "sync")
    {
        json reply = {{"reply", req.value("seq", json())}, {"ok", true}};
        PostUi([reply] { SendLine(reply); });
        return;
    }
    if (op == "idle")
    {
        WhenIdle({{"reply", req.value("seq", json())}, {"ok", true}}, 0);
        return;
    }
    PostUi([req] { SendLine(RunOp(req)); });
}

void ReadLoop(SOCKET s)
{
    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    size_t scanned = 0; // the buffer's first bytes hold no line end
    for (;;)
    {
        const int n = recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0)
            break;
        buffer.append(chunk.data(), static_cast<size_t>(n));
        // Only the new bytes are searched, so that a long line costs its
        // length, not its length times the number of pieces it came in.
        size_t begin = 0, nl;
        while ((nl = buffer.find('\n', std::max(begin, scanned))) != std::string::npos)
        {
            std::string line = buffer.substr(begin, nl - begin);
            begin = nl + 1;
            scanned = begin;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                Handle(line);
        }
        buffer.erase(0, begin);
        scanned = buffer.size();
    }
}

} // namespace

HRESULT ConnectDriverIfAsked()
{
    if (g_connected)
        return S_OK;
    wchar_t value[128] = {};
    const DWORD n = GetEnvironmentVariableW(L"ZELT_WEBVIEW2_DRIVER", value, 128);
    if (n == 0 || n >= 128)
        return S_OK;
    const std::string address = Utf8(value);
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || address.substr(0, colon) != "127.0.0.1")
        return E_INVALIDARG; // loopback only
    const int port = atoi(address.c_str() + colon + 1);
    if (port <= 0 || port > 65535)
        return E_INVALIDARG;
    SOCKET s = INVALID_SOCKET;
    if (const HRESULT hr = ConnectLoopback(port, s); FAILED(hr))
        return hr;
    {
        std::lock_guard<std::mutex> lock(g_sendLock);
        g_socket = s;
    }
    g_connected = true;
    SendLine({{"event", "ready"}, {"pid", static_cast<int>(GetCurrentProcessId())}});
    // Not a detached std::thread: this toolchain's thread library can lose
    // one before it runs, and with it every message of the driver.
    const HANDLE reader = CreateThread(
        nullptr, 0,
        [](void* socket) -> DWORD
        {
            ReadLoop(reinterpret_cast<SOCKET>(socket));
            return 0;
        },
        reinterpret_cast<void*>(s), 0, nullptr);
    if (!reader)
    {
        std::lock_guard<std::mutex> lock(g_sendLock);
        closesocket(s);
        g_socket = INVALID_SOCKET;
        g_connected = false;
        return E_FAIL;
    }
    CloseHandle(reader);
    return S_OK;
}

void DriverSend(const json& message)
{
    if (g_connected)
        SendLine(message);
}

} // namespace wv

// ---- In-process control --------------------------------------------------

// Runs one request of the control API (the driver protocol's JSON, without
// "seq") and returns the reply, which the caller frees with CoTaskMemFree.
extern "C" __declspec(dllexport) char* STDAPICALLTYPE ZeltWebView2Control(const char* request)
{
    using namespace wv;
    json req = json::parse(request ? request : "", nullptr, false);
    json reply;
    if (req.is_discarded())
        reply = {{"ok", false}, {"error", "not a JSON object"}};
    else if (!UiThread() || UiThread() == GetCurrentThreadId())
        reply = RunOp(req);
    else
    {
        // Another thread: the request runs on the environment's thread.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto box = std::make_shared<json>();
        PostUi(
            [req, box, done]
            {
                *box = RunOp(req);
                SetEvent(done);
            });
        if (WaitForSingleObject(done, 30000) == WAIT_OBJECT_0)
            reply = *box;
        else
            reply = {{"ok", false}, {"error", "the environment's thread did not run the request"}};
        CloseHandle(done);
    }
    const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    auto* out = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (out)
        memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The view or controller object of view `view` (creation order, from 1), as
// interface `iid`, with a reference for the caller.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE ZeltWebView2Object(int view, REFIID iid, void** object)
{
    using namespace wv;
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto v = FindView(view);
    if (!v)
        return E_INVALIDARG;
    if (Ref<ICoreWebView2> w = ViewObject(v))
        if (SUCCEEDED(w->QueryInterface(iid, object)))
            return S_OK;
    if (Ref<ICoreWebView2Controller> c = ControllerObject(v))
        return c->QueryInterface(iid, object);
    return E_NOINTERFACE;
}
