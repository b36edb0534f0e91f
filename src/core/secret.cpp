#include "core/secret.h"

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
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char, SecretString>(out), ' ',
                                              json::error_handler_t::replace);
    writer.dump(value, false, ensureAscii, 0);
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
