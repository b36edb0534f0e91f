// Bodies of the page event handlers that Configure registers on every tab view,
// shared between the tab engine's own sources only. Each takes the tab id the
// handler holds and looks the tab up itself.
#pragma once

#include "core/viewguard.h"
#include "tabs/tabs.h"

namespace app::tb
{

void OnNavigationStarting(const std::string& id, ICoreWebView2NavigationStartingEventArgs* args);
void OnContentLoading(const std::string& id, ICoreWebView2ContentLoadingEventArgs* args);
void OnNavigationCompleted(const std::string& id, ICoreWebView2NavigationCompletedEventArgs* args);
void OnNewWindow(const std::string& openerId, ICoreWebView2NewWindowRequestedEventArgs* args);
// Hands a tab's view over as another view's new window; false when that
// failed. Runs between the steps that must come before the hand-over (the
// settings, the view's own handlers, the document script, completed) and
// those that act on what the view then shows (the tab features' request
// filters, the tab-created hooks' DevTools set-up).
using TabHandOver = std::function<bool(Tab*)>;
// CreateTab for a pop-up: the view is handed over before the tab becomes
// ready; a failed hand-over fails the creation.
void CreateTab(int win, bool inPrivate, bool background, TabDone done, TabHandOver handOver);
void OnWindowCloseRequested(const std::string& id);
void OnScriptDialog(const std::string& id, ICoreWebView2ScriptDialogOpeningEventArgs* args);
void OnProcessFailed(const std::string& id, ICoreWebView2ProcessFailedEventArgs* args);

// A command has just asked the runtime to navigate the tab. The runtime
// raises the navigation's NavigationStarting on a later turn; until then the
// tab shows loading and no completion that arrives is this navigation's.
void MarkNavigationAsked(Tab* tab);
[[nodiscard]] bool NavigationAsked(const Tab* tab);

} // namespace app::tb
