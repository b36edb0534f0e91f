/*
 * Drives the HTTP client against a loopback server inside the test process, so real requests pass
 * through WinHTTP while the test controls both ends. Routes chooses an answer by request target,
 * Get sends one GET through app::Exec, and a Recorder receives the head and then the body pieces.
 * The result code says how an exchange ended: 0 finished, 1 cancelled, 2 past its deadline, 3
 * failed or refused, 4 over the size cap. Later tests replace system imports with hooks that reach
 * their state through namespace globals, so those globals must be set before a request runs.
 */
#include "net/guard.h"
#include "net/http.h"

#include "core/clock.h"

#include "support/http_server.h"
#include "support/imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

using app::json;
using namespace std::chrono_literals;

// 2 to the power 40 bytes lies far above every body served here, so the size cap decides nothing
// unless a test passes its own. The ull suffix is needed because shifting a 32-bit int by 40 is
// undefined.
constexpr std::uint64_t kBig = 1ull << 40;

// Collects what the client hands over, in order.
class Recorder : public app::Sink
{
  public:
    // Counts calls instead of setting a flag, so that a head delivered twice shows up as heads ==
    // 2. The check for an empty body makes every test that uses this sink also a test of the
    // delivery order.
    void Head(std::int32_t s, const json& h) override
    {
        ++heads;
        status = s;
        headers = h;
        EXPECT_TRUE(body.empty()) << "head after body";
    }
    void Data(const char* bytes, std::size_t count) override
    {
        // Holds for every piece in every test: an empty piece is never handed over, and 65536
        // bytes (64 KiB) is the largest allowed.
        EXPECT_GT(count, 0u);
        EXPECT_LE(count, 65536u);
        body.append(bytes, count);
        ++pieces;
        // The hook runs last, after body and pieces already include the current piece. Tests
        // depend on that when they compare the whole body or the piece count inside the hook.
        if (onData)
            onData();
    }
    int heads = 0;
    int pieces = 0;
    std::int32_t status = 0;
    json headers;
    std::string body;
    // Optional; an empty function is skipped. It runs inside Data, so a hook that sleeps holds up
    // the delivery and one that signals the token cancels in the middle of the body.
    std::function<void()> onData;
};

// The deadline is an absolute point on the app::TickNow clock, not a duration, so
// app::AdvanceClock can make it pass without real waiting. The default of 20 seconds keeps a
// request that hangs from hanging the whole run, and is shorter than the 30 seconds for which the
// stalling routes hold a connection.
struct Token : app::Cancel
{
    explicit Token(std::uint64_t ms = 20000) { deadline = app::TickNow() + ms; }
};

// The tests that use this pass plain http URLs, for which ParseUrl is expected to return 2. The
// check is an EXPECT because ASSERT macros cannot be used in a function that returns a value;
// after a mismatch the caller still gets whatever url holds.
app::Url Parse(const std::string& text)
{
    app::Url url;
    EXPECT_EQ(app::ParseUrl(text, url), 2) << text;
    return url;
}

// Sends no extra headers and a null body pointer. The response body goes to the sink, so callers
// look there and use the returned FetchResult for the code, status and error. A null check means
// that the peer is not examined.
app::FetchResult Get(const std::string& text, const app::Cancel& cancel, app::Sink& sink, std::uint64_t max = kBig,
                     const app::PeerCheck& check = nullptr)
{
    const app::Url url = Parse(text);
    return app::Exec("GET", url, url.target, {}, nullptr, cancel, max, sink, check);
}

// A body in which every byte depends on its offset, so that a byte delivered
// twice, out of order or not at all shows.
constexpr std::size_t kPatternSize = 1000003;
// i * 7 alone repeats every 256 bytes, so blocks could be swapped unseen; i / 251 shifts the
// pattern. Offset 0 gives 0, while offset 256 gives (1792 + 1) % 256 = 1. Across 65536 bytes the
// quotient grows by 261 or 262, so equal offsets in neighbouring 64 KiB blocks differ by 5 or 6.
// The total of 1000003 is no multiple of 65536, so a body cut into full pieces ends with a shorter
// one.
std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return s;
}

