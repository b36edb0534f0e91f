// The page channels of every tab: a DevTools binding that exists only in one
// named isolated world, and a script that runs in that world in every new
// document. The page's own scripts can neither see nor call either. Two
// channels: the vault's form watcher (logins posted on submit, handed to the
// save offers) and the UI's selection script (taps and text selections,
// handed to the UI). Execution contexts are tracked per tab so that a post is
// accepted only from a live context of the right world, and only from the
// tab's top frame.
#include "vault/vault.h"

#include "core/runtimejson.h"
#include "pagescript/tabx.h"
#include "tabs/tabs.h"
#include "vault/wipe.h"

namespace app
{

std::map<std::string, Channel> g_ch;

const char kVaultWorld[] = "zelt-vault";
const char kVaultBinding[] = "__zeltVaultOffer";
const char kSelectWorld[] = "zelt-select";
const char kSelectBinding[] = "__zeltSelect";

// Runs in the vault world of every frame of every document; installs once per
// world of a window, on the window: a document that takes over its window's
// first one in place (a pop-up's first page, of its opener's origin) gets no
// new world and no second run, and is watched all the same. Posts the login of a form that the user submits, at most once per
// 1.5 s, and swallows every error of its own. The engine fires "submit" as a
// trusted event whatever started the submission (a script's click() or
// requestSubmit() too), so a submit counts only inside the task of a trusted
// key or click of the user (Enter in a field submits from its keypress).
const char kVaultScript[] =
    "(function(){if(window.__zeltVaultInit)return;window.__zeltVaultInit=1;var last=0;"
    "function post(f){try{if(!f||!f.querySelectorAll)return;if(Date.now()-last<1500)return;"
    "var ins=f.querySelectorAll('input'),pw=null,at=-1;"
    "for(var i=0;i<ins.length;i++){if(ins[i].type==='password'&&ins[i].value){pw=ins[i];at=i;break;}}"
    "if(!pw)return;var user='';"
    "for(var j=at-1;j>=0;j--){var t=(ins[j].getAttribute('type')||'text').toLowerCase();"
    "if((t==='text'||t==='email'||t==='tel')&&ins[j].value){user=ins[j].value;break;}}"
    "last=Date.now();__zeltVaultOffer(JSON.stringify({t:true,username:user.slice(0,512),"
    "password:pw.value.slice(0,1024)}));}catch(e){}}"
    "var act=0;function mark(e){if(e.isTrusted){act=1;setTimeout(function(){act=0;},0);}}"
    "addEventListener('keydown',mark,true);addEventListener('keypress',mark,true);"
    "addEventListener('submit',function(e){if(e.isTrusted&&act)post(e.target);},true);"
    "addEventListener('click',function(e){if(!e.isTrusted)return;mark(e);var n=e.target;"
    "var b=n&&n.closest?n.closest('button,input[type=submit]'):null;if(!b||!b.form)return;"
    "if((b.getAttribute('type')||'submit').toLowerCase()==='submit')post(b.form);},true);})()";

namespace
{

constexpr std::size_t kMaxVaultPost = 4096;
constexpr std::size_t kMaxSelectPost = 20000;
constexpr int kMaxPostDepth = 8;
constexpr std::uint64_t kMaxSelectionUnits = 4000;

// A password shared by the steps of one post; zeroed when the last holder goes.
using SharedSecret = std::shared_ptr<const Secret>;

std::string& SelectionScript()
{
    static std::string text; // once read non-empty, kept for the process
    return text;
}

bool IsInt(const json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) && obj[key].is_number_integer();
}

std::string StrAt(const json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void CdpQuiet(const std::string& tabId, const char* method, const json& params)
{
    try
    {
        Cdp(tabId, method, params,
            [](const json&, const std::string& error)
            {
                if (!error.empty())
                    Log("tab channel setup step failed");
            });
    }
    catch (const std::exception&)
    {
        Log("tab channel setup failed");
    }
}

void OnContextCreated(const std::string& tabId, const json& params)
{
    const auto ch = g_ch.find(tabId);
    if (ch == g_ch.end() || !params.is_object() || !params.contains("context"))
        return;
    const json& context = params["context"];
    if (!IsInt(context, "id"))
        return;
    const std::int64_t id = context["id"].get<std::int64_t>();
    const std::string name = StrAt(context, "name");
    std::string frame;
    if (context.contains("auxData") && context["auxData"].is_object())
        frame = StrAt(context["auxData"], "frameId");
    if (name == kVaultWorld)
        ch->second.vault[id] = {StrAt(context, "origin"), frame};
    else if (name == kSelectWorld)
        ch->second.select[id] = frame;
}

void OnContextDestroyed(const std::string& tabId, const json& params)
{
    const auto ch = g_ch.find(tabId);
    if (ch == g_ch.end() || !IsInt(params, "executionContextId"))
        return;
    const std::int64_t id = params["executionContextId"].get<std::int64_t>();
    ch->second.vault.erase(id);
    ch->second.select.erase(id);
}

void OnContextsCleared(const std::string& tabId)
{
    const auto ch = g_ch.find(tabId);
    if (ch == g_ch.end())
        return;
    ch->second.vault.clear();
    ch->second.select.clear();
}

void TapStep(const std::string& tabId)
{
    if (tabx::TabAlive(tabId) && !TabIsBackground(tabId) && TabIsAgentMode(tabId))
        EmitTo(TabOwner(tabId), "tab.userTap", {{"tabId", tabId}, {"trusted", true}});
}

void SelectionStep(const std::string& tabId, const std::string& id, const std::string& text)
{
    if (tabx::TabAlive(tabId) && !TabIsBackground(tabId))
        EmitTo(TabOwner(tabId), "tab.selection",
               {{"tabId", tabId}, {"id", id}, {"text", tabx::TruncChars(text, kMaxSelectionUnits)}, {"trusted", true}});
}

void OnVaultPost(const std::string& tabId, const Channel& ch, std::int64_t context, std::string payload)
{
    const auto known = ch.vault.find(context);
    if (known == ch.vault.end())
        return WipeText(payload);
    const auto [origin, frame] = known->second;
    if (tabx::U16Len(payload) > kMaxVaultPost || !tabx::JsonDepthOk(payload, kMaxPostDepth))
        return WipeText(payload);
    // The page's text may hold a lone UTF-16 half; the repaired copy holds
    // the password as much as the payload does.
    std::string readable = WithoutLoneHalves(payload);
    WipeText(payload);
    json post = ParseSecret(readable);
    WipeText(readable);
    const bool shaped = post.is_object() && post.contains("t") && post["t"] == true && post.contains("username") &&
                        post["username"].is_string() && post.contains("password") && post["password"].is_string();
    if (!shaped)
        return WipePasswordIn(post);
    const auto username = std::make_shared<const std::string>(post["username"].get<std::string>());
    const SharedSecret password = std::make_shared<const Secret>(post["password"].get_ref<const std::string&>());
    WipePasswordIn(post);
    IfTopFrame(tabId, frame,
               [tabId, origin = origin, username, password]
               { OnVaultOffer(tabId, origin, *username, password->str()); });
}

void OnSelectPost(const std::string& tabId, const Channel& ch, std::int64_t context, const std::string& payload)
{
    const auto known = ch.select.find(context);
    if (known == ch.select.end())
        return;
    const std::string frame = known->second;
    if (tabx::U16Len(payload) > kMaxSelectPost || !tabx::JsonDepthOk(payload, kMaxPostDepth))
        return;
    const json post = ParseRuntimeJson(payload);
    if (!post.is_object() || !post.contains("t") || post["t"] != true || !post.contains("id") ||
        !post["id"].is_string() || !post.contains("text") || !post["text"].is_string())
        return;
    const std::string id = post["id"].get<std::string>();
    const std::string text = post["text"].get<std::string>();
    if (id == "tap")
    {
        if (tabx::TabAlive(tabId) && !SafeBackground(tabId))
            IfTopFrame(tabId, frame, [tabId] { TapStep(tabId); });
    }
    else if (id == "summarize" || id == "translate" || id == "ask")
    {
        if (!text.empty() && tabx::TabAlive(tabId) && !SafeBackground(tabId))
            IfTopFrame(tabId, frame, [tabId, id, text] { SelectionStep(tabId, id, text); });
    }
}

} // namespace

bool SafeBackground(const std::string& tabId)
{
    try
    {
        return TabIsBackground(tabId);
    }
    catch (const std::exception&)
    {
        return true;
    }
}

void SetupChannels(const std::string& tabId)
{
    g_ch.try_emplace(tabId);
    const std::pair<const char*, void (*)(const std::string&, const json&)> events[] = {
        {"Runtime.executionContextCreated", OnContextCreated},
        {"Runtime.executionContextDestroyed", OnContextDestroyed},
        {"Runtime.executionContextsCleared", [](const std::string& id, const json&) { OnContextsCleared(id); }},
        {"Runtime.bindingCalled", OnBinding},
    };
    for (const auto& [name, handler] : events)
    {
        try
        {
            OnCdpEvent(tabId, name, [tabId, handler = handler](const json& params) { handler(tabId, params); });
        }
        catch (const std::exception&)
        {
            Log("tab channel events failed");
            return;
        }
    }
    CdpQuiet(tabId, "Runtime.enable", json::object());
    CdpQuiet(tabId, "Page.enable", json::object());
    CdpQuiet(tabId, "Runtime.addBinding", {{"name", kVaultBinding}, {"executionContextName", kVaultWorld}});
    CdpQuiet(tabId, "Page.addScriptToEvaluateOnNewDocument",
             {{"source", kVaultScript}, {"worldName", kVaultWorld}, {"runImmediately", true}});
    if (tabx::StoreFlagOn("selection-off"))
        return;
    std::string& script = SelectionScript();
    if (script.empty())
        script = tabx::UiScript("selection.js");
    if (script.empty())
        return;
    CdpQuiet(tabId, "Runtime.addBinding", {{"name", kSelectBinding}, {"executionContextName", kSelectWorld}});
    CdpQuiet(tabId, "Page.addScriptToEvaluateOnNewDocument",
             {{"source", "(\n" + script + "\n)(function(s){__zeltSelect(s)})"},
              {"worldName", kSelectWorld},
              {"runImmediately", true}});
}

void OnBinding(const std::string& tabId, const json& params)
{
    try
    {
        const auto ch = g_ch.find(tabId);
        if (ch == g_ch.end() || !IsInt(params, "executionContextId"))
            return;
        const std::string name = StrAt(params, "name");
        const std::int64_t context = params["executionContextId"].get<std::int64_t>();
        std::string payload = StrAt(params, "payload");
        if (name == kVaultBinding)
            OnVaultPost(tabId, ch->second, context, std::move(payload));
        else if (name == kSelectBinding)
            OnSelectPost(tabId, ch->second, context, payload);
    }
    catch (const std::exception&)
    {
        // A post that breaks the dispatch is dropped like any malformed one.
    }
}

void IfTopFrame(const std::string& tabId, const std::string& frameId, std::function<void()> step)
{
    if (frameId.empty() || !tabx::TabAlive(tabId))
        return;
    try
    {
        Cdp(tabId, "Page.getFrameTree", json::object(),
            [frameId, step = std::move(step)](const json& result, const std::string& error)
            {
                try
                {
                    if (!error.empty() || !result.is_object() || !result.contains("frameTree"))
                        return;
                    const json& tree = result["frameTree"];
                    if (!tree.is_object() || !tree.contains("frame") || StrAt(tree["frame"], "id") != frameId)
                        return;
                    step();
                }
                catch (const std::exception&)
                {
                }
            });
    }
    catch (const std::exception&)
    {
    }
}

void ChannelsOnTabClosed(const std::string& tabId)
{
    g_ch.erase(tabId);
    DropTabOffers(tabId);
}

} // namespace app
