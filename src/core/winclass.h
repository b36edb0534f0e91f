// Window classes of the program's own windows, registered once per process.
#pragma once

#include <windows.h>

namespace app
{

// Registers the class `name` of `instance` with `proc`, the arrow cursor and
// these optional brush and icon, unless it is registered already. False only
// when the class cannot be registered.
bool EnsureWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, HBRUSH background = nullptr,
                       HICON icon = nullptr);

// A message-only window of a class registered for it; nullptr on failure.
HWND MakeMessageWindow(HINSTANCE instance, const wchar_t* className, WNDPROC proc);

} // namespace app