// A handler that serves fixed responses by target.
zt::HttpServer::Handler Routes()
{
    // Captures nothing, so requests served at the same time share no state through it. The prefix
    // routes use rfind with position 0, which matches only at the start of the target. An unknown
    // target gets a 500, which makes a mistyped path visible in the test.
    return [](const zt::HttpRequest& req, zt::HttpConn& conn)
    {
        if (req.target == "/ok")
            conn.Send(zt::Response(
                200, "hello", {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", " 2 "}, {"Set-Cookie", "s=1"}}));
        else if (req.target == "/missing")
            conn.Send(zt::Response(404, "no such page"));
        else if (req.target == "/moved")
            conn.Send(zt::Response(302, "", {{"Location", "/ok"}}));
        else if (req.target.rfind("/echo", 0) == 0)
            conn.Send(zt::Response(200, req.method + " " + req.target + "\n" + req.head + "\n" + req.body));
        else if (req.target == "/gzip")
        {
            // The table has 36 bytes, the number the encoding test expects as content-length when
            // the body is left compressed. The elements are unsigned char because values above 127
            // would be a narrowing error in a braced list of signed char.
            static const unsigned char kGzip[] = {31,  139, 8,   0,  0,   0,   0,   0,   2,  3,  203, 72,
                                                  205, 201, 201, 87, 72,  175, 202, 44,  80, 40, 207, 47,
                                                  202, 73,  1,   0,  107, 125, 232, 183, 16, 0,  0,   0};
            // The length is passed explicitly because the table contains zero bytes, at which a
            // plain C string would end. The upper-case coding name lets the test see whether the
            // header value is handed on unchanged.
            conn.Send(zt::Response(200, std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip),
                                   {{"Content-Encoding", "GZIP"}}));
        }
        else if (req.target.rfind("/bytes/", 0) == 0)
            conn.Send(zt::Response(200, std::string(std::stoul(req.target.substr(7)), 'b')));
        else if (req.target == "/stall-head")
            conn.WaitClosed(30s);
        else if (req.target == "/stall-body")
        {
            // Promises 100000 bytes and sends five, so the client has a head and a first piece and
            // must then wait for more. Holding the connection open matters: closing it would end
            // the wait with an error before the cancel or the deadline could.
            conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst");
            conn.WaitClosed(30s);
        }
        else if (req.target == "/pattern")
            conn.Send(zt::Response(200, Pattern(kPatternSize)));
        else if (req.target == "/stall-chunked")
        {
            // One complete chunk of five bytes, with neither a next chunk nor the zero-length
            // chunk that ends a chunked body. The client therefore cannot tell that the body is
            // over.
            conn.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
            conn.WaitClosed(30s);
        }
        else if (req.target == "/garbage")
        {
            conn.Send("this is not http at all\r\n\r\n");
            conn.CloseAfter();
        }
        else if (req.target == "/huge-head")
        {
            // Each filler line is 8 + 1000 + 2 = 1010 bytes, so the loop adds 4258 of them to the
            // first 36 bytes before it passes 4300000. The head is still well formed, and the
            // two-byte body after it must arrive.
            std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
            const std::string line = "X-Fill: " + std::string(1000, 'f') + "\r\n";
            while (head.size() < 4300000)
                head += line;
            conn.Send(head + "\r\nok");
        }
        else
            conn.Send(zt::Response(500, "unknown " + req.target));
    };
}

TEST(HttpExec, CompleteExchangesReportStatusHeadersAndBody)
{
    zt::HttpServer server(Routes());
    struct Case
    {
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/ok", 200, "hello"},
        {"/missing", 404, "no such page"}, // error statuses are not failures
        {"/moved", 302, ""},               // redirects are never followed
    };
    // Token and Recorder are made anew for each case, since the Recorder accumulates: a second
    // exchange into the same one would give heads == 2 and trip the check for an empty body.
    for (const Case& c : cases)
    {
        Token token;
        Recorder sink;
        const app::FetchResult r = Get(server.Url(c.path), token, sink);
        EXPECT_EQ(r.code, 0) << c.path << " " << r.error;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.gotHead) << c.path;
        EXPECT_EQ(r.sysError, 0u) << c.path;
        EXPECT_EQ(r.error, "") << c.path;
        EXPECT_EQ(r.body, "") << c.path << ": Exec hands the body only to the sink";
        EXPECT_EQ(sink.heads, 1) << c.path;
        EXPECT_EQ(sink.status, c.status) << c.path;
        EXPECT_EQ(sink.body, c.body) << c.path;
    }
    EXPECT_EQ(server.Requests(), 3) << "the redirect got no follow-up request";

    Token token;
    Recorder sink;
    ASSERT_EQ(Get(server.Url("/ok"), token, sink).code, 0);
    EXPECT_EQ(sink.headers.value("content-type", ""), "text/plain");
    // The server sends X-A with "1" and x-a with " 2 ". Names that differ only in case become one
    // lower-case entry, the blanks around each value are dropped, and the values are joined with a
    // comma in the order they came.
    EXPECT_EQ(sink.headers.value("x-a", ""), "1, 2");
    // The route does send a Set-Cookie field, so its absence here shows that the client withholds
    // it from the receiver.
    EXPECT_FALSE(sink.headers.contains("set-cookie"));

    Token t2;
    Recorder moved;
    ASSERT_EQ(Get(server.Url("/moved"), t2, moved).code, 0);
    EXPECT_EQ(moved.headers.value("location", ""), "/ok");
}

TEST(HttpExec, SendsMethodTargetHeadersAndBodyAsGiven)
{
    zt::HttpServer server(Routes());
    Token token;
    Recorder sink;
    // The spaces in path and query must reach the server as %20. The body mixes an ampersand with
    // a three-byte UTF-8 character, so any re-encoding on the way would change it.
    const app::Url url = Parse(server.Url("/echo/a b?q=x y"));
    const std::string body = "payload=1&\xea\xb0\x80";
    const app::FetchResult r =
        app::Exec("POST", url, url.target, {{"X-One", "1"}, {"X-Two", "two words"}}, &body, token, kBig, sink);
    ASSERT_EQ(r.code, 0) << r.error;
    // The echo route answers with the request line data, a newline, the raw head, another newline
    // and the body. The first newline therefore ends the method and target, and the last one
    // starts the body, which works only because the posted body contains no newline itself.
    EXPECT_EQ(sink.body.substr(0, sink.body.find('\n')), "POST /echo/a%20b?q=x%20y");
    EXPECT_NE(sink.body.find("X-One: 1\r\nX-Two: two words\r\n"), std::string::npos) << sink.body;
    EXPECT_EQ(sink.body.substr(sink.body.rfind('\n') + 1), body);
    EXPECT_EQ(sink.body.find("Cookie"), std::string::npos);
    EXPECT_EQ(sink.body.find("Authorization"), std::string::npos);
}

// The headers describe the body the receiver really gets: without it, when
// the session cannot decompress (Wine), the encoding stays.
TEST(HttpExec, EncodingHeadersMatchTheDeliveredBody)
{
    zt::HttpServer server(Routes());
    Token token;
    Recorder sink;
    const app::FetchResult r = Get(server.Url("/gzip"), token, sink);
    ASSERT_EQ(r.code, 0) << r.error;
    if (app::SessionDecompresses())
    {
        EXPECT_EQ(sink.body, "hello gzip world");
        EXPECT_FALSE(sink.headers.contains("content-encoding")) << sink.headers.dump();
        // The 36 bytes announced by the server count the compressed form, while the receiver gets
        // the 16 characters of the text. Passing the old length on would contradict the body, so
        // both headers must go together.
        EXPECT_FALSE(sink.headers.contains("content-length")) << sink.headers.dump();
    }
    else
    {
        EXPECT_EQ(sink.body.substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(sink.headers.value("content-encoding", ""), "GZIP");
        EXPECT_EQ(sink.headers.value("content-length", ""), "36");
    }
}

TEST(HttpExec, SizeCapNeverDeliversTheCrossingPiece)
{
    zt::HttpServer server(Routes());
    struct Case
    {
        std::uint64_t size;
        std::uint64_t max;
        int code;
    };
    // A body exactly as long as the cap passes, one byte more ends with code 4. A cap of 0 is a
    // real limit and not a sign for "unlimited": the empty body passes it and a single byte does
    // not. With 70000 against 65536, a first piece may fill the cap exactly and the remaining 4464
    // bytes cross it.
    const Case cases[] = {
        {200000, 200000, 0}, {200000, 199999, 4}, {5, 4, 4}, {0, 0, 0}, {1, 0, 4}, {70000, 65536, 4},
    };
    for (const Case& c : cases)
    {
        Token token;
        Recorder sink;
        const app::FetchResult r = Get(server.Url("/bytes/" + std::to_string(c.size)), token, sink, c.max);
        EXPECT_EQ(r.code, c.code) << c.size << " of " << c.max << " " << r.error;
        EXPECT_TRUE(r.gotHead);
        EXPECT_EQ(r.error, "");
        // Pieces that came before the crossing one may already be in the sink, so the test bounds
        // the size and does not demand an empty body.
        EXPECT_LE(sink.body.size(), c.max) << c.size;
        if (c.code == 0)
        {
            EXPECT_EQ(sink.body.size(), c.size);
        }
    }
}

TEST(HttpExec, TokenEndsRequestsBeforeTheyStart)
{
    zt::HttpServer server(Routes());
    app::Cancel never; // deadline 0: already passed
    Recorder a;
    EXPECT_EQ(Get(server.Url("/ok"), never, a).code, 2);
    // Set is true here although nobody called Signal: a deadline that has passed counts as set
    // too. The last check of the test is the counterpart, a token with time left.
    EXPECT_TRUE(never.Set());

    Token cancelled;
    // The deadline of this token is still 20 seconds away, so code 1 can come only from the
    // signal. Together with the request before it, this shows that the two reasons are reported
    // apart.
    cancelled.Signal();
    Recorder b;
    const app::FetchResult r = Get(server.Url("/ok"), cancelled, b);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.gotHead);
    EXPECT_EQ(r.error, "");
    // Neither of the two requests above may reach the server; a client that looked at the token
    // only after sending would be counted here.
    EXPECT_EQ(server.Requests(), 0);
    EXPECT_EQ(a.heads + b.heads, 0);

    Token fresh;
    EXPECT_FALSE(fresh.Set());
}

// Cancellation and deadlines at each wait of a request: sending, the head,
// data available and reads, also while a chunked body stalls after a chunk
// (where WinHTTP may wait for the next chunk inside a read call).
TEST(HttpExec, CancelAndDeadlineStopEveryStep)
{
    zt::HttpServer server(Routes());
    for (const char* path : {"/stall-head", "/stall-body", "/stall-chunked"})
    {
        {
            Token token;
            Recorder sink;
            // The 200 ms let the request get as far as the stall, so the cancel has to wake a wait
            // in progress. The thread refers to the local token and is joined before that goes out
            // of scope.
            std::thread signal(
                [&]
                {
                    Sleep(200);
                    token.Signal();
                });
            const app::FetchResult r = Get(server.Url(path), token, sink);
            signal.join();
            EXPECT_EQ(r.code, 1) << path << " " << r.error;
        }
        {
            Token token(300);
            Recorder sink;
            const auto start = GetTickCount64();
            const app::FetchResult r = Get(server.Url(path), token, sink);
            EXPECT_EQ(r.code, 2) << path << " " << r.error;
            // Measured on the system's tick count, not on the app clock that tests can move. The
            // server would hold the connection for 30 seconds, so ending within 10 shows that the
            // 300 ms deadline did it.
            EXPECT_LT(GetTickCount64() - start, 10000u) << path;
        }
    }

    // A streaming body cancelled from the receiver keeps what arrived.
    Token token;
    Recorder sink;
    // Signals from inside the delivery, so the cancel falls between the first piece and the wait
    // for the rest. What was delivered, the status and gotHead must all survive it.
    sink.onData = [&] { token.Signal(); };
    const app::FetchResult r = Get(server.Url("/stall-body"), token, sink);
    EXPECT_EQ(r.code, 1) << r.error;
    EXPECT_TRUE(r.gotHead);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sink.body, "first");
}

