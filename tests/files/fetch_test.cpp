// "file.fetch" against a loopback server: cookies, redirects, status and size
// rules, the worker's address checks. The server is reached as "0x7f.1",
// which the tests make a platform domain (exempt from the resolution and peer
// checks); the cookies come from a cookie manager of the test's own.
#include "support/reply_server.h"
#include "support/base64.h"

#include "files/filebridge.h"
#include "support/com_fake.h"
#include "support/http_server.h"
#include "support/imports.h"
#include "support/pump.h"

#include "files/fetchrules.h"
#include "files/filetools.h"

#include "core/clock.h"
#include "core/thread.h"

#include <WebView2.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>

#include <atomic>
#include <thread>

namespace
{

using app::json;

// Gives the fake getters their COM strings: the text is converted to UTF-16 and put in a block
// from the COM task allocator, because the reader of a WebView2 out string frees it with
// CoTaskMemFree. The extra element holds the terminating zero, which the copy takes along from
// c_str().
wchar_t* CoString(const std::string& s)
{
    const std::wstring w = app::W(s);
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
    return out;
}

// One cookie with a name and a value. The other members of the interface have to be overridden for
// the class to be instantiable; they answer E_NOTIMPL, so code that starts to read another
// attribute gets a failure and not a made-up value.
class FakeCookie final : public zt::Fake<ICoreWebView2Cookie>
{
public:
    FakeCookie(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    // The comma makes this two steps: the new string is stored in *v, then S_OK is returned. Each
    // call allocates afresh, and the string belongs to the caller.
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return *v = CoString(name_), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* v) override { return *v = CoString(value_), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Expires(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Expires(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsSession(BOOL*) override { return E_NOTIMPL; }

private:
    std::string name_, value_;
};

class FakeCookieList final : public zt::Fake<ICoreWebView2CookieList>
{
public:
    // Holds its own copy of the pairs, so a test may change the manager's cookies while a lookup
    // is still on its way without altering that answer.
    explicit FakeCookieList(std::vector<std::pair<std::string, std::string>> cookies) : cookies_(std::move(cookies)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT* v) override { return *v = static_cast<UINT>(cookies_.size()), S_OK; }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT i, ICoreWebView2Cookie** c) override
    {
        // An index equal to the count is already out of range; *c is left unwritten then.
        if (i >= cookies_.size())
            return E_INVALIDARG;
        *c = new FakeCookie(cookies_[i].first, cookies_[i].second);
        return S_OK;
    }

private:
    std::vector<std::pair<std::string, std::string>> cookies_;
};

// Answers every lookup later, from the message loop, as the runtime does.
class FakeCookieManager final : public zt::Fake<ICoreWebView2CookieManager>
{
public:
    // What the next lookups answer, whatever the URL asked about; a test sets it before it starts
    // the fetch.
    std::vector<std::pair<std::string, std::string>> cookies;
    // The URLs of the accepted lookups in order, adding up over all fetches of one test.
    std::vector<std::string> asked;
    // Makes GetCookies fail at once: the handler is then never invoked and the URL is not noted in
    // asked.
    bool refuse = false;

    HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) override
    {
        if (refuse)
            return E_FAIL;
        asked.push_back(app::U(uri));
        // The lambdas carry bare pointers, so this reference keeps the handler alive after
        // GetCookies has returned; it is given back once the handler was invoked.
        handler->AddRef();
        auto* list = new FakeCookieList(cookies);
        // The detour over another thread and back makes the answer arrive in a later turn of the
        // message loop, so a test has to pump for the fetch to get any further.
        app::StartDetached(
            [handler, list]
            {
                app::RunOnUi(
                    [handler, list]
                    {
                        // The list is released only after the handler has run, so a handler that
                        // wants it for longer must take a reference of its own.
                        handler->Invoke(S_OK, list);
                        list->Release();
                        handler->Release();
                    });
            });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2Cookie**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie*, ICoreWebView2Cookie**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteAllCookies() override { return E_NOTIMPL; }
};

class Fetch : public zt::FileBridge
{
protected:
    void SetUp() override
    {
        FileBridge::SetUp();
        // The exemption is process-wide state, which is why TearDown resets it. It names this one
        // spelling: other spellings of the loopback address stay subject to the checks.
        app::SetPlatformDomains({L"0x7f.1"});
    }
    void TearDown() override { app::ResetPlatformDomains(); }

    std::string Url(const zt::ReplyServer& s, const std::string& path) const { return Url(s.port(), path); }
    std::string Url(int port, const std::string& path) const
    {
        return "http://0x7f.1:" + std::to_string(port) + path;
    }

    // Starts a fetch of url with the fake manager's cookies; the reply's
    // text lands in the string, empty until then.
    std::shared_ptr<std::string> Start(const std::string& url)
    {
        // Shared with the reply callback, so a reply that comes after the test gave up waiting
        // still has a string to land in.
        auto reply = std::make_shared<std::string>();
        app::Call call;
        call.window = 1;
        call.name = "file.fetch";
        call.state = std::make_shared<app::CallState>();
        call.state->reply = [reply](const std::string& t) { *reply = t; };
        // A reference for the Ptr built on the next line; the fixture's own one stays for the
        // destructor to release.
        manager_->AddRef();
        app::StartFetch(call, app::W(url), app::Ptr<ICoreWebView2CookieManager>(manager_));
        return reply;
    }

    // The reply to a fetch of url. A fetch of 25 MB takes a loaded machine
    // of two cores well over half a minute: the wait is far beyond that.
    json Run(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(100))
    {
        const auto reply = Start(url);
        // Pumping is what lets the cookie answer and the reply through. When the limit passes
        // without a reply, the result is a null json.
        if (!zt::PumpUntil([reply] { return !reply->empty(); }, limit))
            return nullptr;
        return json::parse(*reply);
    }

    // Made anew for each test, so cookies, asked and refuse start out empty. The reference from
    // new is the one the destructor releases.
    FakeCookieManager* manager_ = new FakeCookieManager;
    ~Fetch() override { manager_->Release(); }
};

TEST_F(Fetch, BodyMimeAndCookiesOfTheBrowser)
{
    zt::ReplyServer server([](const zt::HttpRequest&) {
        // The length is given because the body holds a zero byte: five characters of text, the
        // zero and 0x01 make 7. The type has blanks around it and a parameter, and all of that
        // must be gone from the reported mime.
        return zt::HttpResponse{200, {{"Content-Type", " application/pdf ; charset=binary"}}, std::string("%PDF-\0\x01", 7)};
    });
    // One cookie has a line break in its value and one in its name, either of which would split
    // the request header; a and c must come through in their order.
    manager_->cookies = {{"a", "1"}, {"bad", "x\ny"}, {"c", "3"}, {"b\r", "2"}};
    const json r = Run(Url(server, "/doc.pdf#frag"));
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(zt::Unbase64(r["result"]["data"]), std::string("%PDF-\0\x01", 7));
    EXPECT_EQ(r["result"]["mime"], "application/pdf");
    EXPECT_EQ(r["result"]["size"], 7);
    // The fragment stays in the reported URL and in the cookie lookup, though the request goes out
    // without it.
    EXPECT_EQ(r["result"]["url"], Url(server, "/doc.pdf#frag"));

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/doc.pdf") << "the fragment never reaches the request";
    EXPECT_EQ(seen[0].headers.at("cookie"), "a=1; c=3") << "cookies with line breaks are left out";
    EXPECT_EQ(seen[0].headers.at("accept-language"), "ko-KR,ko;q=0.9,en;q=0.8");
    EXPECT_TRUE(seen[0].headers.at("user-agent").ends_with("ZELTBrowser/0.1"));
    EXPECT_EQ(manager_->asked, (std::vector<std::string>{Url(server, "/doc.pdf#frag")}));
}

// The plainest reply: with no Content-Type the mime is an empty string, and with no cookies there
// is no Cookie header at all, not an empty one. Unlike a fragment, the query is sent.
TEST_F(Fetch, EmptyBodyAndNoCookies)
{
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, ""}; });
    const json r = Run(Url(server, "/empty?x=1"));
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["result"]["data"], "");
    EXPECT_EQ(r["result"]["size"], 0);
    EXPECT_EQ(r["result"]["mime"], "");
    EXPECT_EQ(server.seen()[0].target, "/empty?x=1");
    EXPECT_EQ(server.seen()[0].headers.count("cookie"), 0u);
}

