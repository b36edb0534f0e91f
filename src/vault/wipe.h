// Zeroing of the secrets the vault handles: decrypted and serialised vault
// texts, passwords in parsed and built JSON, posted logins, fill scripts and
// CSV fields, and the holder that keeps a password for as long as the vault
// needs it. Every such wipe of the vault goes through here, so that tests can
// watch what was wiped.
#pragma once

#include "core/app.h"

#include <functional>
#include <string>
#include <string_view>

namespace app
{

// Zeroes every byte the text's buffer holds, up to its capacity (a text that
// shrank keeps its old bytes past its end), then empties it.
void WipeText(std::string& text);
// Zeroes a buffer the vault does not own as a string (a DPAPI output).
void WipeBytes(void* data, std::size_t size);
// Zeroes the "password" string of a JSON object, when it has one.
void WipePasswordIn(json& obj);

// A password (or any other secret text) that leaves no copy behind: a moved
// std::string keeps a short text in its own inline buffer and a growing one
// frees its old buffer as it is, so this holder zeroes the whole buffer of
// every string it gives up, on moves, assignment, growth and destruction.
// Copies are deep and are holders of their own.
class Secret
{
  public:
    Secret() = default;
    Secret(const char* text) : Secret(std::string_view(text)) {}
    Secret(const std::string& text) : Secret(std::string_view(text)) {}
    Secret(std::string_view text);
    Secret(const Secret& other) : Secret(std::string_view(other.text_)) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other) { return *this = std::string_view(other.text_); }
    Secret& operator=(Secret&& other) noexcept;
    Secret& operator=(std::string_view text);
    Secret& operator=(const std::string& text) { return *this = std::string_view(text); }
    Secret& operator=(const char* text) { return *this = std::string_view(text); }
    ~Secret() { WipeText(text_); }

    // Read-only: a change through the text itself could free a buffer unwiped.
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

    void push_back(char c)
    {
        if (text_.size() == text_.capacity())
            Reserve(text_.size() + 1);
        text_.push_back(c);
    }
    // Zeroes the text and empties it; the buffer stays for reuse.
    void clear() { WipeText(text_); }

    friend bool operator==(const Secret& a, const Secret& b) { return a.text_ == b.text_; }

  private:
    // Moves the text into a buffer of at least `size` bytes (twice the old at
    // least), zeroing the old one.
    void Reserve(std::size_t size);

    std::string text_;
};

// Tests only: sees every non-empty text just before it is zeroed. Null stops.
void SetVaultWipeWatch(std::function<void(std::string_view)> watch);

} // namespace app
