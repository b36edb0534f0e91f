// Pure helpers of the tab helper layer: the coarse URL split, texts for page
// scripts, random hex, page scripts and settings-store flags.
#include "pagescript/tabx.h"

#include "core/encoding.h"
#include "core/deploy.h"

#include <windows.h>

#include <vector>

namespace app::tabx
{

// Splits addresses, prepares text for page scripts and reads script and flag files, using
// functions that share no state beyond the test seams. ParseUrl is the one URL parser: the http
// tests, the origin builders and the map check all work on its result, so a rule changed there
// reaches all of them. The file readers answer a failed read with an empty string, which lets
// StoreFlagOn chain StoreValue, TrimQuotes and Lower without a check between them.
const char kPlatformTokenAudience[] = "data.lasven.com";

// Goes through the same OriginOfUrl as other addresses, so IsPlatformMapUrl compares two strings
// in one normal form.
std::string PlatformMapOrigin()
{
    return OriginOfUrl(Deployed().platformMap);
}

std::string PlatformMapHost()
{
    return ParseUrl(Deployed().platformMap).host;
}

namespace
{

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

std::int32_t DefaultPort(const std::string& scheme)
{
    if (scheme == "https")
        return 443;
    if (scheme == "http")
        return 80;
    return 0;
}

} // namespace

Url ParseUrl(const std::string& text)
{
    Url out;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !IsAlpha(text[0]))
        return out;
    for (std::size_t i = 1; i < colon; ++i)
    {
        const char c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return out;
    }
    std::string scheme = Lower(text.substr(0, colon));
    // The colon was found inside the text, so colon + 1 is at most its size and compare cannot
    // throw; a text that ends at the colon simply does not match.
    if (text.compare(colon + 1, 2, "//") != 0)
        return out;
    const std::size_t start = colon + 3;
    // Cutting here first keeps an '@' or ':' in the path, query or fragment from being read as
    // user information or a port.
    const std::size_t end = text.find_first_of("/?#", start);
    const std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);

    std::string userinfo;
    std::string rest = authority;
    // With several '@' the last one decides: "a@b@c" has userinfo "a@b" and host "c".
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
    {
        userinfo = authority.substr(0, at);
        rest = authority.substr(at + 1);
    }

    std::string host;
    std::string portText;
    bool hasPort = false;
    // The colons inside an IPv6 literal must not be taken for the port separator: "[::1]:8080"
    // gives host "[::1]" and port text "8080".
    if (!rest.empty() && rest[0] == '[')
    {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return out;
        host = rest.substr(0, close + 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty())
        {
            if (after[0] != ':')
                return out;
            hasPort = true;
            portText = after.substr(1);
        }
    }
    else if (const std::size_t last = rest.rfind(':'); last != std::string::npos)
    {
        host = rest.substr(0, last);
        hasPort = true;
        portText = rest.substr(last + 1);
    }
    else
    {
        host = rest;
    }

    if (host.empty())
        return out;
    for (const char c : host)
    {
        const auto b = static_cast<unsigned char>(c);
        // A colon left in a bracketless host ("a:b" of "http://a:b:80") would
        // make an origin that reads back as another host and port.
        if (b < 0x21 || b > 0x7F || c == '%' || c == '\\' || (c == ':' && host[0] != '['))
            return out;
    }

    std::int32_t port = DefaultPort(scheme);
    if (hasPort && !portText.empty())
    {
        // Five digits make at most 99999, so value cannot overflow before the range check below.
        if (portText.size() > 5)
            return out;
        std::int32_t value = 0;
        for (const char c : portText)
        {
            if (!IsDigit(c))
                return out;
            value = value * 10 + (c - '0');
        }
        if (value > 65535)
            return out;
        port = value;
    }

    out.scheme = std::move(scheme);
    out.userinfo = std::move(userinfo);
    out.host = Lower(std::move(host));
    out.port = port;
    out.ok = true;
    return out;
}

bool IsHttp(const Url& url)
{
    return url.ok && (url.scheme == "http" || url.scheme == "https");
}

bool IsHttpUrl(const std::string& text)
{
    return IsHttp(ParseUrl(text));
}

std::string OriginOf(const Url& url)
{
    std::string origin = url.scheme + "://" + url.host;
    const bool defaultPort = (url.scheme == "http" && url.port == 80) || (url.scheme == "https" && url.port == 443);
    if (!defaultPort)
        origin += ":" + std::to_string(url.port);
    return origin;
}

