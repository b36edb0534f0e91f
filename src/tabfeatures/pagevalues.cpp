// Values that pages hand back (extraction and agent results): read without
// exceptions, cut to a nesting depth that later recursive walks survive, and
// trimmed to what the UI is promised.
#include "tabfeatures/pagetools.h"

#include "core/runtimejson.h"
#include "tabs/tabs.h"

#include <cmath>

namespace app::tb
{

namespace
{

// Compared with the byte size of the raw JSON before it is parsed; the text limits below count
// units of strings already decoded.
constexpr std::size_t kMaxResultBytes = 1048576;
constexpr std::size_t kMaxTextUnits = 200000;
constexpr std::int32_t kMinTextLimit = 1000;
constexpr double kMaxLength = 1000000000.0;
constexpr std::size_t kMaxLinks = 120;

// Index just past the string that starts at the quotation mark at `i`.
std::size_t SkipString(std::string_view text, std::size_t i)
{
    const char* const end = text.data() + text.size();
    // The prefix increment steps over the opening quotation mark, which would otherwise be taken
    // for the closing one.
    for (++i; i < text.size(); ++i)
    {
        // A page's text is mostly plain runs, stepped over whole.
        i += PlainStringRun(text.data() + i, end, true);
        if (i >= text.size())
            break;
        // An escape takes the next character with it, so the mark in \" does not end the string. A
        // backslash at the very end moves i past the text and ends the loop.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    // An unclosed string counts as reaching the end of the text, so the callers' loops stop there.
    return text.size();
}

// A missing member or one of another type reads as an empty string, so a page cannot make the call
// fail by leaving a member out.
std::string Cut(const json& obj, const char* key, std::size_t units)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? T16(it->get_ref<const std::string&>(), units) : std::string();
}

// The member's string moved out of the object (the whole page's text: no
// copy of it is made), or empty when absent or not a string.
std::string TakeString(json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : std::string();
}

// Requires a JSON boolean: 1, "true" or a missing member reads as false.
bool Flag(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The member unchanged (moved out) when it is of one of the kinds, else null.
json Pass(json& obj, const char* key, std::initializer_list<json::value_t> kinds)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        return nullptr;
    // Moving hollows out the member in obj, so a key can be passed on once. Nothing is trimmed
    // here: the size is bounded by the byte limit on the whole text and the depth by ParsePage.
    for (json::value_t kind : kinds)
        if (it->type() == kind)
            return std::move(*it);
    return nullptr;
}

} // namespace

// Counts brackets in a loop, without recursion, so deep input costs this check no stack. With
// limit 2, [[1]] passes, while [[[ returns true at the third bracket and the rest is not read.
// Whether brackets match is left to the parser.
bool NestsDeeper(std::string_view text, int limit)
{
    int depth = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (c == '"')
        {
            i = SkipString(text, i);
            continue;
        }
        if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
        ++i;
    }
    return false;
}

// Copies the text while tracking depth. With limit 1, [1,[2,3],4] becomes [1,null,4]: the second
// bracket is met at depth 1, its value is skipped, and the outer array goes on.
std::string CutDeeper(std::string_view text, int limit)
{
    std::string out;
    out.reserve(text.size());
    int depth = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (c == '"')
        {
            const std::size_t end = SkipString(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        // Tested before depth is raised, so equality means this value would stand at limit + 1.
        // Both of its brackets are swallowed below, which is why depth stays as it is.
        if ((c == '[' || c == '{') && depth == limit)
        {
            // Skip the whole value, however deep, and leave null in its place.
            int inner = 0;
            while (i < text.size())
            {
                const char d = text[i];
                if (d == '"')
                {
                    // Brackets inside strings must not count, or the skip would end at the wrong
                    // place.
                    i = SkipString(text, i);
                    continue;
                }
                ++i;
                if (d == '[' || d == '{')
                    ++inner;
                else if ((d == ']' || d == '}') && --inner == 0)
                    break;
            }
            // An empty [] grows from two characters to four, so the reserved size is a starting
            // point and not an upper bound.
            out += "null";
            continue;
        }
        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        out.push_back(c);
        ++i;
    }
    return out;
}

// Measuring first spares text of ordinary depth the copy. The cut is made on the text, so the tree
// that gets built is already shallow enough.
json ParsePage(std::string_view text)
{
    if (!NestsDeeper(text, kMaxPageDepth))
        return ParseRuntimeJson(text);
    return ParseRuntimeJson(CutDeeper(text, kMaxPageDepth));
}

json ParseExtractInner(const std::string& text, std::int32_t maxChars)
{
    if (text.size() > kMaxResultBytes)
        throw BridgeError("결과가 너무 큽니다(1 MB)");
    json obj = ParsePage(text);
    // Text that is no JSON comes back discarded, which is no object either, so both cases end
    // here.
    if (!obj.is_object())
        return nullptr;

    // Leaves an empty or unspecified string under "text" in obj; the body is used from here on.
    std::string body = TakeString(obj, "text");
    std::size_t units = Cut16(body, kMaxTextUnits);
    bool truncated = Flag(obj, "truncated");
    // The caller's limit has a floor: maxChars 500 gives 1000. A body of 12000 units with maxChars
    // 5000 is cut to 5000 and marked truncated, whatever the page said.
    const std::size_t limit = static_cast<std::size_t>(maxChars > kMinTextLimit ? maxChars : kMinTextLimit);
    if (units > limit)
    {
        units = Cut16(body, limit);
        truncated = true;
    }

    // The length of the kept text is the fallback. A finite, non-negative number from the page
    // replaces it, so length may exceed the text returned. The cap keeps the later conversion to
    // an integer in range.
    double length = static_cast<double>(units);
    if (const auto it = obj.find("length"); it != obj.end() && it->is_number())
    {
        const double given = it->get<double>();
        if (std::isfinite(given) && given >= 0)
            length = std::min(given, kMaxLength);
    }

    // Stays null when the page sent no array; an array without a usable link gives an empty one.
    json links = nullptr;
    if (const auto it = obj.find("links"); it != obj.end() && it->is_array())
    {
        links = json::array();
        for (const json& link : *it)
        {
            // Counts accepted links, so entries refused below do not use up the allowance.
            if (links.size() >= kMaxLinks)
                break;
            const json entry = link.is_object()
                                   ? json{{"text", Cut(link, "text", 300)}, {"href", Cut(link, "href", 2048)}}
                                   : json{{"text", ""}, {"href", ""}};
            // Tests the address after it was cut, in the form that is handed on.
            if (IsHttp(entry["href"].get_ref<const std::string&>()))
                links.push_back(entry);
        }
    }

    json out = json::object();
    out["url"] = Cut(obj, "url", 8192);
    out["title"] = Cut(obj, "title", 500);
    out["lang"] = Cut(obj, "lang", 20);
    out["description"] = Cut(obj, "description", 500);
    out["selection"] = Cut(obj, "selection", 8000);
    out["text"] = std::move(body);
    out["length"] = static_cast<std::int64_t>(length);
    out["truncated"] = truncated;
    out["links"] = std::move(links);
    out["challenge"] = Flag(obj, "challenge");
    using K = json::value_t;
    // Members of a kind not listed become null; for example, a number under "stats" is dropped.
    out["structured"] = Pass(obj, "structured", {K::object, K::array, K::string});
    out["outline"] = Pass(obj, "outline", {K::array, K::string});
    out["stats"] = Pass(obj, "stats", {K::object});
    return out;
}

} // namespace app::tb
