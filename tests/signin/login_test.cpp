// The platform sign-in pop-up: its window and view on the authorization
// page, the redirect back recognised and its code exchanged, callbacks that
// are ignored, the user closing the pop-up, the custom-scheme redirect and
// the pop-up's other refusals, an exchange overtaken by a sign-out, two
// sign-ins whose exchanges overlap, and the code and verifier left nowhere
// in freed memory.
#include "signin/deployment.h"
#include "signin/tokenserver.h"
#include "support/bridge.h"
#include "support/fixed_random.h"
#include "support/freed.h"
#include "support/imports.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"

#include "core/window.h"
#include "net/keys.h"
#include "signin/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

namespace
{

using app::json;
using namespace std::chrono_literals;

// The sign-in pop-ups of this thread, newest last as the system lists them.
std::vector<HWND> Popups()
{
    std::vector<HWND> found;
    // EnumThreadWindows visits the thread's top-level windows. The callback captures nothing so
    // that it can convert to a plain function pointer, which is why the vector travels through the
    // LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM out) {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) == L"ZELTAccountLogin")
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
            // TRUE keeps the enumeration going after a match, so two pop-ups that overlap for a
            // moment are both found.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The first pop-up in the list, or null when there is none; tests compare it with null to see
// whether a sign-in window is still up.
HWND PopupWindow()
{
    const auto all = Popups();
    return all.empty() ? nullptr : all.front();
}

// Parses what follows the first '?'. An address without one gives an empty map, and a repeated
// name keeps its last value, so "?a=1&a=2" yields a=2.
std::map<std::string, std::string> QueryOf(const std::string& url)
{
    std::map<std::string, std::string> out;
    const auto q = url.find('?');
    for (const auto& [name, value] : zt::ParseForm(q == std::string::npos ? "" : url.substr(q + 1)))
        out[name] = value;
    return out;
}

// Import replacements for the failures of the set-up: no port can be
// bound; the next thread cannot start.
int WSAAPI FailingBind(SOCKET, const sockaddr*, int)
{
    // Callers of bind read the reason with WSAGetLastError, so the replacement sets it as a real
    // failure would.
    WSASetLastError(WSAEADDRINUSE);
    return SOCKET_ERROR;
}

// Arms a single failure. It is atomic because threads may be started from threads other than the
// test's.
std::atomic<bool> g_threadFails{false};
// The installed hook, through which FailingThread reaches the real function; set it before arming
// g_threadFails and clear it before the hook goes away.
zt::ImportHook* g_threads = nullptr;
std::uintptr_t __cdecl FailingThread(void* security, unsigned stack, unsigned(__stdcall* start)(void*), void* arg,
                                     unsigned flags, unsigned* id)
{
    // exchange reads and clears the flag in one step, so one call fails and later ones pass
    // through. A flag found cleared afterwards also proves that a start was attempted.
    if (g_threadFails.exchange(false))
    {
        // _beginthreadex reports failure as 0 with the reason in errno, unlike _beginthread, which
        // returns -1.
        errno = EAGAIN;
        return 0;
    }
    using Fn = std::uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
    return g_threads->original<Fn>()(security, stack, start, arg, flags, id);
}

// The verifier a sign-in draws while `random` stands.
std::string VerifierOf(const zt::FixedRandom& random)
{
    // Repeats the derivation a sign-in uses: 32 random bytes in unpadded base64url make 43
    // characters, since 256 bits need 43 groups of six. The result matches only a sign-in that
    // draws its bytes while the fixed source is installed.
    const std::string bytes = random.Bytes();
    return app::B64Url(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Drives a whole sign-in against a loopback token server and a controllable web view runtime.
// Begin opens the pop-up and records its window, view and query; Navigate plays the redirect;
// Answer waits for the reply to the original command. Begin has to come first, because the other
// helpers read what it stored.
class Login : public zt::BrowserTest
{
  protected:
    static void SetUpTestSuite()
    {
        BrowserTest::SetUpTestSuite();
        zt::InitModule("account");
    }
    void SetUp() override
    {
        // The runtime's state is reset before the base class sets up its window, so nothing left
        // by an earlier test is seen by this one.
        control_.Call({{"op", "reset"}});
        BrowserTest::SetUp();
        app::g_root = zt::FreshDir("login");
        // The issuer is set before a sign-in begins, so that both the authorization page and the
        // token exchange go to this test's own server.
        zt::Deploy().accountIssuer = server_.Origin();
        // The default answer builds the access token from the code, so "the-code" is stored as
        // "at-the-code" and a test can tell which exchange produced a record.
        server_.Set([](const std::string&, const zt::Form& form) {
            return zt::Json(200, {{"access_token", "at-" + form.at("code")},
                                  {"refresh_token", "rt"},
                                  {"id_token", zt::Jwt({{"name", "김라스"}})}});
        });
    }
    void TearDown() override
    {
        // A test may end with its sign-in still open. It is finished and the messages pumped while
        // the window and runtime still exist, and the stored key is deleted so that the next test
        // starts signed out.
        if (app::account::Pending())
            app::account::Finish("test over");
        zt::PumpFor(50ms);
        app::KeyDelete("zelt-account");
        BrowserTest::TearDown();
        control_.Call({{"op", "reset"}});
    }

    // Sends "account.signIn" and waits until its pop-up shows the
    // authorization page; the reply arrives in reply_.
    void Begin()
    {
        // Each sign-in gets its own slot. The callback holds a share of it, so the late answer of
        // a replaced sign-in lands in the old slot and cannot be mistaken for the new one's.
        reply_ = std::make_shared<std::optional<json>>();
        static std::int64_t id = 1000;
        auto reply = reply_;
        app::Dispatch(win_, json{{"id", ++id}, {"cmd", "account.signIn"}, {"args", json::object()}}.dump(),
                      [reply](const std::string& text) { *reply = json::parse(text); });
        // After a replacement the old pop-up may still be listed for a while. It is skipped as
        // long as it exists; once it is destroyed its handle value is accepted again, because the
        // system may reuse it for the new window. On the first call previous is null, which
        // IsWindow rejects, so the first pop-up found counts.
        const HWND previous = popup_;
        ASSERT_TRUE(zt::PumpUntil([&] {
            popup_ = nullptr;
            for (HWND w : Popups())
                if (w != previous || !IsWindow(previous))
                    popup_ = w;
            // view_ has to be set before Uri() is asked, as Uri() looks the address up by view.
            // The wait goes on until that address starts with the issuer, so a blank page at
            // start-up does not count.
            view_ = popup_ ? control_.ViewOf(popup_) : 0;
            return view_ != 0 && Uri().rfind(zt::Deploy().accountIssuer, 0) == 0;
        })) << "no pop-up on the authorization page; answer "
             << (reply_->has_value() ? reply_->value().dump() : "none") << ", views "
             << control_.Call({{"op", "views"}})["views"].dump();
        // The query is captured now, since later navigations can change the address while the
        // tests still need the state and redirect of the start.
        params_ = QueryOf(Uri());
        redirect_ = params_["redirect_uri"];
    }
    std::string Uri() const
    {
        // Asks the runtime afresh on each call, so it can be polled inside PumpUntil; a view that
        // is no longer listed gives an empty string.
        const json views = control_.Call({{"op", "views"}})["views"];
        for (const auto& v : views)
            if (v["view"] == view_)
                return v.value("uri", "");
        return "";
    }
    // Raises a starting navigation in the pop-up; whether it was cancelled.
    bool Navigate(const std::string& uri, const char* event = "NavigationStarting")
    {
        const json r = control_.Call({{"op", "fire"}, {"view", view_}, {"event", event}, {"args", {{"uri", uri}}}});
        // A result without "cancel" counts as a navigation that was let through.
        return r["result"].value("cancel", false);
    }
    // Pumps messages for up to a minute, because the reply arrives through this thread's message
    // loop. On a timeout it returns an error object instead of throwing, so the caller's
    // comparison fails with a readable text.
    json Answer()
    {
        zt::PumpUntil([&] { return reply_->has_value(); }, 60s);
        return reply_->value_or(json{{"error", "<no answer>"}});
    }
    // Appends the query unescaped, so tests can send malformed ones. Valid after Begin, which
    // fills redirect_.
    std::string Callback(const std::string& query) const { return redirect_ + "?" + query; }

    wv2::Control control_;
    zt::TokenServer server_;
    // Shared with the callback of the running command; a test that starts a second sign-in keeps
    // its own copy to read the first answer.
    std::shared_ptr<std::optional<json>> reply_;
    // From here down the members describe the latest Begin and are overwritten by the next one.
    // popup_ also tells that next call which window to skip.
    HWND popup_ = nullptr;
    int view_ = 0;
    std::map<std::string, std::string> params_;
    std::string redirect_;
};

TEST_F(Login, ThePopupOpensOnTheAuthorizationPage)
{
    Begin();
    wchar_t title[64] = {};
    GetWindowTextW(popup_, title, 64);
    EXPECT_EQ(std::wstring(title), L"라스벤 로그인");
    // The pop-up is owned by the browser window, so the system keeps it above that window and
    // destroys it along with it.
    EXPECT_EQ(GetWindow(popup_, GW_OWNER), app::WindowHwnd(win_));
    RECT r{};
    GetWindowRect(popup_, &r);
    const UINT dpi = GetDpiForWindow(app::WindowHwnd(win_));
    // Sizes are given for 96 dpi and scaled by the owner's dpi: at 144 dpi, 480 by 680 becomes 720
    // by 1020.
    EXPECT_EQ(r.right - r.left, MulDiv(480, dpi, 96));
    EXPECT_EQ(r.bottom - r.top, MulDiv(680, dpi, 96));
    EXPECT_EQ(GetWindowLongW(popup_, GWL_STYLE) & WS_MINIMIZEBOX, 0);

    const std::string uri = Uri();
    EXPECT_EQ(uri.rfind(zt::Deploy().accountIssuer + "/oauth2/authorize?response_type=code&client_id=", 0), 0u) << uri;
    EXPECT_EQ(params_["client_id"], zt::Deploy().accountClient);
    EXPECT_EQ(params_["scope"], "openid profile offline_access");
    EXPECT_EQ(params_["code_challenge_method"], "S256");
    EXPECT_EQ(params_["state"].size(), 32u);
    // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url, hence 43 characters.
    EXPECT_EQ(params_["code_challenge"].size(), 43u);
    EXPECT_EQ(redirect_.rfind("http://127.0.0.1:", 0), 0u);
    // 14 is the length of "/auth/callback"; the port between the host and this path differs from
    // one sign-in to the next.
    EXPECT_EQ(redirect_.substr(redirect_.size() - 14), "/auth/callback");

    const json view = control_.Call({{"op", "view"}, {"view", view_}});
    // The fallback is true in these checks, so a setting the runtime does not report fails instead
    // of passing as switched off.
    EXPECT_EQ(view["settings"].value("AreDevToolsEnabled", true), false);
    EXPECT_EQ(view["settings"].value("IsWebMessageEnabled", true), false);
    EXPECT_EQ(view["settings"].value("IsPasswordAutosaveEnabled", true), false);
    const std::string ua = view.value("userAgent", "");
    // The last 16 characters are compared, the length of the suffix with its leading space, so the
    // product token has to come at the very end of the user agent.
    EXPECT_EQ(ua.substr(ua.size() - 16), " ZELTBrowser/0.1") << ua;
    EXPECT_FALSE(reply_->has_value()) << "the call waits for the sign-in";
}

TEST_F(Login, TheRedirectExchangesTheCodeWithTheVerifier)
{
    Begin();
    // The navigation is expected to be cancelled: the code is taken from the address itself and
    // the pop-up never loads the loopback page.
    EXPECT_TRUE(Navigate(Callback("code=the-code&state=" + params_["state"])));
    const json answer = Answer();
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer["result"], (json{{"name", "김라스"}, {"signedIn", true}}));

    // Exactly one form shows that the code was redeemed once; a second attempt would also appear
    // here.
    const auto forms = server_.Forms();
    ASSERT_EQ(forms.size(), 1u);
    const zt::Form& f = forms[0];
    EXPECT_EQ(f.at("grant_type"), "authorization_code");
    EXPECT_EQ(f.at("code"), "the-code");
    EXPECT_EQ(f.at("redirect_uri"), redirect_);
    EXPECT_EQ(f.at("client_id"), zt::Deploy().accountClient);
    // Repeats the server's side of PKCE: hash the verifier that was sent, encode the digest and
    // compare it with the challenge from the authorization address. The two are linked only if
    // both come from the same sign-in.
    unsigned char digest[32];
    ASSERT_TRUE(app::Sha256(f.at("code_verifier"), digest));
    EXPECT_EQ(app::B64Url(digest, 32), params_["code_challenge"]) << "the verifier matches the challenge";

    const json record = app::KeyLoad("zelt-account");
    EXPECT_EQ(record.value("key", ""), "at-the-code");
    EXPECT_EQ(record.value("name", ""), "김라스");
    // The answer does not promise that the window is gone yet, so closing and the change event are
    // each awaited before they are checked.
    zt::PumpUntil([] { return PopupWindow() == nullptr; });
    EXPECT_EQ(PopupWindow(), nullptr) << "the pop-up closes";
    zt::PumpUntil([&] { return !Events("account.changed").empty(); });
    EXPECT_EQ(Events("account.changed").at(0).value("name", ""), "김라스");
}

TEST_F(Login, CallbacksThatDoNotMatchAreIgnored)
{
    Begin();
    std::string state = params_["state"];
    std::string changed = state;
    // Whatever the character was, the new one differs: 'a' becomes 'b' and anything else becomes
    // 'a'.
    changed[5] = changed[5] == 'a' ? 'b' : 'a';
    // The state is compared with regard to case, so its upper-case form has to be ignored too.
    std::string upper = state;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string port = redirect_.substr(17, redirect_.find('/', 17) - 17);
    struct Case
    {
        std::string uri;
        // True for addresses on the exact redirect, which are stopped even when their query is
        // refused. Another host name, port or path is not the callback at all and loads like an
        // ordinary page. Neither kind may end the sign-in.
        bool cancelled; // a callback URI, or a refused one
    } cases[] = {
        {Callback("code=c&state=" + changed), true},
        {Callback("code=c&state=" + upper), true},
        {Callback("code=c&state=" + state + "&"), true},
        {Callback("state=" + state + "&state=" + state + "&code=c"), true},
        {Callback("state=" + state + "&code=c&=x"), true},
        {Callback("code=c"), true},
        {Callback("state=" + state + "&code=" + std::string(4097, 'c')), true},
        {"http://localhost:" + port + "/auth/callback?code=c&state=" + state, false},
        {"http://127.0.0.1:1/auth/callback?code=c&state=" + state, false},
        {"http://127.0.0.1:" + port + "/auth/callback/?code=c&state=" + state, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Navigate(c.uri), c.cancelled) << c.uri;
    // A wrongly accepted callback would answer or reach the server asynchronously, so it is given
    // time to show before the checks that nothing happened.
    zt::PumpFor(200ms);
    EXPECT_FALSE(reply_->has_value()) << "the sign-in goes on";
    EXPECT_NE(PopupWindow(), nullptr);
    EXPECT_TRUE(server_.Seen().empty());

    // The state first or last, the code wins over an error.
    EXPECT_TRUE(Navigate(Callback("state=" + state + "&error=x&code=late")));
    // The sign-in still completes after all the ignored attempts, which shows that none of them
    // used up its state.
    EXPECT_EQ(Answer().value("ok", false), true);
    EXPECT_EQ(server_.Forms().at(0).at("code"), "late");
}

TEST_F(Login, AnErrorRedirectEndsTheSignIn)
{
    Begin();
    EXPECT_TRUE(Navigate(Callback("error=access_denied&state=" + params_["state"])));
    // The provider's error code is carried into the message, and the lines below confirm that a
    // refusal stores no account.
    EXPECT_EQ(Answer().value("error", ""), "로그인 거부: access_denied");
    EXPECT_TRUE(app::KeyLoad("zelt-account").is_null());
}

TEST_F(Login, ClosingThePopupCancels)
{
    Begin();
    // Posted rather than sent, so the close is handled by the message loop in Answer, as when a
    // user clicks the button.
    PostMessageW(popup_, WM_CLOSE, 0, 0);
    EXPECT_EQ(Answer().value("error", ""), "로그인 취소");
    // Checked without further pumping: on this path the window has to be gone by the time the
    // answer is delivered.
    EXPECT_EQ(PopupWindow(), nullptr);

    // A page's window.close does the same.
    Begin();
    control_.Call({{"op", "fire"}, {"view", view_}, {"event", "WindowCloseRequested"}, {"args", json::object()}});
    EXPECT_EQ(Answer().value("error", ""), "로그인 취소");
}

TEST_F(Login, ThePopupStaysOnTheSignInPages)
{
    Begin();
    struct Case
    {
        std::string uri;
        // Schemes are matched without regard to case. Blank pages and other https hosts stay
        // allowed, because a provider may pass the user on to a different sign-in host.
        bool cancelled;
    } cases[] = {
        {"com.zeltworks.browser:/auth?code=1&state=" + params_["state"], true},
        {"COM.ZELTWORKS.BROWSER:/x", true},
        {"file:///c:/windows/win.ini", true},
        {"data:text/html,x", true},
        {"javascript:alert(1)", true},
        {"zelt:other", true},
        {"ABOUT:BLANK", false},
        {"https://sso.example/next", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Navigate(c.uri), c.cancelled) << c.uri;
        // The same verdict is expected inside a frame, so an embedded page cannot reach a scheme
        // that the top page is refused.
        EXPECT_EQ(Navigate(c.uri, "FrameNavigationStarting"), c.cancelled) << "frame " << c.uri;
    }
    auto fire = [&](const char* event, const json& args) {
        return control_.Call({{"op", "fire"}, {"view", view_}, {"event", event}, {"args", args}})["result"];
    };
    EXPECT_EQ(fire("LaunchingExternalUriScheme", {{"uri", "mailto:a@b"}}).value("cancel", false), true);
    json r = fire("DownloadStarting", {{"uri", "https://sso.example/f.exe"}});
    EXPECT_EQ(r.value("cancel", false), true);
    // Cancel stops the download, and handled also keeps the runtime from showing its own download
    // interface.
    EXPECT_EQ(r.value("handled", false), true);
    r = fire("PermissionRequested", {{"uri", "https://sso.example/"}, {"kind", 2}});
    // The fallback of -1 matches no real state, so an event nobody handled fails the check.
    EXPECT_EQ(r.value("state", -1), 2) << "denied";
    EXPECT_EQ(r.value("handled", false), true);
    EXPECT_EQ(fire("ScreenCaptureStarting", json::object()).value("cancel", false), true);
    // 1 is the runtime's cancel action: a page with a bad certificate is refused without offering
    // a way to continue.
    EXPECT_EQ(fire("ServerCertificateErrorDetected", {{"requestUri", "https://bad.example/"}}).value("action", -1), 1);

    r = fire("NewWindowRequested", {{"uri", "https://sso.example/help"}});
    EXPECT_EQ(r.value("handled", false), true) << "no window opens";
    // The request for a new window is turned into a navigation of the same view, which takes a
    // moment, so the address is polled for up to ten seconds.
    zt::PumpUntil([&] { return Uri() == "https://sso.example/help"; }, 10s);
    EXPECT_EQ(Uri(), "https://sso.example/help") << "it loads in the pop-up itself";
    EXPECT_FALSE(reply_->has_value());
}

TEST_F(Login, ANewSignInReplacesThePendingOne)
{
    Begin();
    const HWND first = popup_;
    // Begin replaces reply_, so the first slot is kept here to see how the abandoned call is
    // answered.
    auto firstReply = reply_;
    const std::string firstState = params_["state"];
    const std::string firstRedirect = redirect_;
    EXPECT_FALSE(firstReply->has_value());
    Begin();
    // No pumping is needed: the first caller must have its answer by the time the second pop-up is
    // up, so no call is left waiting.
    ASSERT_TRUE(firstReply->has_value());
    EXPECT_EQ(firstReply->value()["error"], "로그인을 새로 시작함");
    EXPECT_NE(params_["state"], firstState);
    EXPECT_NE(redirect_, firstRedirect) << "a new port";
    // The old window may outlive its answer for a moment, so its end is awaited separately.
    zt::PumpUntil([&] { return !IsWindow(first); });
    EXPECT_FALSE(IsWindow(first));
}

TEST_F(Login, ExchangeFailuresAndAnExchangeOvertakenBySignOut)
{
    struct Case
    {
        int status;
        json body;
        // An error named in the body is passed on as it is; otherwise the message carries the HTTP
        // status. That includes 200, since a reply without an access token is a failure too.
        std::string error;
    } cases[] = {
        {400, {{"error", "invalid_grant"}}, "invalid_grant"},
        {500, nullptr, "토큰 교환 실패(500)"},
        {200, {{"token_type", "Bearer"}}, "토큰 교환 실패(200)"},
    };
    for (const auto& c : cases)
    {
        // The case is copied into the handler because the handler stays installed after this
        // iteration ends.
        server_.Set([c](const std::string&, const zt::Form&) { return zt::Json(c.status, c.body); });
        Begin();
        EXPECT_TRUE(Navigate(Callback("state=" + params_["state"] + "&code=x")));
        EXPECT_EQ(Answer().value("error", ""), c.error);
        EXPECT_TRUE(app::KeyLoad("zelt-account").is_null()) << c.error;
    }

    zt::Gate gate;
    server_.SetGated(gate, {{"access_token", "too-late"}});
    Begin();
    EXPECT_TRUE(Navigate(Callback("state=" + params_["state"] + "&code=x")));
    // The exchange is now held at the server, which fixes the order: the sign-out happens while
    // the request is in flight and the token arrives after it.
    ASSERT_TRUE(gate.Reached(1));
    ASSERT_TRUE(zt::Request(win_, "account.signOut").has_value());
    // The released response carries a valid token, yet the caller gets the cancellation and
    // nothing is stored.
    gate.Open();
    EXPECT_EQ(Answer().value("error", ""), "로그인 취소");
    EXPECT_TRUE(app::KeyLoad("zelt-account").is_null()) << "the signed-out account stays out";
}

// The stored access token, "" when there is no record.
std::string StoredKey()
{
    const json record = app::KeyLoad("zelt-account");
    // Without a record KeyLoad gives null, and value() throws on anything but an object, hence the
    // check.
    return record.is_object() ? record.value("key", "") : "";
}

TEST_F(Login, TheLaterOfTwoSignInsWinsWhicheverExchangeEndsFirst)
{
    // Each code's exchange waits at its own gate, so the test decides which
    // of the two ends first.
    struct Case
    {
        bool olderFirst;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases)
    {
        // Names the order in failure messages, as both runs share the assertions below.
        SCOPED_TRACE(c.olderFirst ? "the abandoned exchange ends first" : "the newer exchange ends first");
        app::KeyDelete("zelt-account");
        zt::Gate older;
        zt::Gate newer;
        server_.Set(
            [&](const std::string&, const zt::Form& form)
            {
                // The code chooses the gate and also becomes the token and the name, so a stored
                // "at-older" or an announced "newer" shows which exchange it came from.
                const std::string code = form.at("code");
                (code == "older" ? older : newer).Wait();
                return zt::Json(200, {{"access_token", "at-" + code}, {"id_token", zt::Jwt({{"name", code}})}});
            });
        Begin();
        EXPECT_TRUE(Navigate(Callback("state=" + params_["state"] + "&code=older")));
        // The older exchange must already be waiting at the server before the second sign-in
        // begins; otherwise it could be abandoned before it sent anything.
        ASSERT_TRUE(older.Reached(1));
        const auto olderReply = reply_;
        Begin();
        ASSERT_TRUE(olderReply->has_value());
        EXPECT_EQ(olderReply->value().value("error", ""), "로그인을 새로 시작함");
        EXPECT_TRUE(Navigate(Callback("state=" + params_["state"] + "&code=newer")));
        ASSERT_TRUE(newer.Reached(1));
        // Counted while both exchanges are held, so later events can be attributed to them.
        const std::size_t changedBefore = Events("account.changed").size();

        if (c.olderFirst)
        {
            older.Open();
            // Waiting for the older record first makes the newer one overwrite it, instead of
            // leaving the order to chance.
            ASSERT_TRUE(zt::PumpUntil([] { return StoredKey() == "at-older"; }))
                << "the abandoned exchange still stores its record";
            newer.Open();
            const json answer = Answer();
            EXPECT_EQ(answer.value("ok", false), true) << "nobody cancelled the newer sign-in: " << answer.dump();
            EXPECT_EQ(answer.value("result", json()), (json{{"name", "newer"}, {"signedIn", true}}));
        }
        else
        {
            newer.Open();
            const json answer = Answer();
            EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
            older.Open();
            // The older exchange's answer goes nowhere; wait until its
            // result could have been stored and announced.
            zt::PumpUntil([&] { return Events("account.changed").size() > changedBefore + 1; }, 3s);
        }
        EXPECT_EQ(StoredKey(), "at-newer") << "the later sign-in's record stands";
        zt::PumpUntil([&] { return Events("account.changed").size() > changedBefore; });
        ASSERT_FALSE(Events("account.changed").empty());
        // The last announcement matters, since with the older exchange first its own event may
        // come before.
        EXPECT_EQ(Events("account.changed").back().value("name", ""), "newer");
    }
}

TEST_F(Login, TheCodeOfTheRedirectIsZeroedBeforeItIsFreed)
{
    // From the pop-up's navigation to the redirect through the exchange and
    // the answer: the handler's copies of the address, its parts and the
    // query's fields included. The request to the runtime is written out
    // beforehand, so that the test's own copies of the address outlive the
    // watch.
    const std::string code = "code-0123456789abcdefghijklmnopqrstuvwxyz";
    server_.Set([](const std::string&, const zt::Form&) { return zt::Json(200, {{"access_token", "at"}}); });
    // The code last, and the code first with a fragment after the query.
    for (const bool codeFirst : {false, true})
    {
        Begin();
        const std::string state = "state=" + params_["state"];
        // The second form repeats the code in the fragment, giving "code=X&state=S#X", so copies
        // of the address beyond its query are covered as well.
        const std::string query = codeFirst ? "code=" + code + "&" + state + "#" + code : state + "&code=" + code;
        const std::string request =
            json{{"op", "fire"}, {"view", view_}, {"event", "NavigationStarting"}, {"args", {{"uri", Callback(query)}}}}
                .dump();
        int hits = 0;
        std::string report;
        char* fired = nullptr; // the runtime's reply names the address: read after the watch
        {
            // Armed after the request text is complete. Everything that still holds the code on
            // the test's side was built before and is released after this scope.
            zt::FreedWatch watch({code});
            // Send takes the finished text and returns the raw reply, so no JSON holding the
            // address is built or freed by the test during the watch.
            fired = control_.Send(request);
            const json answer = Answer();
            EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
            zt::PumpUntil([] { return PopupWindow() == nullptr; });
            hits = watch.Hits();
            report = watch.Report();
        }
        const json reply = json::parse(fired, nullptr, false);
        // The reply was allocated with the COM task allocator and is the caller's to free; doing
        // it here keeps it out of the count.
        CoTaskMemFree(fired);
        EXPECT_EQ(reply["result"].value("cancel", false), true) << reply.dump();
        EXPECT_EQ(hits, 0) << "a copy of the code was freed unzeroed: " << report << " (" << query << ")";
    }

    // A redirect that is ignored (another state) leaves no copy either.
    Begin();
    std::string state = params_["state"];
    // One changed character makes the state foreign, so the handler has to drop an address it has
    // already parsed.
    state[0] = state[0] == 'a' ? 'b' : 'a';
    const std::string request = json{{"op", "fire"},
                                     {"view", view_},
                                     {"event", "NavigationStarting"},
                                     {"args", {{"uri", Callback("code=" + code + "&state=" + state)}}}}
                                    .dump();
    char* fired = nullptr;
    const zt::Freed freed = zt::FreedWhile({code}, [&] { fired = control_.Send(request); });
    CoTaskMemFree(fired);
    EXPECT_EQ(freed.hits, 0) << "a copy of the ignored code was freed unzeroed: " << freed.report;
    EXPECT_NE(PopupWindow(), nullptr) << "the sign-in goes on";
}

TEST_F(Login, TheCodeAndTheVerifierAreZeroedBeforeTheyAreFreed)
{
    // Longer than a string's inline buffer, so that every copy is on the heap.
    const std::string code = "code-0123456789abcdefghijklmnopqrstuvwxyz";
    // Holding the exchange gives the test time to read the verifier from the request, as it is
    // random here and has to be known before the watch can look for it.
    zt::Gate gate;
    server_.SetGated(gate, {{"access_token", "at"}, {"refresh_token", "rt"}});
    Begin();
    EXPECT_TRUE(Navigate(Callback("state=" + params_["state"] + "&code=" + code)));
    ASSERT_TRUE(gate.Reached(1));
    // The server records the form before it waits at the gate, so it can be read while the
    // response is still held.
    const auto forms = server_.Forms();
    ASSERT_EQ(forms.size(), 1u);
    const std::string verifier = forms[0].at("code_verifier");
    ASSERT_EQ(verifier.size(), 43u);
    int hits = 0;
    std::string report;
    {
        // What the exchange frees from here on: its form fields, the encoded
        // body and the HTTP client's copy of it, the job and the login.
        zt::FreedWatch watch({code, verifier});
        gate.Open();
        const json answer = Answer();
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        zt::PumpUntil([] { return PopupWindow() == nullptr; });
        hits = watch.Hits();
        report = watch.Report();
    }
    EXPECT_EQ(hits, 0) << "a copy was freed unzeroed (#0 the code, #1 the verifier): " << report;
}

TEST_F(Login, TheTokensOfTheExchangeAreZeroedBeforeTheyAreFreed)
{
    // Short enough for a string's inline buffer, and long ones; armed before
    // the redirect, so the response is watched from its first byte.
    const struct
    {
        std::string access;
        std::string refresh;
    } cases[] = {
        {"at-short-Qx7", "rt-short-Lw2"},
        {"at-long-Hq4Zp8Kw2Rm6Vx9Tb3Nc7Jd1Gf5", "rt-long-Wm3Yc6Px0Qs8Lk2Hv5Bz9Nf4Dj7"},
    };
    for (const auto& c : cases)
    {
        const json body = {{"access_token", c.access}, {"refresh_token", c.refresh}, {"expires_in", 7200}};
        server_.Set([body](const std::string&, const zt::Form&) { return zt::Json(200, body); });
        Begin();
        // Built before the watch, like the response body, so that the test's own preparation frees
        // nothing inside it.
        const std::string url = Callback("state=" + params_["state"] + "&code=the-code");
        const zt::Freed freed = zt::FreedWhile({c.access, c.refresh},
                                               [&]
                                               {
                                                   EXPECT_TRUE(Navigate(url));
                                                   const json answer = Answer();
                                                   EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
                                                   zt::PumpUntil([] { return PopupWindow() == nullptr; });
                                               });
        // Reading the record back proves that the tokens really passed through the exchange;
        // without that, zero hits would mean nothing.
        EXPECT_EQ(app::KeyLoad("zelt-account").value("key", ""), c.access);
        EXPECT_EQ(freed.hits, 0) << c.access << ": a copy of a token was freed unzeroed: " << freed.report;
    }
}

TEST_F(Login, TheVerifierIsZeroedWhenTheSignInCannotReserveItsPort)
{
    // The verifier is always 43 characters: there is no short one.
    const zt::FixedRandom random(32);
    ASSERT_TRUE(random.found());
    const std::string verifier = VerifierOf(random);
    const zt::ImportHook bind("ws2_32.dll", "bind", reinterpret_cast<void*>(&FailingBind));
    ASSERT_TRUE(bind.found());
    std::string reply;
    reply.reserve(1024); // the answer is kept without a buffer of its own
    const std::string request = json{{"id", 9100}, {"cmd", "account.signIn"}, {"args", json::object()}}.dump();
    const zt::Freed freed =
        zt::FreedWhile({verifier},
                       [&]
                       {
                           // Dispatched directly instead of through Begin, which would fail
                           // waiting for a pop-up that this sign-in never shows.
                           app::Dispatch(win_, request, [&reply](const std::string& text) { reply.assign(text); });
                           zt::PumpUntil([&] { return !reply.empty(); });
                       });
    // Searched as raw text, because the reply was kept unparsed during the watch.
    EXPECT_NE(reply.find("로그인 준비 실패(포트)"), std::string::npos) << reply;
    EXPECT_EQ(freed.hits, 0) << "a copy of the verifier was freed unzeroed: " << freed.report;
}

TEST_F(Login, TheCodeAndTheVerifierAreZeroedWhenTheExchangeCannotStart)
{
    const std::string code = "code-0123456789abcdefghijklmnopqrstuvwxyz";
    std::string verifier;
    {
        // Fixed bytes are needed just while Begin draws the verifier; the scope then gives the
        // rest of the test the real random source again.
        const zt::FixedRandom random(32);
        ASSERT_TRUE(random.found());
        verifier = VerifierOf(random);
        Begin();
    }
    // Installed after Begin, so that the threads needed to open the pop-up start normally.
    zt::ImportHook threads("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&FailingThread));
    ASSERT_TRUE(threads.found());
    g_threads = &threads;
    // The request to the runtime is written out beforehand, and its reply
    // (which names the address) is read after the watch.
    const std::string request = json{{"op", "fire"},
                                     {"view", view_},
                                     {"event", "NavigationStarting"},
                                     {"args", {{"uri", Callback("state=" + params_["state"] + "&code=" + code)}}}}
                                    .dump();
    char* fired = nullptr;
    // Armed last, right before the redirect, so that the one failure falls on the exchange's
    // thread and not on an earlier start.
    g_threadFails = true;
    const zt::Freed freed = zt::FreedWhile({code, verifier}, [&] { fired = control_.Send(request); });
    CoTaskMemFree(fired);
    // The flag is still true if no thread start was attempted, in which case the zero hits below
    // would prove nothing. Reading it also disarms it for later tests.
    EXPECT_FALSE(g_threadFails.exchange(false)) << "the exchange tried to start its thread";
    g_threads = nullptr;
    EXPECT_EQ(freed.hits, 0) << "a copy was freed unzeroed (#0 the code, #1 the verifier): " << freed.report;
}

} // namespace
