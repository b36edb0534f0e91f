// The UI view's features of the stand-in runtime in engine mode, driven
// directly: a virtual host serves its mapped folder to the engine page (with
// its access rule for other origins), `window.chrome.webview` carries the
// page's messages to WebMessageReceived with the posting document's address,
// and the program's messages reach the page's `message` listeners.
#include <gtest/gtest.h>

#include "support/engine_suite.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/reply_server.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace
{

using json = nlohmann::json;

using zt::HtmlPage;

// Pages of another origin than the mapped host's.
zt::HttpResponse Site(const zt::HttpRequest& q)
{
    // Routes match on the path alone: "/poster?from=top" is cut to "/poster". Without a query,
    // find gives npos and substr keeps the whole target.
    const std::string path = q.target.substr(0, q.target.find('?'));
    // The order of posts matters here: the script in the first frame runs before that frame's load
    // event, so 'from the frame' has been posted by the time onload sends 'after the frame'. If
    // frame posts reached the view, that one would come first. The second frame keeps the port and
    // changes only the host name, which is enough for another origin.
    if (path == "/poster")
        return HtmlPage("<title>poster</title><iframe id=f src=\"/frame-poster\"></iframe><script>"
                        "window.frameSays = []; addEventListener('message', e => frameSays.push(e.data));"
                        "document.getElementById('f').onload = () => chrome.webview.postMessage('after the frame');"
                        // A frame of another site: a process of its own in the engine.
                        "const other = document.createElement('iframe');"
                        "other.src = 'http://other.test:' + location.port + '/frame-poster';"
                        "document.body.append(other);"
                        "</script>");
    // The report goes to the parent with '*' because the parent may be of another origin, and it
    // carries the frame's own origin so that the parent can tell the two frames apart.
    if (path == "/frame-poster")
        return HtmlPage("<script>window.hasBridge = typeof chrome.webview?.postMessage === 'function';"
                        "if (hasBridge) chrome.webview.postMessage('from the frame');"
                        "parent.postMessage({hasBridge, origin}, '*');</script>");
    // Both promises turn a failure into 'refused', so Promise.all never rejects and result is
    // filled in one step, after both have settled. The image needs no CORS permission and the
    // fetch does, which separates the three access kinds.
    if (path == "/foreign")
        return HtmlPage(
            "<title>foreign</title><script>"
            "window.result = {};"
            "const img = new Image();"
            "const image = new Promise(r => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); });"
            "img.src = 'https://ui.test/pic.svg';"
            "const read = fetch('https://ui.test/data.json').then(r => r.text()).catch(() => 'refused');"
            "Promise.all([image, read]).then(([i, f]) => { window.result = {image: i, fetch: f}; });"
            "</script>");
    return HtmlPage("<title>Not found</title>", 404);
}

struct Message
{
    std::string source, json;
    // Stays empty when the message was not a string, so an object differs from an empty string.
    std::optional<std::string> text;
};

// The folder is static and shared by all tests of the suite, while gtest builds a new fixture
// object for each test, so messages_ starts empty every time.
class EngineUi : public zt::EngineSuite<EngineUi>
{
  public:
    static constexpr auto Serve = &Site;
    static constexpr const char* kProfile = "ui";

  protected:
    static void SetUpTestSuite()
    {
        EngineSuite::SetUpTestSuite();
        folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() / "zelt-engine-ui");
        std::filesystem::create_directories(*folder_);
        Write("index.html", "<!doctype html><title>UI</title><script src=\"app.js\"></script>");
        // The listener is added before 'hello' is posted, so a program that has received 'hello'
        // can post at once without losing a message. Each message is recorded before it is acted
        // on, so 'stop' itself still ends up in got. A string has no echo property and therefore
        // draws no reply.
        Write("app.js", "window.got = [];"
                        "const listener = e => {"
                        "  window.got.push(e.data);"
                        "  if (e.data && e.data.echo !== undefined) chrome.webview.postMessage({reply: e.data.echo});"
                        "  if (e.data === 'stop') chrome.webview.removeEventListener('message', listener);"
                        "};"
                        "chrome.webview.addEventListener('message', listener);"
                        "chrome.webview.postMessage('hello');");
        Write("pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>");
        Write("data.json", "{\"secret\":1}");
    }
    static void TearDownTestSuite()
    {
        // With an error_code, a file that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
        EngineSuite::TearDownTestSuite();
    }
    static void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // Write returns. Binary mode keeps line ends as given.
        std::ofstream(*folder_ / name, std::ios::binary) << text;
    }
    void SetUp() override
    {
        EngineSuite::SetUp();
        // A fatal assertion in the base SetUp only returns from that function; without this check
        // the code below would go on to use page_.
        if (HasFatalFailure())
            return;
        EventRegistrationToken token{};
        page_->view->add_WebMessageReceived(app::Handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args)
                                                {
                                                    Message m;
                                                    // Each getter hands over a string the caller must
                                                    // free; the comma expression keeps the copy and the
                                                    // free under the same success check.
                                                    LPWSTR text = nullptr;
                                                    if (SUCCEEDED(args->get_Source(&text)))
                                                        m.source = zt::Narrow(text), CoTaskMemFree(text);
                                                    if (SUCCEEDED(args->get_WebMessageAsJson(&text)))
                                                        m.json = zt::Narrow(text), CoTaskMemFree(text);
                                                    text = nullptr;
                                                    if (SUCCEEDED(args->TryGetWebMessageAsString(&text)))
                                                        m.text = zt::Narrow(text), CoTaskMemFree(text);
                                                    messages_.push_back(m);
                                                    return S_OK;
                                                }),
                                            &token);
    }
    void Map(COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access)
    {
        app::Ptr<ICoreWebView2_3> view3;
        ASSERT_EQ(page_->view->QueryInterface(IID_PPV_ARGS(view3.put())), S_OK);
        ASSERT_EQ(view3->SetVirtualHostNameToFolderMapping(L"ui.test", folder_->wstring().c_str(), access), S_OK);
    }
    // Handlers run from this thread's message loop, so the wait has to pump it. The count n is the
    // total since the test began, not the number of new messages.
    bool WaitMessages(size_t n)
    {
        return zt::PumpUntil([&] { return messages_.size() >= n; });
    }

    static std::filesystem::path* folder_;
    std::vector<Message> messages_;
};