// A body that trickles in reaches the receiver as it arrives, not only its
// first bytes: the server sends each part only once the receiver has the one
// before, and never fills the read-ahead.
TEST(HttpExec, ATricklingBodyReachesTheReceiverPartByPart)
{
    // An auto-reset event: each successful wait uses up one signal, so the server sends one part
    // for each piece received. It is declared before the server and thus destroyed after it,
    // because the handler uses it by reference.
    const app::UniqueHandle got(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    zt::HttpServer server(
        [&](const zt::HttpRequest&, zt::HttpConn& conn)
        {
            conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            // Gives up when a send fails or when no receipt arrives within 30 seconds, so a client
            // that holds small pieces back makes the test fail instead of blocking it.
            for (const char* part : {"one", "two", "three"})
                if (!conn.Send(part) || WaitForSingleObject(got.get(), 30000) != WAIT_OBJECT_0)
                    return;
            conn.WaitClosed(30s);
        });
    Token token(60000);
    Recorder sink;
    sink.onData = [&]
    {
        SetEvent(got.get());
        // The announced 100000 bytes never come, so after the third part the test must end the
        // request itself. That is why the expected code is 1 and not 0.
        if (sink.body == "onetwothree")
            token.Signal();
    };
    const app::FetchResult r = Get(server.Url("/trickle"), token, sink);
    EXPECT_EQ(r.code, 1) << r.error;
    EXPECT_EQ(sink.body, "onetwothree");
    // Each part is sent only after the previous one was received, so no two can be merged, and
    // three pieces is the exact count.
    EXPECT_EQ(sink.pieces, 3);
}

// The body is read ahead of the receiver: a slow receiver lets the read-ahead
// fill up and wait, a quick one takes it as it comes; either way every byte
// arrives once, in order, in pieces of at most 64 KiB.
TEST(HttpExec, ABodyReadAheadReachesSlowAndQuickReceiversWhole)
{
    zt::HttpServer server(Routes());
    for (const int sleepMs : {0, 3})
    {
        Token token(60000);
        Recorder sink;
        sink.onData = [&]
        {
            // Only the first 40 pieces are slowed, which limits the added sleep to about 40 times
            // 3 ms however small the pieces turn out to be.
            if (sleepMs && sink.pieces <= 40)
                Sleep(sleepMs);
        };
        const app::FetchResult r = Get(server.Url("/pattern"), token, sink);
        ASSERT_EQ(r.code, 0) << sleepMs << " " << r.error;
        EXPECT_EQ(sink.body.size(), kPatternSize) << sleepMs;
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two
        // strings of a million bytes.
        EXPECT_TRUE(sink.body == Pattern(kPatternSize)) << sleepMs << ": bytes lost, doubled or reordered";
    }
}

// A receiver that holds the request up while bytes wait read ahead: the
// abort or the deadline that came meanwhile ends the request before the next
// piece.
TEST(HttpExec, AbortAndDeadlineWinOverBytesReadAhead)
{
    zt::HttpServer server(Routes());
    for (const bool abort : {true, false})
    {
        // Ten minutes on the app clock. The hook below moves that clock by eleven, which passes
        // the deadline at once while hardly any real time goes by. Tokens made later are not hurt
        // by the jump, since they add their time to the current TickNow.
        Token token(10 * 60 * 1000);
        Recorder sink;
        sink.onData = [&]
        {
            if (abort)
                token.Signal();
            else
                app::AdvanceClock(std::chrono::minutes(11));
            Sleep(300); // the read-ahead fills meanwhile
        };
        const app::FetchResult r = Get(server.Url("/pattern"), token, sink);
        EXPECT_EQ(r.code, abort ? 1 : 2) << r.error;
        EXPECT_EQ(sink.pieces, 1) << abort;
        // The size of the first piece is not fixed, so the test takes whatever length arrived and
        // compares it with the same length of the pattern.
        EXPECT_EQ(sink.body, Pattern(kPatternSize).substr(0, sink.body.size())) << abort;
    }
}

TEST(HttpExec, DeadlineFollowsTheClockSeam)
{
    zt::HttpServer server(Routes());
    Token token(10 * 60 * 1000);
    Recorder sink;
    // The clock jumps only after the request has begun to wait. A client that had turned the
    // deadline into one real wait of ten minutes would miss the jump and stay until the server
    // lets go after 30 seconds.
    std::thread advance(
        []
        {
            Sleep(200);
            app::AdvanceClock(std::chrono::minutes(11));
        });
    const app::FetchResult r = Get(server.Url("/stall-head"), token, sink);
    advance.join();
    EXPECT_EQ(r.code, 2) << r.error;
}

TEST(HttpExec, CancelWhileTheBodyIsStillBeingSent)
{
    // A listener that never accepts: the connection completes in the backlog
    // and the upload stalls once the socket buffers are full.
    zt::HttpServer server(Routes()); // starts Winsock
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int len = sizeof a;
    // The address was bound with port 0, so the system picked a free port; it has to be read back
    // before the URL can be built.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const app::Url url = Parse("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/upload");
    // 64 << 20 is 67108864 bytes, meant to be far more than the socket buffers on both ends take
    // in while nobody reads. The upload is therefore still unfinished when the cancel comes after
    // 300 ms.
    const std::string body(64 << 20, 'u');
    Token token;
    Recorder sink;
    std::thread signal(
        [&]
        {
            Sleep(300);
            token.Signal();
        });
    const app::FetchResult r = app::Exec("POST", url, url.target, {}, &body, token, kBig, sink);
    signal.join();
    closesocket(listener);
    EXPECT_EQ(r.code, 1) << r.error;
    EXPECT_FALSE(r.gotHead);
}

TEST(HttpExec, FailuresCarryTheSystemErrorAndItsText)
{
    int closedPort;
    {
        // Lives only long enough to learn a port number. Once the block ends nobody listens there,
        // so the connection attempt that follows is refused.
        zt::HttpServer gone(Routes());
        closedPort = gone.Port();
    }
    Token token;
    Recorder sink;
    app::FetchResult r = Get("http://127.0.0.1:" + std::to_string(closedPort) + "/", token, sink);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.sysError, static_cast<std::uint32_t>(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_NE(r.error.find(" (12029)"), std::string::npos) << r.error;
    // The text must have something in front of the number, so a bare " (12029)" fails.
    EXPECT_GT(r.error.size(), std::string(" (12029)").size());
    EXPECT_FALSE(r.gotHead);

    zt::HttpServer server(Routes());
    Token t2;
    Recorder s2;
    r = Get(server.Url("/garbage"), t2, s2);
    EXPECT_EQ(r.code, 3) << "status " << r.status;
    // Only some nonzero system error is required: the test does not fix which one WinHTTP reports
    // for an answer that is not HTTP.
    EXPECT_NE(r.sysError, 0u);
    EXPECT_EQ(s2.heads, 0);

    // 0x7FFFFF01 is 2147483393 in decimal. No system message belongs to it, so the text falls back
    // to a general word, still followed by the number in parentheses.
    EXPECT_EQ(app::NetErrorText(0x7FFFFF01), "오류 (2147483393)");
    EXPECT_EQ(app::NetErrorText(ERROR_FILE_NOT_FOUND).back(), ')');
}

TEST(HttpExec, HugeHeadsReachTheReceiverAsAnEmptyObject)
{
    zt::HttpServer server(Routes());
    Token token;
    Recorder sink;
    const app::FetchResult r = Get(server.Url("/huge-head"), token, sink);
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.status, 200);
    // An empty object, not null, so a receiver can look headers up as usual. The status and the
    // body are unaffected by the dropped headers.
    EXPECT_EQ(sink.headers, json::object());
    EXPECT_EQ(sink.body, "ok");
}

TEST(HttpFetch, OnlyHttpsIsSent)
{
    zt::HttpServer server(Routes());
    Token token;
    // Four different reasons for refusal: plain http, user information in the URL, no URL at all,
    // and another scheme. All give the same error text, and sysError stays 0, which sets them
    // apart from a network failure.
    for (const std::string& url :
         {server.Url("/ok"), std::string("https://u@127.0.0.1/"), std::string("nope"), std::string("ftp://127.0.0.1/")})
    {
        const app::FetchResult r = app::Fetch("GET", url, {}, nullptr, token, kBig);
        EXPECT_EQ(r.code, 3) << url;
        EXPECT_EQ(r.error, "URL 형식 오류") << url;
        EXPECT_EQ(r.sysError, 0u) << url;
    }
    EXPECT_EQ(server.Requests(), 0);
}

TEST(HttpFetchOnce, CollectsBodyAndHeaders)
{
    zt::HttpServer server(Routes());
    Token token;
    json head;
    app::FetchResult r = app::FetchOnce(server.Url("/ok"), {}, token, kBig, false, &head);
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(head.value("content-type", ""), "text/plain");
    // Ten bytes against a cap of nine. Unlike Exec, which may have handed pieces to its sink by
    // then, FetchOnce returns no partial body. The null head pointer shows that the caller need
    // not ask for headers.
    r = app::FetchOnce(server.Url("/bytes/10"), {}, token, 9, false, nullptr);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.body, "");
    for (const char* bad : {"ftp://h/", "http://u@127.0.0.1/", "::"})
        EXPECT_EQ(app::FetchOnce(bad, {}, token, kBig, false, nullptr).error, "URL 형식 오류") << bad;
}

