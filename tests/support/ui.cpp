#include "support/ui.h"

#include "core/app.h"

#include <atomic>

namespace zt
{

void EnsureUiThread()
{
    static const bool done = [] {
        app::InitUiThread(GetModuleHandleW(nullptr));
        app::g_root = FreshDir("root");
        return true;
    }();
    (void)done;
}

std::filesystem::path FreshDir(const std::string& tag)
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const auto dir = std::filesystem::path(temp) /
                     (L"zt-" + std::to_wstring(GetCurrentProcessId()) + L"-" + app::W(tag) + L"-" +
                      std::to_wstring(++counter));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace zt
