// Hostile sizes: every reader of outside input, one row each, fed a value far
// past its cap, a value nested 100,000 levels deep where it reads JSON, and
// the worst shape for its loop. A row checks that the program lives on and
// gives the reader's own refusal or cut; where a reader must refuse a value
// unread, the freed blocks are searched for a copy of it (support/freed.h).
// The time and memory each row costs are printed by hostile_sizes_bench.
#include "tabfeatures/world.h"

#include "claude/pipe.h"
#include "claude/run.h"
#include "files/childrun.h"
#include "files/filetools.h"
#include "hostile/inputs.h"
#include "net/http.h"
#include "pagescript/jwtmaker.h"
#include "pagescript/tabx.h"
#include "signin/chatgpt.h"
#include "signin/oauth.h"
#include "support/freed.h"
#include "support/http_server.h"
#include "support/https_server.h"
#include "support/sqlite_db.h"
#include "support/ui.h"
#include "vault/sealed.h"
#include "vault/vault.h"

#include <filesystem>
#include <fstream>

namespace
{

namespace fs = std::filesystem;
using app::json;

constexpr std::size_t kDeep = 100000;
constexpr std::size_t kMiB = 1048576;

std::string Nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

// One row: what the reader gets and what it must answer. `stage` readies
// the value outside the watch (the test's own copies of it are freed there),
// `feed` hands it to the reader.
struct Row
{
    const char* reader;
    const char* shape;
    std::function<void()> stage;
    std::function<std::string()> feed;
    std::string answer;
    // The start of the fed value, which no freed block may hold: it was
    // refused before it was converted or copied. Empty: not checked.
    std::string unread = {};
};

class HostileSizes : public zt::FeatureTest
{
  protected:
    void SetUp() override
    {
        zt::FeatureTest::SetUp();
        app::g_root = zt::FreshDir("hostile");
        app::tb::g_extractJs = "function(n){return {n:n}} // extracts";
        app::tb::g_agentJs = "async function(op, args){return {op, args}} // drives";
        Navigate("https://page.test/a");
        FrameTree(json{{"frameTree", {{"frame", {{"id", "F1"}, {"mimeType", "text/html"}}}}}}.dump());
        control_.Call(
            {{"op", "devtools"}, {"method", "Page.createIsolatedWorld"}, {"result", {{"executionContextId", 3}}}});
    }

    // The runtime answers a method with this text as it stands.
    void Answers(const std::string& method, const std::string& text)
    {
        control_.Call({{"op", "devtools"}, {"method", method}, {"result", text}, {"raw", true}});
    }
    void FrameTree(const std::string& text) { Answers("Page.getFrameTree", text); }
    void Evaluates(const std::string& text) { Answers("Runtime.evaluate", text); }

    // An event the tab gets through DevTools, staged: its request text is
    // the test's own and stays outside the watch.
    void StageEvent(const std::string& params)
    {
        seen_ = std::make_shared<std::string>("unseen");
        const std::string name = "Runtime.bindingCalled" + std::to_string(++eventNames_);
        app::OnCdpEvent(id_, name,
                        [seen = seen_](const json& p) {
                            *seen = p.size() > 4 ? "too many members" : p.contains("name") ? "read" : "{}";
                        });
        event_ = json{{"op", "devtoolsEvent"}, {"view", view_}, {"name", name}, {"params", params}}.dump();
    }
    // What the subscriber's handler saw of it ("unseen" when it never came).
    std::string FireEvent()
    {
        CoTaskMemFree(control_.Send(event_));
        zt::PumpUntil([&] { return *seen_ != "unseen"; }, std::chrono::milliseconds(200));
        return *seen_;
    }

    // How the tab's main world answered a script: "ok" and the length of
    // its value, or "failed: " and the error.
    std::string ExecMain(const std::string& script)
    {
        auto got = std::make_shared<std::string>();
        app::tabx::ExecMain(id_, script, 10000,
                            [got](bool ok, const std::string& value, const std::string& error)
                            { *got = ok ? "ok " + std::to_string(value.size()) : "failed: " + error; });
        zt::PumpUntil([&] { return !got->empty(); });
        return *got;
    }

    std::string Agent() { return Error("tab.agent", {{"tabId", id_}, {"op", "snapshot"}}); }
    std::string Extract() { return Error("tab.extract", {{"tabId", id_}, {"maxChars", 10}}); }

