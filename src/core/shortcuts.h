// The keyboard shortcuts the UI carries out, seen first by WebView2: a fixed
// table from key combinations to names that reach the UI as "app.shortcut",
// wherever the focus is (the UI view or a tab page).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct ICoreWebView2Controller;

namespace app
{

// The shortcut name of a key pressed with exactly these modifiers, or "" when
// the combination is not a shortcut and belongs to the page.
std::string ShortcutName(UINT virtualKey, bool ctrl, bool shift, bool alt);

// Watches the accelerator keys of a window's UI view (UI thread).
void WireShortcuts(ICoreWebView2Controller* controller, int window);

// The same for any view: a shortcut is kept from the page and sent to the UI
// of the window `windowOf` names when the key comes (0: none any more, the key
// is only kept from the page).
void WireShortcuts(ICoreWebView2Controller* controller, std::function<int()> windowOf);

}  // namespace app
