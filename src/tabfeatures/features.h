// The tab features: what the browser adds to the tab engine's tabs. Frame
// tracking, the native settings files, site permissions, the domain blocker,
// background tabs and tab waits, page full screen and the back-button
// gesture live here, each in its own source; downloads (downloads.h) and the
// page tools (pagetools.h: clearing browsing data, extraction, agent
// operations, screenshots, find in page) have headers of their own.
// module.cpp registers their commands and holds the two per-tab hooks the tab engine calls
// (ConfigurePhase2 once a tab's view exists, Phase2OnRemove when it goes).
//
// Threading and ownership: everything here belongs to the UI thread, like the
// tab records it works on, and nothing is locked. The module state below
// lives for the process and is destroyed at exit without further effects.
// Every handler, timer and deferred task keeps a tab id, never a Tab*, and
// looks the tab up again when it runs.
#pragma once

#include "tabs/tabs.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace app::tb
{

// ---- module (module.cpp) ------------------------------------------------------
//
// ConfigurePhase2, Phase2OnRemove, CreateBackground, ExitFullScreen and
// UpdateBackHook are declared in tabs/tabs.h, where the tab engine calls them.

// ---- frames (frames.cpp) ------------------------------------------------------

// Adds the frame to the tab's frame list and follows it: its Destroyed takes
// it out again, its child frames are tracked the same way and its permission
// requests are decided like the page's. Nothing for a tab that is gone or
// closing, or a null frame.
void TrackFrame(const std::string& tabId, ICoreWebView2Frame* frame);

// ---- native settings files (native.cpp) ----------------------------------------

// data root / "store" / ("n_" + name + ".json"). Pure: creates nothing.
std::filesystem::path NativePath(const std::string& name);
// The parsed file, or null when it is missing, unreadable or not JSON.
json LoadNative(const std::string& name);
// Writes the compact text in one step; false when the file could not be
// replaced (the old one then stays as it was).
[[nodiscard]] bool SaveNative(const std::string& name, const json& value);

// ---- site permissions (permissions.cpp) ----------------------------------------

struct PendingPerm
{
    std::string id;
    std::string tabId;
    std::string origin;
    std::string topOrigin;
    std::string kind;
    int window = 0;
    std::function<void(bool allow)> decide; // completes the runtime's request
    std::uint64_t timer = 0;
};

struct Remembered
{
    std::string origin;
    std::string kind;
    bool allow = false;
};

extern std::map<std::string, PendingPerm> g_perms;
extern int g_permSeq;

// Decides one permission request of a tab's page or of one of its frames.
void OnPermissionArgs(const std::string& tabId, ICoreWebView2PermissionRequestedEventArgs* args);
// Settles a pending request; nothing when it is no longer pending. False only
// when the decision was to be remembered and could not be saved (the page
// still gets the decision).
bool FinishPermission(const std::string& id, bool allow, bool remember);
std::vector<Remembered> LoadPermissions();
[[nodiscard]] bool SavePermissions(const std::vector<Remembered>& list);

void PermissionDecide(Call& call);
void PermissionList(Call& call);
void PermissionClear(Call& call);

// ---- domain blocker (blocker.cpp, blockrules.cpp) ---------------------------------

// Byte order; looked up by parts of a host without copying them.
using DomainSet = std::set<std::string, std::less<>>;

extern bool g_blockerOn;
extern bool g_blockerLoaded;
extern std::set<std::string> g_blockerAllow;
extern DomainSet g_blockDomains;

// The block list entries of a "blocklist.json" text, lower case, without
// outer dots; entries of a wrong form are dropped. Pure.
DomainSet ParseBlockList(const std::string& text);
// The block list by hash, for the lookups of every request: views of the
// strings of a DomainSet, which must outlive it and stay unchanged.
class DomainIndex
{
  public:
    DomainIndex() = default;
    explicit DomainIndex(const DomainSet& domains);
    // The stored name equal to `name`, or "".
    [[nodiscard]] std::string_view Find(std::string_view name) const;

  private:
    std::unordered_set<std::string_view> names_;
};

// The listed domain that decides for this host (the host itself or its
// nearest listed parent), or "" when none is listed. Trailing dots and
// upper case of the host do not matter. Pure.
std::string_view BlockedBy(const DomainIndex& domains, std::string_view host);
// The request filters that let the runtime report every request to the
// domain and its subdomains, in the order they are added. Pure.
std::vector<std::wstring> BlockFilters(const std::string& domain);

// The address a top-level document of `text` is requested at: scheme and
// host canonical (lower case, an international name in its ASCII form), the
// port only when it is not the scheme's default, the path with its dot
// segments resolved ("/" when empty), the query, and no fragment. A
// navigation's address as the program wrote it and the engine's request for
// it reduce to the same text. Empty when `text` is no http(s) URL. Pure.
std::string DocumentAddress(const std::string& text);

const DomainSet& BlockDomains();
// The index of BlockDomains(), made with it.
const DomainIndex& BlockIndex();
void LoadBlockerSettings();
[[nodiscard]] bool SaveBlockerSettings();
void SetupBlocker(Tab* tab);

void BlockerSet(Call& call);
void BlockerAllowSite(Call& call);

// ---- background tabs and tab waits (background.cpp) -------------------------------

extern int g_bgCreating;

void TabWait(Call& call);
void TabReveal(Call& call);
void TabSetDesktopMode(Call& call);

// ---- page full screen and the back-button gesture (fullscreen.cpp) ----------------

extern HHOOK g_backHook;

// Follows ContainsFullScreenElementChanged of the tab's view.
void OnFullScreenChanged(const std::string& tabId);
LRESULT CALLBACK BackHookProc(int code, WPARAM wp, LPARAM lp);

} // namespace app::tb