TEST_F(Fetch, RedirectsAreFollowedHereWithFreshCookies)
{
    zt::ReplyServer server([](const zt::HttpRequest& q) {
        // /hop/N redirects to /hop/N-1; /hop/0 is the document.
        const int n = std::stoi(q.target.substr(5));
        if (n == 0)
            return zt::HttpResponse{200, {}, "landed"};
        return zt::HttpResponse{302, {{"Location", "/hop/" + std::to_string(n - 1)}}, ""};
    });
    // Five redirects, from /hop/5 to /hop/1, are followed and /hop/0 answers: six requests, each
    // with a lookup of its own. The relative Location is resolved against the current URL, as the
    // final one shows.
    const json five = Run(Url(server, "/hop/5"));
    ASSERT_TRUE(five["ok"].get<bool>()) << five.dump();
    EXPECT_EQ(five["result"]["url"], Url(server, "/hop/0"));
    EXPECT_EQ(zt::Unbase64(five["result"]["data"]), "landed");
    EXPECT_EQ(manager_->asked.size(), 6u) << "one cookie lookup per hop";

    // One redirect more than is allowed: the fifth leads to /hop/1, whose 302 is refused. This
    // runs after the count above, since asked keeps growing.
    EXPECT_EQ(Error(Run(Url(server, "/hop/6"))), "받지 못함 (넘김 302)");
}

