#include "support/engineworld.h"

#include "core/com.h"
#include "support/bridge.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/tls_front.h"
#include "tabs/tabs.h"

#include <WebView2.h>

#include <filesystem>
#include <memory>

namespace zt
{

namespace
{

std::string PathOf(const std::string& target)
{
    return target.substr(0, target.find('?'));
}

// The JSON text of a script's value, run by a view's or a frame's
// ExecuteScript in its main world ("<failed>" when it could not run).
template <class Runner> std::string RunScript(Runner* runner, const std::string& script)
{
    if (!runner)
        return "<failed>";
    // Shared with the completion, which may come after a time-out here.
    auto answer = std::make_shared<std::pair<bool, std::string>>(false, "<failed>");
    const HRESULT hr =
        runner->ExecuteScript(app::W(script).c_str(), app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                          [answer](HRESULT status, LPCWSTR result)
                                                          {
                                                              answer->first = true;
                                                              if (SUCCEEDED(status) && result)
                                                                  answer->second = app::U(result);
                                                              return S_OK;
                                                          }));
    if (FAILED(hr) || !PumpUntil([&] { return answer->first; }, std::chrono::seconds(10)))
        return "<failed>";
    return answer->second;
}

app::json Parsed(const std::string& text, const std::string& script)
{
    const app::json value = app::json::parse(text, nullptr, false);
    if (value.is_discarded())
        ADD_FAILURE() << "the page did not answer " << script;
    return value;
}

} // namespace

std::string ScriptIn(ICoreWebView2* view, const std::string& script)
{
    return RunScript(view, script);
}

app::json ScriptValueIn(ICoreWebView2* view, const std::string& script)
{
    return Parsed(ScriptIn(view, script), script);
}

HttpResponse Html(const std::string& body, int status)
{
    HttpResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    r.body = body;
    return r;
}

std::set<std::string> CookieNames(const std::string& header)
{
    std::set<std::string> out;
    for (std::size_t at = 0; at < header.size();)
    {
        std::size_t end = header.find("; ", at);
        if (end == std::string::npos)
            end = header.size();
        out.insert(header.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

Site::Site(std::map<std::string, Route> routes)
    : routes_(std::move(routes)),
      server_(
          [this](const HttpRequest& q)
          {
              const auto it = routes_.find(PathOf(q.target));
              return it == routes_.end() ? Html("<title>Not here</title>", 404) : it->second(q);
          })
{
}

std::string Site::Url(const std::string& path, const std::string& host) const
{
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
}

std::string Site::HttpsOrigin(const std::string& host)
{
    if (front_ == 0)
        front_ = HttpsFront(server_.port());
    return front_ == 0 ? std::string() : "https://" + host + ":" + std::to_string(front_);
}

std::vector<HttpRequest> Site::Seen(const std::string& path)
{
    std::vector<HttpRequest> out;
    for (auto& q : server_.seen())
        if (PathOf(q.target) == path)
            out.push_back(std::move(q));
    return out;
}

void EngineTabTest::SetUp()
{
    ASSERT_TRUE(EngineMode()) << "ZELT_WEBVIEW2_ENGINE is not set: run under platform/webview2/engine/engine.py";
    // The page scripts come from the ui folder beside the program, found
    // through the folder start-up records; here the test program's own.
    if (app::g_exeDir.empty())
    {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        app::g_exeDir = std::filesystem::path(std::wstring(path, n)).parent_path();
    }
    OneTabTest::SetUp();
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
}

app::json EngineTabTest::Send(const std::string& cmd, const app::json& args)
{
    const auto reply = Request(win_, cmd, args, std::chrono::seconds(20));
    return reply ? *reply : app::json{{"ok", false}, {"error", "<no reply>"}};
}

app::json EngineTabTest::Ok(const std::string& cmd, const app::json& args)
{
    const app::json reply = Send(cmd, args);
    if (!reply.value("ok", false))
    {
        ADD_FAILURE() << cmd << " failed: " << reply.dump();
        return nullptr;
    }
    return reply.value("result", app::json());
}

std::vector<app::json> EngineTabTest::States() const
{
    std::vector<app::json> out;
    for (const auto& e : Events("tab.state"))
        if (e.value("tabId", "") == id_)
            out.push_back(e);
    return out;
}

std::optional<app::json> EngineTabTest::StateWhere(const std::function<bool(const app::json&)>& match, std::size_t from,
                                                   std::chrono::milliseconds limit)
{
    std::optional<app::json> found;
    PumpUntil(
        [&]
        {
            const auto states = States();
            for (std::size_t i = from; i < states.size(); ++i)
                if (match(states[i]))
                {
                    found = states[i];
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

std::optional<app::json> EngineTabTest::Loaded(const std::string& url, std::size_t from)
{
    return StateWhere([&](const app::json& s) { return s["url"] == url && s["loading"] == false; }, from);
}

app::json EngineTabTest::Open(const std::string& url)
{
    const std::size_t from = States().size();
    if (Error("tab.navigate", {{"tabId", id_}, {"url", url}}) != "")
    {
        ADD_FAILURE() << "tab.navigate " << url << " refused";
        return nullptr;
    }
    const auto state = Loaded(url, from);
    if (!state)
    {
        ADD_FAILURE() << url << " never showed loaded; states: " << app::json(States()).dump();
        return nullptr;
    }
    return *state;
}

std::string EngineTabTest::Page(const std::string& script)
{
    const app::tb::Tab* tab = app::tb::FindTab(id_);
    return ScriptIn(tab ? tab->webview.get() : nullptr, script);
}

app::json EngineTabTest::PageValue(const std::string& script)
{
    return Parsed(Page(script), script);
}

std::size_t EngineTabTest::FrameCount()
{
    app::tb::Tab* tab = app::tb::FindTab(id_);
    return tab ? tab->frames.size() : 0;
}

std::string EngineTabTest::Frame(std::size_t index, const std::string& script)
{
    app::tb::Tab* tab = app::tb::FindTab(id_);
    if (!tab || index >= tab->frames.size())
        return "<failed>";
    app::Ptr<ICoreWebView2Frame2> frame2;
    if (FAILED(
            tab->frames[index]->QueryInterface(__uuidof(ICoreWebView2Frame2), reinterpret_cast<void**>(frame2.put()))))
        return "<failed>";
    return RunScript(frame2.get(), script);
}

app::json EngineTabTest::FrameValue(std::size_t index, const std::string& script)
{
    return Parsed(Frame(index, script), script);
}

bool EngineTabTest::PageShows(const std::string& condition)
{
    return PumpUntil([&] { return Page(condition) == "true"; }, std::chrono::seconds(20));
}

Answers EngineTabTest::Start(const std::string& cmd, const app::json& args)
{
    Answers answers(win_, cmd, args);
    answers.Run();
    return answers;
}

app::json EngineTabTest::Result(const Answers& answers)
{
    if (!PumpUntil([&] { return answers.Any(); }, std::chrono::seconds(20)))
    {
        ADD_FAILURE() << answers.call.name << " was never answered";
        return nullptr;
    }
    const app::json& first = answers.All()[0];
    if (!first.value("ok", false))
    {
        ADD_FAILURE() << answers.call.name << " failed: " << first.dump();
        return nullptr;
    }
    return first.value("result", app::json());
}

} // namespace zt
