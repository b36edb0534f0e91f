// The domain blocker: requests of every tab to a domain on the UI folder's
// block list, or to one of its subdomains, get an immediate 403 "Blocked"
// instead of going to the network, and the tab counts them. The user can
// switch it off or exempt sites; both persist in "n_blocker.json".
#include "tabfeatures/features.h"

#include "core/window.h"

namespace app::tb
{

bool g_blockerOn = true;
bool g_blockerLoaded = false;
std::set<std::string> g_blockerAllow;
DomainSet g_blockDomains;

namespace
{

constexpr std::size_t kMaxAllowed = 2000;
constexpr char kNotSaved[] = "차단 설정을 저장하지 못했습니다";

void OnResourceRequested(const std::string& id, ICoreWebView2WebResourceRequestedEventArgs* args)
{
    Tab* tab = FindTabAny(id);
    ICoreWebView2Environment* env = Env();
    if (!tab || tab->closing || !g_blockerOn || !env || !args)
        return;
    Ptr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return;
    wchar_t* raw = nullptr;
    const std::string uri = SUCCEEDED(request->get_Uri(&raw)) ? Take(raw) : Take(nullptr);
    // One Url for every request: its strings keep their capacity, so that
    // the split does not touch the heap.
    static Url u;
    if (!ParseUrl(uri, u) || !u.hasAuthority)
        return;
    if (BlockedBy(BlockIndex(), u.host).empty())
        return;
    // Navigating the tab itself to a listed site works; what that page loads
    // from listed domains does not.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    args->get_ResourceContext(&context);
    // The navigation's address may be written as the program gave it (upper
    // case, a fragment, no path, dot segments, an international name) while
    // the request carries the engine's canonical form: both are compared in
    // that form.
    if (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)
    {
        const std::string address = DocumentAddress(uri);
        if (!address.empty() && address == DocumentAddress(tab->pendingUrl))
            return;
    }
    const std::string origin = OriginOfUrl(tab->url);
    if (!origin.empty() && g_blockerAllow.count(origin))
        return;
    Ptr<ICoreWebView2WebResourceResponse> response;
    if (FAILED(env->CreateWebResourceResponse(nullptr, 403, L"Blocked", L"Content-Type: text/plain", response.put())) ||
        !response)
        return;
    if (FAILED(args->put_Response(response.get())))
        return;
    ++tab->blockedCount;
    EmitState(tab);
}

} // namespace

const DomainIndex& BlockIndex()
{
    static const DomainIndex index(BlockDomains());
    return index;
}

const DomainSet& BlockDomains()
{
    static bool loaded = false;
    if (loaded)
        return g_blockDomains;
    loaded = true;
    std::string text;
    if (!ReadAll(g_exeDir / "ui" / "blocklist.json", text))
    {
        Log("blocklist load failed");
        return g_blockDomains;
    }
    g_blockDomains = ParseBlockList(text);
    return g_blockDomains;
}

void LoadBlockerSettings()
{
    if (g_blockerLoaded)
        return;
    g_blockerLoaded = true;
    const json file = LoadNative("blocker");
    if (!file.is_object())
        return;
    if (const auto on = file.find("on"); on != file.end() && on->is_boolean())
        g_blockerOn = on->get<bool>();
    if (const auto allow = file.find("allow"); allow != file.end() && allow->is_array())
        for (const auto& e : *allow)
            if (e.is_string())
                g_blockerAllow.insert(Lower(e.get<std::string>()));
}

bool SaveBlockerSettings()
{
    json allow = json::array();
    for (const auto& origin : g_blockerAllow)
    {
        if (allow.size() >= kMaxAllowed)
            break;
        allow.push_back(origin);
    }
    return SaveNative("blocker", json{{"allow", allow}, {"on", g_blockerOn}});
}

void SetupBlocker(Tab* tab)
{
    ICoreWebView2* view = tab->webview.get();
    auto v22 = Try<ICoreWebView2_22>(view);
    for (const auto& domain : BlockDomains())
        for (const auto& filter : BlockFilters(domain))
        {
            if (v22)
                v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                    filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
            else
                view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        }
    EventRegistrationToken token{};
    view->add_WebResourceRequested(Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                       [id = tab->id](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args)
                                       {
                                           OnResourceRequested(id, args);
                                           return S_OK;
                                       }),
                                   &token);
}

void BlockerSet(Call& call)
{
    LoadBlockerSettings();
    g_blockerOn = Bool(call.args, "on", true);
    // The change holds for this run even when it cannot be kept.
    if (!SaveBlockerSettings())
        throw BridgeError(kNotSaved);
    call.ok();
}

void BlockerAllowSite(Call& call)
{
    const std::string origin = NormalizeOrigin(S16(call.args, "origin", 2048, 1));
    const bool allow = Bool(call.args, "allow", true);
    LoadBlockerSettings();
    if (allow)
        g_blockerAllow.insert(origin);
    else
        g_blockerAllow.erase(origin);
    if (!SaveBlockerSettings())
        throw BridgeError(kNotSaved);
    call.ok();
}

} // namespace app::tb
