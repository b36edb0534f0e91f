#include "core/hooks.h"

// Until the tab engine stands, windows have no tabs.
namespace app
{

void TabsOnResize(int) {}
void TabsOnMoved(int) {}
void TabsOnWindowClosing(int) {}
void TabsOnUiReloaded(int) {}
void TabsAnnounceAdopted(int, const std::vector<std::string>&) {}
std::string TabsActiveTitle(int)
{
    return {};
}
bool TabsFullScreen(int)
{
    return false;
}

}  // namespace app
