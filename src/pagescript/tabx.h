// The helper layer for code that works inside tabs: a coarse URL split with
// origin rules, texts for and from page scripts, JWT reading, page scripts
// from the `ui` folder, settings-store flags, and script execution in tabs
// with time-outs on thread timers.
//
// Threading: the text, URL, JWT and file helpers keep no state and run on any
// thread. After may be called from any thread; the evaluators, ExecMain and
// TabAlive belong to the UI thread, and every completion runs there.
#pragma once

#include "core/app.h"
#include "core/secret.h"

#include <cstdint>
#include <functional>
#include <string>

namespace app::tabx
{

// ---- configuration of the deployment -----------------------------------------------

// The platform's web map: its origin ("https://" and the host; on the
// default port, so no port is written, in the program) and its host.
std::string PlatformMapOrigin();
std::string PlatformMapHost();
// The data site that the map's app token is issued for.
extern const char kPlatformTokenAudience[];

// ---- URLs --------------------------------------------------------------------------

// The coarse split of page addresses. When ok is false no other field means
// anything. Path, query and fragment are not kept.
struct Url
{
    bool ok = false;
    std::string scheme;    // lower-cased
    std::string userinfo;  // everything before the authority's last '@'
    std::string host;      // lower-cased; an IPv6 literal keeps its brackets
    std::int32_t port = 0; // explicit, else 443 for https, 80 for http, 0 otherwise
};

Url ParseUrl(const std::string& text);
using app::Lower; // ASCII A-Z lowered; every other byte unchanged
bool IsHttp(const Url& url);
bool IsHttpUrl(const std::string& text);
// scheme://host, plus ":port" unless it is the default of http or https.
// Callers check ok first.
std::string OriginOf(const Url& url);
// The origin of an http or https URL; otherwise "".
std::string OriginOfUrl(const std::string& text);
// https, no user information, and exactly the map origin (so the default
// port and the map host).
bool IsPlatformMapUrl(const std::string& text);

// ---- texts ---------------------------------------------------------------------------

// One JSON string literal, quotes included, in pure ASCII: every character
// above U+007F is a \u escape (so U+2028 and U+2029 cannot end a script
// line) and invalid UTF-8 becomes an escaped U+FFFD.
std::string JsLiteral(const std::string& text);
// UTF-16 code units of UTF-8 text.
std::uint64_t U16Len(const std::string& text);
// At most n UTF-16 code units, never ending in half of a surrogate pair.
std::string TruncChars(const std::string& text, std::uint64_t n);
// False as soon as bracket nesting outside string literals would pass
// maxDepth; nothing else is validated.
bool JsonDepthOk(const std::string& text, int maxDepth);
// Without leading and trailing blanks (0x09 to 0x0D and 0x20).
std::string Trim(const std::string& text);
// The same as a part of the text, which makes no copy.
std::string_view TrimView(std::string_view text);
// Trim, then without every leading and every trailing double quote.
std::string TrimQuotes(const std::string& text);
// n random bytes as 2n lower-case hex digits; "" when the system generator
// fails (never zeros in place of randomness), and for n = 0.
[[nodiscard]] std::string RandomHex(std::uint64_t n);

// ---- files ------------------------------------------------------------------------------

// The page script `name` of the `ui` folder without byte-order mark,
// surrounding blanks and trailing semicolons; "" when it cannot be read.
std::string UiScript(const char* name);
// The raw bytes of the settings-store value `key`; "" when there is none.
std::string StoreValue(const std::string& key);
// Whether that value reads as "1", "on", "yes" or "true" (blanks, quotes and
// case aside).
bool StoreFlagOn(const std::string& key);

// ---- JWT ------------------------------------------------------------------------------------

// A token located in a response body: the bare or quoted token, or the first
// token-shaped string of a JSON document (at most six levels down). "" when
// there is none. No signature is ever checked.
SecretString FindJwt(const std::string& body);
// The token's payload when it decodes to a JSON object; out is untouched
// otherwise. Read through the wiping reader: the caller wipes `out`.
bool JwtPayload(std::string_view token, json& out);

// ---- script execution (UI thread) -----------------------------------------------------------

// Called exactly once: (true, value, "") or (false, "", error).
using Done = std::function<void(bool ok, const std::string& value, const std::string& error)>;
using CdpReply = std::function<void(const json& result, const std::string& error)>;
// Sends one DevTools call and replies once: the result and "", or null and a
// non-empty error text.
using CdpSender = std::function<void(const std::string& method, const json& params, CdpReply reply)>;

// Runs task once on the UI thread after about ms milliseconds (at least 1) on
// the program's clock; no id, no cancelling. False when the timer cannot be
// armed: the task is dropped and the caller takes its failure path. Off the
// UI thread the timer is armed after a hop there and the result is true; a
// timer that cannot be armed then runs the task at once, so nothing waits for
// ever.
[[nodiscard]] bool After(std::uint32_t ms, std::function<void()> task);

// The script's string value from a fresh isolated world of the main frame;
// texts: the sender's, "프레임 없음", "실행 문맥 없음", "시간 초과", and ""
// when the script threw or its value was not a string. The script may carry
// a secret (a password literal): every copy made of it here is zeroed.
void EvalIsolatedWith(CdpSender send, const std::string& world, std::string_view script, std::uint32_t timeoutMs,
                      bool userGesture, Done done);
// The same on a tab; "없는 탭" before it returns when the tab has no view.
void EvalIsolated(const std::string& tabId, const std::string& world, std::string_view script, std::uint32_t timeoutMs,
                  bool userGesture, Done done);
// The same for a script whose value carries a secret (a token): the answers
// that hold it are zeroed once `done` has run, which copies what it keeps
// into a holder of its own.
void EvalIsolatedSecret(const std::string& tabId, const std::string& world, std::string_view script,
                        std::uint32_t timeoutMs, bool userGesture, Done done);
// The JSON text of the completion value of script run in the page's own
// world (promises are not awaited); texts: "없는 탭", "시간 초과", and the
// failure code as "0x%08lX".
void ExecMain(const std::string& tabId, const std::string& script, std::uint32_t timeoutMs, Done done);
// Whether the tab is ready, not closing and has its view.
bool TabAlive(const std::string& tabId);

// ---- seams for tests --------------------------------------------------------------------

// Unset in the program. Tests make the system generator or the arming of
// thread timers fail through them.
struct Seams
{
    std::function<bool(unsigned char* bytes, std::uint64_t n)> random; // false: the generator failed
    std::function<bool()> timerFails;                                  // true: SetTimer returns 0
};
Seams& TestSeams();

} // namespace app::tabx
