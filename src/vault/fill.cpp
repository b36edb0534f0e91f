// Saved logins back into pages: after each successful navigation of a visible
// tab the UI learns whether logins exist for the page and it shows a password
// field ("vault.available"); "vault.fill" fills a chosen login into the
// user's visible, active tab; "vault.setAgent" allows a login for the agent;
// "vault.agentFill" lets the agent probe an agent-mode tab and, once the user
// has confirmed, fill an allowed login. Both page scripts run in isolated
// worlds of the top frame, out of reach of the page's own scripts, and the
// fill script itself refuses a page whose origin is not the expected one.
#include "vault/vault.h"

#include "core/runtimejson.h"
#include "core/secret.h"
#include "core/window.h"
#include "pagescript/tabx.h"
#include "tabs/tabs.h"
#include "vault/wipe.h"

namespace app
{

// Whether the document shows at least one password field: "true" or "false".
const char kProbeScript[] =
    "(function(){var a=document.querySelectorAll('input[type=password]');for(var i=0;i<a.length;i++){"
    "var r=a[i].getBoundingClientRect();if(r.width>0&&r.height>0&&getComputedStyle(a[i]).visibility!=='hidden')"
    "return 'true';}return 'false';})()";

// Called as (user name, password, expected origin); answers JSON text.
// The value setter of the input prototype is called directly, so that page
// frameworks that wrap the property see a real change.
const char kFillScript[] =
    "(function(u,p,o){var no=JSON.stringify({filled:false});if(location.origin!==o)return no;"
    "function vis(e){var r=e.getBoundingClientRect(),s=getComputedStyle(e);return r.width>0&&r.height>0&&"
    "s.visibility!=='hidden'&&s.display!=='none'&&!e.disabled&&!e.readOnly;}"
    "var ins=document.querySelectorAll('input'),pw=null,at=-1;"
    "for(var i=0;i<ins.length;i++){if(ins[i].type==='password'&&vis(ins[i])){pw=ins[i];at=i;break;}}"
    "if(!pw)return no;var user=null;"
    "for(var j=at-1;j>=0;j--){var t=(ins[j].getAttribute('type')||'text').toLowerCase();"
    "if((t==='text'||t==='email'||t==='tel')&&vis(ins[j])){user=ins[j];break;}}"
    "var set=Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value').set;"
    "function put(e,v){set.call(e,v);e.dispatchEvent(new Event('input',{bubbles:true}));"
    "e.dispatchEvent(new Event('change',{bubbles:true}));}"
    "if(user&&u)put(user,u);put(pw,p);return JSON.stringify({filled:true});})";

namespace
{

constexpr std::uint32_t kProbeMs = 5000;
constexpr std::uint32_t kFillMs = 10000;
constexpr char kProbeWorld[] = "zelt-vaultcheck";
constexpr char kFillWorld[] = "zelt-fill";
constexpr char kNoItem[] = "없는 항목";

std::string GetTab(const Call& call)
{
    const std::string tabId = Str(call.args, "tabId", 32);
    if (!TabCore(tabId) || TabOwner(tabId) != call.window)
        throw BridgeError("없는 탭");
    HoldCallForTab(tabId, call);
    return tabId;
}

const Item* FindItem(const std::vector<Item>& items, const std::string& id)
{
    for (const Item& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

// The fill call with the login's texts as literals.
SecretString FillCall(const Item& item, const std::string& origin)
{
    SecretString script(kFillScript);
    script.append("(").append(ScriptLiteral(item.username)).append(",");
    script.append(ScriptLiteral(item.password.str())).append(",");
    script.append(ScriptLiteral(origin)).append(")");
    return script;
}

bool Filled(bool ok, const std::string& value)
{
    if (!ok)
        return false;
    const json result = ParseRuntimeJson(value);
    return result.is_object() && result.contains("filled") && result["filled"] == true;
}

void Fill(const std::string& tabId, const Item& item, const std::string& origin,
          std::function<void(bool ok, const std::string& value, const std::string& error)> done)
{
    const SecretString script = FillCall(item, origin);
    tabx::EvalIsolated(tabId, kFillWorld, script.view(), kFillMs, false, std::move(done));
}

// Sets the used time of a login the agent just filled; a failed save is only
// logged, because the page has been filled by then.
void MarkUsed(const std::string& id)
{
    try
    {
        std::vector<Item> items = LoadVault();
        for (std::size_t i = 0; i < items.size() && i < kMaxItems; ++i)
        {
            if (items[i].id != id)
                continue;
            items[i].used = VaultNow();
            SaveVault(items);
            return;
        }
    }
    catch (const std::exception&)
    {
        Log("vault agent fill: used time not saved");
    }
}

} // namespace

std::string VaultPageOrigin(const std::string& tabId)
{
    try
    {
        return tabx::OriginOfUrl(TabUrl(tabId));
    }
    catch (const std::exception&)
    {
        return {};
    }
}

void OnVaultNavigation(const std::string& tabId, bool success)
{
    if (!success || TabIsBackground(tabId) || !tabx::TabAlive(tabId))
        return;
    CheckVaultAvailable(tabId);
}

void CheckVaultAvailable(const std::string& tabId)
{
    const std::string origin = VaultPageOrigin(tabId);
    if (origin.empty())
        return;
    int count = 0;
    for (const Item& item : LoadVault())
        if (VaultOriginMatch(item.origin, origin))
            ++count;
    if (count == 0)
        return;
    tabx::EvalIsolated(
        tabId, kProbeWorld, kProbeScript, kProbeMs, false,
        [tabId, origin, count](bool ok, const std::string& value, const std::string& error)
        {
            if (!error.empty())
                return Log("vault available check failed");
            if (ok && value == "true" && tabx::TabAlive(tabId) && VaultPageOrigin(tabId) == origin)
                EmitTo(TabOwner(tabId), "vault.available", {{"tabId", tabId}, {"origin", origin}, {"count", count}});
        });
}

void VaultFill(Call& call)
{
    const std::string tabId = GetTab(call);
    const std::string id = Str(call.args, "id", 64);
    const int owner = TabOwner(tabId);
    const HWND window = WindowHwnd(owner);
    if (TabIsBackground(tabId) || ActiveTab(owner) != tabId || !window || IsIconic(window) || !TabIsShown(tabId))
        throw BridgeError("보이는 활성 탭에서만");
    const std::string origin = VaultPageOrigin(tabId);
    const std::vector<Item> items = LoadVault();
    const Item* item = FindItem(items, id);
    if (!item)
        throw BridgeError(kNoItem);
    if (origin.empty() || !VaultOriginMatch(item->origin, origin))
        throw BridgeError("주소가 다릅니다");
    const Call copy = call;
    Fill(tabId, *item, origin,
         [copy](bool ok, const std::string& value, const std::string& error)
         {
             if (!error.empty())
                 return copy.fail(error);
             copy.ok({{"filled", Filled(ok, value)}});
         });
}

void VaultSetAgent(Call& call)
{
    const std::string id = Str(call.args, "id", 64);
    const bool on = Bool(call.args, "on", false);
    std::vector<Item> items = LoadVault();
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        if (items[i].id != id)
            continue;
        // A login past what the file keeps (a larger file of an older
        // version) would lose the change at this very save.
        if (i >= kMaxItems)
            throw BridgeError(kVaultFull);
        items[i].agent = on;
        SaveVault(items);
        return call.ok();
    }
    throw BridgeError(kNoItem);
}

void VaultAgentFill(Call& call)
{
    const std::string tabId = GetTab(call);
    const std::string id = Str(call.args, "id", 64);
    const bool confirmed = Bool(call.args, "confirmed", false);
    if (!TabIsAgentMode(tabId) || TabIsPrivate(tabId))
        throw BridgeError("맡기기 탭에서만 채우기");
    const std::string origin = VaultPageOrigin(tabId);
    const std::vector<Item> items = LoadVault();
    const Item* item = FindItem(items, id);
    if (!item)
        throw BridgeError(kNoItem);
    if (!item->agent)
        throw BridgeError("맡기기에 켜지 않은 로그인");
    // Agent fills never go to plain http pages.
    if (origin.size() < 8 || origin.compare(0, 8, "https://") != 0 || !VaultOriginMatch(item->origin, origin))
        throw BridgeError("주소가 다른 사이트 — 채우지 않음");
    const Call copy = call;
    if (!confirmed)
        return tabx::EvalIsolated(tabId, kProbeWorld, kProbeScript, kProbeMs, false,
                                  [copy](bool ok, const std::string& value, const std::string& error)
                                  {
                                      if (!error.empty())
                                          return copy.fail(error);
                                      if (ok && value == "true")
                                          return copy.ok({{"filled", 0}, {"needConfirm", true}});
                                      copy.ok({{"filled", 0}});
                                  });
    Fill(tabId, *item, origin,
         [copy, id](bool ok, const std::string& value, const std::string& error)
         {
             if (!error.empty())
                 return copy.fail(error);
             const bool filled = Filled(ok, value);
             if (filled)
                 MarkUsed(id);
             copy.ok({{"by", "confirmed"}, {"filled", filled ? 2 : 0}});
         });
}

} // namespace app
