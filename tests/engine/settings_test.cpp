// What a view's settings and zoom do to real pages, in engine mode, driven
// directly (no system code): with web messages off the page's postMessage
// throws and the program's posts fail; with scripts off the next document's
// own scripts never run while ExecuteScript still does; the controller's
// zoom factor is the page's zoom, in its layout and in what CapturePreview
// draws.
#include <gtest/gtest.h>

#include "support/engine_suite.h"
#include "support/engine_view.h"
#include "support/picture.h"
#include "support/pump.h"
#include "support/reply_server.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{

using json = nlohmann::json;
using namespace std::chrono_literals;

// Routes on the path alone. The tests add queries such as "/messages?on" or "/box?again" to reach
// a fresh address that still serves the same page; a path not listed gets a 404.
zt::HttpResponse Site(const zt::HttpRequest& q)
{
    // Without a '?' find returns npos and substr keeps the whole target, so "/box" and
    // "/box?again" both come out as "/box".
    const std::string path = q.target.substr(0, q.target.find('?'));
    // The listener is set up by the page's own inline script, so got exists only in a document
    // whose scripts ran, and each new document starts with an empty one.
    if (path == "/messages")
        return zt::HtmlPage("<title>Messages</title><script>window.got = [];"
                            "chrome.webview.addEventListener('message', e => got.push(e.data));</script>");
    // Each kind of script leaves its own trace: the inline one changes the paragraph and the
    // title, the file sets window.fromFile, the load handler sets window.loaded and a click sets
    // window.clicked. A check can therefore tell which of them ran.
    if (path == "/scripted") // an inline script, a script file and a handler attribute of the page's own
        return zt::HtmlPage("<title>Static</title><body onload=\"window.loaded = true\"><p id=p "
                            "onclick=\"window.clicked = true\">static</p><script>document.getElementById('p')"
                            ".textContent = 'changed'; document.title = 'Scripted';</script>"
                            "<script src=\"/scripted.js\"></script></body>");
    // no-store keeps the engine from answering a later visit to the page out of its cache.
    if (path == "/scripted.js")
        return {200, {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}}, "window.fromFile = true;"};
    // With no margin and a fixed position the square's far edge lies at 200 times the zoom, so it
    // ends at 200 pixels at factor 1 and at 400 at factor 2.
    if (path == "/box") // a red square of 200 CSS pixels in the top left corner, on white
        return zt::HtmlPage("<title>Box</title><style>html, body { margin: 0; background: #ffffff }"
                            "#box { position: fixed; left: 0; top: 0; width: 200px; height: 200px;"
                            " background: #ff0000 }</style><div id=box></div>");
    return zt::HtmlPage("<title>Not found</title>", 404);
}

// Gives each test the view's settings object and a record of what the page posted. SetUp fills in
// the first and connects the second before the test navigates anywhere.
class EngineSettings : public zt::EngineSuite<EngineSettings>
{
  public:
    static constexpr auto Serve = &Site;
    static constexpr const char* kProfile = "settings";

  protected:
    void SetUp() override
    {
        EngineSuite::SetUp();
        // A fatal assertion in the base's SetUp leaves only that function, so it has to be asked
        // about here before page_ is used.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(page_->view->get_Settings(settings_.put()), S_OK);
        EventRegistrationToken t;
        // The handler runs while messages are pumped, so a test has to pump before it can expect
        // anything in received_.
        page_->view->add_WebMessageReceived(app::Handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args)
                                                {
                                                    LPWSTR text = nullptr;
                                                    // The call fails for a message that is not a string,
                                                    // and such a message is not recorded. The text is
                                                    // the caller's to free, and CoTaskMemFree accepts
                                                    // null, so one call covers both outcomes.
                                                    if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text)
                                                        received_.push_back(zt::Narrow(text));
                                                    CoTaskMemFree(text);
                                                    return S_OK;
                                                }),
                                            &t);
    }

    // CapturePreview's PNG of the page, decoded.
    std::optional<zt::Picture> Capture()
    {
        app::Ptr<IStream> stream;
        // With a null handle the stream allocates its own memory, and TRUE makes the last release
        // free it. Capture therefore frees nothing itself, and the handle taken below is good only
        // while the stream is held.
        if (CreateStreamOnHGlobal(nullptr, TRUE, stream.put()) != S_OK)
            return std::nullopt;
        // E_PENDING stands for "not completed yet". The value is shared with the handler because a
        // completion can still arrive after the wait has given up and Capture has returned.
        auto done = std::make_shared<HRESULT>(E_PENDING);
        // The order of the three conditions matters: the capture must have started before it is
        // worth pumping for, and its result means something only once the handler has replaced
        // E_PENDING.
        if (page_->view->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.get(),
                                        app::Handler<ICoreWebView2CapturePreviewCompletedHandler>(
                                            [done](HRESULT hr)
                                            {
                                                *done = hr;
                                                return S_OK;
                                            })) != S_OK ||
            !zt::PumpUntil([&] { return *done != E_PENDING; }) || *done != S_OK)
            return std::nullopt;
        HGLOBAL memory = nullptr;
        STATSTG stat{};
        // The length comes from the stream's Stat, since the memory block behind it may be larger
        // than the PNG written into it.
        if (GetHGlobalFromStream(stream.get(), &memory) != S_OK || stream->Stat(&stat, STATFLAG_NONAME) != S_OK)
            return std::nullopt;
        const char* start = static_cast<const char*>(GlobalLock(memory));
        // The bytes are copied while the memory is locked, because the pointer may not be used
        // after GlobalUnlock.
        const std::string bytes(start, static_cast<std::size_t>(stat.cbSize.QuadPart));
        GlobalUnlock(memory);
        return zt::Decode(bytes);
    }

    app::Ptr<ICoreWebView2Settings> settings_;
    // What the page posted as strings, in order of arrival. gtest makes a new fixture for each
    // test, so it starts empty.
    std::vector<std::string> received_;
};

