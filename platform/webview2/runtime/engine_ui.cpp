// The UI view's features in engine mode: virtual host mappings served from
// their folders through the Fetch domain (with the mapping's access rule for
// requests of other origins), and `window.chrome.webview` in every document
// of the view, over a Runtime binding the page posts through and
// Runtime.evaluate for the program's messages.
#include "args.h"
#include "engine.h"
#include "objects.h"
#include "websocket.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wv
{

namespace
{

constexpr const char* kBinding = "__zeltWebViewPost";

// Runs before the page's own scripts in every document. The binding is
// looked up at each post: it is the engine's, installed with the document.
// A binding that exists only while the view's web messages are off: the
// engine installs a target's bindings in each new document before its first
// script, so the bridge reads the setting as the document was created.
constexpr const char* kMessagesOff = "__zeltWebViewOff";
constexpr const char* kBridge = R"js((() => {
  if (globalThis.chrome && globalThis.chrome.webview) return;
  const target = new EventTarget();
  const off = typeof globalThis.__zeltWebViewOff === 'function';
  const webview = Object.freeze({
    postMessage(message) {
      if (off) throw new Error('postMessage: web messages are off for this view');
      const text = JSON.stringify(message);
      if (text === undefined) throw new TypeError('postMessage: the message has no JSON form');
      const post = globalThis.__zeltWebViewPost;
      if (typeof post === 'function') post(text);
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  });
  Object.defineProperty(globalThis, '__zeltWebViewDeliver', {
    value: data => { target.dispatchEvent(new MessageEvent('message', { data })); },
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, 'webview', { value: webview, enumerable: true });
})();)js";

std::string Origin(const std::wstring& uri)
{
    // scheme://host[:port] of an address, lower case.
    std::string u = Utf8(uri);
    const size_t scheme = u.find("://");
    if (scheme == std::string::npos)
        return "null";
    const size_t end = u.find_first_of("/?#", scheme + 3);
    std::string o = u.substr(0, end);
    for (auto& c : o)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return o;
}

std::string ContentType(const std::wstring& file)
{
    static const std::map<std::wstring, std::string> kTypes = {
        {L".html", "text/html; charset=utf-8"},
        {L".htm", "text/html; charset=utf-8"},
        {L".js", "text/javascript; charset=utf-8"},
        {L".mjs", "text/javascript; charset=utf-8"},
        {L".css", "text/css; charset=utf-8"},
        {L".json", "application/json"},
        {L".txt", "text/plain; charset=utf-8"},
        {L".svg", "image/svg+xml"},
        {L".png", "image/png"},
        {L".jpg", "image/jpeg"},
        {L".jpeg", "image/jpeg"},
        {L".gif", "image/gif"},
        {L".webp", "image/webp"},
        {L".ico", "image/x-icon"},
        {L".woff", "font/woff"},
        {L".woff2", "font/woff2"},
        {L".wasm", "application/wasm"},
    };
    std::wstring ext = std::filesystem::path(file).extension().wstring();
    for (auto& c : ext)
        c = static_cast<wchar_t>(towlower(c));
    auto it = kTypes.find(ext);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// The origin of the document that made a paused request: the frame's own
// for a subresource, its parent's for a frame's document.
std::string RequesterOrigin(const EnginePage& page, const json& p)
{
    std::string frame = p.value("frameId", std::string());
    if (p.value("resourceType", std::string()) == "Document")
    {
        auto parent = page.frameParents.find(frame);
        if (parent == page.frameParents.end())
            return "";
        frame = parent->second;
    }
    auto it = page.frameOrigins.find(frame);
    return it == page.frameOrigins.end() ? "null" : it->second;
}

} // namespace

bool EngineFromOtherOrigin(const EnginePage& page, const std::string& session, const json& paused)
{
    // An out-of-process frame is of another site than the page.
    if (session != page.session)
        return true;
    auto top = page.frameOrigins.find(page.target);
    const std::string origin = RequesterOrigin(page, paused);
    return top != page.frameOrigins.end() && !origin.empty() && origin != top->second;
}

json EngineFetchPatterns(const ViewState& v)
{
    json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
    // Every request to a mapped host, whatever its kind.
    for (const auto& m : v.mappings)
        for (const char* scheme : {"http", "https"})
            patterns.push_back(
                {{"urlPattern", std::string(scheme) + "://" + Utf8(m.host) + "/*"}, {"requestStage", "Request"}});
    for (auto& p : EngineFilterPatterns(v))
        patterns.push_back(p);
    return patterns;
}

void EngineMappingsChanged(const std::shared_ptr<ViewState>& v)
{
    // The same patterns as the filters' (EngineFetchPatterns), sent the same
    // way. (Out-of-process frames get theirs too, which changes nothing:
    // mapped hosts are served through the runtime's own session.)
    EngineFiltersChanged(v);
}

bool EngineServeMapped(const std::shared_ptr<ViewState>& v, const json& p)
{
    const std::wstring uri = Wide(p["request"].value("url", std::string()));
    auto mapped = ResolveMapped(*v, uri);
    if (!mapped)
        return false;
    auto& page = *v->engine;
    const std::string request = p.value("requestId", std::string());
    const bool top = p.value("resourceType", std::string()) == "Document" && p.value("frameId", "") == page.target;
    const std::string own = Origin(uri);
    const std::string from = top ? own : RequesterOrigin(page, p);
    const auto access = mapped->mapping.access;
    if (from != own && access == COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY)
    {
        // Another origin's document, script or image: refused outright.
        engine::Call(page.session, "Fetch.failRequest", {{"requestId", request}, {"errorReason", "BlockedByClient"}});
        return true;
    }
    json headers = json::array({{{"name", "Cache-Control"}, {"value", "no-store"}}});
    // DENY_CORS serves without the header, so the engine's own CORS check
    // refuses script reads while elements still load.
    if (access == COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW)
        headers.push_back({{"name", "Access-Control-Allow-Origin"}, {"value", "*"}});
    // A missing file answers 404 with a body: the engine would put its own
    // error page in place of an empty one, which is no HTTP answer.
    int status = 404;
    std::string body = "<!doctype html><title>Not found</title>";
    std::string type = "text/html; charset=utf-8";
    if (!mapped->file.empty())
    {
        std::ifstream in(std::filesystem::path(mapped->file), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        body = ss.str();
        status = 200;
        type = ContentType(mapped->file);
    }
    headers.push_back({{"name", "Content-Type"}, {"value", type}});
    engine::Call(
        page.session, "Fetch.fulfillRequest",
        {{"requestId", request}, {"responseCode", status}, {"responseHeaders", headers}, {"body", Base64(body)}});
    return true;
}

void EngineSettingsFor(const ViewState& v, const std::string& session)
{
    if (v.engine && v.engine->scriptsOff)
        engine::Call(session, "Emulation.setScriptExecutionDisabled", {{"value", true}});
    if (!v.settings->flags["IsWebMessageEnabled"])
        engine::Call(session, "Runtime.addBinding", {{"name", kMessagesOff}});
}

void EngineSettingChanged(const std::shared_ptr<ViewState>& v, const std::string& name)
{
    std::vector<std::string> sessions = EngineFrameSessions(*v->engine);
    sessions.push_back(v->engine->session);
    for (const auto& session : sessions)
        if (name == "IsWebMessageEnabled")
            engine::Call(session,
                         v->settings->flags["IsWebMessageEnabled"] ? "Runtime.removeBinding" : "Runtime.addBinding",
                         {{"name", kMessagesOff}});
}

void EngineScriptsFollow(const std::shared_ptr<ViewState>& v, std::function<void()> then)
{
    // The switch holds for the page's documents from now on, the old one's
    // last moments included; the engine keeps it across a change of
    // process. The navigation goes on once the engine has taken it.
    auto& page = *v->engine;
    const bool off = !v->settings->flags["IsScriptEnabled"];
    if (off == page.scriptsOff)
        return then();
    page.scriptsOff = off;
    engine::Call(page.session, "Emulation.setScriptExecutionDisabled", {{"value", off}},
                 [then](const json&, const json&) { then(); });
}

void EngineZoom(const std::shared_ptr<ViewState>& v)
{
    auto page = v->engine;
    auto apply = [v, page]
    {
        if (v->closed || v->engine != page)
            return;
        if (v->zoom == 1.0 || page->viewportW <= 0 || page->viewportH <= 0)
        {
            engine::Call(page->session, "Emulation.clearDeviceMetricsOverride", json::object());
            return;
        }
        // Zoom keeps the window and scales what is drawn: the layout
        // viewport is the window over the factor, each CSS pixel the
        // factor's device pixels (devicePixelRatio shows it, as it does
        // under the browser's zoom).
        engine::Call(page->session, "Emulation.setDeviceMetricsOverride",
                     {{"width", static_cast<int>(std::lround(page->viewportW / v->zoom))},
                      {"height", static_cast<int>(std::lround(page->viewportH / v->zoom))},
                      {"deviceScaleFactor", v->zoom},
                      {"mobile", false}});
    };
    if (page->viewportW > 0 || v->zoom == 1.0)
        return apply();
    // The window's inner size, scroll bars included.
    engine::Call(page->session, "Runtime.evaluate",
                 {{"expression", "[innerWidth, innerHeight]"}, {"returnByValue", true}},
                 [page, apply](const json& answer, const json& error)
                 {
                     const json size = error.is_null() && answer.contains("result")
                                           ? answer["result"].value("value", json())
                                           : json();
                     if (size.is_array() && size.size() == 2 && size[0].is_number() && page->viewportW <= 0)
                     {
                         page->viewportW = size[0].get<double>();
                         page->viewportH = size[1].get<double>();
                     }
                     apply();
                 });
}

void EngineUiSetUp(const std::shared_ptr<ViewState>& v, engine::Reply done)
{
    const std::string session = v->engine->session;
    EngineSettingsFor(*v, session);
    if (v->zoom != 1.0)
        EngineZoom(v);
    engine::Call(session, "Runtime.addBinding", {{"name", kBinding}},
                 [session, done](const json&, const json& error)
                 {
                     if (!error.is_null())
                         return done(json(), error);
                     engine::Call(session, "Page.addScriptToEvaluateOnNewDocument", {{"source", kBridge}},
                                  [session, done](const json&, const json& error)
                                  {
                                      if (!error.is_null())
                                          return done(json(), error);
                                      engine::Call(session, "Runtime.enable", {}, done);
                                  });
                 });
}

void EngineUiFrameSetUp(const std::string& session, std::function<void()> then)
{
    // The frame's first document may already exist, paused before its first
    // line: the script runs in it at once as well as in every later one.
    // The engine answers a frame's Runtime and Page calls only once its
    // renderer took them, while letting the frame run is the browser's
    // alone and would overtake them: `then` runs after both are in. The
    // frame's posts stay in its session, which is not the view's.
    engine::Call(session, "Runtime.addBinding", {{"name", kBinding}});
    engine::Call(session, "Page.addScriptToEvaluateOnNewDocument", {{"source", kBridge}, {"runImmediately", true}},
                 [then](const json&, const json&) { then(); });
}

bool EngineUiEvent(const std::shared_ptr<ViewState>& v, const std::string& method, const json& p)
{
    auto& page = *v->engine;
    if (method == "Runtime.executionContextCreated")
    {
        const json& aux = p["context"].contains("auxData") ? p["context"]["auxData"] : json::object();
        if (aux.value("isDefault", false) && aux.value("frameId", std::string()) == page.target)
            page.topContexts.insert(p["context"].value("id", 0));
        return true;
    }
    if (method == "Runtime.executionContextDestroyed")
    {
        page.topContexts.erase(p.value("executionContextId", 0));
        return true;
    }
    if (method == "Runtime.executionContextsCleared")
    {
        page.topContexts.clear();
        return true;
    }
    if (method == "Page.frameAttached")
        page.frameParents[p.value("frameId", std::string())] = p.value("parentFrameId", std::string());
    else if (method == "Page.frameNavigated")
    {
        const json& f = p["frame"];
        page.frameOrigins[f.value("id", std::string())] = f.value("securityOrigin", std::string("null"));
        if (f.contains("parentId"))
            page.frameParents[f.value("id", std::string())] = f["parentId"].get<std::string>();
    }
    else if (method == "Page.frameDetached")
    {
        page.frameOrigins.erase(p.value("frameId", std::string()));
        page.frameParents.erase(p.value("frameId", std::string()));
    }
    if (method != "Runtime.bindingCalled" || p.value("name", std::string()) != kBinding)
        return false;
    // Only the top document's main world reaches the view: frames post
    // through their own interfaces.
    if (!page.topContexts.count(p.value("executionContextId", 0)))
        return true;
    json message = json::parse(p.value("payload", std::string()), nullptr, false);
    if (message.is_discarded())
        return true;
    // After the navigation steps before it, so the source is the address of
    // the document that posted.
    engine::StepNow(v,
                    [v, message]
                    {
                        if (v->closed || !v->settings->flags["IsWebMessageEnabled"])
                            return;
                        std::optional<std::wstring> text;
                        if (message.is_string())
                            text = Wide(message.get<std::string>());
                        auto args = Make<WebMessageArgs>(
                            v->source, Wide(message.dump(-1, ' ', false, json::error_handler_t::replace)), text);
                        RaiseWith(v, v->webMessageReceived, args);
                    });
    return true;
}

void EnginePostWebMessage(const std::shared_ptr<ViewState>& v, const std::string& data)
{
    if (!v->settings->flags["IsWebMessageEnabled"])
        return;
    engine::Call(v->engine->session, "Runtime.evaluate",
                 {{"expression", "globalThis.__zeltWebViewDeliver && globalThis.__zeltWebViewDeliver(" + data + ")"},
                  {"returnByValue", true}});
}

} // namespace wv
