// Window queries that the window shell offers the rest of the program. All of
// them run on the UI thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ICoreWebView2Environment;

namespace app
{

// Opens a browser window that adopts the given detached tabs (may be empty),
// at a screen position (may be null). Returns its id, or 0 when the system
// refuses the window.
int OpenWindow(const std::vector<std::string>& adopt, const POINT* position);

void SetEnvironment(ICoreWebView2Environment* env);
void ReleaseEnvironment();
// The shared environment, borrowed: no reference is added.
ICoreWebView2Environment* Env();

std::vector<int> WindowIds();
int PrimaryWindow();
HWND WindowHwnd(int id);
double WindowScale(int id);
void WindowFocusUi(int id);
void WindowActivate(int id);

}  // namespace app