TEST(HttpFetchOnce, PublicOnlyRefusesNonPublicHostsBeforeSending)
{
    zt::HttpServer server(Routes());
    const std::string port = std::to_string(server.Port());
    struct Case
    {
        std::string url;
        const char* error;
    };
    // The host is judged by the address it leads to, not by its spelling: in 0x7f.1 the
    // hexadecimal 0x7f is 127 and the 1 fills the other three bytes, giving 127.0.0.1. The
    // .invalid domain is reserved and never resolves, so that case gets the look-up error instead.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/ok", app::kPrivatePeer},
        {"http://[::1]:" + port + "/ok", app::kPrivatePeer},
        {"http://localhost:" + port + "/ok", app::kPrivatePeer},
        {"http://0x7f.1:" + port + "/ok", app::kPrivatePeer}, // resolves to loopback
        {"http://no-such-host.invalid:" + port + "/ok", "주소를 찾지 못했습니다"},
    };
    for (const Case& c : cases)
    {
        Token token;
        // A marker value: if it is still there afterwards, a refused request has not written to
        // the caller's headers.
        json head = "untouched";
        const app::FetchResult r = app::FetchOnce(c.url, {}, token, kBig, true, &head);
        EXPECT_EQ(r.code, 3) << c.url;
        EXPECT_EQ(r.error, c.error) << c.url;
        EXPECT_EQ(r.sysError, 0u) << c.url;
        EXPECT_EQ(head, "untouched") << c.url;
    }
    EXPECT_EQ(server.Requests(), 0);

    // Without the flag the same loopback address is fetched.
    Token token;
    EXPECT_EQ(app::FetchOnce("http://127.0.0.1:" + port + "/ok", {}, token, kBig, false, nullptr).body, "hello");
}

