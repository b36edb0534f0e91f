// The platform sign-in pop-up on a real engine: its view loads our sign-in
// page, which leads back to the redirect address (by the server's redirect or
// by the page's own script), the pop-up catches that before anything asks the
// reserved port, and the code is exchanged with the verifier at our token
// endpoint.
#include "support/engineworld.h"

#include "signin/deployment.h"
#include "signin/tokenserver.h"
#include "support/pump.h"

#include "net/keys.h"
#include "signin/account.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace
{

using app::json;
using namespace std::chrono_literals;

// A target without a '?' is parsed as empty text, so no part of the path is mistaken for a field.
std::map<std::string, std::string> QueryOf(const std::string& target)
{
    const auto q = target.find('?');
    return zt::ParseForm(q == std::string::npos ? "" : target.substr(q + 1));
}

// How the sign-in page leads back to the program.
enum class Back
{
    ServerRedirect,
    PageScript,
};

// Runs the whole sign-in once per Back value. SetUp points the program at the loopback server,
// whose handlers play the sign-in page and the token endpoint, and the test then compares what
// each of them was sent.
class EngineSignIn : public zt::EngineTabTest, public testing::WithParamInterface<Back>
{
  protected:
    void SetUp() override
    {
        zt::EngineTabTest::SetUp();
        zt::InitModule("account");
        // The stored key is deleted here as well as in TearDown, so a run that ended before its
        // TearDown cannot leave this test already signed in.
        app::KeyDelete("zelt-account");
        const std::string issuer = site_.HttpsOrigin("127.0.0.1");
        ASSERT_FALSE(issuer.empty()) << "no loopback HTTPS server";
        // With the issuer replaced before any command is sent, the authorize and token requests
        // reach the handlers of site_, where Seen can count them.
        zt::Deploy().accountIssuer = issuer;
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may leave its sign-in pending. It is finished
        // and messages are pumped while the base fixture is still up, and the key is deleted after
        // that.
        if (app::account::Pending())
            app::account::Finish("test over");
        zt::PumpFor(50ms);
        app::KeyDelete("zelt-account");
        zt::EngineTabTest::TearDown();
    }

    // Builds the address that leads back from the request's own redirect_uri and state, so the
    // program gets its own state returned. at() throws if the request lacks either.
    static std::string Callback(const zt::HttpRequest& q)
    {
        const auto query = QueryOf(q.target);
        return query.at("redirect_uri") + "?code=engine-code&state=" + query.at("state");
    }

    zt::Site site_{{
        {"/oauth2/authorize",
         [](const zt::HttpRequest& q)
         {
             if (GetParam() == Back::ServerRedirect)
                 return zt::HttpResponse{302, {{"Location", Callback(q)}, {"Cache-Control", "no-store"}}, ""};
             // dump() turns the address into a quoted and escaped string that is also a valid
             // script literal. The timer makes the page itself start the navigation, after it was
             // served as a document.
             return zt::Html("<title>Sign in</title><p>Signing in</p><script>setTimeout(function () { "
                             "location.href = " +
                             json(Callback(q)).dump() + "; }, 50);</script>");
         }},
        {"/oauth2/token",
         [](const zt::HttpRequest& q)
         {
             // The access token is made from the posted code, so "engine-code" becomes
             // "at-engine-code". Finding that text in the key store later shows that this code was
             // the one exchanged.
             return zt::Json(200, {{"access_token", "at-" + zt::ParseForm(q.body).at("code")},
                                   {"refresh_token", "rt"},
                                   {"id_token", zt::Jwt({{"name", "김라스"}})}});
         }},
    }};
};

TEST_P(EngineSignIn, ThePageLeadsBackAndTheCodeIsExchanged)
{
    // Shared with the callback, which may still be called after a timeout has ended the test. The
    // optional tells "no answer yet" from an answer of whatever content.
    auto reply = std::make_shared<std::optional<json>>();
    app::Dispatch(win_, json{{"id", 1}, {"cmd", "account.signIn"}, {"args", json::object()}}.dump(),
                  [reply](const std::string& text) { *reply = json::parse(text); });
    ASSERT_TRUE(zt::PumpUntil([&] { return reply->has_value(); }, 60s)) << "no answer";
    ASSERT_EQ((**reply).value("ok", false), true) << (**reply).dump();
    EXPECT_EQ((**reply)["result"], (json{{"name", "김라스"}, {"signedIn", true}}));

    const auto pages = site_.Seen("/oauth2/authorize");
    ASSERT_EQ(pages.size(), 1u) << "the pop-up's view asked for the sign-in page once";
    // The query holds what the program chose for this sign-in. The token request below has to
    // agree with it.
    const auto query = QueryOf(pages[0].target);
    const auto tokens = site_.Seen("/oauth2/token");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].method, "POST");
    const zt::Form form = zt::ParseForm(tokens[0].body);
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("code"), "engine-code");
    EXPECT_EQ(form.at("redirect_uri"), query.at("redirect_uri"));
    EXPECT_EQ(form.at("client_id"), zt::Deploy().accountClient);
    unsigned char digest[32];
    // The challenge sent first is the base64url form of the verifier's SHA-256, 32 bytes long. The
    // verifier itself appears in the token request, so hashing it here ties the two requests
    // together.
    ASSERT_TRUE(app::Sha256(form.at("code_verifier"), digest));
    EXPECT_EQ(app::B64Url(digest, 32), query.at("code_challenge")) << "the verifier matches the challenge";
    EXPECT_EQ(app::KeyLoad("zelt-account").value("key", ""), "at-engine-code");

    // The way back was caught before anything asked the reserved port (the
    // program holds it, so the test cannot listen there): the pop-up's
    // navigation to it was cancelled while its request waited, and ended so.
    const std::string redirect = query.at("redirect_uri");
    const json journal = control_.Call({{"op", "journal"}})["events"];
    std::optional<json> back;
    // rfind with position 0 is a prefix test. The '?' in the prefix excludes a longer path that
    // merely begins with the redirect address, and of several matches the last is kept.
    for (const auto& e : journal)
        if (e["event"] == "navigationStarting" && e.value("uri", std::string()).rfind(redirect + "?", 0) == 0)
            back = e;
    ASSERT_TRUE(back) << "the pop-up's view was led back to " << redirect;
    EXPECT_EQ((*back)["cancelled"], true) << back->dump();
    std::optional<json> ended;
    // View and navigation id are compared together, so the end found belongs to the navigation
    // that led back and not to another one of this view or of a different view.
    for (const auto& e : journal)
        if (e["event"] == "navigationCompleted" && e["view"] == (*back)["view"] &&
            e["navigationId"] == (*back)["navigationId"])
            ended = e;
    ASSERT_TRUE(ended) << "the navigation back ended";
    EXPECT_EQ((*ended)["ok"], false);
    EXPECT_EQ((*ended)["error"], static_cast<int>(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)) << ended->dump();
    // The window is looked up by its class name, and pumping gives it time to go, since the answer
    // may arrive before it has closed.
    EXPECT_TRUE(zt::PumpUntil([] { return FindWindowW(L"ZELTAccountLogin", nullptr) == nullptr; }))
        << "the pop-up closed";
}

// Named values make a failing case readable in the test's name, where gtest accepts no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ways, EngineSignIn, testing::Values(Back::ServerRedirect, Back::PageScript),
                         [](const testing::TestParamInfo<Back>& info)
                         { return info.param == Back::ServerRedirect ? "ServerRedirect" : "PageScript"; });

} // namespace
