#include "core/secret.h"

#include "core/runtimejson.h"

#include <objbase.h>

#include <map>

// The lexer keeps the raw text of every token it reads (for its error
// messages) in a std::vector of its input's character type. A character type
// of our own lets that vector's allocator be a wiping one too.
enum class LexChar : unsigned char
{
};

template <> class std::allocator<LexChar> : public app::WipingAllocator<LexChar>
{
  public:
    using value_type = LexChar;
    allocator() noexcept = default;
    template <class U> allocator(const allocator<U>&) noexcept {}
};

namespace app
{

namespace
{

// Feeds the lexer bytes as LexChar.
class LexInput
{
  public:
    using char_type = LexChar;
    using Traits = std::char_traits<LexChar>;

    explicit LexInput(std::string_view text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size())
    {
    }
    Traits::int_type get_character() noexcept
    {
        return at_ < end_ ? static_cast<Traits::int_type>(*at_++) : Traits::eof();
    }

  private:
    const unsigned char* at_;
    const unsigned char* end_;
};

// A JSON type of the library's own whose strings are SecretStrings: only its
// lexer is used, so that the buffer a long token grows in is a wiping one.
using WipingLexJson = nlohmann::basic_json<std::map, std::vector, SecretString>;

// About the length of the value's text when little in it needs escaping:
// its strings and keys with their quotation marks, a few bytes for anything
// else and for each separator.
std::size_t TextSizeGuess(const json& value)
{
    switch (value.type())
    {
    case json::value_t::object:
    {
        std::size_t size = 2;
        for (auto it = value.begin(); it != value.end(); ++it)
            size += it.key().size() + 4 + TextSizeGuess(it.value());
        return size;
    }
    case json::value_t::array:
    {
        std::size_t size = 2;
        for (const json& item : value)
            size += 1 + TextSizeGuess(item);
        return size;
    }
    case json::value_t::string:
        return value.get_ref<const std::string&>().size() + 2;
    default:
        return 8;
    }
}

// Writes a value as the library's serialiser does (compact, invalid UTF-8
// replaced), straight into the wiping string. The library escapes a string
// one byte at a time through a small buffer of its own, which made a reply
// holding a page's text cost milliseconds; here a run of bytes that need no
// escape is copied whole. A string this fast path does not cover exactly (one
// that is not well-formed UTF-8, or any non-ASCII one when everything non-ASCII
// is escaped) and every scalar go to the library's serialiser.
class DumpWriter
{
  public:
    DumpWriter(SecretString& out, bool ensureAscii)
        : out_(out), ensureAscii_(ensureAscii),
          library_(nlohmann::detail::output_adapter<char, SecretString>(out), ' ', json::error_handler_t::replace)
    {
    }

    void Value(const json& value)
    {
        switch (value.type())
        {
        case json::value_t::object:
        {
            out_.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it)
            {
                if (!first)
                    out_.push_back(',');
                first = false;
                String(it.key());
                out_.push_back(':');
                Value(it.value());
            }
            out_.push_back('}');
            return;
        }
        case json::value_t::array:
        {
            out_.push_back('[');
            bool first = true;
            for (const json& item : value)
            {
                if (!first)
                    out_.push_back(',');
                first = false;
                Value(item);
            }
            out_.push_back(']');
            return;
        }
        case json::value_t::string:
            String(value.get_ref<const std::string&>());
            return;
        default:
            library_.dump(value, false, ensureAscii_, 0);
            return;
        }
    }

  private:
    void String(const std::string& text)
    {
        const std::size_t start = out_.size();
        const char* at = text.data();
        const char* const end = at + text.size();
        out_.push_back('"');
        while (at < end)
        {
            const std::size_t run = PlainStringRun(at, end, !ensureAscii_);
            out_.append(at, run);
            at += run;
            if (at == end)
                break;
            const auto b = static_cast<unsigned char>(*at);
            if (b < 0x80)
            {
                Escape(b);
                ++at;
                continue;
            }
            // Non-ASCII is copied as it is when it is well formed and need
            // not be escaped; otherwise the library writes the whole string.
            const std::size_t n = ensureAscii_ ? 0
                                               : SequenceAt(reinterpret_cast<const unsigned char*>(at),
                                                            reinterpret_cast<const unsigned char*>(end));
            if (n == 0)
            {
                out_.resize(start);
                json copy(text);
                const JsonWipe wipe(copy);
                library_.dump(copy, false, ensureAscii_, 0);
                return;
            }
            out_.append(at, n);
            at += n;
        }
        out_.push_back('"');
    }

    // One ASCII byte that is not copied as it is, in the library's form.
    void Escape(unsigned char b)
    {
        switch (b)
        {
        case '\b':
            out_.append("\\b");
            return;
        case '\t':
            out_.append("\\t");
            return;
        case '\n':
            out_.append("\\n");
            return;
        case '\f':
            out_.append("\\f");
            return;
        case '\r':
            out_.append("\\r");
            return;
        case '"':
            out_.append("\\\"");
            return;
        case '\\':
            out_.append("\\\\");
            return;
        default:
            break;
        }
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out_.append(escaped, sizeof escaped);
    }

    SecretString& out_;
    bool ensureAscii_;
    nlohmann::detail::serializer<json> library_;
};

// Builds a plain json from the events of the wiping lexer, as the library's
// own DOM parser does (a repeated member keeps its last value). Each string
// is copied once into a buffer of its exact size.
class Builder
{
  public:
    using number_integer_t = WipingLexJson::number_integer_t;
    using number_unsigned_t = WipingLexJson::number_unsigned_t;
    using number_float_t = WipingLexJson::number_float_t;
    using string_t = WipingLexJson::string_t;
    using binary_t = WipingLexJson::binary_t;

