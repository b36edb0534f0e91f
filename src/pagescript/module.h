// What the page-scripting module's sources share: the tab sets kept by its
// tab hooks, the tab-id rule and the bounded reader of page results, and the
// command handlers that its init registers.
//
// Threading: everything here belongs to the UI thread.
#pragma once

#include "core/app.h"

#include <cstdint>
#include <functional>
#include <memory>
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
// The transcript answer made of whatever the page script produced (null when
// it produced nothing): at most 4000 lines of at most 400 units each and
// three short strings. Any thread.
json CleanTranscript(const std::string* value);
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

// ---- main-world results ------------------------------------------------------------------
//
// A page script runs in the tab's own world inside a wrapper that stores the
// JSON text of its result in a page global, the slot; native code polls the
// slot with a getter that takes the value and clears it. Each request has a
// slot of its own, so overlapping requests on one tab never take each
// other's results.

// One poll loop, shared by its pending timer, its pending read and the
// request. done runs once: 0 with the slot's value, 1 with the guard's text,
// 2 when the deadline passed (or no timer could be armed); on 1 and 2 the slot
// is emptied.
struct PollSpec
{
    std::string tabId;
    std::string slot; // emptied when the loop gives up
    std::string getter;
    std::uint64_t deadline = 0; // on tb::Tick()
    std::uint32_t interval = 0;
    std::function<std::uint32_t()> readTimeout;
    std::function<std::string()> guard; // "" to go on
    std::function<void(int code, const std::string& text)> done;
};
void PollStep(const std::shared_ptr<PollSpec>& spec);
// Takes the poll's description and runs its first step: the first read starts one interval
// from now.
void StartPoll(PollSpec spec);

// The page globals of one request, e.g. "window.__zeltPlanOut_12".
std::string NewSlot(const char* base);
// Empties the slot of a request that was given up, and drops what its page
// function stores there later; nothing waits for it.
void ReleaseSlot(const std::string& tabId, const std::string& slot);
// The getter of a slot: a string is taken and cut to `cap` UTF-16 units, or
// (dropWhenLonger) a longer one is taken and dropped.
std::string SlotGetter(const std::string& slot, std::uint64_t cap, bool dropWhenLonger);
// Milliseconds left to a tb::Tick() deadline, at least 1 and at most `most`.
std::uint32_t Remaining(std::uint64_t deadline, std::uint32_t most = 0xFFFFFFFFu);
// True and the number when obj[key] is a finite number.
bool FiniteNum(const json& obj, const char* key, double& out);

// ---- the commands ----------------------------------------------------------------------

void PlatformAccount(Call& call);
void PlatformOverlay(Call& call);
void PlatformLaunch(Call& call);
void PlatformView(Call& call);
void YtTranscript(Call& call);

} // namespace app
