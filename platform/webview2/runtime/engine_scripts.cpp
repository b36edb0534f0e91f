// Scripts and DevTools in engine mode. ExecuteScript evaluates in the page's
// main world and answers as the runtime documents it: the result as JSON
// text, "null" for undefined, for what JSON cannot encode and for a script
// that throws; completions come back in call order. Document-created scripts
// are the engine's scripts for new documents. The program's DevTools calls
// and events use a session of their own, verbatim.
#include "engine.h"
#include "handover.h"
#include "objects.h"

namespace wv
{

namespace
{

// JSON.stringify in the page, on the object the script returned.
constexpr const char* kToJson = "function () { try { const s = JSON.stringify(this); return s === undefined ? 'null' "
                                ": s; } catch (e) { return 'null'; } }";

// The JSON text of a result the engine returned by value (no object id).
std::string PrimitiveJson(const json& r)
{
    const std::string type = r.value("type", std::string());
    if (type == "string" || type == "boolean")
        return r.contains("value") ? r["value"].dump(-1, ' ', false, json::error_handler_t::replace) : "null";
    if (type == "number")
    {
        // NaN and the infinities encode as null; negative zero as 0.
        if (r.contains("unserializableValue"))
            return r["unserializableValue"] == "-0" ? "0" : "null";
        return r.contains("value") ? r["value"].dump() : "null";
    }
    // undefined, null, a symbol, a BigInt (which JSON.stringify refuses).
    return "null";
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
    json params = {{"expression", Utf8(script)}, {"objectGroup", "zelt-script"}, {"returnByValue", false}};
    if (context)
        params["contextId"] = context;
    engine::Call(session, "Runtime.evaluate", params,
                 [session, answer](const json& result, const json& error)
                 {
                     if (!error.is_null())
                         return answer(E_FAIL, "null"); // no document to run in
                     if (result.contains("exceptionDetails"))
                         return answer(S_OK, "null");
                     const json& r = result.contains("result") ? result["result"] : json::object();
                     if (!r.contains("objectId"))
                         return answer(S_OK, PrimitiveJson(r));
                     const std::string object = r["objectId"].get<std::string>();
                     engine::Call(session, "Runtime.callFunctionOn",
                                  {{"objectId", object}, {"functionDeclaration", kToJson}, {"returnByValue", true}},
                                  [session, answer, object](const json& encoded, const json& error)
                                  {
                                      engine::Call(session, "Runtime.releaseObject", {{"objectId", object}});
                                      if (!error.is_null() || !encoded.contains("result") ||
                                          !encoded["result"].contains("value") ||
                                          !encoded["result"]["value"].is_string())
                                          return answer(S_OK, "null");
                                      answer(S_OK, encoded["result"]["value"].get<std::string>());
                                  });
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
            // Held while the view closed: it reaches no page.
            h->Invoke(kInvalidState, L"{}");
            if (sent)
                sent();
            return;
        }
        engine::Call(v->engine->programSession, name, p,
                     [h, sent](const json& result, const json& error)
                     {
                         // The engine's own answer: its result, or its error
                         // object with a failure code.
                         if (error.is_null())
                             h->Invoke(S_OK, Wide(result.dump(-1, ' ', false, json::error_handler_t::replace)).c_str());
                         else
                             h->Invoke(E_FAIL,
                                       Wide(error.dump(-1, ' ', false, json::error_handler_t::replace)).c_str());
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
    RaiseDevToolsEvent(v, Wide(method), Wide(params.dump(-1, ' ', false, json::error_handler_t::replace)),
                       Wide(session));
}

} // namespace wv
