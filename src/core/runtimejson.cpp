#include "core/runtimejson.h"

#include "core/encoding.h"
#include "core/secret.h"

#include <cstdint>
#include <cstring>
#include <vector>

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

// Where the first lone half escape at or after `from` starts, or npos when
// there is none. A backslash of valid JSON only ever stands inside a string,
// so walking the escapes finds every one without tracking where strings
// begin; an escape that is no lone half is stepped over whole, so its second
// character never starts an escape of its own.
std::size_t FirstLoneHalf(std::string_view text, std::size_t from)
{
    for (std::size_t i = text.find('\\', from); i != std::string_view::npos; i = text.find('\\', i))
    {
        const int unit = EscapedUnit(text, i);
        if (!IsHigh(unit) && !IsLow(unit))
            i += 2;
        else if (IsHigh(unit) && IsLow(EscapedUnit(text, i + 6)))
            i += 12;
        else
            return i;
    }
    return std::string_view::npos;
}

// The text with the lone halves from `first` on (the first of them) replaced.
std::string Repaired(std::string_view text, std::size_t first)
{
    // One buffer of the text's own size: a replacement is as long as the
    // escape it replaces.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = first; at != std::string_view::npos; at = FirstLoneHalf(text, copied))
    {
        out.append(text.substr(copied, at - copied));
        out.append("\\ufffd");
        copied = at + 6;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- the reader ------------------------------------------------------------------
//
// Reads a text exactly as json::parse(WithoutLoneHalves(text), nullptr, false)
// does, in one pass and several times faster: the library's lexer copies
// every character of a string twice and checks it in a switch, which makes a
// page's answer of a few hundred kilobytes cost milliseconds. The rules are
// the library's (nlohmann 3.11.2): strict JSON, strings of well-formed UTF-8
// (RFC 3629) without raw control characters, a leading UTF-8 byte-order mark
// skipped (a broken one refused), a NUL byte outside strings read as the end
// of the text, a repeated member keeping its last value, no limit on depth
// unless the caller sets one;
// numbers as the library reads them. A lone half escape reads as U+FFFD, as
// the repaired copy would have it. fuzz_runtimejson holds the two readers
// to the same values, kinds of number included.

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The unit of the four hex digits at `at`, or -1.
int HexUnit(const char* at, const char* end)
{
    if (end - at < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int digit = HexValue(at[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void AppendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class Reader
{
  public:
    Reader(std::string_view text, std::size_t maxDepth, bool wipe)
        : at_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth), wipe_(wipe)
    {
    }

    json Read()
    {
        json root;
        if (!ReadInto(root))
        {
            if (wipe_)
                WipeJson(root);
            return json(json::value_t::discarded);
        }
        return root;
    }

  private:
    void SkipSpace()
    {
        while (at_ < end_ && IsSpace(*at_))
            ++at_;
    }

    bool Next(char c)
    {
        SkipSpace();
        if (at_ < end_ && *at_ == c)
        {
            ++at_;
            return true;
        }
        return false;
    }

    // Where the string whose characters start at `from` has its closing
    // quotation mark (end_ when it has none).
    const char* Close(const char* from) const
    {
        for (const char* q = from; q < end_; ++q)
        {
            q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end_ - q)));
            if (!q)
                break;
            std::size_t slashes = 0;
            for (const char* b = q; b > from && b[-1] == '\\'; --b)
                ++slashes;
            if (slashes % 2 == 0)
                return q;
        }
        return end_;
    }

    // The string whose opening quote is at at_, read into `out`; what a
    // string that ends the text early had read is zeroed when the text may
    // hold secrets.
    bool String(std::string& out)
    {
        if (ReadString(out))
            return true;
        if (wipe_)
            Wipe(out);
        return false;
    }

    // `out` gets its room once: what a string holds is never longer than its
    // text, so no grown buffer is ever left behind.
    bool ReadString(std::string& out)
    {
        ++at_;
        out.reserve(static_cast<std::size_t>(Close(at_) - at_));
        for (;;)
        {
            const char* run = at_;
            at_ += PlainStringRun(at_, end_, true);
            out.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_)
                return false;
            const auto b = static_cast<unsigned char>(*at_);
            if (b == '"')
            {
                ++at_;
                return true;
            }
            if (b < 0x20)
                return false;
            if (b >= 0x80)
            {
                const auto* at = reinterpret_cast<const unsigned char*>(at_);
                const std::size_t n = SequenceAt(at, reinterpret_cast<const unsigned char*>(end_));
                if (n == 0)
                    return false;
                out.append(at_, n);
                at_ += n;
                continue;
            }
            if (!Escape(out))
                return false;
        }
    }

    // The escape whose backslash is at at_.
    bool Escape(std::string& out)
    {
        if (end_ - at_ < 2)
            return false;
        const char kind = at_[1];
        at_ += 2;
        switch (kind)
        {
        case '"':
        case '\\':
        case '/':
            out.push_back(kind);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        const int unit = HexUnit(at_, end_);
        if (unit < 0)
            return false;
        at_ += 4;
        unsigned cp = static_cast<unsigned>(unit);
        if (IsHigh(unit))
        {
            // A whole pair, or a lone half, which the next escape (if any)
            // does not belong to.
            const int low = end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u' ? HexUnit(at_ + 2, end_) : -1;
            if (IsLow(low))
            {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
                at_ += 6;
            }
            else
                cp = 0xFFFD;
        }
        else if (IsLow(unit))
            cp = 0xFFFD;
        AppendUtf8(out, cp);
        return true;
    }

    bool Literal(std::string_view word, json value, json& out)
    {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        out = std::move(value);
        return true;
    }

    bool Number(json& out)
    {
        const char* start = at_;
        if (at_ < end_ && *at_ == '-')
            ++at_;
        if (at_ == end_ || !IsDigit(*at_))
            return false;
        if (*at_++ != '0')
            while (at_ < end_ && IsDigit(*at_))
                ++at_;
        bool integer = true;
        if (at_ < end_ && *at_ == '.')
        {
            integer = false;
            if (++at_ == end_ || !IsDigit(*at_))
                return false;
            while (at_ < end_ && IsDigit(*at_))
                ++at_;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E'))
        {
            integer = false;
            if (++at_ < end_ && (*at_ == '+' || *at_ == '-'))
                ++at_;
            if (at_ == end_ || !IsDigit(*at_))
                return false;
            while (at_ < end_ && IsDigit(*at_))
                ++at_;
        }
        const bool negative = *start == '-';
        const std::size_t digits = static_cast<std::size_t>(at_ - start) - (negative ? 1 : 0);
        if (integer && digits <= 18)
        {
            // Fits either kind the library gives: unsigned for a number
            // without a sign, signed for one with (minus zero is 0).
            std::uint64_t value = 0;
            for (const char* d = start + (negative ? 1 : 0); d < at_; ++d)
                value = value * 10 + static_cast<std::uint64_t>(*d - '0');
            if (negative)
                out = -static_cast<std::int64_t>(value);
            else
                out = value;
            return true;
        }
        // Fractions, exponents and long integers as the library itself
        // reads the same token: its conversions, its kinds, its refusal of
        // a number beyond the range of a double.
        json read = json::parse(std::string_view(start, static_cast<std::size_t>(at_ - start)), nullptr, false);
        if (read.is_discarded())
            return false;
        out = std::move(read);
        return true;
    }

    // A scalar, or an empty container's opening; `opened` tells which.
    bool Value(json& out, char& opened)
    {
        opened = 0;
        SkipSpace();
        if (at_ == end_)
            return false;
        switch (*at_)
        {
        case '{':
            out = json::object();
            opened = *at_++;
            return true;
        case '[':
            out = json::array();
            opened = *at_++;
            return true;
        case '"':
        {
            std::string text;
            if (!String(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't':
            return Literal("true", true, out);
        case 'f':
            return Literal("false", false, out);
        case 'n':
            return Literal("null", nullptr, out);
        default:
            return Number(out);
        }
    }

    // The slot for the next member of the object `object` (its key read),
    // or null when the text has none there.
    json* Member(json& object)
    {
        SkipSpace();
        if (at_ == end_ || *at_ != '"')
            return nullptr;
        std::string key;
        if (!String(key))
            return nullptr;
        if (!Next(':'))
        {
            if (wipe_)
                Wipe(key);
            return nullptr;
        }
        return &object[std::move(key)];
    }

    // Iterative: a text may nest as deep as it is long. `open` holds the
    // containers being filled, innermost last; only the innermost grows, so
    // the pointers to the others stay valid.
    bool ReadInto(json& root)
    {
        // A byte-order mark only at the very start, as the library reads it.
        if (at_ < end_ && static_cast<unsigned char>(*at_) == 0xEF)
        {
            if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB ||
                static_cast<unsigned char>(at_[2]) != 0xBF)
                return false;
            at_ += 3;
        }
        std::vector<json*> open;
        json* slot = &root;
        for (;;)
        {
            char opened = 0;
            if (!Value(*slot, opened))
                return false;
            if (opened)
            {
                // The new container stands at level open.size() + 1.
                if (maxDepth_ && open.size() >= maxDepth_)
                    return false;
                const char close = opened == '{' ? '}' : ']';
                if (!Next(close))
                {
                    open.push_back(slot);
                    slot = opened == '{' ? Member(*slot) : &slot->emplace_back();
                    if (!slot)
                        return false;
                    continue;
                }
            }
            // A value is complete: close what it completes, then find the
            // slot of the next one.
            for (;;)
            {
                if (open.empty())
                {
                    SkipSpace();
                    return at_ == end_ || *at_ == '\0';
                }
                json& container = *open.back();
                if (Next(','))
                {
                    slot = container.is_object() ? Member(container) : &container.emplace_back();
                    if (!slot)
                        return false;
                    break;
                }
                if (!Next(container.is_object() ? '}' : ']'))
                    return false;
                open.pop_back();
            }
        }
    }

    const char* at_;
    const char* end_;
    std::size_t maxDepth_;
    bool wipe_;
};
} // namespace

std::size_t SequenceAt(const unsigned char* at, const unsigned char* end)
{
    const auto in = [&](std::ptrdiff_t i, unsigned low, unsigned high)
    { return end - at > i && at[i] >= low && at[i] <= high; };
    const unsigned lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return in(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0)
        return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED)
        return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0)
        return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4)
        return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

std::size_t PlainStringRun(const char* at, const char* end, bool withDel)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // Whether a byte of the word is zero (exact, not only likely).
    const auto anyZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const char* from = at;
    while (end - at >= 8)
    {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        // Control characters (below 0x20: exact for a bound up to 0x80), any
        // byte from 0x80, the quotation mark and the backslash, and DEL.
        std::uint64_t stop = ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs) | anyZero(w ^ (kOnes * '"')) |
                             anyZero(w ^ (kOnes * '\\'));
        if (!withDel)
            stop |= anyZero(w ^ (kOnes * 0x7F));
        if (stop)
            break;
        at += 8;
    }
    for (; at < end; ++at)
    {
        const auto b = static_cast<unsigned char>(*at);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || (b == 0x7F && !withDel))
            break;
    }
    return static_cast<std::size_t>(at - from);
}

std::string WithoutLoneHalves(std::string_view text)
{
    return Repaired(text, FirstLoneHalf(text, 0));
}

json ParseRuntimeJson(std::string_view text, std::size_t maxDepth)
{
    return Reader(text, maxDepth, false).Read();
}

json ParseRuntimeSecret(std::string_view text, std::size_t maxDepth)
{
    return Reader(text, maxDepth, true).Read();
}

} // namespace app
