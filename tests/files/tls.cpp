// "file.fetch" and the PDF text reader over HTTPS: the tests' own loopback
// servers behind a TLS face of the run's HTTPS server, whose certificate (for
// "127.0.0.1" and "0x7f.1") the prefix trusts through the run's test CA. The
// file fetch reaches loopback as "0x7f.1", made a platform domain here; the
// reader's download goes through the HTTP client without the public-address
// admission, as in the reader's other tests.
#include "support/reply_server.h"

#include "files/fakeworker.h"
#include "files/fetchrules.h"
#include "files/files.h"
#include "files/pdfchild.h"
#include "files/pdfgen.h"
#include "files/tabcookie.h"
#include "support/base64.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/tls_front.h"

#include "core/com.h"
#include "net/http.h"
#include "tabs/tabs.h"

#include <WebView2.h>

namespace
{

using app::json;
using namespace std::chrono_literals;

// Runs each test against a plain reply server reached through its TLS face: Base gives the https
// origin, ActiveTab opens a tab there, and Fetch or ReadPdf makes the request, whose traces are
// then read from the server's seen(). The PDF fetcher and the platform domains are set outside the
// fixture object, so TearDown puts both back before the base class takes the rest down.
class Https : public zt::BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        zt::InitModule("skills");
        app::SetPlatformDomains({L"0x7f.1"});
        app::SetPdfFetcher([](const std::string& url, const app::Headers& headers, const app::Cancel& cancel,
                              std::uint64_t maxBytes, json* head) {
            return app::FetchOnce(url, headers, cancel, maxBytes, false, head);
        });
    }
    void TearDown() override
    {
        app::SetPdfFetcher(nullptr);
        app::ResetPlatformDomains();
        BrowserTest::TearDown();
    }

    // "https://<host>:<port of the TLS face for server>"
    static std::string Base(const zt::ReplyServer& server, const char* host)
    {
        const int front = zt::HttpsFront(server.port());
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot return from a function with a
        // value; the test goes on with port 0 in the address.
        EXPECT_NE(front, 0) << "the run's loopback HTTPS server is not up";
        return std::string("https://") + host + ":" + std::to_string(front);
    }

    std::string ActiveTab(const std::string& url)
    {
        const std::string tab = zt::CreateTab(win_, {{"url", url}});
        EXPECT_EQ(Error("tab.activate", {{"tabId", tab}}), "");
        // The address must match to the letter, so callers pass it as the tab will report it. The
        // request counts in the tests show that opening a tab sends the server nothing.
        zt::PumpUntil([&] { return app::TabUrl(tab) == url; });
        return tab;
    }

    json Fetch(const std::string& url)
    {
        const auto reply = zt::Request(win_, "file.fetch", {{"url", url}}, 60s);
        return reply ? *reply : json();
    }

    struct Read
    {
        json result;
        std::string error;
    };
    Read ReadPdf(const std::string& tab)
    {
        // Shared with the callback, so an answer that comes after the wait has given up still
        // writes to live memory.
        auto out = std::make_shared<std::optional<Read>>();
        app::ReadPdfText(tab, 1000, 20000,
                         [out](json result, std::string error) { *out = Read{std::move(result), std::move(error)}; });
        zt::PumpUntil([out] { return out->has_value(); }, 30s);
        // A timeout yields a non-empty error, so it cannot pass for a read that succeeded.
        return out->value_or(Read{nullptr, "<no answer>"});
    }
};

TEST_F(Https, FileFetchWithCookiesRedirectsAndTheSizeLimit)
{
    zt::ReplyServer server([](const zt::HttpRequest& q) {
        if (q.target == "/start")
            return zt::HttpResponse{302, {{"Location", "/echo"}}, ""};
        if (q.target == "/echo")
        {
            const auto cookie = q.headers.find("cookie");
            return zt::HttpResponse{200, {{"Content-Type", "text/plain"}},
                                    cookie == q.headers.end() ? "-" : cookie->second};
        }
        // One byte more than 25 MiB: 25 * 1048576 = 26214400, plus 1.
        return zt::HttpResponse{200, {}, std::string(26214401, 'o'), false};
    });
    const std::string base = Base(server, "0x7f.1");
    const std::string tab = ActiveTab(base + "/");
    ASSERT_TRUE(zt::SetTabCookie(tab, "session", "over-tls", "0x7f.1"));

    const json fetched = Fetch(base + "/start");
    ASSERT_TRUE(fetched.value("ok", false)) << fetched.dump();
    EXPECT_EQ(fetched["result"]["url"], base + "/echo");
    EXPECT_EQ(fetched["result"]["mime"], "text/plain");
    EXPECT_EQ(zt::Unbase64(fetched["result"]["data"]), "session=over-tls") << "sent again after the redirect";

    const json big = Fetch(base + "/big");
    EXPECT_EQ(big.value("error", ""), "파일이 너무 큼(25MB 넘음)");
    // /start, /echo and /big, one request each; the refused download is not tried again.
    EXPECT_EQ(server.seen().size(), 3u);
}

TEST_F(Https, PdfTextOfATabOverHttps)
{
    std::string plainOrigin;
    // Held by reference because the origin contains the port of the TLS face, known only once this
    // server runs. It is filled in below before a tab asks for /downgrade.
    zt::ReplyServer server([&plainOrigin](const zt::HttpRequest& q) {
        if (q.target == "/hop")
            return zt::HttpResponse{302, {{"Location", "/doc.pdf"}}, ""};
        if (q.target == "/downgrade")
            return zt::HttpResponse{302, {{"Location", plainOrigin + "/doc.pdf"}}, ""};
        return zt::HttpResponse{200, {{"Content-Type", "application/pdf"}}, zt::MakePdf({"over tls", "page two"})};
    });
    const std::string base = Base(server, "127.0.0.1");
    plainOrigin = "http" + base.substr(5);  // the same host and port without TLS

    const std::string tab = ActiveTab(base + "/hop");
    ASSERT_TRUE(zt::SetTabCookie(tab, "k", "v", "127.0.0.1"));
    const Read read = ReadPdf(tab);
    ASSERT_EQ(read.error, "");
    // Pages are joined by a blank line, and the length counts it: 8 + 2 + 8 = 18.
    EXPECT_EQ(read.result, (json{{"text", "over tls\n\npage two"}, {"truncated", false}, {"length", 18}}));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/doc.pdf");
    // Checked on the second request, as the cookie and the Accept header must both survive the
    // redirect from /hop.
    EXPECT_EQ(seen[1].headers.at("cookie"), "k=v");
    EXPECT_EQ(seen[1].headers.at("accept"), "application/pdf,*/*");

    EXPECT_EQ(ReadPdf(ActiveTab(base + "/downgrade")).error, "다른 주소로 넘어가는 PDF 는 읽지 않습니다");
    // The two requests of the first read, plus /downgrade itself.
    EXPECT_EQ(server.seen().size(), 3u) << "nothing fetched without TLS";
}

}  // namespace

int main(int argc, char** argv)
{
    return zt::MainOrWorker(argc, argv);
}
