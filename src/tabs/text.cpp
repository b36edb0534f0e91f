/*
 * Measures and cuts UTF-8 text in UTF-16 units, reads checked arguments out of JSON, and quotes
 * text for use in script. CutAt does the counting behind Len16, T16 and Cut16, and S16 applies its
 * length limits through Len16, so limits agree across them. The argument readers throw BridgeError
 * for a missing key, a wrong type or a value out of bounds.
 */
#include "tabs/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace app::tb
{

namespace
{

// Byte length and UTF-16 units of the character whose lead byte is b.
struct Step
{
    std::size_t bytes;
    std::size_t units;
};

// A lead byte of 0xED gives 3 bytes and 1 unit, 0xF0 gives 4 bytes and 2 units (a surrogate pair).
// A stray continuation byte counts as one of each, so the scan always advances.
Step StepAt(unsigned char b)
{
    if (b < 0x80)
        return {1, 1};
    if ((b & 0xE0) == 0xC0)
        return {2, 1};
    if ((b & 0xF0) == 0xE0)
        return {3, 1};
    if ((b & 0xF8) == 0xF0)
        return {4, 2};
    return {1, 1};
}

// The byte length of s cut to at most n UTF-16 units, and the units up to it.
Step CutAt(const std::string& s, std::size_t n)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();)
    {
        // Eight ASCII bytes are eight units: a page's text is mostly such.
        if (s.size() - i >= 8 && n - units >= 8)
        {
            // The mask tests the top bit of all eight bytes at once. units never exceeds n, so the
            // subtraction above cannot wrap.
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0)
            {
                i += 8;
                units += 8;
                continue;
            }
        }
        const Step step = StepAt(static_cast<unsigned char>(s[i]));
        // A character that does not fit whole is left out: a limit of 1 before a two-unit
        // character keeps nothing of it.
        if (units + step.units > n)
            return {i, units};
        units += step.units;
        i += step.bytes;
    }
    // A sequence cut short at the end can carry i past the string, so the real size is returned.
    return {s.size(), units};
}

} // namespace

std::size_t Len16(const std::string& s)
{
    return CutAt(s, SIZE_MAX).units;
}

std::string T16(const std::string& s, std::size_t n)
{
    return s.substr(0, CutAt(s, n).bytes);
}

std::size_t Cut16(std::string& s, std::size_t n)
{
    const Step cut = CutAt(s, n);
    if (cut.bytes < s.size())
        s.resize(cut.bytes);
    return cut.units;
}

std::string S16(const json& args, const char* key, std::size_t max, std::size_t min)
{
    if (!Has(args, key))
        throw BridgeError(std::string(key) + " 없음");
    const json& v = args.at(key);
    if (!v.is_string())
        throw BridgeError(std::string(key) + " 형식 오류");
    const std::string s = v.get<std::string>();
    const std::size_t n = Len16(s);
    if (n < min || n > max)
        throw BridgeError(std::string(key) + " 길이 오류");
    return s;
}

double N(const json& args, const char* key, double min, double max)
{
    if (!Has(args, key))
        throw BridgeError(std::string(key) + " 없음");
    const json& v = args.at(key);
    if (!v.is_number())
        throw BridgeError(std::string(key) + " 형식 오류");
    const double d = v.get<double>();
    // NaN compares false with both bounds and would pass the range check.
    if (!std::isfinite(d))
        throw BridgeError(std::string(key) + " 형식 오류");
    if (d < min || d > max)
        throw BridgeError(std::string(key) + " 범위 오류");
    return d;
}

std::string JsLiteral(const std::string& s)
{
    // Invalid UTF-8 is replaced instead of making dump throw. Non-ASCII stays raw, which is why
    // the separators still have to be escaped below.
    const std::string quoted = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    // U+2028 and U+2029 end a line in script source although JSON allows them raw.
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i)
    {
        if (i + 2 < quoted.size() && static_cast<unsigned char>(quoted[i]) == 0xE2 &&
            static_cast<unsigned char>(quoted[i + 1]) == 0x80)
        {
            const auto third = static_cast<unsigned char>(quoted[i + 2]);
            if (third == 0xA8 || third == 0xA9)
            {
                out += third == 0xA8 ? "\\u2028" : "\\u2029";
                // Together with the loop's own increment this skips all three bytes of the
                // separator.
                i += 2;
                continue;
            }
        }
        out += quoted[i];
    }
    return out;
}

} // namespace app::tb