TEST_F(Fetch, RefusedRedirectsAndStatuses)
{
    zt::ReplyServer server([](const zt::HttpRequest& q) {
        // A redirect target goes through the address rules again: the server is exempt, the
        // private address it points to is not.
        if (q.target == "/private")
            return zt::HttpResponse{301, {{"Location", "http://10.0.0.1/x"}}, ""};
        if (q.target == "/nolocation")
            return zt::HttpResponse{302, {}, ""};
        if (q.target == "/notmodified")
            return zt::HttpResponse{304, {}, "", false};
        return zt::HttpResponse{404, {}, "missing"};
    });
    // Checked first, while the server has seen nothing else, so that the count below speaks for
    // this fetch alone.
    EXPECT_EQ(Error(Run(Url(server, "/private"))), "받지 못함 (넘김 301)");
    EXPECT_EQ(server.seen().size(), 1u) << "no request to the refused target";
    // Without a Location a 302 is reported like any other bad status, with its HTTP code and not
    // as a redirect; so is 304, though it is in the 3xx range.
    EXPECT_EQ(Error(Run(Url(server, "/nolocation"))), "받지 못함 (HTTP 302)");
    EXPECT_EQ(Error(Run(Url(server, "/notmodified"))), "받지 못함 (HTTP 304)");
    EXPECT_EQ(Error(Run(Url(server, "/gone"))), "받지 못함 (HTTP 404)");
}

TEST_F(Fetch, SizeLimitDeclaredAndActual)
{
    zt::ReplyServer server([](const zt::HttpRequest& q) {
        // Only five bytes of body are sent, so the refusal for size can come from the declared
        // length alone.
        if (q.target == "/declared")
            return zt::HttpResponse{200, {{"Content-Length", "26214401"}}, "short", false};
        // The limit is 25 * 1024 * 1024 = 26214400 bytes: a body of exactly that size passes, one
        // byte more is refused.
        if (q.target == "/exact")
            return zt::HttpResponse{200, {}, std::string(26214400, 'e'), false};
        return zt::HttpResponse{200, {}, std::string(26214401, 'o'), false};
    });
    EXPECT_EQ(Error(Run(Url(server, "/declared"))), "파일이 너무 큼(25MB 넘음)");
    const json exact = Run(Url(server, "/exact"));
    // Prints the error and not the whole reply, which would hold some 35 MB of base64.
    ASSERT_TRUE(exact["ok"].get<bool>()) << Error(exact);
    EXPECT_EQ(exact["result"]["size"], 26214400);
    EXPECT_EQ(Error(Run(Url(server, "/over"))), "파일이 너무 큼(25MB 넘음)");
}

TEST_F(Fetch, WorkerRefusesNamesResolvingToLoopback)
{
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, "secret"}; });
    for (const char* host : {"127.1", "0x7f.0.0.1"})
        EXPECT_EQ(Error(Run("http://" + std::string(host) + ":" + std::to_string(server.port()) + "/")), "주소 오류")
            << host;
    EXPECT_TRUE(server.seen().empty());
}

namespace rebinding
{

// The name resolves to a public address for the fetch's own check, while
// WinHTTP, resolving it itself, reaches the loopback server.
zt::ImportHook* g_resolve = nullptr;

// Stands in for GetAddrInfoW: one name is swapped for a public address and other lookups go on
// unchanged. A null host is legal for this function, hence the test before the comparison.
// g_resolve must be set before the first call comes in.
INT WSAAPI Resolve(const wchar_t* host, const wchar_t* service, const ADDRINFOW* hints, ADDRINFOW** out)
{
    if (host && std::wstring(host) == L"127.1")
        host = L"93.184.216.34";
    return g_resolve->original<decltype(&Resolve)>()(host, service, hints, out);
}

}  // namespace rebinding