    // The answer of the CSV import of a file of these bytes, or its failure.
    std::string ImportCsv(const fs::path& file)
    {
        try
        {
            return app::ImportVaultCsv(file).dump();
        }
        catch (const app::BridgeError& e)
        {
            return e.what();
        }
    }
    fs::path CsvFile(const std::string& bytes)
    {
        const fs::path p = app::g_root / ("in" + std::to_string(++files_) + ".csv");
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // The e-mail address a ChatGPT token record takes from the id_token with
    // this payload text ("old" when the token gives none).
    static std::string TokenEmail(const std::string& payload)
    {
        const std::string token = zt::Base64UrlOf(R"({"alg":"none"})") + "." + zt::Base64UrlOf(payload) + ".s";
        const json record = app::chatgpt::TokenRecord({{"access_token", "a"}, {"id_token", token}}, {{"email", "old"}});
        return record.is_object() ? record.value("email", "") : "<no record>";
    }

    // The bookmarks an import finds in a Chromium profile whose "Bookmarks"
    // file `write` makes, or the import's failure.
    std::string ImportBookmarks(const std::function<void(const fs::path&)>& write)
    {
        app::Source source;
        source.folder = zt::FreshDir("profile" + std::to_string(++files_));
        write(source.folder / L"Bookmarks");
        try
        {
            const json result = app::RunImport(source, true, false);
            return std::to_string(result.value("bookmarks", json::array()).size()) + " bookmarks";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
    }

    // What a history import finds in a profile whose database `fill` makes
    // (a Chromium "History", or a Firefox "places.sqlite"): the entries and
    // the longest title among them, or the import's failure.
    std::string ImportHistory(bool firefox, const std::string& fill)
    {
        app::Source source;
        source.firefox = firefox;
        source.folder = zt::FreshDir("history" + std::to_string(++files_));
        {
            zt::SqlDb db(source.folder / (firefox ? L"places.sqlite" : L"History"));
            db.Exec(fill);
        }
        try
        {
            const json history = app::RunImport(source, false, true).value("history", json::array());
            std::size_t longest = 0;
            for (const json& entry : history)
                longest = std::max(longest, entry.value("title", "").size());
            return std::to_string(history.size()) + " entries, titles up to " + std::to_string(longest) + " bytes";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
    }

    // How a token endpoint that answers with `body` is read: the client's
    // result code and the JSON object taken from it (null: none).
    static std::string TokenEndpoint(const std::string& body)
    {
        zt::HttpsServer server(
            [&](const zt::HttpRequest&) {
                return zt::HttpResponse{200, {{"Content-Type", "application/json"}}, body};
            });
        app::Cancel cancel;
        cancel.deadline = app::TickNow() + 30000;
        const app::FormResult r = app::PostForm(server.Origin() + "/token", {{"grant_type", "refresh_token"}}, cancel);
        return "code " + std::to_string(r.kind) + ", body " + r.body.dump();
    }

    // What the skill import finds in a chosen folder holding a skill with
    // `extras` further Markdown files beside it and `folders` skill folders.
    std::string PickSkills(int extras, int folders)
    {
        const fs::path chosen = zt::FreshDir("skills" + std::to_string(++files_));
        std::ofstream(chosen / "SKILL.md") << "s";
        for (int i = 0; i < extras; ++i)
            std::ofstream(chosen / ("e" + std::to_string(i) + ".md")) << "e";
        for (int i = 0; i < folders; ++i)
        {
            fs::create_directory(chosen / std::to_string(i));
            std::ofstream(chosen / std::to_string(i) / "SKILL.md") << "s";
        }
        app::SetPickerShow(
            [chosen](IFileOpenDialog*, HWND, std::vector<std::wstring>& out)
            {
                out.push_back(chosen.wstring());
                return S_OK;
            });
        zt::InitModule("skills");
        const json reply = Send("skills.pick", json::object());
        app::SetPickerShow(nullptr);
        if (!reply.value("ok", false) || !reply["result"]["skills"].is_array() || reply["result"]["skills"].empty())
            return reply.dump().substr(0, 200);
        const json& skills = reply["result"]["skills"];
        return std::to_string(skills.size()) + " skills, the first with " + std::to_string(skills[0]["extras"].size()) +
               " extras";
    }

    // How an `http.request` stream of a server that sends `bytes` of body
    // with no length announced ends, and how much of it reached the page.
    std::string StreamRequest(std::size_t bytes)
    {
        zt::HttpServer server(
            [bytes](const zt::HttpRequest&, zt::HttpConn& conn)
            {
                conn.CloseAfter();
                if (!conn.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
                    return;
                const std::string piece(kMiB, 's');
                for (std::size_t sent = 0; sent < bytes && conn.Send(piece); sent += piece.size())
                {
                }
            });
        zt::InitModule("net");
        events_->events.clear();
        const std::string reqId = "hostile" + std::to_string(++files_);
        const json reply = Send("http.request", {{"reqId", reqId}, {"url", server.Url("/s")}, {"method", "GET"}});
        if (!reply.value("ok", false))
            return reply.dump();
        std::string last;
        std::size_t data = 0;
        zt::PumpUntil(
            [&]
            {
                for (; !events_->events.empty(); events_->events.erase(events_->events.begin()))
                {
                    const json& e = events_->events.front().second;
                    if (e["data"].value("reqId", "") != reqId)
                        continue;
                    last = e["event"];
                    if (last == "stream.chunk")
                        data += e["data"].value("data", "").size();
                    else if (last == "stream.error")
                        last += ": " + e["data"].value("message", "");
                }
                return last.starts_with("stream.error") || last == "stream.end";
            },
            std::chrono::seconds(60));
        return last + ", " + (data <= 32 * kMiB ? "within" : "past") + " its cap";
    }

    // The layout of an ordinary tab, as the runtime reports it.
    static constexpr char kMetrics[] = R"({"cssLayoutViewport":{"clientWidth":800,"clientHeight":600},)"
                                       R"("cssVisualViewport":{"clientWidth":800,"clientHeight":600,"pageX":0,)"
                                       R"("pageY":0},"visualViewport":{"clientWidth":800}})";
    int eventNames_ = 0;
    int files_ = 0;
    std::string event_;
    std::shared_ptr<std::string> seen_;
};

TEST_F(HostileSizes, EveryReaderRefusesOrCutsAndTheProgramLivesOn)
{
    const std::string deep = Nested(kDeep);
    const std::string bigMarker = "hostile-value-marker-5d02";
    const std::string big = bigMarker + std::string(100 * kMiB, 'b');
    const std::string fineValue = R"({"result":{"type":"object","value":{"fine":true}}})";
    const Row rows[] = {
        // ---- DevTools answers and events of a tab's page ----------------------------
        {"tab.agent answer (1 MB)", "100x its cap",
         [&] { Evaluates(R"({"result":{"type":"string","value":")" + big + "\"}}"); }, [&] { return Agent(); },
         "결과가 너무 큽니다(1 MB)", bigMarker},
        {"tab.agent answer", "an object nested 100,000 levels",
         [&] { Evaluates(R"({"result":{"type":"object","value":)" + deep + "}}"); }, [&] { return Agent(); },
         "맡기기 실행 실패"},
        {"tab.agent answer", "an object nested 1,000 levels, within the depth limit",
         [&] { Evaluates(R"({"result":{"type":"object","value":{"deep":)" + Nested(1000) + "}}}"); },
         [&] { return Agent(); }, ""},
        {"tab.extract answer (1 MB)", "100x its cap",
         [&] { Evaluates(R"({"result":{"type":"string","value":")" + big + "\"}}"); }, [&] { return Extract(); },
         "결과가 너무 큽니다(1 MB)", bigMarker},
        {"Page.getFrameTree of an evaluation (4 Mi units)", "8x its cap in a frame's name",
         [&]
         {
             FrameTree(R"({"frameTree":{"frame":{"id":"F1","name":")" + bigMarker + std::string(32 * kMiB, 'n') +
                       "\"}}}");
             Evaluates(fineValue);
         },
         [&] { return Agent(); }, "결과가 너무 큽니다(1 MB)", bigMarker},
        {"Page.getFrameTree of an evaluation", "nested 100,000 levels",
         [&]
         {
             FrameTree(R"({"frameTree":{"frame":{"id":"F1"},"childFrames":)" + deep + "}}");
             Evaluates(fineValue);
         },
         [&] { return Agent(); }, "맡기기 실행 실패"},
        {"Page.getFrameTree of an extraction", "nested 100,000 levels",
         [&]
         {
             FrameTree(R"({"frameTree":{"frame":{"id":"F1"},"childFrames":)" + deep + "}}");
             Evaluates(R"({"result":{"type":"string","value":"{\"text\":\"t\"}"}})");
         },
         [&] { return Extract(); }, "페이지를 읽지 못했습니다"},
        // 2x, not 100x: the value is the test's own memory.
        {"screenshot capture answer (3,333,336 chars)", "2x its cap",
         [&]
         {
             Answers("Page.getLayoutMetrics", kMetrics);
             Answers("Page.captureScreenshot", R"({"data":")" + bigMarker + std::string(2 * 3333336, 'j') + "\"}");
         },
         [&] {
             return Error("tab.screenshot", {{"tabId", id_}});
         },
         "그림이 너무 큼", bigMarker},
        {"screenshot metrics answer", "nested 100,000 levels",
         [&] { Answers("Page.getLayoutMetrics", std::string(kMetrics).insert(1, R"("x":)" + deep + ",")); },
         [&] {
             return Error("tab.screenshot", {{"tabId", id_}});
         },
         "탭 크기 없음"},
        // 2x, not 100x: the value is the test's own memory, 32 Mi units here.
        // The script's text shares no eight bytes with the marker, which the
        // watch would find in its freed copies.
        {"main-world script result (16 Mi units)", "2x its cap",
         [&]
         {
             control_.Call({{"op", "script"},
                            {"match", "main-world-row"},
                            {"contains", true},
                            {"result", "\"" + bigMarker + std::string(32 * kMiB, 'm') + "\""},
                            {"raw", true}});
         },
         [&] { return ExecMain("main-world-row"); }, "failed: 결과 초과", bigMarker},
        {"DevTools event (1 Mi units)", "100x its cap in a binding's payload",
         [&] { StageEvent(R"({"name":"b","executionContextId":1,"payload":")" + big + "\"}"); },
         [&] { return FireEvent(); }, "unseen", bigMarker},
        {"DevTools event", "nested 100,000 levels",
         [&] { StageEvent(R"({"name":"b","executionContextId":1,"payload":"p","x":)" + deep + "}"); },
         [&] { return FireEvent(); }, "{}"},
        // ---- tokens ------------------------------------------------------------------
        {"ChatGPT id_token payload (64 KiB)", "100x its cap", nullptr,
         [&] { return TokenEmail(R"({"email":"new","pad":")" + std::string(100 * 65536, 'p') + "\"}"); }, "old"},
        {"ChatGPT id_token payload", "an object nested 100,000 levels", nullptr,
         [&] { return TokenEmail(R"({"email":"new","deep":)" + deep + "}"); }, "old"},
        {"token endpoint response (1 MiB)", "100x its cap", nullptr,
         [&] { return TokenEndpoint(R"({"access_token":")" + std::string(100 * kMiB, 'a') + "\"}"); },
         "code 4, body null"},
        {"token endpoint response", "an object nested 100,000 levels", nullptr,
         [&] { return TokenEndpoint(R"({"access_token":"a","deep":)" + deep + "}"); }, "code 0, body null"},
        {"page JWT search (FindJwt)", "nested 100,000 levels beside a token", nullptr,
         [&]
         {
             const app::SecretString found =
                 app::tabx::FindJwt(R"({"a":")" + zt::MakeJwt({{"sub", "x"}}) + R"(","b":)" + deep + "}");
             return "[" + std::string(found.view()) + "]";
         },
         "[]"},
        {"page JWT payload (JwtPayload)", "an object nested 100,000 levels", nullptr,
         [&]
         {
             json out = "untouched";
             const std::string token =
                 zt::Base64UrlOf(R"({"alg":"none"})") + "." + zt::Base64UrlOf(R"({"a":)" + deep + "}") + ".s";
             const bool read = app::tabx::JwtPayload(token, out);
             return std::string(read ? "read " : "refused ") + out.dump();
         },
         "refused \"untouched\""},
        // ---- files -------------------------------------------------------------------
        {"password CSV import (10 MiB)", "100x its cap", nullptr,
         [&]
         {
             const fs::path file = CsvFile("url,username,password\n");
             fs::resize_file(file, 100 * 10 * kMiB);
             return ImportCsv(file);
         },
         "CSV 가 너무 큽니다(10 MB)"},
        {"password CSV import", "one 4 MiB field, then separators up to the cap", nullptr,
         [&]
         {
             std::string text = "url,username,password\n" + std::string(4 * kMiB, 'f');
             text.resize(10 * kMiB, ',');
             return ImportCsv(CsvFile(text));
         },
         R"({"imported":0,"skipped":1})"},
        {"password CSV import", "a quoted field of doubled quotes up to the cap", nullptr,
         [&]
         {
             std::string text = "url,username,password\n\"";
             text.resize(10 * kMiB - 1, '"');
             return ImportCsv(CsvFile(text + "\""));
         },
         R"({"imported":0,"skipped":1})"},
        {"PDF text worker input (30 MiB)", "100x its cap", nullptr,
         [&]
         {
             // Streamed: the worker stops reading past its cap, and the rest
             // of the 3 GiB never has to exist.
             const zt::ChildResult r = zt::RunChildRepeated(
                 zt::Quoted(zt::BinDir() / L"zelt-browser.exe") + L" --pdf-text 10", std::string(kMiB, '%'), 100 * 30);
             return "status " + std::to_string(r.status) + ", " + std::to_string(r.out.size()) + " bytes out";
         },
         "status 5, 0 bytes out"},
        {"HTTP response body (1 MiB asked)", "100x its cap, with no length announced", nullptr,
         [&]
         {
             zt::HttpServer server(
                 [](const zt::HttpRequest&, zt::HttpConn& conn)
                 {
                     conn.CloseAfter();
                     if (!conn.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
                         return;
                     const std::string piece(kMiB, 'h');
                     for (int i = 0; i < 100 && conn.Send(piece); ++i)
                     {
                     }
                 });
             app::Cancel cancel;
             cancel.deadline = app::TickNow() + 20000;
             const app::FetchResult r = app::FetchOnce(server.Url("/big"), {}, cancel, kMiB, false, nullptr);
             return "code " + std::to_string(r.code) + ", " + (r.body.size() <= kMiB ? "kept within" : "kept past") +
                    " its cap";
         },
         "code 4, kept within its cap"},
        // 4x, not 100x: the HTTP library gathers the whole head before it
        // reports its size, at a cost that grows with it.
        {"HTTP response head (4 MiB as UTF-16)", "4x its cap in header lines", nullptr,
         [&]
         {
             zt::HttpServer server([](const zt::HttpRequest&, zt::HttpConn& conn) { zt::SendHugeHead(conn, 8); });
             app::Cancel cancel;
             cancel.deadline = app::TickNow() + 60000;
             json head = "untouched";
             const app::FetchResult r = app::FetchOnce(server.Url("/head"), {}, cancel, kMiB, false, &head);
             return "code " + std::to_string(r.code) + ", status " + std::to_string(r.status) + ", head " +
                    head.dump() + ", body " + r.body;
         },
         "code 0, status 200, head {}, body ok"},
        // 2x, not 100x: every chunk reaches the page before the cap ends it.
        {"http.request stream (32 MiB)", "2x its cap, with no length announced", nullptr,
         [&] { return StreamRequest(64 * kMiB); }, "stream.error: 응답이 너무 큽니다(32 MB), within its cap"},
        {"text file import (200,000 bytes)", "100x its cap", nullptr,
         [&]
         {
             const fs::path file = CsvFile("text");
             fs::resize_file(file, 100 * 200000);
             return app::ReadText(file.wstring(), 200000) ? "read" : "refused";
         },
         "refused"},
        {"text file import", "UTF-16 up to its cap, every unit a lone half", nullptr,
         [&]
         {
             std::string bytes = "\xFF\xFE";
             while (bytes.size() < 200000)
                 bytes.append("\x00\xD8", 2);
             const std::optional<std::string> text = app::ReadText(CsvFile(bytes).wstring(), 200000);
             return text ? std::to_string(text->size()) + " bytes" : "refused";
         },
         "299997 bytes"},
        {"vault file", "a login nested 100,000 levels", nullptr,
         [&]
         {
             const std::string plain =
                 R"([{"id":"x","origin":"https://a.example","username":"u","password":"p","extra":)" + deep + "}]";
             std::ofstream(app::VaultPath(), std::ios::binary) << zt::Seal(plain);
             return std::to_string(app::LoadVault().size()) + " logins";
         },
         "0 logins"},
        {"Chromium Bookmarks JSON (64 MiB)", "100x its cap", nullptr,
         [&]
         {
             return ImportBookmarks(
                 [](const fs::path& file)
                 {
                     std::ofstream(file, std::ios::binary) << "{}";
                     fs::resize_file(file, 100 * 64 * kMiB);
                 });
         },
         "0 bookmarks"},
        {"Chromium Bookmarks JSON", "nested 100,000 levels", nullptr,
         [&]
         {
             return ImportBookmarks(
                 [&](const fs::path& file)
                 { std::ofstream(file, std::ios::binary) << R"({"roots":{"other":)" + deep + "}}"; });
         },
         "북마크 파일 형식 오류"},
        // 100x the entries kept; the newest titles 100x the cut.
        {"Chromium History (5,000 entries of 300 units)", "100x its cap", nullptr,
         [&]
         {
             return ImportHistory(
                 false, "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_time INTEGER);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                        "INSERT INTO urls(url, title, last_visit_time) SELECT 'https://h.example/' || i, "
                        "CASE WHEN i <= 10 THEN printf('%.30000c', 't') ELSE 't' END, "
                        "(CAST(strftime('%s','now') AS INTEGER) + 11644473600) * 1000000 - i FROM n");
         },
         "5000 entries, titles up to 300 bytes"},
        {"Firefox places (5,000 entries of 300 units)", "100x its cap", nullptr,
         [&]
         {
             return ImportHistory(
                 true, "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_date "
                       "INTEGER);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                       "INSERT INTO moz_places(url, title, last_visit_date) SELECT 'https://h.example/' || i, "
                       "CASE WHEN i <= 10 THEN printf('%.30000c', 't') ELSE 't' END, "
                       "CAST(strftime('%s','now') AS INTEGER) * 1000000 - i FROM n");
         },
         "5000 entries, titles up to 300 bytes"},
        // 10x the skills, not 100x: making the folders is what costs here.
        {"skill folders (60 skills, 5 extras)", "10x its skills and 100x its extras in one folder", nullptr,
         [&] { return PickSkills(500, 600); }, "60 skills, the first with 5 extras"},
        // ---- the control pipe ------------------------------------------------------------
        {"control pipe request (64 KiB)", "100x its cap after its header, one byte a read", nullptr,
         [&]
         { return zt::ControlRequest("ZELT1 " + std::string(zt::kHostileToken) + " open 1\n", 100 * 64 * 1024, 1); },
         "ERROR: 요청이 너무 큽니다(64 KB)"},
        {"control pipe request (64 KiB)", "a header line of 100x its cap", nullptr,
         [&]
         { return zt::ControlRequest("ZELT1 " + std::string(zt::kHostileToken) + " open ", 100 * 64 * 1024, 65536); },
         "ERROR: 요청이 너무 큽니다(64 KB)"},
        {"Claude Code output lines", "one 30 MiB line, then a million one-byte reads", nullptr,
         [&]
         {
             app::LineSplitter lines;
             std::size_t whole = lines.Feed(std::string(30 * kMiB, 'l')).size();
             for (int i = 0; i < 1000000; ++i)
                 whole += lines.Feed(i % 100000 == 99999 ? "\n" : "l").size();
             return std::to_string(whole) + " lines, " + std::to_string(lines.TakeRest().size()) + " bytes left";
         },
         "10 lines, 0 bytes left"},
        // ---- the bridge ----------------------------------------------------------------
        {"bridge message args", "nested 100,000 levels", nullptr,
         [&]
         {
             std::string answer = "no answer";
             app::Dispatch(win_, R"({"id":1,"cmd":"tab.list","args":{"a":)" + deep + "}}",
                           [&](const std::string& reply) { answer = json::parse(reply).value("error", "ok"); });
             return answer;
         },
         "args 형식 오류"},
        // 4x, not 100x: the message is the test's own memory, 64 MiB here.
        {"bridge message (16 MiB)", "4x its cap", nullptr,
         [&]
         {
             std::string answer = "no answer";
             std::string text = R"({"id":1,"cmd":"tab.list","args":{"a":")";
             text.resize(4 * 16 * kMiB, 'a');
             app::Dispatch(win_, text + "\"}}", [&](const std::string&) { answer = "answered"; });
             return answer;
         },
         "no answer"},
    };
    for (const Row& row : rows)
    {
        if (row.stage)
            row.stage();
        std::string answer;
        int copies = 0;
        {
            const zt::FreedWatch watch({row.unread.empty() ? std::string_view("\x01no-needle\x02") : row.unread});
            answer = row.feed();
            copies = watch.Hits();
        }
        const std::string what = std::string(row.reader) + ", " + row.shape;
        EXPECT_EQ(answer, row.answer) << what;
        if (!row.unread.empty())
        {
            EXPECT_EQ(copies, 0) << what << ": converted or copied before it was refused";
        }
        // Alive and still answering: an ordinary request after every row.
        control_.Call({{"op", "devtools"},
                       {"method", "Runtime.evaluate"},
                       {"result", {{"result", {{"value", json{{"ok", true}}.dump()}}}}}});
        FrameTree(json{{"frameTree", {{"frame", {{"id", "F1"}, {"mimeType", "text/html"}}}}}}.dump());
        EXPECT_EQ(Agent(), "") << what << ": the tab no longer answers";
    }
}

} // namespace
