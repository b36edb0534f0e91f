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
// The DevTools calls a pop-up's set-up makes through app::Cdp once its view
// is handed over (its page channels among them) must be answered before the
// runtime lets the new page run: the runtime promises nothing of a call
// still unanswered when the new-window deferral completes. Counting starts
// here; WhenSetupAnswered runs `then` exactly once: when every counted call
// has been answered (at once when none is outstanding or nothing is
// counted), when `boundMs` has passed (an answer that never comes), or when
// the tab is removed (EndSetupWatch).
void WatchSetupCalls(const std::string& id);
void WhenSetupAnswered(const std::string& id, std::uint32_t boundMs, std::function<void()> then);
void EndSetupWatch(const std::string& id);
void OnWindowCloseRequested(const std::string& id);
void OnScriptDialog(const std::string& id, ICoreWebView2ScriptDialogOpeningEventArgs* args);
void OnProcessFailed(const std::string& id, ICoreWebView2ProcessFailedEventArgs* args);

void OnSourceChanged(const std::string& id, ICoreWebView2SourceChangedEventArgs* args);
void OnHistoryChanged(const std::string& id);

// The page the tab shows, as a command reads it before it resets the load
// state and asks for a navigation (while one it asked for waits to start,
// the page that one found).
[[nodiscard]] ShownPage ShownPageOf(const Tab* tab);
// A command has just asked the runtime to navigate the tab away from `shown`.
// The runtime raises the navigation's NavigationStarting on a later turn;
// until then the tab shows loading and no completion that arrives is this
// navigation's.
void MarkNavigationAsked(Tab* tab, const ShownPage& shown);
[[nodiscard]] bool NavigationAsked(const Tab* tab);
// The navigation a command asked for leaves the page where it is, and the
// runtime raises no NavigationStarting for it: it was a step within the
// document (a fragment, a history entry of the same document), or a
// leave-page dialog kept the page (declined, or never shown). The tab is
// then that page again: its own navigation (or none), its load state, and
// the load waiters answered when it had loaded; the caller sends the state.
// Nothing unless the tab is marked. A waiter may remove the tab.
void StayOnPage(const std::string& id);

} // namespace app::tb
