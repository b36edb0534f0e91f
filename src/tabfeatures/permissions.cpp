// Site permissions: every capability request of a page or of one of its
// frames is denied outright, decided by a remembered decision of the page's
// own origin, or asked of the UI ("permission.ask") and settled by
// "permission.decide", a two-minute time-out or the tab's removal. The runtime
// is told never to store a decision itself: "n_permissions.json" holds the
// only remembered ones.
#include "tabfeatures/features.h"

#include <algorithm>

namespace app::tb
{

std::map<std::string, PendingPerm> g_perms;
int g_permSeq = 0;

namespace
{

constexpr std::uint32_t kAskTimeoutMs = 120000;
constexpr std::size_t kMaxRemembered = 500;
constexpr char kNoRequest[] = "없는 요청";
constexpr char kNotSaved[] = "권한 설정을 저장하지 못했습니다";

// Indexed by kind minus one; the other-sensors kind has no name and is
// always denied.
constexpr const char* kKindNames[] = {"microphone", "camera", "geolocation", "notifications", "", "clipboard-read"};

std::string KindName(COREWEBVIEW2_PERMISSION_KIND kind)
{
    const int index = static_cast<int>(kind) - 1;
    if (index < 0 || index >= static_cast<int>(std::size(kKindNames)))
        return {};
    return kKindNames[index];
}

// Completes the runtime's request; owns the arguments and the deferral so
// that the request stays open after the handler has returned.
std::function<void(bool)> MakeDecide(ICoreWebView2PermissionRequestedEventArgs* args)
{
    auto keptArgs = Keep(args);
    std::shared_ptr<Ptr<ICoreWebView2Deferral>> deferral = std::make_shared<Ptr<ICoreWebView2Deferral>>();
    (void)args->GetDeferral(deferral->put());
    return [keptArgs, deferral](bool allow)
    {
        ICoreWebView2PermissionRequestedEventArgs* a = keptArgs->get();
        if (!a)
            return;
        a->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        if (auto a3 = Try<ICoreWebView2PermissionRequestedEventArgs3>(a))
            a3->put_SavesInProfile(FALSE);
        if (*deferral)
            (*deferral)->Complete();
    };
}

void AskPermission(PendingPerm perm)
{
    perm.id = "p" + std::to_string(++g_permSeq);
    const std::string id = perm.id;
    perm.timer = After(kAskTimeoutMs, [id] { (void)FinishPermission(id, false, false); });
    const int window = perm.window;
    const json event = {{"kind", perm.kind}, {"origin", perm.origin}, {"requestId", id}, {"tabId", perm.tabId}};
    g_perms[id] = std::move(perm);
    EmitTo(window, "permission.ask", event);
}

json ItemsOf(const std::vector<Remembered>& list)
{
    json items = json::array();
    for (const auto& r : list)
        items.push_back({{"allow", r.allow}, {"kind", r.kind}, {"origin", r.origin}});
    return items;
}

} // namespace

std::vector<Remembered> LoadPermissions()
{
    std::vector<Remembered> list;
    const json file = LoadNative("permissions");
    if (!file.is_array())
        return list;
    for (const auto& e : file)
    {
        if (!e.is_object())
            continue;
        const auto origin = e.find("origin");
        const auto kind = e.find("kind");
        const auto allow = e.find("allow");
        if (origin == e.end() || !origin->is_string() || kind == e.end() || !kind->is_string() || allow == e.end() ||
            !allow->is_boolean())
            continue;
        list.push_back({origin->get<std::string>(), kind->get<std::string>(), allow->get<bool>()});
    }
    return list;
}

bool SavePermissions(const std::vector<Remembered>& list)
{
    json out = json::array();
    for (std::size_t i = 0; i < list.size() && i < kMaxRemembered; ++i)
        out.push_back({{"allow", list[i].allow}, {"kind", list[i].kind}, {"origin", list[i].origin}});
    return SaveNative("permissions", out);
}

void OnPermissionArgs(const std::string& tabId, ICoreWebView2PermissionRequestedEventArgs* args)
{
    if (!args)
        return;
    // Marked handled first: a frame's request is then not raised once more
    // on the view.
    if (auto a2 = Try<ICoreWebView2PermissionRequestedEventArgs2>(args))
        a2->put_Handled(TRUE);
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->get_PermissionKind(&kind);
    Log("perm kind " + std::to_string(static_cast<int>(kind)));
    wchar_t* raw = nullptr;
    const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? Take(raw) : Take(nullptr);
    auto decide = MakeDecide(args);

    const std::string kindName = KindName(kind);
    const std::string origin = OriginOfUrl(uri);
    Tab* tab = FindTab(tabId);
    if (kindName.empty() || origin.empty() || !tab || tab->background)
    {
        decide(false);
        return;
    }
    const WinTabs& wt = WinOf(tab->window);
    if (wt.activeTab != tab->id || !wt.visible)
    {
        decide(false);
        return;
    }
    const std::string topOrigin = OriginOfUrl(tab->url);

    // Frames of another origin than the page never use a remembered decision.
    if (origin == topOrigin)
        for (const auto& r : LoadPermissions())
            if (r.origin == origin && r.kind == kindName)
            {
                decide(r.allow);
                return;
            }

    PendingPerm perm;
    perm.tabId = tab->id;
    perm.origin = origin;
    perm.topOrigin = topOrigin;
    perm.kind = kindName;
    perm.window = tab->window;
    perm.decide = std::move(decide);
    AskPermission(std::move(perm));
}

bool FinishPermission(const std::string& id, bool allow, bool remember)
{
    const auto it = g_perms.find(id);
    if (it == g_perms.end())
        return true;
    PendingPerm perm = std::move(it->second);
    g_perms.erase(it);
    CancelTimer(perm.timer);
    bool saved = true;
    // A frame of another origin than the page is never remembered.
    if (remember && perm.origin == perm.topOrigin)
    {
        auto list = LoadPermissions();
        std::erase_if(list, [&](const Remembered& r) { return r.origin == perm.origin && r.kind == perm.kind; });
        list.push_back({perm.origin, perm.kind, allow});
        saved = SavePermissions(list);
    }
    if (perm.decide)
        perm.decide(allow);
    return saved;
}

void PermissionDecide(Call& call)
{
    const std::string id = S16(call.args, "requestId", 32, 1);
    const auto it = g_perms.find(id);
    if (it == g_perms.end() || it->second.window != call.window)
        throw BridgeError(kNoRequest);
    const bool allow = Bool(call.args, "allow", false);
    const bool remember = Bool(call.args, "remember", false);
    // The page has its answer either way; the UI hears when it was not kept.
    if (!FinishPermission(id, allow, remember))
        throw BridgeError(kNotSaved);
    call.ok();
}

void PermissionList(Call& call)
{
    call.ok(json{{"items", ItemsOf(LoadPermissions())}});
}

void PermissionClear(Call& call)
{
    std::vector<Remembered> rest;
    if (Has(call.args, "origin"))
    {
        const std::string origin = S16(call.args, "origin", 2048, 0);
        rest = LoadPermissions();
        std::erase_if(rest, [&](const Remembered& r) { return r.origin == origin; });
    }
    if (!SavePermissions(rest))
        throw BridgeError(kNotSaved);
    call.ok();
}

} // namespace app::tb