TEST(HttpExec, PeerCheckRefusesWhereTheRequestIsAboutToBeSent)
{
    // The server takes the request and never answers: a test made only on
    // the head would wait here until the deadline.
    zt::HttpServer server(Routes());
    Token token(10000);
    Recorder sink;
    // Atomics, because the check runs on a WinHTTP thread while the test thread reads the values
    // after Get has returned.
    std::atomic<int> calls{0};
    std::atomic<int> port{0};
    std::atomic<DWORD> thread{0};
    const app::PeerCheck check = [&](HINTERNET request)
    {
        ++calls;
        thread = GetCurrentThreadId();
        sockaddr_storage peer{};
        if (app::PeerAddress(request, peer) && peer.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
        return false;
    };
    const std::uint64_t start = app::TickNow();
    const app::FetchResult r = Get(server.Url("/stall-head"), token, sink, kBig, check);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.error, app::kPrivatePeer);
    EXPECT_EQ(r.sysError, 0u);
    EXPECT_FALSE(r.gotHead);
    EXPECT_EQ(sink.heads, 0);
    EXPECT_LT(app::TickNow() - start, 5000u) << "refused at the sending point, not after the head";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(port, server.Port()) << "the connection's addresses can be read at that point";
    EXPECT_NE(thread, GetCurrentThreadId()) << "run from WinHTTP's status callback";

    // The same through the public-only path, as a refusal of the loopback peer.
    Recorder again;
    const app::FetchResult p = Get(server.Url("/stall-head"), token, again, kBig, app::PeerIsPublic);
    EXPECT_EQ(p.error, app::kPrivatePeer);
    EXPECT_EQ(again.heads, 0);
}

