#include "support/ui.h"

#include "core/app.h"

#include <atomic>
#include <mutex>
#include <vector>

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

namespace
{

// Folders made by FreshDir (under the prefix's temporary folder), removed
// with all they hold at the program's end: a suite's folders
// may outlive a single test (a data root made once for the whole program).
class Made
{
  public:
    ~Made()
    {
        std::lock_guard lock(lock_);
        for (const auto& dir : dirs_)
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    void Add(const std::filesystem::path& dir)
    {
        std::lock_guard lock(lock_);
        dirs_.push_back(dir);
    }

  private:
    std::mutex lock_;
    std::vector<std::filesystem::path> dirs_;
};

Made& MadeDirs()
{
    static Made made;
    return made;
}

}  // namespace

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
    MadeDirs().Add(dir);
    return dir;
}

}  // namespace zt
