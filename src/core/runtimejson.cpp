#include "core/runtimejson.h"

#include "core/encoding.h"

namespace app
{

namespace
{

// The UTF-16 unit of a `\uXXXX` escape starting at `at` (the backslash), or
// -1 when no such escape starts there.
int EscapedUnit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i)
    {
        const int digit = HexValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool IsHigh(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string WithoutLoneHalves(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A backslash of valid JSON only ever stands inside a string, so walking
    // the escapes finds every one without tracking where strings begin.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 >= text.size())
        {
            out.push_back(text[i]);
            continue;
        }
        const int unit = EscapedUnit(text, i);
        if (!IsHigh(unit) && !IsLow(unit))
        {
            // Any other escape, an escaped backslash included, whole: its
            // second character never starts an escape of its own.
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        if (IsHigh(unit) && IsLow(EscapedUnit(text, i + 6)))
        {
            out.append(text.substr(i, 12));
            i += 11;
            continue;
        }
        out.append("\\ufffd");
        i += 5;
    }
    return out;
}

json ParseRuntimeJson(std::string_view text)
{
    if (text.find('\\') == std::string_view::npos)
        return json::parse(text, nullptr, false);
    return json::parse(WithoutLoneHalves(text), nullptr, false);
}

} // namespace app