TEST(HttpExec, PeerCheckRunsAgainOnTheHeadBeforeAnyBody)
{
    zt::HttpServer server(Routes());
    struct Case
    {
        std::vector<bool> answers; // of the sending point, then of the head
        int code;
        int calls;
        int heads;
    };
    const Case cases[] = {
        {{true, false}, 3, 2, 0},
        {{true, true}, 0, 2, 1},
    };
    for (const auto& c : cases)
    {
        Token token;
        Recorder sink;
        std::atomic<int> calls{0};
        // The first call takes answers[0], and min keeps every later one at answers[1], so an
        // unexpected third call shows as a wrong count and not as an exception from at(). The
        // counter is atomic because the calls may come from different threads.
        const app::PeerCheck check = [&](HINTERNET) { return c.answers.at(std::min<int>(calls++, 1)); };
        const app::FetchResult r = Get(server.Url("/ok"), token, sink, kBig, check);
        EXPECT_EQ(r.code, c.code) << c.answers[1];
        EXPECT_EQ(calls, c.calls) << c.answers[1];
        EXPECT_EQ(sink.heads, c.heads) << c.answers[1];
        EXPECT_EQ(r.error, c.code == 3 ? std::string(app::kPrivatePeer) : "") << c.answers[1];
        EXPECT_EQ(sink.body, c.code == 0 ? "hello" : "") << c.answers[1];
    }
}