TEST_F(Fetch, ARebindingNameIsRefusedWhereTheRequestIsAboutToGoOut)
{
    // The server takes the request and never answers: a test made only on
    // the head would wait here for the receive time-out. (Wine sends the
    // request all the same and returns from the send only when the server
    // ends the connection; the refusal is answered from the check itself.)
    zt::HttpServer server(
        [](const zt::HttpRequest&, zt::HttpConn& conn) { conn.WaitClosed(std::chrono::seconds(30)); });
    zt::ImportHook resolve("ws2_32.dll", "GetAddrInfoW", reinterpret_cast<void*>(&rebinding::Resolve));
    // Set before the fetch starts, as Resolve calls the original through it.
    rebinding::g_resolve = &resolve;
    const auto start = std::chrono::steady_clock::now();
    // The server holds the connection for up to 30 s, so an answer in under 10 s cannot have
    // waited for it to finish.
    const json r = Run("http://127.1:" + std::to_string(server.Port()) + "/secret", std::chrono::seconds(15));
    EXPECT_EQ(Error(r), "주소 오류") << r.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Fetch, OneFetchHasAnOverallTimeLimit)
{
    // A head, then a byte now and then, for as long as the client listens.
    auto trickled = std::make_shared<std::atomic<int>>(0);
    // Set by the server's thread once a send fails, which is how the test learns that the client
    // closed the connection.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    zt::HttpServer server([trickled, gone](const zt::HttpRequest&, zt::HttpConn& conn) {
        // At one byte each 200 ms the declared million bytes would take more than two days, so the
        // body does not end by itself. Bytes keep arriving all the while, so it is the limit on
        // the whole fetch that has to end it, not a wait for a single read.
        if (conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"))
            while (conn.Send("x"))
            {
                ++*trickled;
                Sleep(200);
            }
        *gone = true;
    });
    const auto reply = Start(Url(server.Port(), "/slow"));
    // Four bytes mean at least three pauses, some 600 ms: the fetch is reading the body before the
    // clock is moved.
    EXPECT_TRUE(zt::PumpUntil([&] { return trickled->load() >= 4; })) << "the body arrives, slowly";
    EXPECT_TRUE(reply->empty()) << "still trickling: " << *reply;
    // Some seconds have passed for real: 110 s more stay well within the
    // 120 s.
    app::AdvanceClock(std::chrono::seconds(110));
    // Time for a few more bytes to arrive, so that the fetch gets to look at the moved clock and
    // must still go on.
    zt::PumpFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(reply->empty()) << "within the limit: " << *reply;
    // 110 s and 10 s make the full 120 s, and the real time spent so far puts the fetch past it.
    app::AdvanceClock(std::chrono::seconds(10));
    ASSERT_TRUE(zt::PumpUntil([reply] { return !reply->empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(Error(json::parse(*reply)), "받지 못함 (시간 초과)");
    EXPECT_TRUE(zt::PumpUntil([gone] { return gone->load(); }, std::chrono::seconds(10)))
        << "the fetch stops reading at its limit";
}

TEST_F(Fetch, CookieLookupRefusedAndConnectionFailures)
{
    // With the lookup refused the fetch ends before any connection is tried: its message names no
    // step, while the failed connection below names the sending.
    manager_->refuse = true;
    EXPECT_EQ(Error(Run("http://0x7f.1:1/")), "받지 못함");
    manager_->refuse = false;
    // Nothing listens on port 1.
    EXPECT_TRUE(Error(Run("http://0x7f.1:1/")).starts_with("실패: 보내기 (")) << Error(Run("http://0x7f.1:1/"));
}

// These go through the bridge's own command, not through Start, so the fake manager plays no part.
// A missing, a mistyped and a badly sized url each have their own message.
TEST_F(Fetch, BridgeArgumentsAndUrlRules)
{
    EXPECT_EQ(Error(Send("file.fetch")), "url 없음");
    EXPECT_EQ(Error(Send("file.fetch", {{"url", 5}})), "url 형식 오류");
    EXPECT_EQ(Error(Send("file.fetch", {{"url", ""}})), "url 길이 오류");
    // 14 characters and 8200 more make 8214, over the length allowed.
    EXPECT_EQ(Error(Send("file.fetch", {{"url", "https://e.com/" + std::string(8200, 'a')}})), "url 길이 오류");
    // A local name, a private address and two schemes other than http and https. They fail on the
    // address although no view is there, so the URL rules come before the search for a profile.
    for (const char* url : {"http://localhost/", "http://192.168.0.1/", "ftp://example.com/", "file:///C:/x"})
        EXPECT_EQ(Error(Send("file.fetch", {{"url", url}})), "주소 오류") << url;
    // No tab and no view to lend the default profile's cookies.
    EXPECT_EQ(Error(Send("file.fetch", {{"url", "https://example.com/"}})), "준비 중");
}

}  // namespace