TEST_F(EngineSettings, WithWebMessagesOffNeitherSideCanPost)
{
    // Set before the navigation, so that the document loaded next is created with messages already
    // off.
    ASSERT_EQ(settings_->put_IsWebMessageEnabled(FALSE), S_OK);
    ASSERT_TRUE(page_->Navigate(Url("/messages")).ok);
    // The script's value is that of the last expression evaluated, here in either the try or the
    // catch block. It comes back as JSON, which is why the expected text carries its own quotes.
    EXPECT_EQ(page_->Script("try { chrome.webview.postMessage('from the page'); 'posted' } catch (e) { "
                            "e instanceof Error ? 'threw' : 'threw something else' }"),
              "\"threw\"")
        << "the page's postMessage throws an Error";
    EXPECT_TRUE(FAILED(page_->view->PostWebMessageAsString(L"to the page")));
    EXPECT_TRUE(FAILED(page_->view->PostWebMessageAsJson(L"{\"to\":\"the page\"}")));
    // That nothing arrives cannot be waited for as a condition, so a stray message gets a fixed
    // time to show up before both sides are checked.
    zt::PumpFor(300ms);
    // front() on an empty vector would be undefined, but gtest evaluates the streamed message only
    // when the expectation fails, and then there is an element.
    EXPECT_TRUE(received_.empty()) << "nothing reached the program: " << received_.front();
    EXPECT_EQ(page_->Script("got.length"), "0") << "nothing reached the page";

    // On again: the next document can post both ways.
    ASSERT_EQ(settings_->put_IsWebMessageEnabled(TRUE), S_OK);
    ASSERT_TRUE(page_->Navigate(Url("/messages?on")).ok);
    EXPECT_EQ(page_->Script("chrome.webview.postMessage('from the page'); 'posted'"), "\"posted\"");
    ASSERT_TRUE(zt::PumpUntil([&] { return !received_.empty(); })) << "the page's message reached the program";
    EXPECT_EQ(received_[0], "from the page");
    ASSERT_EQ(page_->view->PostWebMessageAsString(L"to the page"), S_OK);
    // Delivery to the page is asynchronous, so the page is asked repeatedly until its listener has
    // stored the message.
    ASSERT_TRUE(zt::PumpUntil([&] { return page_->Script("got.length") == "1"; }));
    EXPECT_EQ(page_->Script("got[0]"), "\"to the page\"");
}

// The ICoreWebView2Settings reference page: IsScriptEnabled holds for the
// navigations after it changed, and only for the document's own scripts.
TEST_F(EngineSettings, WithScriptsOffTheNextDocumentsOwnScriptsNeverRunButExecuteScriptDoes)
{
    // One probe for all three navigations. typeof gives "undefined" for a variable nobody set and
    // "boolean" for one set to true, so it does not throw when a script did not run.
    const std::string ran = "[document.getElementById('p').textContent, typeof window.fromFile, typeof window.loaded]";
    ASSERT_EQ(settings_->put_IsScriptEnabled(FALSE), S_OK);
    ASSERT_TRUE(page_->Navigate(Url("/scripted")).ok) << "the navigation completes";
    EXPECT_EQ(page_->Title(), "Static");
    EXPECT_EQ(page_->Script(ran), "[\"static\",\"undefined\",\"undefined\"]")
        << "neither the inline script, nor the file's, nor the load handler ran";
    // click() is called by the program's script, but the onclick attribute belongs to the page, so
    // the event is dispatched and window.clicked stays unset.
    EXPECT_EQ(page_->Script("document.getElementById('p').click(); typeof window.clicked"), "\"undefined\"")
        << "nor a handler attribute";
    // Checks both that a value is computed and returned, and that the program's script can change
    // the document and read the change back.
    EXPECT_EQ(page_->Script("document.body.dataset.mark = 'program'; [1 + 1, document.body.dataset.mark]"),
              "[2,\"program\"]")
        << "the program's own script runs";

    ASSERT_EQ(settings_->put_IsScriptEnabled(TRUE), S_OK);
    ASSERT_TRUE(page_->Navigate(Url("/scripted?on")).ok);
    EXPECT_EQ(page_->Script(ran), "[\"changed\",\"boolean\",\"boolean\"]") << "the next document's scripts run";
    EXPECT_EQ(page_->Title(), "Scripted");

    // Off again: the document already loaded keeps its scripts; the next
    // one, of another site (another process of the engine's), has none.
    ASSERT_EQ(settings_->put_IsScriptEnabled(FALSE), S_OK);
    // Nothing has clicked the paragraph in this document before, so "boolean" can come only from a
    // handler that ran after the setting was turned off.
    EXPECT_EQ(page_->Script("document.getElementById('p').click(); typeof window.clicked"), "\"boolean\"");
    ASSERT_TRUE(page_->Navigate(Url("/scripted?off", "other.test")).ok);
    EXPECT_EQ(page_->Script(ran), "[\"static\",\"undefined\",\"undefined\"]");
}