namespace slowwaits
{

// Every read step of WinHTTP has completed before the client waits for it.
zt::ImportHook* g_query = nullptr;
// A hook is a plain function with a fixed signature and cannot capture anything, so it finds the
// original function through this global. It points to a local of the test and is set before the
// request starts.
zt::ImportHook* g_read = nullptr;

BOOL WINAPI Query(HINTERNET request, DWORD* available)
{
    const BOOL ok = g_query->original<BOOL(WINAPI*)(HINTERNET, DWORD*)>()(request, available);
    // The pause comes after the original call, which gives WinHTTP time to finish its asynchronous
    // step. When the client then starts to wait, the data and the token are both ready, and the
    // test sees which one wins.
    Sleep(40);
    return ok;
}

BOOL WINAPI Read(HINTERNET request, void* buffer, DWORD size, DWORD* read)
{
    const BOOL ok = g_read->original<BOOL(WINAPI*)(HINTERNET, void*, DWORD, DWORD*)>()(request, buffer, size, read);
    Sleep(40);
    return ok;
}

}  // namespace slowwaits

TEST(HttpExec, AnAbortWinsOverABodyThatIsAlreadyThere)
{
    zt::HttpServer server(Routes());
    zt::ImportHook query("winhttp.dll", "WinHttpQueryDataAvailable", reinterpret_cast<void*>(&slowwaits::Query));
    zt::ImportHook read("winhttp.dll", "WinHttpReadData", reinterpret_cast<void*>(&slowwaits::Read));
    slowwaits::g_query = &query;
    slowwaits::g_read = &read;
    Token token;
    Recorder sink;
    sink.onData = [&] { token.Signal(); };
    // 2000000 bytes need at least 31 pieces of at most 65536 bytes, so there is plenty left to
    // deliver after the one piece that is allowed.
    const app::FetchResult r = Get(server.Url("/bytes/2000000"), token, sink);
    EXPECT_EQ(r.code, 1) << "cancelled";
    EXPECT_EQ(sink.pieces, 1) << "no piece after the abort, although the next was ready";
}

namespace failingread
{

// The second read of a body fails as a dropped connection would.
zt::ImportHook* g_read = nullptr;
std::atomic<int> g_reads{0};

BOOL WINAPI Read(HINTERNET request, void* buffer, DWORD size, DWORD* read)
{
    // Only the second call fails; the first goes through and supplies the piece the test expects.
    // The original is not called for the failing one, so the client learns of it from FALSE and
    // the last error, as for any failed WinHTTP call.
    if (++g_reads == 2)
    {
        SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
        return FALSE;
    }
    return g_read->original<BOOL(WINAPI*)(HINTERNET, void*, DWORD, DWORD*)>()(request, buffer, size, read);
}

} // namespace failingread

TEST(HttpExec, AFailedReadEndsTheRequestAfterThePiecesBeforeIt)
{
    zt::HttpServer server(Routes());
    zt::ImportHook read("winhttp.dll", "WinHttpReadData", reinterpret_cast<void*>(&failingread::Read));
    failingread::g_read = &read;
    failingread::g_reads = 0; // counted afresh when the test is repeated
    Token token;
    Recorder sink;
    const app::FetchResult r = Get(server.Url("/pattern"), token, sink);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.sysError, static_cast<std::uint32_t>(ERROR_WINHTTP_CONNECTION_ERROR));
    EXPECT_NE(r.error.find("(12030)"), std::string::npos) << r.error;
    EXPECT_TRUE(r.gotHead);
    // The data of the first read must still be delivered although the next read fails, and nothing
    // may follow it.
    EXPECT_EQ(sink.pieces, 1);
    EXPECT_FALSE(sink.body.empty());
    EXPECT_EQ(sink.body, Pattern(kPatternSize).substr(0, sink.body.size()));
}