std::string OriginOfUrl(const std::string& text)
{
    const Url url = ParseUrl(text);
    return IsHttp(url) ? OriginOf(url) : std::string();
}

bool IsPlatformMapUrl(const std::string& text)
{
    const Url url = ParseUrl(text);
    // The origin holds the port unless it is 443, so only the default port
    // matches the program's map origin.
    return url.ok && url.scheme == "https" && url.userinfo.empty() && OriginOf(url) == PlatformMapOrigin();
}

std::string JsLiteral(const std::string& text)
{
    // The replace handler matters: the library's default handler throws on invalid UTF-8.
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Continuation bytes (0x80 to 0xBF) add nothing, and a lead byte from 0xF0 adds two because its
// character needs a surrogate pair. A one-byte, a two-byte and a four-byte character together
// count 1 + 1 + 2 = 4.
std::uint64_t U16Len(const std::string& text)
{
    std::uint64_t n = 0;
    for (const char c : text)
    {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 || b > 0xBF)
            ++n;
        if (b >= 0xF0)
            ++n;
    }
    return n;
}

std::string TruncChars(const std::string& text, std::uint64_t n)
{
    // UTF-8 text never has more UTF-16 units than bytes, so this case needs no conversion.
    if (n >= text.size())
        return text;
    const std::wstring wide = W(text);
    if (n >= wide.size())
        return text;
    // For "a" and one emoji, three units, n = 2 would keep the first half of the pair; n drops to
    // 1 and "a" is returned.
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    return U(std::wstring_view(wide).substr(0, n));
}

bool JsonDepthOk(const std::string& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (inString)
        {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets behind it still count as text.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Tested before counting: with maxDepth 2, "[[]]" passes and the third bracket of
            // "[[[" is refused.
            if (depth >= maxDepth)
                return false;
            ++depth;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// The result points into the caller's text and is valid only as long as that storage is.
std::string_view TrimView(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string Trim(const std::string& text)
{
    return std::string(TrimView(text));
}

std::string RandomHex(std::uint64_t n)
{
    if (n == 0 || n > 0xFFFFFFFFull)
        return {};
    std::vector<unsigned char> bytes(n, 0);
    const auto& seam = TestSeams().random;
    const bool drawn = seam ? seam(bytes.data(), n) : RandomBytes(bytes.data(), n);
    // A failed draw leaves zeros, which would collide and can be guessed:
    // the caller gets nothing and fails instead.
    if (!drawn)
        return {};
    std::string out = LowerHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Zeroed before the vector returns its memory to the heap; SecureZeroMemory is not optimised
    // away as a plain memset could be.
    SecureZeroMemory(bytes.data(), bytes.size());
    return out;
}

std::string UiScript(const char* name)
{
    std::string content;
    if (!ReadAll(g_exeDir / L"ui" / W(name ? name : ""), content))
        return {};
    // The mark must go before Trim, which does not count its bytes as blanks and would stop at it.
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);
    content = Trim(content);
    while (!content.empty() && content.back() == ';')
        content.pop_back();
    return content;
}

std::string StoreValue(const std::string& key)
{
    std::string value;
    if (!ReadAll(g_root / L"store" / (L"s_" + W(key) + L".dat"), value))
        return {};
    return value;
}

// Blanks go first, so quotes behind them are reached; blanks inside the quotes stay. A text of
// nothing but quotes becomes empty.
std::string TrimQuotes(const std::string& text)
{
    std::string value = Trim(text);
    std::size_t begin = 0;
    while (begin < value.size() && value[begin] == '"')
        ++begin;
    value.erase(0, begin);
    while (!value.empty() && value.back() == '"')
        value.pop_back();
    return value;
}

bool StoreFlagOn(const std::string& key)
{
    // A file holding "Yes" in quotes with a line break after it is reduced to yes and counts as
    // on; a missing file gives "" and counts as off.
    const std::string value = Lower(TrimQuotes(StoreValue(key)));
    return value == "1" || value == "on" || value == "yes" || value == "true";
}

// Built on first use, so it does not depend on the order of static initialisation. Callers share
// the one object, so a seam stays in force until it is reset.
Seams& TestSeams()
{
    static Seams seams;
    return seams;
}

} // namespace app::tabx
