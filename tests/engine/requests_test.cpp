// Web resource requests of the stand-in runtime in engine mode, driven
// directly (no system code): the filters select the real page's requests by
// the documented wildcard rules, the handler sees the engine's method,
// address, headers and resource context, and a response it sets, at once or
// after a deferral, is what the page receives; without one the request goes
// on to the server.
#include <gtest/gtest.h>

#include "support/engine_suite.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/reply_server.h"

#include <shlwapi.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Routing uses the path alone, so a test can mark a request with a query and still get the same
// page, while the server's counts are asked for with the whole target. For example "/img.png?n=1"
// is routed as "/img.png" but counted under its full text. A path that no branch knows ends at the
// 404 page.
zt::HttpResponse Site(const zt::HttpRequest& q)
{
    const std::string path = q.target.substr(0, q.target.find('?'));
    if (path == "/page")
        return zt::HtmlPage("<title>page</title><p>page</p>");
    // Even "/img.png" is answered with HTML, so an image element that loads it cannot show a
    // picture. The tests care about the request, not about the pixels.
    if (path == "/img.png" || path == "/framed")
        return zt::HtmlPage("<title>framed</title>");
    // The frame's query is handed on to its image: "/imaged?same" loads "/img.png?same", which
    // lets a test tell which frame asked.
    if (path == "/imaged") // a frame that shows one image
        return zt::HtmlPage("<img src=\"/img.png?" + q.target.substr(q.target.find('?') + 1) + "\">");
    if (path == "/workers") // a dedicated and a shared worker, each fetching once
        return zt::HtmlPage("<title>workers</title><script>new Worker('/dedicated.js'); "
                            "new SharedWorker('/shared.js');</script>");
    if (path == "/dedicated.js" || path == "/shared.js")
    {
        // The worker's own name becomes the tag of its fetch. In "/dedicated.js" the dot is at
        // index 10, so substr(1, 9) gives "dedicated"; "/shared.js" gives "shared".
        zt::HttpResponse r = zt::HtmlPage("fetch('/api/data?from=" + path.substr(1, path.find('.') - 1) + "');");
        // The header list is replaced, not extended, so that the body goes out as JavaScript. With
        // no-store a later round fetches the worker script afresh.
        r.headers = {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}};
        return r;
    }
    if (path == "/api/data" || path == "/js/plain.js" || path == "/made")
    {
        zt::HttpResponse r = zt::HtmlPage("from the server");
        r.headers.push_back({"Access-Control-Allow-Origin", "*"});
        return r;
    }
    return zt::HtmlPage("<title>Not found</title>", 404);
}

// One request the handler saw.
struct Seen
{
    // The full address with host, port and query, as SeenWith searches it.
    std::string uri;
    std::string method;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    std::string probe; // its X-Probe header
    // Stays NONE when the event arguments do not offer the interface that tells the source kind.
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE;
};

std::string Text(const std::function<HRESULT(LPWSTR*)>& get)
{
    LPWSTR text = nullptr;
    if (FAILED(get(&text)) || !text)
        return "<none>";
    std::string out = zt::Narrow(text);
    CoTaskMemFree(text);
    return out;
}

// Records what the WebResourceRequested event reports and lets the running test decide the answer.
// SetUp registers one handler on the suite's page; a test then adds its own filters, sets answer_
// if it wants to respond, and reads the records back through SeenWith.
class Requests : public zt::EngineSuite<Requests>
{
  public:
    static constexpr auto Serve = &Site;
    static constexpr const char* kProfile = "requests";

