#include "core/window.h"

// Until the window shell stands there are no windows.
namespace app
{

int OpenWindow(const std::vector<std::string>&, const POINT*)
{
    return 0;
}
void SetEnvironment(ICoreWebView2Environment*) {}
void ReleaseEnvironment() {}
ICoreWebView2Environment* Env()
{
    return nullptr;
}
std::vector<int> WindowIds()
{
    return {};
}
int PrimaryWindow()
{
    return 0;
}
HWND WindowHwnd(int)
{
    return nullptr;
}
double WindowScale(int)
{
    return 1.0;
}
void WindowFocusUi(int) {}
void WindowActivate(int) {}

}  // namespace app
