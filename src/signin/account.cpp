// The platform account: its token record in the key store, the current
// access token for native callers (refreshed with the refresh token when it
// is about to expire, one refresh at a time), the keep-alive thread that
// refreshes it in the background, and the status and sign-out commands. The
// interactive sign-in is login.cpp and callback.cpp.
#include "signin/account.h"

#include "core/clock.h"
#include "core/thread.h"
#include "net/keys.h"

#include <chrono>
#include <mutex>

namespace app
{

const char* const kAccountProvider = "zelt-account";
const std::string& kIssuer = Deployed().accountIssuer;
const std::string& kClientId = Deployed().accountClient;
const char* const kScope = "openid profile offline_access";

namespace account
{

namespace
{

constexpr std::int64_t kDueSeconds = 900;
constexpr std::uint64_t kMaxTokenUnits = 16384;
constexpr std::uint64_t kTokenRequestMs = 30000;

// Seconds before expiry from which the token is due: 900, but at most half
// of its lifetime where the record tells it. A token that lives 900 s or
// less would otherwise be due the moment it is stored, and every caller and
// every keep-alive pass would refresh it again.
std::int64_t DueMargin(const json& record)
{
    const std::int64_t at = L(record, "expiresAt", 0);
    const std::int64_t from = L(record, "issuedAt", 0);
    if (from <= 0 || from >= at)
        return kDueSeconds;
    return std::min(kDueSeconds, (at - from) / 2);
}

bool Fresh(const json& record)
{
    return UnixNow() < L(record, "expiresAt", 0) - DueMargin(record);
}

std::string NameOf(const json& claims)
{
    if (!claims.is_object())
        return {};
    for (const char* key : {"mbr_nm", "mbrNm", "name", "nickname", "preferred_username", "email", "sub"})
        if (const std::string v = S(claims, key); !v.empty())
            return TruncChars(v, 80);
    return {};
}

// A refresh that a sign-out, a new sign-in or another instance's refresh
// overtook: whatever record stands now answers. It was stored since this
// refresh began, so its token serves until it expires.
int Overtaken(std::string& out)
{
    const SecretJson now = KeyLoad(kAccountProvider);
    if (!now.is_null() && UnixNow() < L(now, "expiresAt", 0))
    {
        out = S(now, "key");
        return 0;
    }
    out = "라스벤 로그인 필요";
    return 2;
}

// One refresh, on its own thread under its own cancellation token (at most
// 30 s): the record read again (a refresh just ended may have made it
// fresh), the refresh token sent, the answer stored.
int Refresh(Cancel& own, std::string& out)
{
    const std::uint64_t stamp = Record().Stamp();
    const SecretJson record = KeyLoad(kAccountProvider);
    if (record.is_null())
        return out = "라스벤 로그인 필요", 2;
    if (Fresh(record))
        return out = S(record, "key"), 0;
    const std::string_view refresh = RefreshOf(record);
    if (refresh.empty())
        return out = "라스벤 다시 로그인", 2;

    const FormResult r = PostToken({{"grant_type", "refresh_token"}, {"refresh_token", refresh}}, own);
    if (r.kind != 0)
        return out = "로그인 서버에 연결하지 못함", 2;
    const std::string error = S(r.body, "error");
    if (error == "invalid_grant")
    {
        if (!Record().Drop(stamp, refresh))
            return Overtaken(out);
        OnChange();
        return out = "라스벤 다시 로그인", 2;
    }
    if (r.status == 200 && r.body.is_object())
    {
        json next = TokenRecord(r.body, record, UnixNow());
        const WipeOnExit wipeNext(next);
        if (next.is_null())
            return out = "토큰 갱신 응답 형식 오류", 2;
        return Record().Refreshed(stamp, next, out, Overtaken);
    }
    if (!error.empty())
        return out = TruncChars(error, 80), 2;
    return out = "토큰 갱신 실패(" + std::to_string(r.status) + ")", 2;
}

// One refresh at a time in the whole process.
Refresher g_refresh(Refresh, kTokenRequestMs);

void KeepAlive()
{
    for (;;)
    {
        (void)WaitUntil(nullptr, Now() + std::chrono::milliseconds(60000));
        KeepAlivePass();
    }
}

void StatusCommand(Call& call)
{
    call.ok(Status());
}

void SignOutCommand(Call& call)
{
    json record = Record().SignOut();
    OnChange();
    std::string url = kIssuer + "/connect/logout?client_id=" + EscapeData(kClientId);
    if (const std::string& idToken = StrRef(record, "idToken"); !idToken.empty())
    {
        // The hint is a token: the address is made in one buffer of its
        // size, and every copy goes zeroed (the bridge zeroes the reply).
        std::string hint = EscapeData(idToken);
        url.reserve(url.size() + 15 + hint.size());
        url.append("&id_token_hint=").append(hint);
        Wipe(hint);
    }
    WipeRecord(record);
    json result = json::object();
    result["logoutUrl"] = std::move(url); // its buffer moves: no copy is left
    call.ok(std::move(result));
}

void RefreshCommand(Call& call)
{
    StartDetached(
        [call]
        {
            try
            {
                Cancel cancel;
                cancel.deadline = TickNow() + 60000;
                std::string token;
                const int r = AccountAccessToken(cancel, token);
                if (r == 1)
                    return call.fail("로그인 서버에 연결하지 못함");
                if (r == 2)
                    return call.fail(token);
                Wipe(token);
                RunOnUi([call] { call.ok(Status()); });
            }
            catch (const std::exception&)
            {
                call.fail("토큰 갱신 실패");
            }
        });
}

void Init()
{
    StartDetached(KeepAlive);
    Register("account.status", StatusCommand);
    Register("account.signIn", SignInCommand);
    Register("account.signOut", SignOutCommand);
    Register("account.refresh", RefreshCommand);
}

const Module reg("account", Init);

} // namespace

RecordGuard& Record()
{
    static RecordGuard guard(kAccountProvider);
    return guard;
}

FormResult PostToken(Fields fields, Cancel& cancel)
{
    fields.emplace_back("client_id", kClientId);
    return PostForm(kIssuer + "/oauth2/token", fields, cancel);
}

json TokenRecord(const json& response, const json& previous, std::int64_t now)
{
    // References, not copies: the tokens are secrets, and only the record
    // keeps them.
    const std::string& access = StrRef(response, "access_token");
    if (access.empty() || Utf16Len(access) > kMaxTokenUnits)
        return nullptr;
    const bool given = HasS(response, "refresh_token");
    const std::string& refresh = given ? StrRef(response, "refresh_token") : StrRef(previous, "refresh");
    const std::string& idToken =
        HasS(response, "id_token") ? StrRef(response, "id_token") : StrRef(previous, "idToken");
    const std::int64_t expiresIn = std::clamp<std::int64_t>(L(response, "expires_in", 7200), 60, 2592000);
    std::string name = NameOf(Claims(idToken, 16384));
    if (name.empty())
        name = NameOf(Claims(access, 16384));
    if (name.empty())
        name = S(previous, "name");
    const bool rotated = given && refresh != StrRef(previous, "refresh");
    json record = {{"key", access},
                   {"origin", kIssuer},
                   {"expiresAt", now + expiresIn},
                   {"refreshExp", rotated ? now + 2592000 : L(previous, "refreshExp", now + 2592000)}};
    record["issuedAt"] = now; // the lifetime, for the margin of a short-lived token
    if (!refresh.empty())
        record["refresh"] = refresh;
    if (!idToken.empty() && Utf16Len(idToken) <= kMaxTokenUnits)
        record["idToken"] = idToken;
    if (!name.empty())
        record["name"] = name;
    return record;
}

void KeepAlivePass()
{
    try
    {
        const SecretJson record = KeyLoad(kAccountProvider);
        if (record.is_null() || Fresh(record))
            return;
        Cancel cancel;
        cancel.deadline = TickNow() + 60000;
        std::string token;
        if (AccountAccessToken(cancel, token) != 0)
            Log("account keepAlive fail");
        Wipe(token);
    }
    catch (const std::exception&)
    {
        Log("account keepAlive fail");
    }
}

json Status()
{
    const SecretJson record = KeyLoad(kAccountProvider);
    json status = {{"signedIn", !record.is_null()}};
    if (record.is_null())
        return status;
    if (const std::string name = S(record, "name"); !name.empty())
        status["name"] = name;
    if (HasL(record, "refreshExp"))
        status["refreshExp"] = L(record, "refreshExp", 0);
    if (HasL(record, "expiresAt"))
        status["accessExp"] = L(record, "expiresAt", 0);
    return status;
}

void OnChange()
{
    RunOnUi([] {
        try
        {
            EmitAll("account.changed", Status(), 0);
        }
        catch (const std::exception&)
        {
            Log("account changed emit failed");
        }
    });
}

} // namespace account

using namespace account;

int AccountAccessToken(Cancel& cancel, std::string& out)
{
    {
        const SecretJson record = KeyLoad(kAccountProvider);
        if (record.is_null())
            return out = "라스벤 로그인 필요", 2;
        if (Fresh(record))
            return out = S(record, "key"), 0;
    }
    bool started = false;
    const int r = g_refresh.Await(cancel, out, started);
    if (r >= 0)
        return r;
    // The caller stopped waiting; the refresh runs on and stores its answer.
    // The caller's own refresh cut short by its time or a closing window
    // reads as an unreachable server, as the request itself would have.
    if (started && !cancel.userAbort)
        return out = "로그인 서버에 연결하지 못함", 2;
    return 1;
}

bool AccountKeyAllowed(const Url& url)
{
    return !url.userinfo && url.scheme == "https" && OriginOf(url) == Deployed().platformCloud;
}

} // namespace app
