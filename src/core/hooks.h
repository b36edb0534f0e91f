// Calls the window shell makes into the tab engine and the request runner.
// All run on the UI thread except HttpAbortWindow, which any thread may call.
#pragma once

#include <string>
#include <vector>

namespace app
{

void TabsOnResize(int win);
void TabsOnMoved(int win);
void TabsOnWindowClosing(int win);
void TabsOnUiReloaded(int win);
// Moves the tabs the window was opened to adopt into it; the ids of those it
// kept, in order (a tab that went meanwhile is not among them).
std::vector<std::string> TabsAnnounceAdopted(int win, const std::vector<std::string>& tabIds);
std::string TabsActiveTitle(int win);
bool TabsFullScreen(int win);
// A tab's committed URL and whether it is private; "" and false for a tab
// that is absent, still being created or closing.
std::string TabUrl(const std::string& tabId);
bool TabIsPrivate(const std::string& tabId);

// Cancels every running "http.request" of the window; does not wait.
void HttpAbortWindow(int win);

}  // namespace app
