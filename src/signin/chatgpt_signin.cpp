// "chatgpt.signIn": OAuth 2.0 authorization code with PKCE at OpenAI's OAuth
// server, in the user's default browser. The browser comes back to a
// one-shot HTTP listener on 127.0.0.1 (port 1455, else any free port);
// the code is exchanged for tokens and stored as the "chatgpt" record.
//
// Threads: the command runs on the UI thread and hands the whole flow to one
// detached worker; g_signingIn keeps it to one at a time across windows.
#include "signin/chatgpt.h"

#include "core/clock.h"
#include "core/thread.h"
#include "net/keys.h"

#include <objbase.h>
#include <shellapi.h>
#include <ws2tcpip.h>

#include <atomic>
#include <map>

namespace app::chatgpt
{

namespace
{

// Space-separated, as OAuth expects. offline_access is the OpenID Connect scope that asks for a
// refresh token.
constexpr char kScope[] = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
// Five minutes for the user to finish in the browser. The timeout text in Flow names the same
// span, so change both together.
constexpr std::uint64_t kWaitMs = 300000;
// Upper bound in bytes for a request head. ReadHead reserves this much once and stops reading
// there.
constexpr std::size_t kMaxRequest = 8192;

// Set on the UI thread and cleared on the worker, hence atomic. A path that left it set would
// block further sign-ins until the process restarts.
std::atomic<bool> g_signingIn{false};

// Works byte by byte, which leaves UTF-8 text intact, as the bytes of a multi-byte character never
// equal one of the five ASCII characters replaced here.
std::string HtmlEscape(const std::string& text)
{
    std::string out;
    for (const char c : text)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}

// Sends one complete page and leaves closing the connection to the caller. A status other than 200
// and 400 gets the reason "Not Found".
void Respond(SOCKET s, int status, const std::string& text)
{
    const std::string body = "<!doctype html><meta charset=utf-8><title>ZELT Browser</title><p style=\""
                             "font:16px sans-serif;margin:40px\">" +
                             HtmlEscape(text) + "</p>";
    const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    // A browser that stops reading can hold up the worker in send for about five seconds, not for
    // good.
    const DWORD timeout = 5000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const std::string all = head + body;
    (void)send(s, all.data(), static_cast<int>(all.size()), 0);
}

// Waits until the socket is readable, at most until `until` (TickNow scale)
// and never longer than one second at a time: 1 readable, 0 not yet, -1
// failed.
int Readable(SOCKET s, std::uint64_t until)
{
    const std::uint64_t now = TickNow();
    // The values are unsigned: without the comparison, a deadline already passed would wrap round
    // to a huge wait. With 0 left, select just polls.
    const std::uint64_t left = until > now ? until - now : 0;
    const std::uint64_t slice = std::min<std::uint64_t>(left, 1000);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds: 1000 gives 1 and 0, 250 gives 0 and
    // 250000.
    timeval tv{static_cast<long>(slice / 1000), static_cast<long>((slice % 1000) * 1000)};
    const int r = select(0, &set, nullptr, nullptr, &tv);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The request head of one connection, or false when it failed or took too
// long. The head holds the code: it is read straight into one buffer of the
// largest size, which never grows (a grown one would free a copy), and the
// caller wipes it.
bool ReadHead(SOCKET s, std::uint64_t until, std::string& head)
{
    head.reserve(kMaxRequest);
    // The blank line ends the head. A head that reaches 8192 bytes without one also ends the loop
    // and counts as read; TargetOf then judges its first line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequest)
    {
        const int ready = Readable(s, until);
        if (ready < 0)
            return false;
        if (ready == 0)
        {
            // "Not ready" may only mean that a one-second slice ran out, so the read gives up at
            // the deadline alone.
            if (TickNow() >= until)
                return false;
            continue;
        }
        const std::size_t at = head.size();
        // Asking for no more than the room left keeps the string within its reserved capacity:
        // with 7000 bytes read, 1192 are asked for.
        const std::size_t want = std::min<std::size_t>(2048, kMaxRequest - at);
        head.resize(at + want);
        const int n = recv(s, head.data() + at, static_cast<int>(want), 0);
        // Cuts off what recv did not fill: 300 bytes received after 500 leave 800. A failure (-1)
        // counts as 0, so the size never drops below what was there.
        head.resize(at + static_cast<std::size_t>(std::max(n, 0)));
        if (n < 0)
            return false;
        // The peer has finished sending; what came so far is passed on as the head.
        if (n == 0)
            break;
    }
    return true;
}

// The target of a usable request line, as a part of the head, else "".
std::string_view TargetOf(std::string_view head)
{
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Exactly two spaces are accepted, around the target. Without a first space, second is npos as
    // well, so one test covers both cases.
    if (line.size() > 7000 || second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return {};
    const std::string_view target = line.substr(first + 1, second - first - 1);
    // Seven characters are compared, so HTTP/1.0 and HTTP/1.1 both pass. The target must start
    // with a slash, which rules out the absolute form with a scheme and host.
    if (line.substr(0, first) != "GET" || line.compare(second + 1, 7, "HTTP/1.") != 0 || target.rfind('/', 0) != 0)
        return {};
    return target;
}

// Hands each name and value to Add, whose refusal fails the whole query. A part without an equals
// sign fails too, and so does the empty part after a trailing ampersand; only a wholly empty query
// is accepted.
bool ParseQuery(std::string_view query, QueryParams& params)
{
    if (query.empty())
        return true;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t amp = query.find('&', start);
        const std::string_view part = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
        // Only the first equals sign splits: a=b=c gives the name a and the value b=c.
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos)
            return false;
        if (!params.Add(part.substr(0, eq), part.substr(eq + 1), true))
            return false;
        if (amp == std::string_view::npos)
            return true;
        start = amp + 1;
    }
}

// What a request means for WaitForCallback: kGoOn keeps it accepting, kCode makes it return 0 and
// kFailed 2.
enum class Served
{
    kGoOn,
    kCode,
    kFailed,
};

// Answers one callback request.
Served Serve(SOCKET s, const std::string& head, const std::string& state, std::string& code, std::string& error)
{
    // Read in place: the target carries the code.
    std::string_view target = TargetOf(head);
    // An unusable request line has left the target empty; it then misses the path test below and
    // gets the 404.
    target = target.substr(0, target.find('#'));
    const std::size_t q = target.find('?');
    // Browsers also ask for things like /favicon.ico. Such requests are answered and the wait goes
    // on. Without a question mark q is npos, and the whole target is the path.
    if (target.substr(0, q) != "/auth/callback")
        return Respond(s, 404, "Not found"), Served::kGoOn;
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q);
    if (query.size() > 6000)
        return Respond(s, 400, "요청이 너무 깁니다."), Served::kGoOn;
    QueryParams params;
    // The query still starts with its question mark, which substr(1) drops. An empty one is passed
    // as it is, because substr beyond the end would throw.
    if (!ParseQuery(query.empty() ? query : query.substr(1), params))
        return Respond(s, 400, "잘못된 요청입니다."), Served::kGoOn;
    // Compared before error and code are looked at, so a request without this sign-in's state can
    // neither end it nor supply a code.
    if (!FixedEquals(params.values["state"], state))
        return Respond(s, 400, "state 가 맞지 않습니다."), Served::kGoOn;
    // An error wins over a code in the same request and ends the sign-in.
    if (const std::string e = params.values["error"]; !e.empty())
    {
        Respond(s, 400, "로그인이 취소되었습니다.");
        error = "로그인 실패: " + TruncChars(e, 100);
        return Served::kFailed;
    }
    const std::string& given = params.values["code"];
    // Once the state has matched, an empty code or one above 4096 UTF-16 units is final: the
    // sign-in fails and does not wait for another request.
    if (!given.empty() && Utf16Len(given) <= 4096)
    {
        code = given;
        Respond(s, 200, "로그인했습니다. 이 창을 닫고 ZELT Browser 로 돌아가세요.");
        return Served::kCode;
    }
    Respond(s, 400, "code 가 없습니다.");
    error = "로그인 실패: code 없음";
    return Served::kFailed;
}

// The answer of one sign-in: a failure text, or "" with the result.
std::string Flow(json& result)
{
    // 32 bytes make 43 base64url characters without padding, the shortest verifier PKCE allows; 24
    // bytes make 32.
    unsigned char verifierBytes[32];
    unsigned char stateBytes[24];
    unsigned char nonceBytes[24];
    if (!RandomBytes(verifierBytes, sizeof verifierBytes) || !RandomBytes(stateBytes, sizeof stateBytes) ||
        !RandomBytes(nonceBytes, sizeof nonceBytes))
        return "난수를 만들지 못했습니다";
    std::string verifier = B64Url(verifierBytes, sizeof verifierBytes);
    SecureZeroMemory(verifierBytes, sizeof verifierBytes);
    std::string state = B64Url(stateBytes, sizeof stateBytes);
    std::string code;
    // However the flow ends (InstallId, the listener or the exchange may
    // throw), the verifier, the state and the code go zeroed.
    const struct Wiped
    {
        // References, so the strings must be declared before this object: locals are destroyed in
        // reverse order, and the wipe then runs while they still exist.
        std::string& verifier;
        std::string& state;
        std::string& code;
        ~Wiped()
        {
            Wipe(verifier);
            Wipe(state);
            Wipe(code);
        }
    } wiped{verifier, state, code};
    const std::string nonce = B64Url(nonceBytes, sizeof nonceBytes);
    unsigned char digest[32];
    if (!Sha256(verifier, digest))
        return Wipe(verifier), "해시를 만들지 못했습니다";
    // Only the hash travels in the browser's address. The verifier follows in the token request,
    // where the server can check that it matches.
    const std::string challenge = B64Url(digest, sizeof digest);
    const std::string installId = InstallId();

    WsaInit();
    UniqueSocket listener = OpenListener(1455);
    if (!listener)
        listener = OpenListener(0);
    // The fallback leaves the port to the system, so the real number is read back from the socket
    // for the redirect address.
    sockaddr_in address{};
    int length = sizeof address;
    if (!listener || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Wipe(verifier), "로그인 실패: 루프백 포트를 열지 못했습니다";
    // Sent again in the token request, where OAuth requires the same value. The path must stay
    // equal to the one Serve accepts.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/auth/callback";

    std::string url = OAuthUrl("/api/accounts/authorize") + "?";
    const std::pair<const char*, std::string> pairs[] = {
        {"client_id", ClientId()},  {"response_type", "code"},     {"redirect_uri", redirect},
        {"scope", kScope},          {"resource", Resource()},      {"state", state},
        {"nonce", nonce},           {"code_challenge", challenge}, {"code_challenge_method", "S256"},
        {"ext_agent_host_id", installId}};
    // The first pair follows the question mark directly, later ones get an ampersand. Values are
    // escaped because the redirect and the scope hold colons, slashes and spaces.
    for (const auto& [name, value] : pairs)
        url += std::string(url.back() == '?' ? "" : "&") + name + "=" + EscapeData(value);

    // ShellExecuteW can hand the work to shell extensions that need COM on this thread.
    // CoUninitialize may only pair with a successful start, which includes S_FALSE.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The socket is already listening, so a callback that arrives early queues up until
    // WaitForCallback accepts it.
    const auto opened =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", W(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com))
        CoUninitialize();
    // ShellExecuteW reports success with a value above 32. That covers the launch, not whether the
    // page loaded.
    if (opened <= 32)
        return Wipe(verifier), "브라우저를 열지 못했습니다";

    std::string error;
    const int waited = WaitForCallback(listener.get(), state, TickNow() + kWaitMs, code, error);
    // No further callback is wanted, so the port is freed before the token exchange, which has a
    // deadline of a minute.
    listener.reset();
    Wipe(state);
    if (waited == 1)
        return Wipe(verifier), "로그인 시간 초과(5분)";
    if (waited == 2)
        return Wipe(verifier), error;

    // Taken before the exchange starts, so that SignIn can notice a sign-out that happened during
    // it.
    const RecordGuard::Ticket ticket = Record().SignInTicket();
    Cancel cancel;
    cancel.deadline = TickNow() + 60000;
    const FormResult r = PostForm(OAuthUrl("/api/accounts/oauth/token"),
                                  {{"grant_type", "authorization_code"},
                                   {"client_id", ClientId()},
                                   {"code", code},
                                   {"code_verifier", verifier},
                                   {"redirect_uri", redirect},
                                   {"resource", Resource()}},
                                  cancel);
    Wipe(code);
    Wipe(verifier);
    // Kind 3 brings its own error text, kinds 1 and 2 are both reported as a timeout, and the rest
    // is judged by HTTP status and body.
    if (r.kind == 3)
        return "토큰 교환 실패: " + r.error;
    if (r.kind == 1 || r.kind == 2)
        return "토큰 교환 시간 초과";
    if (r.status != 200 || !r.body.is_object())
        return "토큰 교환 실패(" + std::to_string(r.status) + ")";
    json record = TokenRecord(r.body, nullptr);
    // Placed right after the record so that each return below also wipes the tokens.
    const WipeOnExit wipeRecord(record);
    if (record.is_null())
        return "토큰 응답 형식 오류";
    switch (Record().SignIn(ticket, record))
    {
    case RecordGuard::Write::kFailed:
        return "저장 실패";
    case RecordGuard::Write::kStale:
        // Signed out while the code was being exchanged: that wins.
        return "로그인 취소";
    case RecordGuard::Write::kDone:
        break;
    }
    result = SignedInResult(record);
    return "";
}

} // namespace

// Closes the socket and returns it empty when bind or listen fails, which lets Flow try again with
// port 0.
UniqueSocket OpenListener(std::uint16_t port)
{
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s)
        return s;
    // Must be set before bind. It keeps another process from binding the same port with
    // SO_REUSEADDR and receiving the callback.
    BOOL on = TRUE;
    setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.get(), SOMAXCONN) != 0)
        s.reset();
    return s;
}

