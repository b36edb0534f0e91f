// The prompt window of page dialogs, shared with its tests: its geometry at a
// scale, and the modal box itself. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace app::tb
{

// Device-pixel layout of the prompt window at scale s (DPI / 96).
struct PromptGeometry
{
    SIZE client;
    RECT text; // x, y, width, height in left, top, right, bottom
    RECT edit;
    RECT ok;
    RECT cancel;
};
PromptGeometry PromptLayout(double s);

// The system message box of page dialogs. Tests answer through it instead of
// sitting in the system's modal loop; empty means the real MessageBoxW.
using MessageBoxFn = std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)>;
MessageBoxFn& MessageBoxSeam();

enum class PromptResult
{
    Ok,
    Cancelled,
    Quit,   // the thread's quit message arrived; it has been posted again
    Failed, // the window could not be made
};

// Shows the prompt modally over `owner` (may be null), laid out for `dpi`, with
// its own message loop; on Ok, `answer` holds the text typed.
PromptResult PromptBox(HWND owner, UINT dpi, const std::wstring& title, const std::wstring& message,
                       const std::wstring& defaultText, std::wstring& answer);

} // namespace app::tb
