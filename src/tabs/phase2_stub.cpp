#include "tabs/tabs.h"

// Until the tab features stand, their hooks do nothing and background tabs
// cannot be made.
namespace app::tb
{

void ConfigurePhase2(Tab*) {}
void Phase2OnRemove(Tab*) {}
void CreateBackground(int, const std::string&, TabDone done)
{
    // What the bridge answers for a command nobody offers.
    done(nullptr, "알 수 없는 명령");
}
void ExitFullScreen(int) {}
void UpdateBackHook() {}

} // namespace app::tb
