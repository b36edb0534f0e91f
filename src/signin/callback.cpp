// The end of a platform sign-in: the sign-in server redirects the pop-up to
// "http://127.0.0.1:<port>/auth/callback" with the code (or an error). The
// pop-up's navigation handler hands every starting URI here; a redirect of
// the pending login is read and checked against its state, and its code is
// exchanged for tokens on a worker thread with the PKCE verifier. The
// program's custom-scheme redirect is only kept from loading.
#include "signin/account.h"

#include "core/thread.h"
#include "net/keys.h"

#include <map>

namespace app::account
{

namespace
{

constexpr char kCustomScheme[] = "com.zeltworks.browser:";
constexpr std::size_t kMaxQuery = 6000;
constexpr std::size_t kMaxParams = 16;
constexpr std::uint64_t kMaxCode = 4096;

struct Job
{
    std::int32_t login = 0;
    std::string code;
    std::string verifier;
    std::string redirect;
    RecordGuard::Ticket ticket;

    // However the job ends, a thread that could not start included.
    ~Job()
    {
        Wipe(code);
        Wipe(verifier);
    }
};

struct Outcome
{
    std::string error; // empty on success
    json result;
};

Outcome Redeem(Job& job)
{
    Cancel cancel;
    cancel.deadline = TickNow() + 60000;
    const FormResult r = PostToken({{"grant_type", "authorization_code"},
                                    {"code", job.code},
                                    {"code_verifier", job.verifier},
                                    {"redirect_uri", job.redirect}},
                                   cancel);
    Wipe(job.code);
    Wipe(job.verifier);
    if (r.kind != 0)
        return {"로그인 서버에 연결하지 못함", nullptr};
    if (r.status == 200 && r.body.is_object() && !StrRef(r.body, "access_token").empty())
    {
        json record = TokenRecord(r.body, nullptr, UnixNow());
        const WipeOnExit wipeRecord(record);
        if (record.is_null())
            return {"토큰 응답 형식 오류", nullptr};
        switch (Record().SignIn(job.ticket, record))
        {
        case RecordGuard::Write::kFailed:
            return {"토큰 저장 실패", nullptr};
        case RecordGuard::Write::kStale:
            // Signed out while the code was being exchanged, or a sign-in
            // started later stands already: either wins.
            return {"로그인 취소", nullptr};
        case RecordGuard::Write::kDone:
            break;
        }
        return {"", {{"name", S(record, "name")}, {"signedIn", true}}};
    }
    if (const std::string error = S(r.body, "error"); !error.empty())
        return {TruncChars(error, 80), nullptr};
    return {"토큰 교환 실패(" + std::to_string(r.status) + ")", nullptr};
}

void Exchange(std::int32_t id, std::string& code)
{
    Login* login = Pending();
    if (!login || login->id != id)
        return;
    auto job = std::make_shared<Job>();
    job->login = id;
    job->code = code;
    job->verifier = login->verifier;
    job->redirect = login->redirect;
    job->ticket = Record().SignInTicket();
    StartDetached(
        [job]
        {
            Outcome out;
            try
            {
                out = Redeem(*job);
            }
            catch (const std::exception&)
            {
                out = {"토큰 저장 실패", nullptr};
            }
            Wipe(job->code);
            Wipe(job->verifier);
            RunOnUi(
                [id = job->login, out]
                {
                    if (Login* login = Pending(); login && login->id == id)
                        Finish(out.error, out.result);
                    if (out.error.empty())
                        OnChange();
                });
        });
}

// The query's parameters, or false when the query must be ignored. Pieces
// are read in place, and each value is decoded once, into its wiped place.
bool ReadParams(std::string_view query, QueryParams& params)
{
    if (query.empty())
        return true;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t amp = query.find('&', start);
        const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return false;
        if (!params.Add(piece.substr(0, eq), piece.substr(eq + 1), false) || params.values.size() > kMaxParams)
            return false;
        if (amp == std::string_view::npos)
            return true;
        start = amp + 1;
    }
}

} // namespace

bool IsCallbackUri(std::string_view uri, Url* parsed)
{
    std::string head(uri.substr(0, sizeof kCustomScheme - 1));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (head == kCustomScheme)
        return true;
    const Login* login = Pending();
    if (!login)
        return false;
    // Only the address before the query is parsed (and so copied): the query
    // holds the code. A control character in the rest makes the whole
    // address invalid, as it would parsed whole.
    const std::string_view whole = TrimAddress(uri);
    const std::size_t rest = whole.find_first_of("?#");
    if (rest != std::string_view::npos && HasControlChar(whole.substr(rest)))
        return false;
    Url url;
    if (ParseUrl(std::string(whole.substr(0, rest)), url) != 2 || url.scheme != "http" || url.host != "127.0.0.1" ||
        url.port != login->port || url.target != "/auth/callback")
        return false;
    if (parsed)
        *parsed = url;
    return true;
}

bool TryCallback(std::string_view uri)
{
    Url url;
    if (!IsCallbackUri(uri, &url))
        return false;
    Login* login = Pending();
    if (url.scheme != "http" || !login || login->done)
        return true;
    // The query, read in place: from the first '?' to the fragment.
    std::string_view query = TrimAddress(uri);
    const std::size_t q = query.find_first_of("?#");
    query = q == std::string_view::npos || query[q] == '#' ? std::string_view() : query.substr(q + 1);
    query = query.substr(0, query.find('#'));
    QueryParams params;
    if (query.size() >= kMaxQuery || !ReadParams(query, params))
        return true;
    const auto state = params.values.find("state");
    if (state == params.values.end() || !FixedEquals(state->second, login->state))
        return true;
    std::string& code = params.values["code"];
    const std::string error = params.values["error"];
    if (!code.empty() && Utf16Len(code) <= kMaxCode)
    {
        login->done = true;
        ClosePopup(login->popup);
        Exchange(login->id, code);
    }
    else if (!error.empty())
        Finish("로그인 거부: " + TruncChars(error, 80));
    return true;
}

} // namespace app::account