int WaitForCallback(SOCKET listener, const std::string& state, std::uint64_t deadline, std::string& code,
                    std::string& error)
{
    for (;;)
    {
        // Checked on each round, so a run of unrelated requests cannot stretch the wait.
        if (TickNow() >= deadline)
            return 1;
        const int ready = Readable(listener, deadline);
        if (ready < 0)
            return error = "로그인 실패: 리스너 오류", 2;
        if (ready == 0)
            continue;
        UniqueSocket connection(accept(listener, nullptr, nullptr));
        if (!connection)
            continue;
        // A new buffer for each connection, wiped at the end of its round, also when continue or
        // return leaves it.
        std::string head;
        const struct Wiped
        {
            std::string& text;
            ~Wiped() { Wipe(text); }
        } wiped{head};
        // Connections are served one after another. One that stays silent, as browsers' spare
        // connections do, holds up the next for ten seconds at most, or less near the overall
        // deadline.
        if (!ReadHead(connection.get(), std::min(deadline, TickNow() + 10000), head))
            continue;
        switch (Serve(connection.get(), head, state, code, error))
        {
        case Served::kCode:
            return 0;
        case Served::kFailed:
            return 2;
        case Served::kGoOn:
            break;
        }
    }
}

void SignInCommand(Call& call)
{
    // Comes before the flag is set: a throw here must not leave it set.
    RequireClient();
    // Sets the flag and reads its old value in one step, so of two simultaneous calls only one
    // goes on.
    if (g_signingIn.exchange(true))
        throw BridgeError("로그인이 이미 진행 중입니다");
    try
    {
        // The lambda copies the call, as the caller's reference may be gone by the time the worker
        // runs.
        StartDetached(
            [call]
            {
                json result;
                std::string error;
                // Turns a throw into a failure text, so that the flag is cleared and the call
                // answered in that case too.
                try
                {
                    error = Flow(result);
                }
                catch (const std::exception& e)
                {
                    error = std::string("로그인 실패: ") + e.what();
                }
                // Cleared before the answer goes out, so that a retry prompted by that answer is
                // not refused.
                g_signingIn = false;
                if (error.empty())
                    call.ok(result);
                else
                    call.fail(error);
            });
    }
    catch (...)
    {
        // The worker did not start and cannot clear the flag itself.
        g_signingIn = false;
        throw;
    }
}

} // namespace app::chatgpt
