// ChatGPT: the OAuth client id from the UI's "config.json", the token record
// in the key store, the current access token for the request runner
// (refreshed one at a time), and the status and sign-out commands. The
// sign-in itself is chatgpt_signin.cpp.
#include "signin/chatgpt.h"

#include "core/thread.h"
#include "net/keys.h"

#include <chrono>
#include <limits>
#include <mutex>

namespace app
{

const std::string& kChatGptApiOrigin = Deployed().chatgptApi;

namespace chatgpt
{

namespace
{

constexpr char kProvider[] = "chatgpt";
constexpr std::uint64_t kMaxTokenUnits = 16384;
constexpr std::size_t kMaxResponse = 1048576;
// An id_token's payload, base64: an issuer's claims take a few hundred bytes.
constexpr std::size_t kMaxClaimsBytes = 65536;

constexpr std::int64_t kDueSeconds = 60;
constexpr std::uint64_t kTokenRequestMs = 30000;

std::string TrimWs(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The record's integer expiry; false when it has none (a floating one does
// not count).
bool ExpiresAt(const json& record, std::int64_t& at)
{
    const auto it = record.find("expiresAt");
    if (it == record.end() || !it->is_number_integer())
        return false;
    at = it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                        it->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                  : it->get<std::int64_t>();
    return true;
}

// Due a minute before expiry, but at most half of the token's lifetime where
// the record tells it: a token that lives a minute or less would otherwise be
// due the moment it is stored.
bool NeedsRefresh(const json& record)
{
    std::int64_t at = 0;
    if (!ExpiresAt(record, at))
        return true;
    std::int64_t margin = kDueSeconds;
    if (const std::int64_t from = L(record, "issuedAt", 0); from > 0 && from < at)
        margin = std::min(margin, (at - from) / 2);
    return UnixNow() >= at - margin;
}

// A refresh that a sign-out, a new sign-in or another instance's refresh
// overtook: whatever record stands now answers. It was stored since this
// refresh began, so its token serves until it expires.
int Overtaken(std::string& out)
{
    const SecretJson now = KeyLoad(kProvider);
    std::int64_t at = 0;
    if (!now.is_null() && ExpiresAt(now, at) && UnixNow() < at)
        return out = S(now, "key"), 0;
    return out = "다시 로그인", 2;
}

void StatusCommand(Call& call)
{
    RequireClient();
    const SecretJson record = KeyLoad(kProvider);
    call.ok(record.is_null() ? json{{"signedIn", false}} : SignedInResult(record));
}

// Asks the OAuth server to revoke the refresh token; every failure is
// swallowed: the local record is already gone.
void Revoke(const std::string& refresh)
{
    Cancel cancel;
    cancel.deadline = TickNow() + 20000;
    const FetchResult doc = Fetch("GET", OAuthUrl("/.well-known/openid-configuration"), {}, nullptr, cancel, kMaxResponse);
    if (doc.code != 0 || doc.status < 200 || doc.status > 299)
        return;
    const std::string endpoint = S(json::parse(doc.body, nullptr, false), "revocation_endpoint");
    if (endpoint.empty())
        return;
    Url server;
    Url target;
    if (ParseUrl(Deployed().openaiAuth, server) != 2 || ParseUrl(endpoint, target) != 2)
        return;
    // Only the server's own host and port: the token never goes elsewhere.
    if (target.scheme != "https" || target.userinfo || target.host != server.host || target.port != server.port)
        return;
    (void)PostForm(OriginOf(server) + target.target,
                   {{"token", refresh}, {"token_type_hint", "refresh_token"}, {"client_id", ClientId()}}, cancel);
}

// A refresh whose write a sign-out (or a sign-in) overtook holds the only
// copy of the refresh token the server answered with, and the server may have
// rotated it: the sign-out revoked the one it found, so this one is revoked
// too, off the caller's thread (the request runner is waiting for its answer).
void RevokeUnstored(const json& next)
{
    std::string refresh = S(next, "refresh");
    if (refresh.empty())
        return;
    try
    {
        StartDetached(
            [refresh]() mutable
            {
                try
                {
                    Revoke(refresh);
                }
                catch (const std::exception&)
                {
                }
                Wipe(refresh);
            });
    }
    catch (const std::exception&)
    {
    }
    Wipe(refresh);
}

// One refresh, on its own thread under its own cancellation token (at most
// 30 s): the record read again (a refresh just ended may have made it
// fresh), the refresh token sent, the answer stored.
int Refresh(Cancel& own, std::string& out)
{
    const std::uint64_t stamp = Record().Stamp();
    const SecretJson record = KeyLoad(kProvider);
    if (record.is_null())
        return out = "다시 로그인", 2;
    if (!NeedsRefresh(record))
        return out = S(record, "key"), 0;
    const std::string_view refresh = RefreshOf(record);
    if (refresh.empty())
    {
        if (!Record().Drop(stamp, refresh))
            return Overtaken(out);
        return out = "다시 로그인", 2;
    }

    const FormResult r = PostForm(OAuthUrl("/api/accounts/oauth/token"),
                                  {{"grant_type", "refresh_token"},
                                   {"client_id", ClientId()},
                                   {"refresh_token", refresh},
                                   {"resource", Resource()}},
                                  own);
    if (r.kind == 1 || r.kind == 2)
        return 1;
    if (r.kind == 3)
        return out = r.sysError == 12002 ? "토큰 갱신 시간 초과" : "토큰 갱신 실패(네트워크) — 잠시 뒤 다시", 2;
    const std::string status = std::to_string(r.status);
    if (r.status >= 500)
        return out = "토큰 갱신 실패(" + status + ") — 잠시 뒤 다시", 2;
    if (S(r.body, "error") == "invalid_grant")
    {
        if (!Record().Drop(stamp, refresh))
            return Overtaken(out);
        return out = "다시 로그인", 2;
    }
    if (r.status == 200 && r.body.is_object())
    {
        json next = TokenRecord(r.body, record);
        const WipeOnExit wipeNext(next);
        if (next.is_null())
            return out = "토큰 갱신 응답 형식 오류", 2;
        switch (Record().Replace(stamp, next))
        {
        case RecordGuard::Write::kStale:
            RevokeUnstored(next);
            return Overtaken(out);
        case RecordGuard::Write::kFailed: // the fresh token serves this request all the same
        case RecordGuard::Write::kDone:
            break;
        }
        return out = S(next, "key"), 0;
    }
    return out = "토큰 갱신 실패(" + status + ")", 2;
}

// One refresh at a time in the whole process.
Refresher g_refresh(Refresh, kTokenRequestMs);

void SignOutCommand(Call& call)
{
    RequireClient();
    StartDetached(
        [call]
        {
            try
            {
                json record = Record().SignOut();
                std::string refresh = S(record, "refresh");
                WipeRecord(record);
                if (!refresh.empty())
                    Revoke(refresh);
                Wipe(refresh);
            }
            catch (const std::exception&)
            {
            }
            call.ok(json::object());
        });
}

void Init()
{
    Register("chatgpt.status", StatusCommand);
    Register("chatgpt.signIn", SignInCommand);
    Register("chatgpt.signOut", SignOutCommand);
}

const Module reg("chatgpt", Init);

} // namespace

std::string ParseClientId(const std::string& configText)
{
    const json doc = json::parse(configText, nullptr, false);
    if (!doc.is_object() || !doc.contains("chatgpt") || !doc["chatgpt"].is_object())
        return {};
    return TrimWs(S(doc["chatgpt"], "clientId"));
}

const std::string& ClientId()
{
    static const std::string id = [] {
        std::string text;
        return ReadAll(g_exeDir / L"ui" / L"config.json", text) ? ParseClientId(text) : std::string();
    }();
    return id;
}

void RequireClient()
{
    if (ClientId().empty())
        throw BridgeError("client ID 없음");
}

std::string Resource()
{
    return kChatGptApiOrigin + "/v1";
}

std::string OAuthUrl(const char* path)
{
    return Deployed().openaiAuth + path;
}

RecordGuard& Record()
{
    static RecordGuard guard(kProvider);
    return guard;
}

json TokenRecord(const json& response, const json& previous)
{
    // References, not copies: the tokens are secrets, and only the record
    // keeps them.
    const std::string& access = StrRef(response, "access_token");
    if (access.empty() || Utf16Len(access) > kMaxTokenUnits)
        return nullptr;
    // The refresh value goes straight into the record: no copy of it is
    // left to free.
    const json* refresh = nullptr;
    if (HasS(response, "refresh_token"))
        refresh = &response["refresh_token"];
    else if (HasS(previous, "refresh"))
        refresh = &previous["refresh"];
    std::int64_t lifetime = 3600;
    if (response.contains("expires_in") && response["expires_in"].is_number_integer())
        lifetime = L(response, "expires_in", 3600);
    lifetime = std::clamp<std::int64_t>(lifetime, 60, 2592000);
    std::string email = TruncChars(S(Claims(StrRef(response, "id_token"), kMaxClaimsBytes), "email"), 320);
    if (email.empty())
        email = S(previous, "email");
    const std::int64_t now = UnixNow();
    json record = {{"key", access},
                   {"origin", kChatGptApiOrigin},
                   {"refresh", refresh ? *refresh : json(nullptr)},
                   {"expiresAt", now + lifetime}};
    if (!email.empty())
        record["email"] = email;
    record["issuedAt"] = now; // the lifetime, for the margin of a short-lived token
    return record;
}

json SignedInResult(const json& record)
{
    json result = {{"signedIn", true}};
    if (const std::string email = S(record, "email"); !email.empty())
        result["email"] = email;
    return result;
}

} // namespace chatgpt

using namespace chatgpt;

int ChatGptAccessToken(Cancel& cancel, std::string& out)
{
    if (ClientId().empty())
        return out = "client ID 없음", 2;
    {
        const SecretJson record = KeyLoad(kProvider);
        if (record.is_null())
            return out = "다시 로그인", 2;
        if (!NeedsRefresh(record))
            return out = S(record, "key"), 0;
    }
    bool started = false;
    const int r = g_refresh.Await(cancel, out, started);
    // The caller stopped waiting (-1); the refresh runs on and stores its
    // answer.
    return r >= 0 ? r : 1;
}

} // namespace app
