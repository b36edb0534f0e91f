#include "core/shortcuts.h"

// Until the window shell's shortcut table stands, no key is a shortcut and
// every key reaches the page.
namespace app
{

std::string ShortcutName(UINT, bool, bool, bool)
{
    return {};
}

}  // namespace app