    bool null() { return Put(nullptr), true; }
    bool boolean(bool v) { return Put(v), true; }
    bool number_integer(number_integer_t v) { return Put(v), true; }
    bool number_unsigned(number_unsigned_t v) { return Put(v), true; }
    bool number_float(number_float_t v, const string_t&) { return Put(v), true; }
    bool string(string_t& v) { return Put(std::string(v.data(), v.size())), true; }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open_.push_back(Put(json::object())), true; }
    bool key(string_t& k)
    {
        member_ = &(*open_.back())[std::string(k.data(), k.size())];
        return true;
    }
    bool end_object() { return open_.pop_back(), true; }
    bool start_array(std::size_t) { return open_.push_back(Put(json::array())), true; }
    bool end_array() { return open_.pop_back(), true; }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) { return false; }

    json root;

  private:
    json* Put(json value)
    {
        if (open_.empty())
        {
            root = std::move(value);
            return &root;
        }
        json& top = *open_.back();
        if (top.is_array())
        {
            top.push_back(std::move(value));
            return &top.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    std::vector<json*> open_;
    json* member_ = nullptr;
};

// Hands what the wiping lexer reads to a handler of plain json: each string
// in a plain copy that is zeroed when the handler is done with it (a handler
// that keeps the text moves it out, and the moved-from copy is zeroed too).
class SaxRelay
{
  public:
    using number_integer_t = WipingLexJson::number_integer_t;
    using number_unsigned_t = WipingLexJson::number_unsigned_t;
    using number_float_t = WipingLexJson::number_float_t;
    using string_t = WipingLexJson::string_t;
    using binary_t = WipingLexJson::binary_t;

    explicit SaxRelay(nlohmann::json_sax<json>& to) : to_(to) {}

    bool null() { return to_.null(); }
    bool boolean(bool v) { return to_.boolean(v); }
    bool number_integer(number_integer_t v) { return to_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return to_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& raw)
    {
        std::string text(raw.view());
        const bool ok = to_.number_float(v, text);
        Wipe(text);
        return ok;
    }
    bool string(string_t& v)
    {
        std::string text(v.view());
        const bool ok = to_.string(text);
        Wipe(text);
        return ok;
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t n) { return to_.start_object(n); }
    bool key(string_t& k)
    {
        std::string text(k.view());
        const bool ok = to_.key(text);
        Wipe(text);
        return ok;
    }
    bool end_object() { return to_.end_object(); }
    bool start_array(std::size_t n) { return to_.start_array(n); }
    bool end_array() { return to_.end_array(); }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) { return false; }

  private:
    nlohmann::json_sax<json>& to_;
};

} // namespace

void Wipe(std::string& text) noexcept
{
    // Growing to the capacity never reallocates: it makes the whole buffer,
    // the inline one of a short text included, part of what is zeroed.
    text.resize(text.capacity());
    ZeroBytes(text.data(), text.size());
    text.clear();
}

void Wipe(std::wstring& text) noexcept
{
    text.resize(text.capacity());
    ZeroBytes(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

void WipeJson(json& value) noexcept
{
    // Without recursion: a parsed value may nest as deep as its text allows.
    try
    {
        std::vector<json*> open{&value};
        while (!open.empty())
        {
            json* v = open.back();
            open.pop_back();
            if (v->is_string())
                Wipe(v->get_ref<std::string&>());
            else if (v->is_structured())
            {
                for (json& child : *v)
                {
                    if (child.is_string())
                        Wipe(child.get_ref<std::string&>());
                    else if (child.is_structured())
                        open.push_back(&child);
                }
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // The walk's own list could not grow: the flat strings still go.
        if (value.is_structured())
        {
            for (json& child : value)
            {
                if (child.is_string())
                    Wipe(child.get_ref<std::string&>());
            }
        }
    }
}

SecretString DumpSecret(const json& value, bool ensureAscii)
{
    SecretString out;
    // Room for the text at once: a buffer grown step by step is copied and
    // wiped at every step, and each larger one is fresh memory to fault in.
    out.reserve(TextSizeGuess(value));
    DumpWriter writer(out, ensureAscii);
    writer.Value(value);
    return out;
}

SecretString ScriptLiteral(std::string_view text)
{
    json value(text);
    const JsonWipe wipe(value);
    return DumpSecret(value, true);
}

json ParseSecret(std::string_view text)
{
    Builder builder;
    nlohmann::detail::parser<WipingLexJson, LexInput> parser(LexInput(text), nullptr, false, false);
    if (!parser.sax_parse(&builder, true))
    {
        WipeJson(builder.root);
        return json(json::value_t::discarded);
    }
    return std::move(builder.root);
}

bool SaxParseSecret(std::string_view text, nlohmann::json_sax<json>& sax)
{
    SaxRelay relay(sax);
    nlohmann::detail::parser<WipingLexJson, LexInput> parser(LexInput(text), nullptr, false, false);
    return parser.sax_parse(&relay, true);
}

SecretWString WideSecret(std::string_view utf8)
{
    SecretWString out;
    if (utf8.empty())
        return out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

bool FixedEquals(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string TakeSecret(wchar_t* com)
{
    std::string out;
    if (!com)
        return out;
    const std::size_t units = wcslen(com);
    if (units)
    {
        const int length = static_cast<int>(units);
        const int n = WideCharToMultiByte(CP_UTF8, 0, com, length, nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, com, length, out.data(), n, nullptr, nullptr);
        ZeroBytes(com, units * sizeof(wchar_t));
    }
    CoTaskMemFree(com);
    return out;
}

} // namespace app
