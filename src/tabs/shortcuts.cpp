// Browser shortcuts pressed while the focus is inside a tab page: the same
// table as the UI view's, kept from the page and sent to the UI of the tab's
// window as "app.shortcut".
#include "tabs/tabs.h"

#include "core/shortcuts.h"
#include "core/window.h"

namespace app::tb
{


void WireTabShortcuts(Tab* tab)
{
    if (!tab->controller)
        return;
    // The tab may have moved to another window since: its window is looked
    // up when the key comes.
    WireShortcuts(tab->controller.get(), [id = tab->id] {
        const Tab* t = FindTabAny(id);
        return t ? t->window : 0;
    });
}

} // namespace app::tb