  protected:
    void SetUp() override
    {
        // A fatal failure in the base only leaves the base's SetUp, so it has to be asked for here
        // before page_ is used.
        EngineSuite::SetUp();
        if (HasFatalFailure())
            return;
        // Filters with request source kinds are added through this newer interface of the same
        // view.
        ASSERT_TRUE(SUCCEEDED(page_->view->QueryInterface(IID_PPV_ARGS(view22_.put()))));
        EventRegistrationToken t;
        // Without a filter the event is not raised, so registering the handler here selects
        // nothing yet. Each test adds its filters before it makes the requests they are meant for.
        page_->view->add_WebResourceRequested(
            app::Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args)
                {
                    app::Ptr<ICoreWebView2WebResourceRequest> request;
                    args->get_Request(request.put());
                    Seen s;
                    s.uri = Text([&](LPWSTR* v) { return request->get_Uri(v); });
                    s.method = Text([&](LPWSTR* v) { return request->get_Method(v); });
                    args->get_ResourceContext(&s.context);
                    app::Ptr<ICoreWebView2HttpRequestHeaders> headers;
                    request->get_Headers(headers.put());
                    s.probe = Text([&](LPWSTR* v) { return headers->GetHeader(L"X-Probe", v); });
                    // The source kind sits on a later version of the arguments, so it is read only
                    // where that interface is available.
                    if (auto args2 = app::Try<ICoreWebView2WebResourceRequestedEventArgs2>(args))
                        args2->get_RequestedSourceKind(&s.source);
                    // The record is stored before the answer is chosen, so a request counts as
                    // seen whether it is answered, deferred or left alone.
                    seen_.push_back(s);
                    // An empty answer_ leaves the arguments without a response, which is how the
                    // filter test watches requests that still reach the server.
                    if (answer_)
                        answer_(s, args);
                    return S_OK;
                }),
            &t);
    }

    // The requests the handler saw whose address contains `part`.
    std::vector<Seen> SeenWith(const std::string& part) const
    {
        // Matches by substring and returns copies in order of arrival. "from=frame" finds an
        // address ending in "/img.png?from=frame", and later events do not change a result already
        // taken.
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.uri.find(part) != std::string::npos)
                out.push_back(s);
        return out;
    }
    // A response through the environment: status, reason, body and headers.
    app::Ptr<ICoreWebView2WebResourceResponse> Response(int status, const wchar_t* reason, const std::string& body,
                                                        const wchar_t* headers)
    {
        app::Ptr<IStream> content;
        // SHCreateMemStream copies the bytes, so `body` need not outlive the call. The new stream
        // comes with one reference, which reset takes over.
        content.reset(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
        app::Ptr<ICoreWebView2WebResourceResponse> response;
        env_->get()->CreateWebResourceResponse(content.get(), status, reason, headers, response.put());
        return response;
    }
    // A promise's settled value in the page, as JSON text.
    std::string Settled(const std::string& promise)
    {
        // A script's direct answer to a promise would not be its settled value, so the value is
        // parked in a global. The global is cleared first so that an earlier call's result is not
        // taken for this one; a rejection is kept as text instead of leaving the wait hanging.
        page_->Script("window.__settled = undefined; Promise.resolve(" + promise +
                      ").then(v => window.__settled = v, e => window.__settled = 'rejected: ' + e)");
        std::string out = "undefined";
        // Script answers in JSON, so the marker comes back with its quotes. Strings keep theirs
        // too ("\"done\"") while a number is bare ("200"). After ten seconds the pending marker
        // itself is returned and the caller's comparison fails. A promise that settles to
        // undefined also looks pending.
        zt::PumpUntil(
            [&]
            {
                out = page_->Script("window.__settled === undefined ? 'pending' : window.__settled");
                return out != "\"pending\"";
            },
            std::chrono::seconds(10));
        return out;
    }

    // The suite's own view again, held through the interface that has the filters with source
    // kinds.
    app::Ptr<ICoreWebView2_22> view22_;
    // In order of arrival. It grows over the whole test, so a test that repeats a request has to
    // count with the earlier records or clear them.
    std::vector<Seen> seen_;
    // Called from within the event with the finished record and the live arguments. Left empty,
    // requests go on to the server.
    std::function<void(const Seen&, ICoreWebView2WebResourceRequestedEventArgs*)> answer_;
};

