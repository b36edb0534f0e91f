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
void OnWindowCloseRequested(const std::string& id);
void OnScriptDialog(const std::string& id, ICoreWebView2ScriptDialogOpeningEventArgs* args);
void OnProcessFailed(const std::string& id, ICoreWebView2ProcessFailedEventArgs* args);

// A command has just asked the runtime to navigate the tab. The runtime
// raises the navigation's NavigationStarting on a later turn; until then the
// tab shows loading and no completion that arrives is this navigation's.
void MarkNavigationAsked(Tab* tab);
[[nodiscard]] bool NavigationAsked(const Tab* tab);

} // namespace app::tb
