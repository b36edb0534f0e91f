// What the page-scripting module's sources share: the tab sets kept by its
// tab hooks, the tab-id rule and the bounded reader of page results, and the
// command handlers that its init registers.
//
// Threading: everything here belongs to the UI thread.
#pragma once

#include "core/app.h"

#include <set>
#include <string>

namespace app
{

// Every tab between its created and closed hooks, in byte order of the ids.
extern std::set<std::string> g_tabs;
// Tabs with a plan drawing under way.
extern std::set<std::string> g_drawBusy;

// "tabId" of the call: a ready tab of the calling window, else BridgeError
// with Str's texts or "없는 탭".
std::string GetTab(const Call& call);
// Page-script output parsed when it nests at most maxDepth deep and is valid
// JSON; the discarded value otherwise.
json ParseLimited(const std::string& text, int maxDepth);
// The tab's URL passes the platform map test; a vanished tab does not.
bool IsPlatformMapTab(const std::string& tabId);
// The URL of a tab, "" when it cannot be read.
std::string SafeTabUrl(const std::string& tabId);
// The script `name` of the ui folder, read once into `cache` and kept; while
// the file is missing or empty every call reads it again.
const std::string& CachedScript(std::string& cache, const char* name);

// ---- the commands ----------------------------------------------------------------------

void PlatformAccount(Call& call);

} // namespace app
