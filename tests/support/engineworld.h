// The tab world (support/tabworld.h) on real pages: the program's window
// shell, tab engine and tab features run in process with the bridge played
// by the test, while the stand-in runtime backs every view with a page of the
// engine (the test runs under the engine launcher). Pages come from a
// loopback site of the test's own under any host name; what the page really
// shows is read back through the engine (a script in the page's own world).
#pragma once

#include "support/bridge.h"
#include "support/reply_server.h"
#include "support/tabworld.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ICoreWebView2;

namespace zt
{

// An HTML page that is never cached.
HttpResponse Html(const std::string& body, int status = 200);

// The JSON text of a script's value in the main world of `view`'s page, run
// by the engine for the test ("<failed>" when it could not run or no answer
// came).
std::string ScriptIn(ICoreWebView2* view, const std::string& script);
// The same, parsed (a test failure when the page gave no JSON).
app::json ScriptValueIn(ICoreWebView2* view, const std::string& script);
// The "name=value" pairs of a Cookie header, whose order the engine does not
// promise.
std::set<std::string> CookieNames(const std::string& header);

// A loopback site: each path (without its query) answered by its route, 404
// for any other; every request is kept.
class Site
{
  public:
    using Route = std::function<HttpResponse(const HttpRequest&)>;
    explicit Site(std::map<std::string, Route> routes);

    // "http://<host>:<port><path>": the engine resolves every name to loopback.
    std::string Url(const std::string& path, const std::string& host = "site.test") const;
    int Port() const { return server_.port(); }
    // "https://<host>:<port>" through the run's loopback HTTPS server, whose
    // certificate the engine trusts for any name; "" when it is not up.
    std::string HttpsOrigin(const std::string& host);
    // The requests for that path (without its query), in order.
    std::vector<HttpRequest> Seen(const std::string& path);

  private:
    std::map<std::string, Route> routes_;
    int front_ = 0;      // the HTTPS face, once asked for
    ReplyServer server_; // last: stopped before the routes go
};

// One active tab of a browser window whose view is an engine page.
class EngineTabTest : public OneTabTest
{
  protected:
    void SetUp() override;

    // The reply of a command from the fixture's window.
    app::json Send(const std::string& cmd, const app::json& args);
    // The result of a command that must succeed (a test failure otherwise).
    app::json Ok(const std::string& cmd, const app::json& args);

    // The tab.state events of the fixture's tab received so far.
    std::vector<app::json> States() const;
    // Waits for a tab.state event of the tab, from the `from`th on, that
    // `match` accepts; empty when none came.
    std::optional<app::json> StateWhere(const std::function<bool(const app::json&)>& match, std::size_t from = 0,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // A tab.state event showing `url` loaded (not loading), from the
    // `from`th event on.
    std::optional<app::json> Loaded(const std::string& url, std::size_t from = 0);
    // tab.navigate to `url`; the tab.state that shows it loaded.
    app::json Open(const std::string& url);

    // The JSON text of a script's value in the page's own world, run by the
    // engine for the test ("<failed>" when it could not run).
    std::string Page(const std::string& script);
    // The same, parsed.
    app::json PageValue(const std::string& script);
    // The frames the tab tracks now, and the same two for the `index`th of
    // them, in that frame's own main world.
    std::size_t FrameCount();
    std::string Frame(std::size_t index, const std::string& script);
    app::json FrameValue(std::size_t index, const std::string& script);
    // Waits until a script in the page's own world says true.
    bool PageShows(const std::string& condition);

    // A command started from the fixture's window; its answer comes later.
    Answers Start(const std::string& cmd, const app::json& args);
    // The result of its first answer, once there is one (null and a test
    // failure when none came or it failed).
    app::json Result(const Answers& answers);
};

} // namespace zt