std::filesystem::path* EngineUi::folder_ = nullptr;

TEST_F(EngineUi, MappedPagePostsToTheProgramAndGetsItsMessagesBack)
{
    Map(COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
    auto& p = *page_;
    const auto end = p.Navigate("https://ui.test/index.html");
    ASSERT_TRUE(end.done);
    EXPECT_TRUE(end.ok) << "the mapped folder serves the page";
    EXPECT_EQ(end.http, 200);
    EXPECT_EQ(p.Title(), "UI");
    ASSERT_TRUE(WaitMessages(1)) << "the page's script (a file of the folder) posted";
    EXPECT_EQ(messages_[0].source, "https://ui.test/index.html");
    EXPECT_EQ(messages_[0].json, "\"hello\"");
    ASSERT_TRUE(messages_[0].text.has_value()) << "a string posted reads as a string";
    EXPECT_EQ(*messages_[0].text, "hello");

    ICoreWebView2* view = p.view.get();
    // The object has an echo property, so the page's listener answers {"reply":[5,"x"]}, which
    // becomes the second message.
    ASSERT_EQ(view->PostWebMessageAsJson(L"{\"echo\":[5,\"x\"]}"), S_OK);
    ASSERT_TRUE(WaitMessages(2)) << "the page answered the program's message";
    EXPECT_EQ(json::parse(messages_[1].json), json::parse(R"({"reply":[5,"x"]})"));
    EXPECT_FALSE(messages_[1].text.has_value()) << "an object is no string";

    ASSERT_EQ(view->PostWebMessageAsString(L"{\"echo\":1}"), S_OK);
    ASSERT_EQ(view->PostWebMessageAsString(L"stop"), S_OK);
    ASSERT_EQ(view->PostWebMessageAsString(L"after stop"), S_OK);
    // Script gives its result as JSON text, and stringify already made a string, so the expected
    // text is wrapped in json and dumped to get the same second layer of quoting.
    EXPECT_EQ(p.Script("JSON.stringify(window.got)"), json(R"([{"echo":[5,"x"]},"{\"echo\":1}","stop"])").dump())
        << "JSON arrives parsed, a string as it is, and a removed listener hears nothing more";
    EXPECT_EQ(messages_.size(), 2u) << "a string that looks like JSON is not parsed for the page";

    const auto missing = p.Navigate("https://ui.test/missing.html");
    ASSERT_TRUE(missing.done);
    EXPECT_FALSE(missing.ok) << "a file the folder lacks is a failed navigation";
    EXPECT_EQ(missing.http, 404);
}

TEST_F(EngineUi, OnlyTheTopDocumentReachesTheViewUnderItsOwnAddress)
{
    auto& p = *page_;
    const auto end = p.Navigate(Url("/poster?from=top"));
    ASSERT_TRUE(end.ok);
    ASSERT_TRUE(WaitMessages(1));
    EXPECT_EQ(p.Script("document.getElementById('f').contentWindow.hasBridge"), "true")
        << "the frame's document has the bridge too";
    // The frames may report in either order, so the next check picks its report by origin instead
    // of by index.
    ASSERT_TRUE(zt::PumpUntil([&] { return p.Script("frameSays.length") == "2"; })) << "both frames reported";
    EXPECT_EQ(json::parse(p.Script("frameSays.filter(f => f.origin.includes('other.test'))[0].hasBridge")), true)
        << "so has a frame of another site, in its own process: " << p.Script("frameSays");
    // A round trip after the frame's post: anything it raised is in by now.
    EXPECT_EQ(p.Script("1"), "1");
    ASSERT_EQ(messages_.size(), 1u) << "the frame's post is not the view's";
    EXPECT_EQ(messages_[0].text.value_or(""), "after the frame");
    EXPECT_EQ(messages_[0].source, Url("/poster?from=top")) << "the source is the posting document's address";
}

TEST_F(EngineUi, AccessRuleDecidesWhatOtherOriginsGetFromTheMappedHost)
{
    struct Case
    {
        COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access;
        const char* image;
        const char* fetch;
    };
    // DENY_CORS is the case that splits the two requests: the plain image load passes, the
    // script's read does not.
    const Case cases[] = {
        {COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY, "refused", "refused"},
        {COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW, "loaded", "{\"secret\":1}"},
        {COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS, "loaded", "refused"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("access kind " + std::to_string(static_cast<int>(c.access)));
        Map(c.access);
        auto& p = *page_;
        // Every case loads the page anew, which resets window.result, so the wait below cannot
        // pass on the previous case's values.
        ASSERT_TRUE(p.Navigate(Url("/foreign")).ok);
        ASSERT_TRUE(zt::PumpUntil([&] { return p.Script("window.result.image !== undefined") == "true"; }))
            << "the page settled both requests";
        EXPECT_EQ(p.Script("window.result.image"), json(c.image).dump()) << "an image element";
        EXPECT_EQ(p.Script("window.result.fetch"), json(c.fetch).dump()) << "a script's read";
    }
}

} // namespace
