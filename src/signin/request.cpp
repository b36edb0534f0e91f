// The request runner: "http.request" sends one HTTP request on the UI's
// behalf from a worker thread of its own and streams the response back to
// the window that asked; "http.abort" stops one; a closing window stops all
// of its own. A request may name a credential by provider; the worker adds
// it only towards the origin it belongs to, and the UI's own credential and
// cookie headers never leave.
//
// Threads: the handlers run on the UI thread; each accepted request runs on
// one detached worker, which owns its plan and shares only its Cancel with
// the table of running requests (g_gate). Events go out through EmitTo.
#include "signin/request.h"

#include "core/clock.h"
#include "core/hooks.h"
#include "core/thread.h"
#include "net/keys.h"
#include "pagescript/token.h"
#include "signin/oauth.h"
#include "signin/signin.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace app
{

namespace
{

// Ten minutes in all, counted from Start. The wait for a credential spends from the same budget as
// the transfer, because both watch the one Cancel.
constexpr std::uint64_t kRequestMs = 600000;
constexpr std::uint64_t kMaxBody = 8388608;
constexpr std::uint64_t kMaxResponse = 33554432;
// Counts the headers the UI passed, including the forbidden ones that ReadHeaders then leaves out.
constexpr std::size_t kMaxHeaders = 100;

// Compared with the lower-cased name; every "proxy-" name goes too.
const std::set<std::string> kForbidden = {"authorization", "x-api-key", "x-goog-api-key",
                                          "cookie",        "host",      "content-length"};

// The origins of the maker's platform that may get the platform app token.
const std::array<const std::string*, 3> kPlatformOrigins = {&Deployed().platformCloud, &Deployed().platformSite,
                                                            &Deployed().platformMap};
// A cap on the token wait alone. Running into it is not a cancellation: the request then ends with
// the login message, not with the time-out text.
constexpr std::uint64_t kPlatformWaitMs = 45000;

// One request after its checks. ReadPlan fills it and the worker only reads it, so it needs no
// lock. An empty provider means that no credential is added.
struct Plan
{
    int window = 0;
    std::string reqId;
    Url url;
    std::string method;
    Headers headers;
    // Kept apart from the text because an empty body is still a body: Exchange passes a pointer to
    // it for a POST, and null only when none was given.
    bool hasBody = false;
    std::string body;
    std::string provider;
    bool keyInQuery = false;
};

std::mutex g_gate;
// Keyed by window and reqId, so two windows may use the same reqId at once. The Cancel is shared
// with the worker, which lets Abort signal it without reaching the plan.
std::map<std::pair<int, std::string>, std::shared_ptr<Cancel>> g_active;

// The characters HTTP allows in a header name. Spelled out as ASCII ranges, so the locale has no
// say in it.
bool TChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos;
}

// Copies the UI's headers into the plan. Each one must pass every check, even one that is dropped
// afterwards: a malformed header refuses the whole request, while a forbidden one is left out
// without an error.
void ReadHeaders(const json& args, Plan& plan)
{
    if (!Has(args, "headers"))
        return;
    const json& headers = args["headers"];
    if (!headers.is_object())
        throw BridgeError("headers 형식 오류");
    std::size_t counted = 0;
    for (const auto& [name, value] : headers.items())
    {
        // Tested before the count goes up, so the 100th header passes and the 101st throws.
        if (counted == kMaxHeaders)
            throw BridgeError("헤더가 너무 많습니다");
        if (!value.is_string())
            throw BridgeError("헤더 값 형식 오류");
        if (name.empty() || name.size() > 128)
            throw BridgeError("헤더 이름 형식 오류");
        ++counted;
        for (const char c : name)
            if (!TChar(c))
                throw BridgeError("헤더 이름 형식 오류");
        const auto& text = value.get_ref<const std::string&>();
        // The length 3 is needed because the literal holds a NUL, where a plain C string would
        // end. A CR or LF in a value would end its header line and begin another.
        if (Utf16Len(text) > 8192 || text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw BridgeError("헤더 값 형식 오류");
        const std::string lower = Lower(name);
        if (kForbidden.count(lower) || lower.rfind("proxy-", 0) == 0)
            continue;
        plan.headers.emplace_back(name, text);
    }
}

// Reads which credential the request wants, not the credential itself; Credential fetches that
// later on the worker. The URL must be parsed before this runs, since the address checks read
// plan.url.
void ReadKeyRef(const json& args, Plan& plan)
{
    if (!Has(args, "keyRef"))
        return;
    const json& ref = args["keyRef"];
    if (!ref.is_object())
        throw BridgeError("keyRef 형식 오류");
    plan.provider = StrN(ref, "provider", 32, 1);
    CheckProvider(plan.provider);
    const std::string header = StrN(ref, "header", 32, 1);
    if (header != "authorization" && header != "query:serviceKey")
        throw BridgeError("keyRef.header 는 authorization · query:serviceKey 만");
    plan.keyInQuery = header == "query:serviceKey";
    // A key in the query is tied to one provider and one origin, and both must match. The
    // Authorization form gets its origin check in Credential.
    if (plan.keyInQuery && (plan.provider != "datagokr" || OriginOf(plan.url) != Deployed().dataPortal))
        throw BridgeError("keyRef 주소 불일치");
    // Checked but not stored: Credential puts "Bearer " in front of every token, so no other
    // scheme could be honoured.
    if (Has(ref, "scheme") && StrN(ref, "scheme", 16, 0) != "Bearer")
        throw BridgeError("keyRef.scheme 은 Bearer 만");
    if (!KeyAllowed(plan.url))
        throw BridgeError("키는 https 또는 이 컴퓨터(localhost) 주소로만 보냅니다");
}

// Turns the call into a checked plan or throws BridgeError. It runs before Start touches the table
// of running requests, so a refused call leaves nothing to undo.
std::shared_ptr<Plan> ReadPlan(const Call& call)
{
    const json& args = call.args;
    auto plan = std::make_shared<Plan>();
    plan->window = call.window;
    plan->reqId = StrN(args, "reqId", 40, 1);
    if (plan->reqId.size() > 40)
        throw BridgeError("reqId 형식 오류");
    for (const char c : plan->reqId)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            throw BridgeError("reqId 형식 오류");
    plan->url = ParseRequestUrl(StrN(args, "url", 8192, 1));
    plan->method = StrN(args, "method", 8, 1);
    if (plan->method != "GET" && plan->method != "POST")
        throw BridgeError("method 는 GET · POST 만");
    ReadHeaders(args, *plan);
    if (Has(args, "body"))
    {
        plan->body = StrN(args, "body", kMaxBody, 0);
        // Bounds the bytes of the body, whatever StrN counts.
        if (plan->body.size() > kMaxBody)
            throw BridgeError("body 가 너무 큽니다(8 MB)");
        plan->hasBody = true;
    }
    ReadKeyRef(args, *plan);
    return plan;
}

// Only Abort sets userAbort, so a cancellation that comes from the deadline reads as a time-out.
std::string CancelText(const Cancel& cancel)
{
    return cancel.userAbort ? "취소됨" : "시간 초과";
}

void Fail(const Plan& plan, const std::string& message)
{
    EmitTo(plan.window, "stream.error", {{"message", message}, {"reqId", plan.reqId}});
}

// What a platform token request shares between the worker and the UI
// thread: whichever lets go last frees it, so a token that arrives after the
// worker gave up is stored harmlessly.
struct St
{
    std::mutex gate;
    SecretString token; // zeroed by whichever side lets go last
    // Manual-reset, so it stays signalled: a token delivered before the worker begins to wait is
    // not missed.
    UniqueHandle delivered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The platform app token, or "" (cancelled set when the request's own
// cancellation ended the wait).
std::string WaitPlatformToken(const Cancel& cancel, bool& cancelled)
{
    // Both lambdas hold their own reference to this state, so a callback that runs after this
    // function has returned still writes to live memory.
    auto st = std::make_shared<St>();
    RunOnUi([st] {
        try
        {
            PlatformToken([st](const std::string& token, const std::string&) {
                std::lock_guard lock(st->gate);
                st->token.assign(token.data(), token.size());
                SetEvent(st->delivered.get());
            });
        }
        catch (const std::exception&)
        {
            // Wakes the worker with the token still empty, which Credential reports as a missing
            // login, instead of leaving it to wait out the limit.
            SetEvent(st->delivered.get());
        }
    });
    const std::uint64_t now = TickNow();
    const std::uint64_t left = cancel.deadline > now ? cancel.deadline - now : 0;
    const HANDLE handles[2] = {st->delivered.get(), cancel.Event()};
    // The shorter of the two limits: with 600000 ms left the wait is 45000, with 10000 left it is
    // 10000.
    const int r = WaitAnyUntil(handles, 2, Now() + std::chrono::milliseconds(std::min(left, kPlatformWaitMs)));
    cancelled = false;
    if (r == 0)
    {
        std::lock_guard lock(st->gate);
        return std::string(st->token.view()); // the caller wipes it
    }
    // A wait that merely ran out counts as cancelled only when the request's own deadline has
    // passed. Otherwise the empty result stands for a token that never came.
    if (r == 1 || (r == -1 && TickNow() >= cancel.deadline))
        cancelled = true;
    return {};
}

// The credential value for the plan's provider ("Bearer " + token), or the
// stream error that ends the request instead. Before any network traffic
// of the request itself.
bool Credential(const Plan& plan, Cancel& cancel, std::string& value, std::string& error)
{
    // Each branch compares the address with the provider's own before it asks for a token, so a
    // mismatch ends the request without a token being fetched or refreshed.
    const std::string& provider = plan.provider;
    if (provider.empty())
        return true;
    const std::string origin = OriginOf(plan.url);
    using TokenFn = int (*)(Cancel&, std::string&);
    TokenFn token = nullptr;
    if (provider == "chatgpt")
    {
        if (origin != kChatGptApiOrigin)
            return error = "키 주소 불일치", false;
        token = ChatGptAccessToken;
    }
    else if (provider == kAccountProvider)
    {
        if (!AccountKeyAllowed(plan.url))
            return error = "키 주소 불일치", false;
        token = AccountAccessToken;
    }
    else if (provider == "platform")
    {
        bool listed = false;
        for (const std::string* allowed : kPlatformOrigins)
            listed = listed || origin == *allowed;
        if (plan.url.scheme != "https" || plan.url.userinfo || !listed)
            return error = "키 주소 불일치", false;
        bool cancelled = false;
        std::string text = WaitPlatformToken(cancel, cancelled);
        if (cancelled)
            return error = CancelText(cancel), false;
        if (text.empty())
            return error = "라스벤 로그인이 필요합니다", false;
        value = "Bearer " + text;
        Wipe(text);
        // Catches a cancellation that came while the token was on its way, before the request is
        // sent.
        if (cancel.Set())
            return error = CancelText(cancel), false;
        return true;
    }
    if (token)
    {
        std::string text;
        // 0 leaves the token in text, 1 means cancelled, and 2 leaves a message in text that goes
        // to the UI as it is.
        const int r = token(cancel, text);
        if (r == 1)
            return error = CancelText(cancel), false;
        if (r == 2)
            return error = text, false;
        value = "Bearer " + text;
        Wipe(text);
        if (cancel.Set())
            return error = CancelText(cancel), false;
        return true;
    }
    SecretJson record = KeyLoad(provider);
    // Declared after the record, so it is destroyed first and wipes a record that still exists.
    const WipeOnExit wipeRecord(record);
    if (record.is_null())
        return error = "저장된 키 없음", false;
    // A stored key goes only to the origin saved beside it.
    if (record["origin"].get<std::string>() != origin)
        return error = "키 주소 불일치", false;
    // Appended in place: a temporary copy of the key would be freed unzeroed.
    const std::string& key = record["key"].get_ref<const std::string&>();
    // 7 is the length of "Bearer ". With the room made first, the appends do not reallocate and
    // leave part of the key in freed memory.
    value.reserve(7 + key.size());
    value.append("Bearer ").append(key);
    return true;
}

// What one request holds of its credential: the header value, or the
// request target with the key in its query. Zeroed on every way out.
struct Secrets
{
    std::string target;
    Headers headers;

    Secrets() = default;
    Secrets(const Secrets&) = delete;
    Secrets& operator=(const Secrets&) = delete;
    ~Secrets()
    {
        Wipe(target);
        // Matches the exact spelling Exchange adds. ReadHeaders has dropped any such name from the
        // UI, whatever its case, so this finds only the credential.
        for (auto& [name, text] : headers)
            if (name == "Authorization")
                Wipe(text);
    }
};

// Runs one request from credential to final event. An ending handled here sends one stream.end or
// stream.error; an exception passes to Run, which sends the error.
void Exchange(const Plan& plan, Cancel& cancel)
{
    std::string value;
    std::string error;
    if (!Credential(plan, cancel, value, error))
        return Fail(plan, error);

    Secrets held;
    std::string& target = held.target;
    target = plan.url.target;
    if (plan.keyInQuery && !value.empty())
    {
        // Cuts off the "Bearer " that Credential put in front, as the query takes the bare key.
        std::string key = value.substr(7);
        std::string encoded = key.find('%') != std::string::npos ? EscapePart(key, false) : EscapeData(key);
        Wipe(key);
        const auto q = target.find('?');
        const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
        std::string keyed;
        // 13 covers "?serviceKey=" (12) and a "&", so the string never grows while it holds the
        // key. For "/a?x=1" and key "K" it reserves 20 and builds "/a?serviceKey=K&x=1", 19 long.
        keyed.reserve(target.size() + encoded.size() + 13);
        keyed.append(target, 0, q).append("?serviceKey=").append(encoded);
        if (!query.empty())
            keyed.append("&").append(query);
        Wipe(target);
        target = std::move(keyed);
        Wipe(encoded);
        Wipe(value);
    }
    Headers& headers = held.headers;
    headers.reserve(plan.headers.size() + 1);
    headers = plan.headers;
    if (!value.empty())
        headers.emplace_back("Authorization", value);
    Wipe(value);
    // Covers the credential as well as the UI's headers, and runs before Exec, so a bad value
    // fails with nothing sent.
    for (const auto& [name, text] : headers)
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return Fail(plan, "요청 실패: 헤더 값에는 ASCII 글자만 쓸 수 있습니다");

    StreamSink sink(plan.window, plan.reqId);
    // A body given with GET is accepted by ReadPlan but not sent.
    const bool sendBody = plan.hasBody && plan.method == "POST";
    const FetchResult r = Exec(plan.method, plan.url, target, headers, sendBody ? &plan.body : nullptr, cancel,
                               kMaxResponse, sink, nullptr);
    switch (r.code)
    {
    case 0:
        // Sends the bytes held back from the last chunk; they must go out before stream.end.
        sink.Flush();
        EmitTo(plan.window, "stream.end", {{"reqId", plan.reqId}});
        return;
    case 1:
        return Fail(plan, CancelText(cancel));
    case 2:
        return Fail(plan, "시간 초과");
    case 4:
        sink.Drop();
        return Fail(plan, "응답이 너무 큽니다(32 MB)");
    default:
        // gotHead tells a response that broke off from a server that never answered.
        return Fail(plan, (r.gotHead ? "요청 실패: " : "연결 실패: ") + r.error);
    }
}

// The body of the worker thread. Exceptions are turned into a stream.error here, since one that
// left a detached thread would end the process.
void Run(const std::shared_ptr<Plan>& plan, const std::shared_ptr<Cancel>& cancel)
{
    try
    {
        Exchange(*plan, *cancel);
    }
    catch (const std::exception& e)
    {
        Fail(*plan, std::string("요청 실패: ") + e.what());
    }
    std::lock_guard lock(g_gate);
    const auto it = g_active.find({plan->window, plan->reqId});
    // Removes the entry only while it is still this request's own, told by the Cancel's identity
    // and not just by the key.
    if (it != g_active.end() && it->second == cancel)
        g_active.erase(it);
}

// The order matters: the entry is in the table before the worker exists, so an abort can find it,
// and the call is answered before the worker can emit its first event.
void Start(Call& call)
{
    const std::shared_ptr<Plan> plan = ReadPlan(call);
    auto cancel = std::make_shared<Cancel>();
    cancel->deadline = TickNow() + kRequestMs;
    const std::pair<int, std::string> key{plan->window, plan->reqId};
    {
        std::lock_guard lock(g_gate);
        // emplace leaves a running request's entry alone when the key is taken, so the duplicate
        // is refused and the first goes on.
        if (!g_active.emplace(key, cancel).second)
            throw BridgeError("같은 reqId 가 진행 중입니다");
    }
    call.ok(json::object());
    try
    {
        StartDetached([plan, cancel] { Run(plan, cancel); });
    }
    catch (const std::exception&)
    {
        // The call has already been answered, so the failure goes out as a stream event. The entry
        // must go here because no worker will run to remove it.
        std::lock_guard lock(g_gate);
        g_active.erase(key);
        Fail(*plan, "요청 실패: 스레드를 만들지 못했습니다");
    }
}

// Answers ok even when nothing matches, as the request may have ended by itself just before. The
// window is part of the key, so one window cannot stop another's request.
void Abort(Call& call)
{
    const std::string reqId = StrN(call.args, "reqId", 40, 1);
    {
        std::lock_guard lock(g_gate);
        const auto it = g_active.find({call.window, reqId});
        if (it != g_active.end())
        {
            // Set before the signal, so that the worker it wakes reads the right text in
            // CancelText.
            it->second->userAbort = true;
            it->second->Signal();
        }
    }
    call.ok(json::object());
}

void Init()
{
    Register("http.request", Start);
    Register("http.abort", Abort);
}

const Module reg("net", Init);

} // namespace

// Counts the bytes at the end that begin a UTF-8 sequence without finishing it. It walks back to
// the last lead byte and compares the length that byte calls for with what is there: EA B0 gives
// 2, as EA needs three bytes, while EA B0 80 gives 0.
std::size_t Utf8Held(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    const std::size_t look = std::min<std::size_t>(n, 4);
    for (std::size_t back = 1; back <= look; ++back)
    {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if (c >= 0x80 && c <= 0xBF)
            continue;
        // Continuation bytes were skipped above, so a value from 0x80 to 0xDF can only be the lead
        // of a two-byte sequence here.
        const std::size_t need = c < 0x80 ? 1 : c <= 0xDF ? 2 : c <= 0xEF ? 3 : 4;
        return back < need ? back : 0;
    }
    return 0; // only continuation bytes: nothing to wait for
}

void StreamSink::Head(std::int32_t status, const json& headers)
{
    EmitTo(window_, "stream.head", {{"headers", headers}, {"reqId", reqId_}, {"status", status}});
}

// Joins the held bytes to the new ones and sends up to the last whole character. With EA held, the
// arrival of B0 80 41 sends all four bytes and holds none.
void StreamSink::Data(const char* bytes, std::size_t count)
{
    std::string data;
    if (pending_.empty())
        data.assign(bytes, count);
    else
    {
        data = std::move(pending_);
        data.append(bytes, count);
    }
    const std::size_t held = Utf8Held(data);
    // The tail is copied out before the resize cuts it off. assign also gives pending_ a definite
    // value again after the move above.
    pending_.assign(data, data.size() - held, held);
    data.resize(data.size() - held);
    if (!data.empty())
        Chunk(std::move(data));
}

// Sends a sequence the response never finished as it stands. The exchange leaves pending_ empty,
// so a second call sends nothing.
void StreamSink::Flush()
{
    if (!pending_.empty())
        Chunk(std::exchange(pending_, std::string()));
}

void StreamSink::Chunk(std::string data)
{
    EmitTo(window_, "stream.chunk", {{"data", std::move(data)}, {"reqId", reqId_}});
}

// Only signals. The entries stay until each worker removes its own in Run, which waits for this
// lock, so the map does not change under the loop.
void HttpAbortWindow(int win)
{
    std::lock_guard lock(g_gate);
    for (auto& [key, cancel] : g_active)
        if (key.first == win)
            cancel->Signal();
}

} // namespace app
