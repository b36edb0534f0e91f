// Scripts and DevTools in engine mode. ExecuteScript evaluates in the page's
// main world and answers as the runtime documents it: the result as JSON
// text the runtime makes, "null" for undefined, for what JSON cannot encode
// and for a script that throws; completions come back in call order.
// Document-created scripts are the engine's scripts for new documents. The
// program's DevTools calls and events use a session of their own, and their
// texts reach the program as the engine wrote them.
#include "engine.h"
#include "engine_text.h"
#include "handover.h"
#include "objects.h"

namespace wv
{

namespace
{

// The JSON text of what the script returned, serialised by the engine
// itself (`returnByValue`), never by the page's own `JSON.stringify` or
// `toJSON`, which a page may replace. Strings and objects are handed on as
// the engine wrote them, a lone UTF-16 half's escape included; what JSON
// cannot encode is "null".
std::string ResultJson(const json& r)
{
    const std::string type = r.value("type", std::string());
    if (type == "number" && r.contains("unserializableValue"))
        return r["unserializableValue"] == "-0" ? "0" : "null"; // NaN and the infinities as JSON.stringify has them
    // undefined, null, a function, a symbol, a BigInt: no JSON form.
    const bool encodable = type == "string" || type == "boolean" || type == "number" || type == "object";
    if (!encodable || !r.contains("value") || r["value"].is_null())
        return "null";
    const std::string raw = engine::RawText({"result", "result", "value"});
    return raw.empty() ? r["value"].dump(-1, ' ', false, json::error_handler_t::replace) : raw;
}

// The engine refuses to return by value a cycle (or a value too deep) and a
// value holding a symbol or a BigInt: a result with no JSON form.
bool NoJsonForm(const json& error)
{
    const std::string message = error.is_object() ? error.value("message", std::string()) : std::string();
    return message == "Object reference chain is too long" || message == "Object couldn't be returned by value";
}

// Hands completions back in the order their scripts were run.
void Flush(EnginePage& page)
{
    while (!page.scriptsInOrder.empty() && page.scriptsInOrder.front()->ready)
    {
        auto slot = std::move(page.scriptsInOrder.front());
        page.scriptsInOrder.pop_front();
        slot->deliver();
    }
}

} // namespace

void EngineExecuteScript(const std::shared_ptr<ViewState>& v, const std::wstring& script,
                         ICoreWebView2ExecuteScriptCompletedHandler* handler, const std::string& inSession, int context)
{
    auto slot = std::make_shared<EnginePage::Pending>();
    v->engine->scriptsInOrder.push_back(slot);
    auto h = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::Share(handler);
    auto answer = [v, slot, h](HRESULT hr, const std::string& text)
    {
        slot->ready = true;
        slot->deliver = [h, hr, text = Wide(text)]
        {
            if (h)
                h->Invoke(hr, text.c_str());
        };
        if (!v->closed)
            Flush(*v->engine);
    };
    const std::string session = inSession.empty() ? v->engine->session : inSession;
    json params = {{"expression", Utf8(script)}, {"returnByValue", true}};
    if (context)
        params["contextId"] = context;
    engine::Call(session, "Runtime.evaluate", params,
                 [answer](const json& result, const json& error)
                 {
                     if (!error.is_null())
                         return answer(NoJsonForm(error) ? S_OK : E_FAIL, "null"); // else no document to run in
                     if (result.contains("exceptionDetails"))
                         return answer(S_OK, "null");
                     answer(S_OK, ResultJson(result.contains("result") ? result["result"] : json::object()));
                 });
}

void EngineAddDocumentScript(const std::shared_ptr<ViewState>& v, int id, const std::wstring& script,
                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
{
    auto h = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::Share(handler);
    EngineFramesAddScript(v, id, script);
    engine::Call(v->engine->session, "Page.addScriptToEvaluateOnNewDocument", {{"source", Utf8(script)}},
                 [v, id, h](const json& result, const json& error)
                 {
                     auto& page = *v->engine;
                     const std::string identifier = result.is_object() ? result.value("identifier", std::string()) : "";
                     if (error.is_null() && !identifier.empty())
                     {
                         if (page.removedBeforeAdded.erase(id))
                             engine::Call(page.session, "Page.removeScriptToEvaluateOnNewDocument",
                                          {{"identifier", identifier}});
                         else
                             page.documentScripts[id] = identifier;
                     }
                     if (!h)
                         return;
                     if (error.is_null())
                         h->Invoke(S_OK, std::to_wstring(id).c_str());
                     else
                         h->Invoke(E_FAIL, nullptr);
                 });
}

void EngineRemoveDocumentScript(const std::shared_ptr<ViewState>& v, int id)
{
    auto& page = *v->engine;
    EngineFramesRemoveScript(v, id);
    auto it = page.documentScripts.find(id);
    if (it == page.documentScripts.end())
    {
        // Removed before the engine named it: removed as soon as it does.
        page.removedBeforeAdded.insert(id);
        return;
    }
    engine::Call(page.session, "Page.removeScriptToEvaluateOnNewDocument", {{"identifier", it->second}});
    page.documentScripts.erase(it);
}

HRESULT EngineCallDevTools(const std::shared_ptr<ViewState>& v, const std::wstring& method, const std::wstring& params,
                           ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler)
{
    json p = params.empty() ? json::object() : json::parse(Utf8(params), nullptr, false);
    if (p.is_discarded() || !p.is_object())
        return E_INVALIDARG;
    auto h = Ref<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>::Share(handler);
    auto send = [v, name = Utf8(method), p, h](std::function<void()> sent)
    {
        if (v->closed || !v->engine)
        {
            // Held while the view closed: it reaches no page, and the
            // closed view has let go of its completion.
            if (sent)
                sent();
            return;
        }
        engine::Call(v->engine->programSession, name, p,
                     [v = std::weak_ptr<ViewState>(v), h, sent](const json& result, const json& error)
                     {
                         if (const auto view = v.lock(); !view || view->closed)
                         {
                             if (sent)
                                 sent();
                             return;
                         }
                         // The engine's own answer as it wrote it: its result,
                         // or its error object with a failure code.
                         const bool ok = error.is_null();
                         const std::string raw = engine::RawText({ok ? "result" : "error"});
                         const std::string text =
                             !raw.empty() ? raw
                                          : (ok ? result : error).dump(-1, ' ', false, json::error_handler_t::replace);
                         h->Invoke(ok ? S_OK : E_FAIL, Wide(text).c_str());
                         if (sent)
                             sent();
                     });
    };
    HeldCall call = std::move(send);
    if (!EngineKeepIfHeld(*v, call))
        call(nullptr);
    return S_OK;
}

void EngineProgramEvent(const std::shared_ptr<ViewState>& v, const std::string& method, const json& params,
                        const std::string& session)
{
    // The event's parameters as the engine wrote them.
    const std::string raw = engine::RawText({"params"});
    RaiseDevToolsEvent(v, Wide(method),
                       Wide(!raw.empty() ? raw : params.dump(-1, ' ', false, json::error_handler_t::replace)),
                       Wide(session));
}

} // namespace wv