namespace rebinding
{

// The name resolves to a public address for the admission; WinHTTP, which
// resolves it itself, reaches the loopback server: a rebinding name.
zt::ImportHook* g_resolve = nullptr;
// Set by the test to let blocked look-ups return. It only borrows the handle, which the test owns.
HANDLE g_release = nullptr;
std::atomic<int> g_lookups{0};

INT WSAAPI Resolve(const wchar_t* host, const wchar_t* service, const ADDRINFOW* hints, ADDRINFOW** out)
{
    // Replaces this one name and passes all others on unchanged. Because the substitute is a
    // numeric address, the original function answers without asking a name server. The null test
    // is needed because GetAddrInfoW permits a null host.
    if (host && std::wstring(host) == L"localhost")
        host = L"93.184.216.34";
    return g_resolve->original<INT(WSAAPI*)(const wchar_t*, const wchar_t*, const ADDRINFOW*, ADDRINFOW**)>()(
        host, service, hints, out);
}

BOOL WINAPI IeConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config)
{
    *config = {};
    // Reports automatic detection as the user's setting, which leads the client on to the proxy
    // look-up that is hooked below.
    config->fAutoDetect = TRUE;
    return TRUE;
}

// Automatic detection that takes as long as the network lets it.
BOOL WINAPI Lookup(HINTERNET, const wchar_t*, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*)
{
    // Counted before blocking, so the test can tell that a look-up is under way and not merely
    // that one has ended.
    ++g_lookups;
    WaitForSingleObject(g_release, 30000);
    SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
    return FALSE;
}

}  // namespace rebinding

TEST(HttpFetchOnce, ARebindingNameIsRefusedBeforeTheRequestAndDiscoveryKeepsTheDeadline)
{
    using namespace rebinding;
    zt::HttpServer server(Routes());
    // A manual-reset event, so a single SetEvent releases every look-up still blocked. It is
    // declared outside the inner block because look-ups that the client gave up on can outlive the
    // requests.
    app::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_release = release.get();
    const std::string url = "http://localhost:" + std::to_string(server.Port()) + "/stall-head";
    {
        zt::ImportHook resolve("ws2_32.dll", "GetAddrInfoW", reinterpret_cast<void*>(&Resolve));
        g_resolve = &resolve;

        // No proxy settings: refused at once, although the server never answers.
        {
            Token token(10000);
            const std::uint64_t start = app::TickNow();
            const app::FetchResult r = app::FetchOnce(url, {}, token, kBig, true, nullptr);
            EXPECT_EQ(r.error, app::kPrivatePeer);
            EXPECT_FALSE(r.gotHead);
            EXPECT_LT(app::TickNow() - start, 5000u);
        }

        // Proxy discovery that hangs is cut off by the deadline, and by the token.
        zt::ImportHook ie("winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser", reinterpret_cast<void*>(&IeConfig));
        zt::ImportHook lookup("winhttp.dll", "WinHttpGetProxyForUrl", reinterpret_cast<void*>(&Lookup));
        struct Case
        {
            const char* name;
            std::uint64_t deadline;
            bool abort;
            int code;
        };
        const Case cases[] = {{"deadline", 1500, false, 2}, {"token", 20000, true, 1}};
        for (const auto& c : cases)
        {
            // The counter is never reset, so each case compares it with its own starting value.
            const int before = g_lookups;
            Token token(c.deadline);
            std::thread aborter;
            if (c.abort)
                aborter = std::thread([&] {
                    // Waits up to 1000 times 10 ms for the look-up to begin and signals only then.
                    // The abort thus falls into the discovery and not before it, and the bound
                    // keeps the thread from running forever if no look-up happens.
                    for (int i = 0; i < 1000 && g_lookups == before; ++i)
                        Sleep(10);
                    token.Signal();
                });
            const std::uint64_t start = app::TickNow();
            const app::FetchResult r = app::FetchOnce(url, {}, token, kBig, true, nullptr);
            if (aborter.joinable())
                aborter.join();
            EXPECT_EQ(r.code, c.code) << c.name << " " << r.error;
            EXPECT_FALSE(r.gotHead) << c.name;
            EXPECT_GT(g_lookups, before) << c.name << ": the proxy settings were asked";
            // A held request would wait until the release below, at the end.
            EXPECT_LT(app::TickNow() - start, 60000u) << c.name << ": discovery did not hold the request";
        }
    }
    SetEvent(release.get()); // the abandoned look-ups end
    // Gives the released look-ups a moment to leave the hook before the event handle is closed at
    // the end of the test.
    Sleep(100);
}

TEST(HttpExec, ManyRequestsShareTheSessionAtOnce)
{
    zt::HttpServer server(Routes());
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back(
            [&, i]
            {
                // Each thread has its own token and Recorder, as the Recorder has no locking; only
                // the session and the server are shared. The sizes run from 1 to 15001 and are all
                // different, so a body delivered to the wrong request fails the size check.
                Token token;
                Recorder sink;
                if (Get(server.Url("/bytes/" + std::to_string(1000 * i + 1)), token, sink).code == 0 &&
                    sink.body.size() == static_cast<std::size_t>(1000 * i + 1))
                    ++good;
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, 16);
}

} // namespace
