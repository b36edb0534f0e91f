#include "signin/oauth.h"

#include "core/clock.h"
#include "core/thread.h"
#include "net/guard.h"
#include "net/keys.h"
#include "pagescript/tabx.h"

#include <bcrypt.h>

#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

namespace app
{

namespace
{

// The JSON of a token endpoint and of a token's claims nests no deeper than
// page output may: a text nested past it is no answer (the recursive copies
// and writers of a value would overflow the stack on it).
constexpr int kMaxTokenJsonDepth = 64;

} // namespace

std::int64_t UnixNow()
{
    const auto seam = std::chrono::duration_cast<std::chrono::seconds>(Now() - Clock::now()).count();
    const auto wall =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<std::int64_t>(wall + seam);
}

std::string B64Url(const unsigned char* bytes, std::size_t count)
{
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), count), Base64Alphabet::kUrl, false);
}

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
            out += ' ';
        else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

QueryParams::~QueryParams()
{
    for (auto& [name, value] : values)
        Wipe(value);
}

bool QueryParams::Add(std::string_view name, std::string_view value, bool lowerName)
{
    std::string decoded = UrlDecode(value);
    std::string key = UrlDecode(name);
    // try_emplace leaves the value where it is when the name is taken.
    const bool added =
        values.try_emplace(lowerName ? Lower(std::move(key)) : std::move(key), std::move(decoded)).second;
    Wipe(decoded);
    return added;
}

bool Sha256(const std::string& bytes, unsigned char (&digest)[32])
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    if (ok)
    {
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                           static_cast<ULONG>(bytes.size()), 0)) &&
             BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return ok;
}

void WsaInit()
{
    (void)WinsockReady();
}

std::string S(const json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const std::string& StrRef(const json& obj, const char* key)
{
    static const std::string kNone;
    if (!HasS(obj, key))
        return kNone;
    return obj.find(key)->get_ref<const std::string&>();
}

std::int64_t L(const json& obj, const char* key, std::int64_t fallback)
{
    if (!obj.is_object())
        return fallback;
    const auto it = obj.find(key);
    if (it == obj.end())
        return fallback;
    if (it->is_number_integer())
        return it->is_number_unsigned()
                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(),
                                                                       std::numeric_limits<std::int64_t>::max()))
                   : it->get<std::int64_t>();
    if (it->is_number_float())
    {
        const double d = it->get<double>();
        // Out of range or not finite counts as unusable, like any other type.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return fallback;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    return fallback;
}

bool HasS(const json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) && obj[key].is_string();
}

bool HasL(const json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) && obj[key].is_number();
}

std::string TruncChars(const std::string& text, std::size_t units)
{
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t cost = len == 4 ? 2 : 1;
        if (used + cost > units)
            break;
        used += cost;
        i = std::min(text.size(), i + len);
    }
    return text.substr(0, i);
}

json Claims(const std::string& token, std::size_t maxPayload)
{
    const auto dot = token.find('.');
    if (token.empty() || dot == std::string::npos)
        return nullptr;
    const auto end = token.find('.', dot + 1);
    // A view, not a copy: the payload is a piece of the token.
    const std::string_view payload =
        std::string_view(token).substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
    if (payload.size() > maxPayload)
        return nullptr;
    std::string bytes;
    if (!DecodeBase64(payload, bytes, {.alphabet = Base64Alphabet::kEither}))
        return nullptr;
    if (!tabx::JsonDepthOk(bytes, kMaxTokenJsonDepth))
        return nullptr;
    json parsed = json::parse(bytes, nullptr, false);
    return parsed.is_object() ? json(std::move(parsed)) : json(nullptr);
}

WipeOnExit::~WipeOnExit()
{
    WipeRecord(record_);
}

FormResult::~FormResult()
{
    WipeRecord(body);
}

