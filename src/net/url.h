// The strict URL parser of everything the native side sends on its own
// behalf, the origin rules built on it, and the small text helpers of the
// HTTP client and key store. All pure: any thread, no shared state.
#pragma once

#include "core/app.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app
{

// A parsed http or https URL. A plain value.
struct Url
{
    std::string scheme; // lower case; any scheme when ParseUrl gave 1
    std::string host;   // lower-case ASCII; IPv6 canonical inside brackets
    std::int32_t port = 0;
    bool userinfo = false; // an "@" was in the authority (its text is dropped)
    bool ipv4 = false;
    std::array<std::uint8_t, 4> octets{}; // meaningful only when ipv4
    bool v6loopback = false;              // written literally as [::1]
    std::string rest;                     // raw text after the authority
    std::string target;                   // escaped path and query, no fragment
};

// 0 invalid (out unusable), 1 a valid URL of another scheme (only
// out.scheme), 2 an http or https URL parsed completely. Never throws.
// The text is read as TrimAddress leaves it, and is invalid when that holds
// a control character.
int ParseUrl(const std::string& text, Url& out);

// The address without the blanks and control characters at either end.
std::string_view TrimAddress(std::string_view text);
// A control character (below 0x20, or 0x7F) anywhere in the text.
bool HasControlChar(std::string_view text);

// scheme://host, plus :port when it is not the scheme's default.
std::string OriginOf(const Url& url);
bool IsLoopbackHost(const Url& url);
// Whether a stored secret may be sent to this URL.
bool KeyAllowed(const Url& url);
// The URL check of requests the UI asks for; throws BridgeError.
Url ParseRequestUrl(const std::string& text);
// Checks a UI-given origin and returns its canonical form; throws BridgeError.
std::string NormalizeOrigin(const std::string& text);

// UTF-16 code units of UTF-8 text (JavaScript string length).
std::uint64_t Utf16Len(const std::string& utf8);
// A required string argument limited in UTF-16 units.
std::string StrN(const json& args, const char* key, std::uint64_t max, std::uint64_t min);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~.
std::string EscapeData(const std::string& s);
// Name and value pairs of a form, as views of the caller's strings: the
// values are often secrets, and a list of views copies none of them.
using FormFields = std::vector<std::pair<std::string_view, std::string_view>>;
// application/x-www-form-urlencoded body of the pairs, in order, written into
// one buffer of its final size so that no partial copy is left behind.
std::string FormEncode(const FormFields& pairs);

} // namespace app
