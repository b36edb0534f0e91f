#include "vault/wipe.h"

#include "pagescript/tabx.h"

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
    tabx::Wipe(text);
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
