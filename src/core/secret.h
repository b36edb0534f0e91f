// The holders a secret travels in (passwords, tokens, codes, keys, the UI's
// kit, the control token): from where it enters (a file, DPAPI, a bridge
// text, a response, a pipe) to where it leaves (the wire, a page literal,
// DPAPI) every copy is zeroed before its memory goes back to the heap.
//
// - SecretString, SecretWString, SecretBytes: standard containers whose
//   allocator zeroes each block it frees, so growth, moves and destruction
//   are covered without a wipe at every step. A short text in a string's own
//   inline buffer never reaches the allocator: SecretString zeroes that too.
// - Wipe: zeroes a plain string's whole buffer where a library hands one out.
// - WipeJson and JsonWipe: zero every string of a JSON value in place, for
//   values that a parser or a builder made as plain nlohmann::json.
// - SecretJson: a JSON value that does that itself when it goes.
// - DumpSecret, ParseSecret, SaxParseSecret, WideSecret: the serialiser, the
//   parsers and the UTF-16 copy with no unzeroed buffer of their own.
// Any thread.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace app
{

using json = nlohmann::json;

// Zeroes through a call the compiler may not drop.
inline void ZeroBytes(void* data, std::size_t size)
{
    if (data && size)
        SecureZeroMemory(data, size);
}

template <class T> struct WipingAllocator
{
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U> WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        ZeroBytes(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <class U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// A string whose every buffer is zeroed when it is given up, the inline one
// included: on moves (the moved-from string keeps its short text), on
// assignment, on growth and on destruction.
template <class Char>
class BasicSecretString : public std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>
{
    using Base = std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>;

  public:
    using Base::Base;
    BasicSecretString() = default;
    BasicSecretString(const BasicSecretString&) = default;
    BasicSecretString(BasicSecretString&& other) noexcept : Base(std::move(other)) { other.Clear(); }
    BasicSecretString& operator=(const BasicSecretString& other)
    {
        Base::operator=(other);
        return *this;
    }
    BasicSecretString& operator=(BasicSecretString&& other) noexcept
    {
        Clear();
        Base::operator=(std::move(other));
        other.Clear();
        return *this;
    }
    ~BasicSecretString() { Clear(); }

    // Zeroes the whole buffer up to its capacity and empties the text.
    void Clear() noexcept
    {
        ZeroBytes(this->data(), (this->capacity() + 1) * sizeof(Char));
        this->resize(0);
    }
    std::basic_string_view<Char> view() const noexcept { return {this->data(), this->size()}; }
};

using SecretString = BasicSecretString<char>;
using SecretWString = BasicSecretString<wchar_t>;
using SecretBytes = std::vector<char, WipingAllocator<char>>;

// Zeroes a plain string's whole buffer, the inline one and whatever a
// shorter text left past its end included, then empties it.
void Wipe(std::string& text) noexcept;
void Wipe(std::wstring& text) noexcept;

// Zeroes every string of the value in place, members of nested objects and
// arrays included; the value keeps its shape with empty strings.
void WipeJson(json& value) noexcept;

// Zeroes a JSON value's strings when the scope ends, by whatever way it ends.
class JsonWipe
{
  public:
    explicit JsonWipe(json& value) : value_(value) {}
    ~JsonWipe() { WipeJson(value_); }
    JsonWipe(const JsonWipe&) = delete;
    JsonWipe& operator=(const JsonWipe&) = delete;

  private:
    json& value_;
};

// A JSON value that holds secrets: its strings are zeroed when it goes, when
// it is assigned over and when it is moved from. Read it as a json; a copy
// made out of it (a json initialised from it) is a plain json again.
class SecretJson : public json
{
  public:
    SecretJson() = default;
    SecretJson(json&& value) noexcept : json(std::move(value)) {}
    SecretJson(std::nullptr_t) noexcept : json(nullptr) {}
    SecretJson(SecretJson&& other) noexcept : json(std::move(static_cast<json&>(other))) { WipeJson(other); }
    SecretJson& operator=(SecretJson&& other) noexcept
    {
        WipeJson(*this);
        json::operator=(std::move(static_cast<json&>(other)));
        WipeJson(other);
        return *this;
    }
    SecretJson(const SecretJson&) = delete;
    SecretJson& operator=(const SecretJson&) = delete;
    ~SecretJson() { WipeJson(*this); }
};

} // namespace app

// A json made from a SecretJson takes its value (moved from an rvalue, copied
// from an lvalue) as a plain json; the library's converting constructor
// would otherwise take the derived type for a container of its own.
template <> struct nlohmann::adl_serializer<app::SecretJson>
{
    static void to_json(app::json& j, const app::SecretJson& value) { j = static_cast<const app::json&>(value); }
    static void to_json(app::json& j, app::SecretJson&& value) { j = std::move(static_cast<app::json&>(value)); }
};

namespace app
{

// The value's text as Dump writes it (invalid UTF-8 replaced), optionally
// with every non-ASCII character escaped: the form of a script literal.
SecretString DumpSecret(const json& value, bool ensureAscii = false);
// A JavaScript string literal of the text, as a script gets it: JSON with
// every non-ASCII character escaped.
SecretString ScriptLiteral(std::string_view text);
// json::parse without exceptions (discarded on an error), but the lexer's
// own buffer is a wiping one: a long string token grows it several times.
json ParseSecret(std::string_view text);
// json::sax_parse of a text that holds secrets, through the same wiping lexer:
// each string reaches the handler in a plain string that is zeroed after the
// call (a handler that keeps one moves it out). False on an error.
bool SaxParseSecret(std::string_view text, nlohmann::json_sax<json>& sax);
// The UTF-16 form of UTF-8 text.
SecretWString WideSecret(std::string_view utf8);
// The UTF-8 form of a COM-allocated string, which it zeroes and frees (null
// gives ""): a web message of the UI. A plain string of its exact size, for
// callers that need one; the caller wipes it.
std::string TakeSecret(wchar_t* com);
// Equal texts, in a time that depends only on the length.
bool FixedEquals(std::string_view a, std::string_view b) noexcept;

} // namespace app
