// The page-scripting module: its tab hooks and tab sets, the tab-id rule of
// its commands, the bounded reader of page results, and the registration of
// its commands.
#include "pagescript/module.h"

#include "core/runtimejson.h"
#include "pagescript/location.h"
#include "pagescript/tabx.h"
#include "pagescript/token.h"
#include "tabs/tabs.h"

namespace app
{

std::set<std::string> g_tabs;
std::set<std::string> g_drawBusy;

namespace
{

constexpr std::uint64_t kMaxTabIdBytes = 32;

} // namespace

std::string GetTab(const Call& call)
{
    const std::string id = Str(call.args, "tabId", kMaxTabIdBytes);
    (void)TabCore(id); // throws "없는 탭"
    if (TabOwner(id) != call.window)
        throw BridgeError("없는 탭");
    return id;
}

// A page script's text may hold the escape of a lone UTF-16 half, read as
// U+FFFD like every text the runtime hands over.
json ParseLimited(const std::string& text, int maxDepth)
{
    if (!tabx::JsonDepthOk(text, maxDepth))
        return json::value_t::discarded;
    return ParseRuntimeJson(text);
}

std::string SafeTabUrl(const std::string& tabId)
{
    try
    {
        return TabUrl(tabId);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

bool IsPlatformMapTab(const std::string& tabId)
{
    return tabx::IsPlatformMapUrl(SafeTabUrl(tabId));
}

const std::string& CachedScript(std::string& cache, const char* name)
{
    if (cache.empty())
        cache = tabx::UiScript(name);
    return cache;
}

namespace
{

json Claim(const json& payload, const char* key)
{
    if (payload.contains(key) && (payload[key].is_string() || payload[key].is_number()))
        return payload[key];
    return nullptr;
}

// What the page's token request says about the signed-in account; the
// token itself never leaves the native side.
json AccountResult(bool ok, const std::string& value)
{
    const json out = {{"loggedIn", false}};
    if (!ok)
        return out;
    const SecretString token = TokenFromAccountResult(value);
    json payload;
    if (token.empty() || !tabx::JwtPayload(token.view(), payload))
        return out;
    return json{{"loggedIn", true},
                {"sub", Claim(payload, "sub")},
                {"mbrNo", Claim(payload, "mbrNo")},
                {"dmnNm", Claim(payload, "dmnNm")},
                {"exp", Claim(payload, "exp")}};
}

} // namespace

void PlatformAccount(Call& call)
{
    const std::string id = GetTab(call);
    // Looser than the map test of the other commands: port and user
    // information do not matter here.
    const tabx::Url url = tabx::ParseUrl(SafeTabUrl(id));
    const std::string host = tabx::PlatformMapHost();
    if (!url.ok || url.scheme != "https" || url.host != host)
        throw BridgeError(host + " 탭에서만");
    tabx::EvalIsolatedSecret(id, "zelt-account", AppTokenScript(), 15000, false,
                             [call](bool ok, const std::string& value, const std::string& error)
                             {
                                 if (!error.empty())
                                     return call.fail(error);
                                 call.ok(AccountResult(ok, value));
                             });
}

namespace
{

void Init()
{
    OnTabCreated([](const std::string& id) { g_tabs.insert(id); });
    OnTabClosed(
        [](const std::string& id)
        {
            g_tabs.erase(id);
            g_drawBusy.erase(id);
        });
    // Commands, in this order.
    Register("platform.account", PlatformAccount);
    Register("tab.platformOverlay", PlatformOverlay);
    Register("tab.platformLaunch", PlatformLaunch);
    Register("tab.platformView", PlatformView);
    Register("tab.ytTranscript", YtTranscript);
    Register("location.get", LocationGet);
}

const Module reg("stage6", Init);

} // namespace

} // namespace app
