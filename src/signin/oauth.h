// Helpers shared by the two sign-in modules: secrets wiped after use, PKCE
// values, the loopback socket, lenient readers of token responses, the
// unverified claims of a JSON Web Token, the guard that keeps a token
// record from being written back by a refresh that the user's sign-out or
// new sign-in has overtaken, and the refresher that runs one refresh at a
// time to its end, whoever stops waiting for it. Any thread.
#pragma once

#include "core/app.h"
#include "core/encoding.h"
#include "core/handle.h"
#include "core/secret.h"
#include "net/http.h"

#include <winsock2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app
{

// Unix seconds of the system clock, moved along with the core time seam.
std::int64_t UnixNow();

// base64url without padding.
std::string B64Url(const unsigned char* bytes, std::size_t count);
// "+" is a space, "%" and two hex digits a byte, anything else itself.
std::string UrlDecode(std::string_view text);
// SHA-256 of the bytes; false when the provider fails.
[[nodiscard]] bool Sha256(const std::string& bytes, unsigned char (&digest)[32]);
// WSAStartup 2.2, once per process.
void WsaInit();

// The parameters of a redirect's query, by name: their values (the code
// among them) are wiped when they go, however the redirect is left.
struct QueryParams
{
    std::map<std::string, std::string> values;

    QueryParams() = default;
    QueryParams(const QueryParams&) = delete;
    QueryParams& operator=(const QueryParams&) = delete;
    ~QueryParams();

    // Decodes the value straight into its place under the decoded name;
    // false (the value wiped) when the name is taken already.
    bool Add(std::string_view name, std::string_view value, bool lowerName);
};

// Zeroes the string members of a token record or response when the scope
// ends, by whatever way it ends.
class WipeOnExit
{
  public:
    explicit WipeOnExit(json& record) : record_(record) {}
    ~WipeOnExit();
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    json& record_;
};

// The outcome of one form POST to an OAuth server. Move-only: the body is a
// token response, wiped when the result goes.
struct FormResult
{
    std::int32_t kind = 3; // the HTTP client's result code
    std::int32_t status = 0;
    std::uint32_t sysError = 0;
    std::string error;
    json body; // the response when kind is 0 and it is a JSON object

    FormResult() = default;
    FormResult(FormResult&&) = default;
    FormResult& operator=(FormResult&&) = default;
    FormResult(const FormResult&) = delete;
    FormResult& operator=(const FormResult&) = delete;
    ~FormResult();
};

// Views of the caller's strings, which it wipes itself: a braced list of
// fields copies no token, code or verifier. Each string must outlive the
// call (a temporary in the call's own argument list does).
using Fields = FormFields;

// One application/x-www-form-urlencoded POST asking for JSON, on the calling
// worker thread (at most 1 MiB back); the encoded body and the raw response
// are wiped.
FormResult PostForm(const std::string& url, const Fields& fields, Cancel& cancel);

// Readers of a JSON object that fall back when the value is not an object or
// the key does not hold the type.
std::string S(const json& obj, const char* key);
// The string value of the key, or an empty one; never a copy (for tokens).
const std::string& StrRef(const json& obj, const char* key);
// An integer unchanged, a finite floating value cut toward zero.
std::int64_t L(const json& obj, const char* key, std::int64_t fallback);
bool HasS(const json& obj, const char* key);
bool HasL(const json& obj, const char* key);

// The longest prefix of whole UTF-8 sequences that takes at most `units`
// UTF-16 units (a four-byte sequence takes two).
std::string TruncChars(const std::string& text, std::size_t units);

// The payload object of a JSON Web Token, unverified (read only for names),
// or null. A payload over `maxPayload` bytes gives null.
json Claims(const std::string& token, std::size_t maxPayload);

// The record's refresh token in place, "" when it holds none: a copy of it
// would be one more to wipe.
std::string_view RefreshOf(const json& record);

struct SocketTraits
{
    static SOCKET Empty() { return INVALID_SOCKET; }
    static bool Valid(SOCKET s) { return s != INVALID_SOCKET; }
    static bool Close(SOCKET s) { return ::closesocket(s) == 0; }
};
using UniqueSocket = Owned<SOCKET, SocketTraits>;

// The generation of one account's token record. A sign-in or sign-out
// advances it; a refresh takes a stamp when it starts and writes or deletes
// the record only while the stamp is still current, so a slow answer can
// never bring back a signed-out account or overwrite the record of the
// account signed in since. A sign-in's code exchange takes a ticket instead:
// it is overtaken only by a sign-out or by a sign-in started after it, so
// the later of two sign-ins wins whichever exchange ends first.
class RecordGuard
{
  public:
    explicit RecordGuard(const char* provider) : provider_(provider) {}
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;

    enum class Write
    {
        kDone,
        kFailed, // the key store could not save it; the old record stays
        kStale,  // overtaken: nothing written
    };

    // A sign-in's place: the order in which it started and the sign-outs
    // seen by then.
    struct Ticket
    {
        std::uint64_t order = 0;
        std::uint64_t signOuts = 0;
    };

    [[nodiscard]] std::uint64_t Stamp() const;
    // Taken when a sign-in's code exchange starts.
    [[nodiscard]] Ticket SignInTicket();
    // A refresh's new record.
    [[nodiscard]] Write Replace(std::uint64_t stamp, const json& record);
    // A sign-in's first record: written unless the user signed out since the
    // ticket was taken or a sign-in started after it has stored its own; then
    // the generation moves on.
    [[nodiscard]] Write SignIn(const Ticket& ticket, const json& record);
    // The server refused `refused`: the record goes unless overtaken or
    // unless the stored one holds another refresh token (another instance of
    // the program refreshed it meanwhile, and the server refused ours for
    // being rotated away; the stored record is live). False when it stays.
    [[nodiscard]] bool Drop(std::uint64_t stamp, std::string_view refused);
    // Sign-out: the generation moves on and the record goes; the answer is
    // the record that stood then (null when none). Read under the same lock
    // as a refresh's write, so no refresh can store a rotated token between
    // the read and the deletion.
    json SignOut();

    // The answer of an access-token function once a refresh gave `next` (a
    // record with a usable token): 0 with its key when it was stored, 2 with
    // "토큰 저장 실패" when the store failed (a rotated refresh token is dead
    // now, so the user must hear of it), or what `overtaken` answers.
    int Refreshed(std::uint64_t stamp, const json& next, std::string& out, int (*overtaken)(std::string&));

  private:
    const char* provider_;
    mutable std::mutex gate_;
    std::uint64_t generation_ = 1;
    std::uint64_t signOuts_ = 0;
    std::uint64_t tickets_ = 0;
    std::uint64_t stored_ = 0; // the order of the sign-in whose record was stored last
};

// One token refresh at a time for one token record, each on a thread of its
// own with a cancellation token of its own: once sent, a refresh runs to its
// end and its result is stored whoever stops waiting for it. A refresh cut
// off after the server has rotated the refresh token would leave the record
// holding the dead one, and the next refresh would sign the user out. Callers
// that come while one runs wait for it and share its answer. Any thread; the
// state outlives the object for a refresh still running at exit.
class Refresher
{
  public:
    // The refresh: its answer (an access-token function's result and text),
    // on the refresh's own thread, under `own` (deadline set, never signalled).
    using Work = int (*)(Cancel& own, std::string& out);

    Refresher(Work work, std::uint64_t limitMs);
    Refresher(const Refresher&) = delete;
    Refresher& operator=(const Refresher&) = delete;

    // Joins the refresh that runs or starts one, and waits for its answer
    // or for the caller's `cancel` (signalled or past its deadline), which
    // ends only this wait: -1 then, out untouched. `started` says whether
    // this call sent the refresh. An exception of the refresh is thrown here
    // to each waiter. Throws std::system_error when no thread can be made.
    [[nodiscard]] int Await(const Cancel& cancel, std::string& out, bool& started);

  private:
    struct Flight;
    struct State;
    static void Run(const std::shared_ptr<State>& state, const std::shared_ptr<Flight>& flight);

    std::shared_ptr<State> state_;
};

}  // namespace app
