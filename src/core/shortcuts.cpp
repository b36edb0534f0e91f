/*
 * Turns accelerator keys reported by a WebView2 controller into named events for one window's UI.
 * The handler that WireShortcuts installs passes the key and the live modifier state to
 * ShortcutName, which answers from a constant table. An empty name leaves the key to the page; any
 * other name marks it handled and, on a fresh press with a window to go to, is sent with EmitTo.
 */
#include "core/shortcuts.h"

#include "core/app.h"
#include "core/com.h"
#include "core/window.h"

#include <WebView2.h>

#include <array>

namespace app
{

namespace
{

constexpr unsigned kNone = 0;
constexpr unsigned kCtrl = 1;
constexpr unsigned kShift = 2;
constexpr unsigned kAlt = 4;

struct Shortcut
{
    // Compared as a whole: Ctrl+Shift is 1 | 2 = 3, and Ctrl+Alt, which is also how AltGr arrives,
    // is 5 and matches no row.
    unsigned mods;
    // A virtual-key code; for letters and digits it equals the upper-case ASCII character.
    UINT key;
    const char* name;
};

// Ctrl with a digit 1 to 9 is handled apart: the name carries the digit.
constexpr std::array kShortcuts = {
    Shortcut{kCtrl, VK_TAB, "nextTab"},
    Shortcut{kCtrl, '0', "zoomReset"},
    Shortcut{kCtrl, VK_NUMPAD0, "zoomReset"},
    Shortcut{kCtrl, 'D', "bookmark"},
    Shortcut{kCtrl, 'F', "find"},
    Shortcut{kCtrl, 'H', "history"},
    Shortcut{kCtrl, 'J', "togglePanel"},
    Shortcut{kCtrl, 'K', "palette"},
    Shortcut{kCtrl, 'L', "focusAddress"},
    Shortcut{kCtrl, 'N', "newWindow"},
    Shortcut{kCtrl, 'P', "print"},
    Shortcut{kCtrl, 'R', "reload"},
    Shortcut{kCtrl, 'T', "newTab"},
    Shortcut{kCtrl, 'W', "closeTab"},
    Shortcut{kCtrl, VK_ADD, "zoomIn"},
    Shortcut{kCtrl, VK_OEM_PLUS, "zoomIn"},
    Shortcut{kCtrl, VK_SUBTRACT, "zoomOut"},
    Shortcut{kCtrl, VK_OEM_MINUS, "zoomOut"},
    Shortcut{kCtrl, VK_OEM_COMMA, "settings"},
    Shortcut{kCtrl | kShift, VK_BACK, "stopTask"},
    Shortcut{kCtrl | kShift, VK_TAB, "prevTab"},
    Shortcut{kCtrl | kShift, 'A', "searchTabs"},
    Shortcut{kCtrl | kShift, 'B', "bookmarkBar"},
    Shortcut{kCtrl | kShift, 'C', "copyUrl"},
    Shortcut{kCtrl | kShift, 'L', "fillLogin"},
    Shortcut{kCtrl | kShift, 'N', "privateTab"},
    Shortcut{kCtrl | kShift, 'R', "hardReload"},
    Shortcut{kCtrl | kShift, 'T', "reopenTab"},
    Shortcut{kAlt | kShift, 'B', "togglePanel"},
    Shortcut{kNone, VK_F5, "reload"},
    Shortcut{kAlt, VK_LEFT, "back"},
    Shortcut{kAlt, VK_RIGHT, "forward"},
};

}  // namespace

std::string ShortcutName(UINT virtualKey, bool ctrl, bool shift, bool alt)
{
    const unsigned mods = (ctrl ? kCtrl : kNone) | (shift ? kShift : kNone) | (alt ? kAlt : kNone);
    // Ctrl+3 gives "tab3"; '0' goes on to the table, and numpad digits have codes outside this
    // range.
    if (mods == kCtrl && virtualKey >= '1' && virtualKey <= '9')
        return "tab" + std::string(1, static_cast<char>(virtualKey));
    for (const auto& s : kShortcuts)
        if (s.mods == mods && s.key == virtualKey)
            return s.name;
    return {};
}

namespace
{

bool Down(int key)
{
    // The top bit means held down; the lowest is the toggle state, so a plain non-zero test could
    // report a released key.
    return (GetKeyState(key) & 0x8000) != 0;
}

// Names whose UI action needs the keyboard in the UI view, wherever it was.
bool WantsUiFocus(const std::string& name)
{
    return name == "focusAddress" || name == "togglePanel" || name == "newTab";
}

}  // namespace

// windowOf moves into the handler and outlives this call, so what it captures must stay valid
// while the handler is registered.
void WireShortcuts(ICoreWebView2Controller* controller, std::function<int()> windowOf)
{
    EventRegistrationToken token{};
    controller->add_AcceleratorKeyPressed(
        Handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            [windowOf = std::move(windowOf)](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args)
            {
                COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
                // Combinations with Alt arrive as system key downs; without that kind, Alt+Left
                // would never become "back".
                if (FAILED(args->get_KeyEventKind(&kind)) ||
                    (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN))
                    return S_OK;
                UINT key = 0;
                if (FAILED(args->get_VirtualKey(&key)))
                    return S_OK;
                // The keyboard state now, not the event's own flags.
                const std::string name = ShortcutName(key, Down(VK_CONTROL), Down(VK_SHIFT), Down(VK_MENU));
                if (name.empty())
                    return S_OK;  // the page's own key
                // Set ahead of the exits below, so the page gets neither repeats nor a shortcut
                // whose window is gone.
                args->put_Handled(TRUE);
                COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                // An unreadable status counts as a fresh press.
                if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown)
                    return S_OK;  // auto-repeat: swallowed without an event
                const int window = windowOf();
                if (window == 0)
                    return S_OK;
                if (WantsUiFocus(name))
                    WindowFocusUi(window);
                EmitTo(window, "app.shortcut", json{{"name", name}});
                return S_OK;
            }),
        &token);
}

void WireShortcuts(ICoreWebView2Controller* controller, int window)
{
    WireShortcuts(controller, [window] { return window; });
}

}  // namespace app
