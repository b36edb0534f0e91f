#include "vault/wipe.h"

#include "core/secret.h"

#include <algorithm>
#include <mutex>

namespace app
{

namespace
{

std::mutex g_watchGate;
std::function<void(std::string_view)> g_watch;

void Watch(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::lock_guard<std::mutex> lock(g_watchGate);
    if (g_watch)
        g_watch(bytes);
}

} // namespace

void WipeText(std::string& text)
{
    Watch(text);
    Wipe(text);
}

Secret::Secret(std::string_view text) : text_(text) {}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_))
{
    // A short text was copied out of the other's inline buffer; a long one
    // left that buffer holding whatever it held before.
    WipeText(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other)
    {
        WipeText(text_);
        // Move assignment may hand this buffer to the other: zeroed above.
        text_ = std::move(other.text_);
        WipeText(other.text_);
    }
    return *this;
}

Secret& Secret::operator=(std::string_view text)
{
    const std::less_equal<const char*> before;
    if (before(text_.data(), text.data()) && before(text.data(), text_.data() + text_.size()))
    {
        // A part of this very text: copy it out first.
        Secret part(text);
        return *this = std::move(part);
    }
    WipeText(text_);
    if (text.size() > text_.capacity())
    {
        std::string fresh;
        fresh.reserve(text.size());
        text_.swap(fresh); // the old buffer, zeroed, goes with `fresh`
    }
    text_.assign(text);
    return *this;
}

void Secret::Reserve(std::size_t size)
{
    if (size <= text_.capacity())
        return;
    std::string grown;
    grown.reserve(std::max(size, 2 * text_.capacity()));
    grown.assign(text_);
    WipeText(text_);
    text_.swap(grown);
}

void WipeBytes(void* data, std::size_t size)
{
    if (!data || size == 0)
        return;
    Watch(std::string_view(static_cast<const char*>(data), size));
    SecureZeroMemory(data, size);
}

void WipePasswordIn(json& obj)
{
    if (!obj.is_object())
        return;
    const auto it = obj.find("password");
    if (it != obj.end() && it->is_string())
        WipeText(it->get_ref<std::string&>());
}

void SetVaultWipeWatch(std::function<void(std::string_view)> watch)
{
    std::lock_guard<std::mutex> lock(g_watchGate);
    g_watch = std::move(watch);
}

} // namespace app