TEST_F(EngineSettings, TheZoomFactorIsThePagesZoom)
{
    ASSERT_TRUE(page_->Navigate(Url("/box")).ok);
    // The last argument turns off exceptions: text that is no JSON gives a discarded value, which
    // the is_array check then reports as a failed assertion.
    const json before = json::parse(page_->Script("[innerWidth, innerHeight, devicePixelRatio]"), nullptr, false);
    ASSERT_TRUE(before.is_array() && before.size() == 3) << before.dump();
    // The later checks expect a ratio of exactly 2 and treat picture pixels as CSS pixels at
    // factor 1, which holds only when the starting ratio is 1.
    ASSERT_EQ(before[2], 1);
    const int w = before[0], h = before[1];
    ASSERT_GT(w, 450) << "room for the square at twice its size";

    ASSERT_EQ(page_->controller->put_ZoomFactor(2.0), S_OK);
    // put_ZoomFactor returning S_OK does not mean the page has taken the factor yet, so the page
    // itself is polled.
    ASSERT_TRUE(zt::PumpUntil([&] { return page_->Script("devicePixelRatio") == "2"; }))
        << "the page is drawn at the factor";
    // innerWidth is a whole number, so an odd width cannot be halved exactly: 801 gives 400.5. The
    // tolerance of 1 absorbs that.
    EXPECT_NEAR(std::stod(page_->Script("innerWidth")), w / 2.0, 1) << "and lays out in a viewport that much narrower";
    ASSERT_TRUE(page_->Navigate(Url("/box?again")).ok);
    EXPECT_EQ(page_->Script("devicePixelRatio"), "2") << "the zoom holds for the next document";

    const auto zoomed = Capture();
    ASSERT_TRUE(zoomed);
    EXPECT_NEAR(zoomed->width, w, 1) << "the view's size is the same";
    EXPECT_NEAR(zoomed->height, h, 1);
    // Positions in the picture's pixels. At factor 2 the square ends at 400, so 300,300 is red
    // only if the zoom was drawn, while 450 on either axis lies beyond it and must be white.
    const struct
    {
        int x, y;
        zt::Rgb colour;
    } points[] = {
        {100, 100, {255, 0, 0}}, {300, 300, {255, 0, 0}}, {450, 100, {255, 255, 255}}, {100, 450, {255, 255, 255}}};
    for (const auto& at : points)
    {
        // The 9 by 9 patch begins 4 pixels before the point, so the point is its centre: 300
        // covers 296 to 304. A mean is less sensitive to a single odd pixel.
        const zt::Rgb seen = zoomed->Mean(at.x - 4, at.y - 4, 9, 9);
        EXPECT_TRUE(zt::Near(seen, at.colour))
            << "the square covers twice its size at " << at.x << "," << at.y << ": " << zt::Text(seen);
    }

    ASSERT_EQ(page_->controller->put_ZoomFactor(1.0), S_OK);
    // Waits for the layout width and the ratio together, so the next capture is not taken halfway
    // through the change. For a width of 800 the dump is "[800,1]", in the same compact form the
    // script returns.
    ASSERT_TRUE(zt::PumpUntil(
        [&] {
            return page_->Script("[innerWidth, devicePixelRatio]") == json({w, 1}).dump();
        }))
        << page_->Script("[innerWidth, devicePixelRatio]");
    const auto plain = Capture();
    ASSERT_TRUE(plain);
    // The patch around 300,300 again, which was red at factor 2 and now lies outside the 200 pixel
    // square.
    const zt::Rgb outside = plain->Mean(296, 296, 9, 9);
    EXPECT_TRUE(zt::Near(outside, {255, 255, 255})) << "back at its own size: " << zt::Text(outside);
}

} // namespace