FormResult PostForm(const std::string& url, const Fields& fields, Cancel& cancel)
{
    std::string body = FormEncode(fields);
    // Zeroed however the fetch ends, a throw included.
    const struct Wiped
    {
        std::string& text;
        ~Wiped() { Wipe(text); }
    } wiped{body};
    FetchResult r = Fetch("POST", url,
                          {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                          &body, cancel, 1048576);
    Wipe(body);
    FormResult out;
    out.kind = r.code;
    out.status = r.status;
    out.sysError = r.sysError;
    out.error = r.error;
    if (r.code == 0)
    {
        json parsed = tabx::JsonDepthOk(r.body, kMaxTokenJsonDepth) ? ParseSecret(r.body) : json();
        if (parsed.is_object())
            out.body = std::move(parsed);
    }
    Wipe(r.body);
    return out;
}

std::string_view RefreshOf(const json& record)
{
    if (!record.is_object())
        return {};
    const auto it = record.find("refresh");
    if (it == record.end() || !it->is_string())
        return {};
    return it->get_ref<const std::string&>();
}

std::uint64_t RecordGuard::Stamp() const
{
    std::lock_guard lock(gate_);
    return generation_;
}

RecordGuard::Write RecordGuard::Replace(std::uint64_t stamp, const json& record)
{
    std::lock_guard lock(gate_);
    if (stamp != generation_)
        return Write::kStale;
    return KeySave(provider_, record) ? Write::kDone : Write::kFailed;
}

RecordGuard::Ticket RecordGuard::SignInTicket()
{
    std::lock_guard lock(gate_);
    return {++tickets_, signOuts_};
}

RecordGuard::Write RecordGuard::SignIn(const Ticket& ticket, const json& record)
{
    std::lock_guard lock(gate_);
    if (ticket.signOuts != signOuts_ || ticket.order < stored_)
        return Write::kStale;
    // Refreshes of whatever account was signed in before are overtaken now.
    ++generation_;
    stored_ = ticket.order;
    return KeySave(provider_, record) ? Write::kDone : Write::kFailed;
}

bool RecordGuard::Drop(std::uint64_t stamp, std::string_view refused)
{
    std::lock_guard lock(gate_);
    if (stamp != generation_)
        return false;
    // Read under the gate, so that no refresh of this process stores a new
    // token between the comparison and the deletion. A record that cannot be
    // read cannot be compared: it goes, as a refused one does.
    const SecretJson stored = KeyLoad(provider_);
    if (!stored.is_null() && RefreshOf(stored) != refused)
        return false;
    KeyDelete(provider_);
    return true;
}

int RecordGuard::Refreshed(std::uint64_t stamp, const json& next, std::string& out, int (*overtaken)(std::string&))
{
    switch (Replace(stamp, next))
    {
    case Write::kFailed:
        return out = "토큰 저장 실패", 2;
    case Write::kStale:
        return overtaken(out);
    case Write::kDone:
        break;
    }
    return out = S(next, "key"), 0;
}

json RecordGuard::SignOut()
{
    std::lock_guard lock(gate_);
    json record = KeyLoad(provider_);
    ++generation_;
    ++signOuts_;
    KeyDelete(provider_);
    return record;
}

// What the waiters of one refresh share with its thread: whichever lets go
// last frees it. The answer is written before `done` is signalled and read
// only after.
struct Refresher::Flight
{
    UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    int result = 2;
    std::string text; // the access token when the result is 0
    std::exception_ptr error;

    ~Flight() { Wipe(text); }
};

struct Refresher::State
{
    Work work;
    std::uint64_t limitMs;
    std::mutex gate;
    std::shared_ptr<Flight> flight; // the refresh that runs, under gate
};

Refresher::Refresher(Work work, std::uint64_t limitMs) : state_(std::make_shared<State>())
{
    state_->work = work;
    state_->limitMs = limitMs;
}

void Refresher::Run(const std::shared_ptr<State>& state, const std::shared_ptr<Flight>& flight)
{
    std::string text;
    int result = 2;
    std::exception_ptr error;
    try
    {
        Cancel own;
        own.deadline = TickNow() + state->limitMs;
        result = state->work(own, text);
    }
    catch (...)
    {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(state->gate);
        flight->result = result;
        flight->text = std::move(text);
        flight->error = error;
        // A caller that comes from now on starts afresh and finds the record
        // this refresh stored.
        state->flight.reset();
    }
    Wipe(text);
    SetEvent(flight->done.get());
}

int Refresher::Await(const Cancel& cancel, std::string& out, bool& started)
{
    std::shared_ptr<Flight> flight;
    started = false;
    {
        std::lock_guard lock(state_->gate);
        flight = state_->flight;
        if (!flight)
        {
            flight = std::make_shared<Flight>();
            if (!flight->done)
                throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
            state_->flight = flight;
            try
            {
                StartDetached([state = state_, flight] { Run(state, flight); });
            }
            catch (...)
            {
                state_->flight.reset();
                throw;
            }
            started = true;
        }
    }
    // The flight's end comes first when both are signalled: an answer that
    // has arrived is used.
    const HANDLE handles[2] = {flight->done.get(), cancel.Event()};
    for (;;)
    {
        const std::uint64_t now = TickNow();
        const std::uint64_t left = cancel.deadline > now ? cancel.deadline - now : 0;
        const int r = WaitAnyUntil(handles, 2, Now() + std::chrono::milliseconds(left));
        if (r == 0)
            break;
        if (r == 1 || cancel.Set())
            return -1;
        if (r == -2)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "wait");
        // The test clock moved under the wait: read the deadline again.
    }
    if (flight->error)
        std::rethrow_exception(flight->error);
    out = flight->text;
    return flight->result;
}

} // namespace app