// Four filters are set first, then five addresses are requested, each awaited before the records
// are compared. That way the checks for an absent record concern requests that have already ended.
TEST_F(Requests, FiltersSelectTheRealRequestsByWildcardContextAndSourceKind)
{
    // Images of any port of assets.test; everything under /api/ of any
    // host; a script filter that an image never matches; a filter on an
    // address no request has.
    ASSERT_EQ(view22_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                  L"*://assets.test:*/img.png*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
              S_OK);
    // The leading wildcard stands for scheme, host and port, so the page's own "/api/data?x=1"
    // matches whatever port the server got.
    ASSERT_EQ(page_->view->AddWebResourceRequestedFilter(L"*/api/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), S_OK);
    // The address fits the later image request to other.test, but the context does not. This shows
    // that both must match.
    ASSERT_EQ(page_->view->AddWebResourceRequestedFilter(L"*://other.test:*/img.png",
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT),
              S_OK);
    ASSERT_EQ(page_->view->AddWebResourceRequestedFilter(L"*://nowhere.test/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              S_OK);
    ASSERT_TRUE(page_->Navigate(Url("/page")).ok);
    // The message with seen_.front() is evaluated only when the expectation fails, which is when
    // there is a first element.
    EXPECT_TRUE(seen_.empty()) << "no filter selects the page itself: " << seen_.front().uri;

    const std::string image = Url("/img.png?n=1", "assets.test");
    // Both load and error settle the promise, because the server's answer is no picture. The test
    // needs to know only that the request has ended.
    EXPECT_EQ(Settled("new Promise(r => { const i = new Image(); i.onload = i.onerror = () => r('done'); i.src = '" +
                      image + "'; document.body.append(i); })"),
              "\"done\"");
    // The page and the address share an origin, so the custom header causes no preflight request
    // and exactly one /api/ record is expected.
    EXPECT_EQ(Settled("fetch('/api/data?x=1', {method: 'POST', headers: {'X-Probe': 'p1'}, body: 'b'})"
                      ".then(r => r.text())"),
              "\"from the server\"")
        << "without a response the request went on to the server";
    const std::string other = Url("/img.png", "other.test");
    EXPECT_EQ(Settled("new Promise(r => { const i = new Image(); i.onload = i.onerror = () => r('done'); i.src = '" +
                      other + "'; })"),
              "\"done\"");
    EXPECT_EQ(Settled("fetch('/js/plain.js').then(r => r.status)"), "200");

    // Two addresses with "/img.png" were requested by now, one on each host, so a single record
    // proves the selection.
    const auto images = SeenWith("/img.png");
    ASSERT_EQ(images.size(), 1u) << "only the image of assets.test matched (other.test's filter is for scripts)";
    EXPECT_EQ(images[0].uri, image);
    EXPECT_EQ(images[0].method, "GET");
    EXPECT_EQ(images[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
    const auto api = SeenWith("/api/");
    ASSERT_EQ(api.size(), 1u);
    EXPECT_EQ(api[0].uri, Url("/api/data?x=1"));
    EXPECT_EQ(api[0].method, "POST");
    EXPECT_EQ(api[0].probe, "p1") << "the page's own headers";
    EXPECT_TRUE(SeenWith("/js/").empty());
    // The handler only watched here: the request it recorded also arrived at the server, once.
    EXPECT_EQ(server_->seenCount("/api/data?x=1"), 1);
    EXPECT_EQ(server_->seenCount("/img.png?n=1"), 1);

    // A removed filter selects nothing more.
    ASSERT_EQ(page_->view->RemoveWebResourceRequestedFilter(L"*/api/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), S_OK);
    // The new query keeps this request apart from the first at the server. The record count below
    // stays at 1, not 0, because seen_ still holds the POST from before the removal.
    EXPECT_EQ(Settled("fetch('/api/data?x=2').then(r => r.status)"), "200");
    EXPECT_EQ(SeenWith("/api/").size(), 1u);
    EXPECT_EQ(server_->seenCount("/api/data?x=2"), 1);
}

// One handler answers in three ways, chosen by address: at once with an error status, at once with
// a whole document, and later through a deferral. Server counts of zero show that the answered
// requests stayed in the browser.
TEST_F(Requests, AResponseTheHandlerSetsIsWhatThePageReceives)
{
    ASSERT_EQ(page_->view->AddWebResourceRequestedFilter(L"*/api/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), S_OK);
    ASSERT_EQ(
        page_->view->AddWebResourceRequestedFilter(L"*://site.test:*/made", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT),
        S_OK);
    // Deferred answers wait here until the test completes them.
    std::vector<std::pair<app::Ptr<ICoreWebView2WebResourceRequestedEventArgs>, app::Ptr<ICoreWebView2Deferral>>>
        deferred;
    // The last branch also matches "/api/later?second", so the same code defers both requests. The
    // test decides for each whether a response is set before completion.
    answer_ = [&](const Seen& s, ICoreWebView2WebResourceRequestedEventArgs* args)
    {
        if (s.uri.find("/api/now") != std::string::npos)
            args->put_Response(Response(403, L"Blocked", "", L"Content-Type: text/plain").get());
        else if (s.uri.find("/made") != std::string::npos)
            args->put_Response(Response(200, L"OK", "<title>Made here</title><p>made</p>",
                                        L"Content-Type: text/html\r\nCache-Control: no-store")
                                   .get());
        else if (s.uri.find("/api/later") != std::string::npos)
        {
            app::Ptr<ICoreWebView2Deferral> d;
            args->GetDeferral(d.put());
            // The arguments are kept together with the deferral because the response is put on
            // them after this handler has returned.
            deferred.push_back({app::Ptr<ICoreWebView2WebResourceRequestedEventArgs>::Share(args), std::move(d)});
        }
    };

    // The document itself: the handler's page is the one shown.
    const auto made = page_->Navigate(Url("/made"));
    EXPECT_TRUE(made.ok);
    EXPECT_EQ(made.http, 200);
    EXPECT_EQ(page_->Script("document.title"), "\"Made here\"");
    EXPECT_EQ(server_->seenCount("/made"), 0) << "the server never saw the request";
    ASSERT_EQ(SeenWith("/made").size(), 1u);
    EXPECT_EQ(SeenWith("/made")[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);

    // The fetches need a page of the server's origin, and "/page" matches neither filter, so it
    // comes from the server itself.
    ASSERT_TRUE(page_->Navigate(Url("/page")).ok);
    // A fetch resolves for a 403 as well, so status, reason and content type set by the handler
    // can all be read in the page's then.
    EXPECT_EQ(Settled("fetch('/api/now').then(r => r.status + ' ' + r.statusText + ' ' + "
                      "r.headers.get('content-type') + ' [' + r.status + ']')"),
              "\"403 Blocked text/plain [403]\"");
    EXPECT_EQ(server_->seenCount("/api/now"), 0);

    // A deferred answer: the page waits until the deferral completes, then
    // receives what the handler set meanwhile.
    page_->Script("window.__later = fetch('/api/later').then(r => r.text()).then(t => window.__got = t)");
    // The script returns without waiting for the fetch, so the event has to be pumped for before
    // the deferral can be used.
    ASSERT_TRUE(zt::PumpUntil([&] { return !deferred.empty(); })) << "the handler was asked";
    // Gives an answer that came too early the time to show itself before the next check.
    zt::PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(page_->Script("window.__got === undefined"), "true") << "the page still waits";
    // These names refer into the vector's first element and hold only until it is cleared below.
    auto& [args, deferral] = deferred.front();
    // The response has to be in place before Complete, since completion releases the request with
    // whatever is set at that moment.
    args->put_Response(Response(200, L"OK", "set later", L"Content-Type: text/plain").get());
    ASSERT_EQ(deferral->Complete(), S_OK);
    ASSERT_TRUE(zt::PumpUntil([&] { return page_->Script("window.__got") == "\"set later\""; }))
        << page_->Script("window.__got");
    EXPECT_EQ(server_->seenCount("/api/later"), 0);

    // A deferral completed without a response lets the request go on.
    deferred.clear();
    page_->Script("fetch('/api/later?second').then(r => r.text()).then(t => window.__second = t)");
    ASSERT_TRUE(zt::PumpUntil([&] { return !deferred.empty(); }));
    ASSERT_EQ(deferred.front().second->Complete(), S_OK);
    // The server has no page for this path, so its 404 body is the proof that the text came from
    // there and not from the handler.
    ASSERT_TRUE(zt::PumpUntil([&] { return page_->Script("window.__second") == "\"<title>Not found</title>\""; }))
        << page_->Script("window.__second");
    EXPECT_EQ(server_->seenCount("/api/later?second"), 1);
}

TEST_F(Requests, AFramesDocumentAndItsRequestsPassTheFiltersToo)
{
    // The pattern covers both the frame's document and the image inside it, but not the outer
    // page, which is on site.test.
    ASSERT_EQ(view22_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                  L"*://frames.test:*/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT),
              S_OK);
    // Only the document is answered. The image address contains "from=frame" but not "/framed", so
    // it falls through to the server.
    answer_ = [&](const Seen& s, ICoreWebView2WebResourceRequestedEventArgs* args)
    {
        if (s.uri.find("/framed") != std::string::npos)
            args->put_Response(Response(200, L"OK", "<title>inner</title><img src=\"/img.png?from=frame\">",
                                        L"Content-Type: text/html")
                                   .get());
    };
    ASSERT_TRUE(page_->Navigate(Url("/page")).ok);
    // A frame of another site: out of process, with a session of its own.
    page_->Script("const f = document.createElement('iframe'); f.src = '" + Url("/framed", "frames.test") +
                  "'; document.body.append(f)");
    // The image exists only in the handler's document; the server's own "/framed" page has none. A
    // record of it therefore means that the frame received and parsed the made page.
    ASSERT_TRUE(zt::PumpUntil([&] { return !SeenWith("from=frame").empty(); })) << "the frame's image was selected";
    const auto frame = SeenWith("/framed");
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    EXPECT_EQ(SeenWith("from=frame")[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
    EXPECT_EQ(server_->seenCount("/framed"), 0) << "the handler's document was the frame's";
    // The handler sees a request before the server does, so the arrival there needs a wait of its
    // own.
    ASSERT_TRUE(zt::PumpUntil([&] { return server_->seenCount("/img.png?from=frame") == 1; }))
        << "the frame's image went on to the server";
}

// The first AddWebResourceRequestedFilter sees the page's own requests and
// those of frames of its origin, never a frame of another origin's; a filter
// with source kinds sees those too.
TEST_F(Requests, TheFirstFilterKindSeesNoFrameOfAnotherOrigin)
{
    ASSERT_EQ(page_->view->AddWebResourceRequestedFilter(L"*/img.png*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE), S_OK);
    ASSERT_TRUE(page_->Navigate(Url("/page")).ok);
    // Adds a frame and waits until its image has reached the server, which happens whether or not
    // a filter selects it. The wait therefore works for the absent record as well. The function
    // around the script keeps `f` local, since the same document runs it three times.
    const auto frame = [&](const std::string& host, const std::string& tag)
    {
        page_->Script("(() => { const f = document.createElement('iframe'); f.src = '" + Url("/imaged?" + tag, host) +
                      "'; document.body.append(f); })()");
        EXPECT_TRUE(zt::PumpUntil([&] { return server_->seenCount("/img.png?" + tag) == 1; }))
            << tag << ": the frame's image reached the server";
    };
    frame("site.test", "same");
    frame("frames.test", "cross");
    ASSERT_EQ(SeenWith("/img.png?same").size(), 1u) << "a frame of the page's origin";
    // Checked before the last frame is added, because "/img.png?cross" is also contained in
    // "/img.png?cross-again".
    EXPECT_TRUE(SeenWith("/img.png?cross").empty()) << "a frame of another origin";

    // Same pattern and context as the first filter, which stays in place, so only the way of
    // adding differs.
    ASSERT_EQ(view22_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                  L"*/img.png*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT),
              S_OK);
    frame("frames.test", "cross-again");
    ASSERT_EQ(SeenWith("/img.png?cross-again").size(), 1u) << "the filter with source kinds sees it";
    EXPECT_EQ(SeenWith("/img.png?cross-again")[0].source, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

// A dedicated worker's requests count as its document's; a shared
// worker's are of their own kind, seen only by a filter for that kind, and
// a response set for one keeps it from the server.
TEST_F(Requests, WorkersRequestsArriveWithTheirSourceKinds)
{
    // Each row gives the kinds its filter asks for, a tag used for both query and host name, and
    // which of the two workers the handler should then see.
    const struct
    {
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
        std::string tag;
        bool dedicated, shared;
    } cases[] = {
        {COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, "document", true, false},
        {COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER, "shared", false, true},
        {COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL, "all", true, true},
    };
    // Each selected request is answered with an empty 204; the worker scripts do nothing with the
    // result of their fetch.
    answer_ = [&](const Seen&, ICoreWebView2WebResourceRequestedEventArgs* args)
    { args->put_Response(Response(204, L"No Content", "", L"").get()); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        // Records of an earlier round would satisfy the wait below at once.
        seen_.clear();
        ASSERT_EQ(view22_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                      L"*/api/data?from=*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, c.kinds),
                  S_OK);
        // The server's counts run on over the rounds, so each round compares with the numbers from
        // before it.
        const int dedicatedBefore = server_->seenCount("/api/data?from=dedicated");
        const int sharedBefore = server_->seenCount("/api/data?from=shared");
        // A fresh document each time, under an address of its own, so that
        // the shared worker is a new one.
        ASSERT_TRUE(page_->Navigate(Url("/workers?" + c.tag, c.tag + ".test")).ok);
        // A fetch has happened when either the handler recorded it or the server's count rose. One
        // wait thus serves the selected and the unselected worker alike.
        const auto fetched = [&](const std::string& from, int before)
        { return !SeenWith("from=" + from).empty() || server_->seenCount("/api/data?from=" + from) > before; };
        ASSERT_TRUE(zt::PumpUntil([&]
                                  { return fetched("dedicated", dedicatedBefore) && fetched("shared", sharedBefore); },
                                  std::chrono::seconds(20)))
            << "both workers fetched";
        const auto dedicated = SeenWith("from=dedicated");
        const auto shared = SeenWith("from=shared");
        EXPECT_EQ(dedicated.size(), c.dedicated ? 1u : 0u);
        EXPECT_EQ(shared.size(), c.shared ? 1u : 0u);
        for (const auto& d : dedicated)
            EXPECT_EQ(d.source, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) << "a dedicated worker's";
        for (const auto& w : shared)
            EXPECT_EQ(w.source, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER) << "a shared worker's";
        // In the "document" row the dedicated worker's fetch is answered and adds 0 at the server,
        // while the shared worker's is not selected and adds 1.
        EXPECT_EQ(server_->seenCount("/api/data?from=dedicated") - dedicatedBefore, c.dedicated ? 0 : 1)
            << "an answered request never reaches the server";
        EXPECT_EQ(server_->seenCount("/api/data?from=shared") - sharedBefore, c.shared ? 0 : 1);
        // Removal takes the same pattern, context and kinds as the adding. A filter left over
        // would select in the next round too: the DOCUMENT one would report the dedicated worker
        // where only the shared one is expected.
        ASSERT_EQ(view22_->RemoveWebResourceRequestedFilterWithRequestSourceKinds(
                      L"*/api/data?from=*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, c.kinds),
                  S_OK);
    }
}

} // namespace
