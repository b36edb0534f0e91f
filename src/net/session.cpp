// The process-wide asynchronous WinHTTP session: its proxy found by
// automatic discovery where the system allows it (else the configured one),
// the status callback that carries every request's completions, and the
// protocol options every request shares.
#include "net/guard.h"
#include "net/readahead.h"

#include <mutex>

namespace app
{

namespace
{

// Set once by MakeSession, and null for good if it fails: call_once does not run it a second time.
HINTERNET g_ses = nullptr; // never closed: lives to the end of the process
DWORD g_sesErr = 0;
bool g_decomp = false;
std::once_flag g_sesOnce;

void MakeSession()
{
    // Each further attempt runs only if the one before gave no handle, so g_sesErr below holds the
    // error of the last attempt.
    HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!s)
        s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                        WINHTTP_FLAG_ASYNC);
    if (!s)
        s = WinHttpOpen(L"ZELTBrowser", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!s)
    {
        g_sesErr = GetLastError();
        return;
    }
    // Set on the session before any request exists, because request handles inherit it. The handle
    // flag brings the closing notice on which OnStatus releases the handle's share of an Op; the
    // send flag brings the point where the peer check runs.
    if (WinHttpSetStatusCallback(s, http::OnStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
    {
        // Read before the close, which may overwrite the thread's last error.
        g_sesErr = GetLastError();
        WinHttpCloseHandle(s);
        return;
    }
    // In milliseconds: 30 seconds each to resolve and connect, 10 minutes each to send and
    // receive.
    WinHttpSetTimeouts(s, 30000, 30000, 600000, 600000);
    // A redirect then comes back as an ordinary response and WinHTTP does not follow it.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    g_decomp = WinHttpSetOption(s, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression) != FALSE;
    DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(s, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    g_ses = s;
}

} // namespace

std::string NetErrorText(DWORD n)
{
    wchar_t* text = nullptr;
    // Texts for WinHTTP's own error range are in the DLL's message table, not the system's.
    const HMODULE winhttp = n >= 12000 && n <= 12193 ? GetModuleHandleW(L"winhttp.dll") : nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (winhttp ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD len = FormatMessageW(flags, winhttp, n, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s;
    if (len && text)
        s = U(std::wstring_view(text, len));
    // FormatMessageW allocated the buffer, so it is released here, after the copy into s.
    UniqueLocal owned(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty())
        s = "오류";
    return s + " (" + std::to_string(n) + ")";
}

HINTERNET SharedSession(DWORD& error)
{
    std::call_once(g_sesOnce, MakeSession);
    error = g_sesErr;
    return g_ses;
}

bool SessionDecompresses()
{
    // False until SharedSession has run MakeSession.
    return g_decomp;
}

} // namespace app
