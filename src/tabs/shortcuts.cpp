// Browser shortcuts pressed while the focus is inside a tab page: the same
// table as the UI view's, kept from the page and sent to the UI of the tab's
// window as "app.shortcut".
#include "tabs/tabs.h"

#include "core/shortcuts.h"
#include "core/window.h"

namespace app::tb
{

namespace
{

bool Down(int key)
{
    return (GetKeyState(key) & 0x8000) != 0;
}

HRESULT OnAcceleratorKey(const std::string& id, ICoreWebView2AcceleratorKeyPressedEventArgs* args)
{
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    if (FAILED(args->get_KeyEventKind(&kind)) ||
        (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN))
        return S_OK;
    UINT key = 0;
    if (FAILED(args->get_VirtualKey(&key)))
        return S_OK;
    // The keyboard state now, not the event's own flags, as the UI view does.
    const std::string name = ShortcutName(key, Down(VK_CONTROL), Down(VK_SHIFT), Down(VK_MENU));
    if (name.empty())
        return S_OK;
    args->put_Handled(TRUE);
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown)
        return S_OK; // auto-repeat: swallowed without an event
    const Tab* tab = FindTabAny(id);
    if (!tab)
        return S_OK;
    const int win = tab->window;
    if (name == "focusAddress" || name == "togglePanel" || name == "newTab")
        WindowFocusUi(win);
    EmitTo(win, "app.shortcut", json{{"name", name}});
    return S_OK;
}

} // namespace

void WireTabShortcuts(Tab* tab)
{
    if (!tab->controller)
        return;
    EventRegistrationToken token{};
    tab->controller->add_AcceleratorKeyPressed(
        Handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            [id = tab->id](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args)
            { return OnAcceleratorKey(id, args); }),
        &token);
}

} // namespace app::tb
