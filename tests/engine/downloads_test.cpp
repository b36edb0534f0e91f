// Downloads on real pages: a link the page follows makes the engine download
// for real; the offer reaches the UI with the cleaned name, the type and the
// danger flag, and the UI's decision is what lands in the Downloads folder
// (the real bytes under a free name, or nothing at all), with the progress
// and the end the engine reports. Names carry a random tag: the prefix's
// Downloads folder is shared with other tests.
#include "support/engineworld.h"

#include "files/filetools.h"
#include "support/http_server.h"
#include "support/pump.h"
#include "support/started_programs.h"
#include "tabfeatures/downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

namespace fs = std::filesystem;
using app::json;

std::string Bytes(std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char>('a' + (i * 7) % 26);
    return out;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The runtime's own folder where the engine writes what it receives (the
// runtime runs in this process).
fs::path StagingFolder()
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return fs::path(std::wstring(temp, n)) / (L"WebView2StandIn-downloads-" + std::to_wstring(GetCurrentProcessId()));
}

const fs::path kLeftOver = L"left-by-an-earlier-process";

// Before the runtime first takes its staging folder: bytes in it as an
// earlier process with the same id (Wine gives ids out again) would have
// left them, had it ended with a download under way. Once per process; the
// test that looks for them gone first checks that they were really there.
bool g_leftOverPlanted = false;
class EarlierProcessLeftBytes : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        static bool tried = false;
        if (tried)
            return;
        tried = true;
        std::error_code ec;
        fs::create_directories(StagingFolder(), ec);
        std::ofstream(StagingFolder() / kLeftOver, std::ios::binary) << "bytes";
        g_leftOverPlanted = ReadFile(StagingFolder() / kLeftOver) == "bytes";
    }
};
[[maybe_unused]] ::testing::Environment* const g_leftOver =
    ::testing::AddGlobalTestEnvironment(new EarlierProcessLeftBytes);

// A file served with a type and, when given, a disposition.
zt::HttpResponse File(const std::string& body, const std::string& type, const std::string& disposition = "")
{
    zt::HttpResponse r;
    r.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}};
    if (!disposition.empty())
        r.headers.push_back({"Content-Disposition", disposition});
    r.body = body;
    return r;
}

class EngineDownloads : public zt::EngineTabTest
{
  protected:
    void TearDown() override
    {
        release_ = true;
        zt::EngineTabTest::TearDown();
    }

    // The page follows a link to `url`; the "download.ask" it brings.
    json Follow(const std::string& url)
    {
        Open(site_.Url("/page"));
        const std::size_t before = Events("download.ask").size();
        const std::string click = "const a = document.createElement('a'); a.href = " + json(url).dump() +
                                  "; document.body.append(a); a.click(); 1";
        if (Page(click) != "1")
            ADD_FAILURE() << "the page did not follow " << url;
        if (!zt::PumpUntil([&] { return Events("download.ask").size() > before; }, std::chrono::seconds(20)))
        {
            ADD_FAILURE() << "no download.ask for " << url;
            return nullptr;
        }
        return Events("download.ask").back();
    }
    std::vector<json> StatesOf(const std::string& id) const
    {
        std::vector<json> out;
        for (const json& e : Events("download.state"))
            if (e["downloadId"] == id)
                out.push_back(e);
        return out;
    }
    // Waits for the download's final state.
    json End(const std::string& id)
    {
        json end;
        zt::PumpUntil(
            [&]
            {
                for (const json& s : StatesOf(id))
                    if (s["state"] != "progress")
                        end = s;
                return !end.is_null();
            },
            std::chrono::seconds(20));
        return end;
    }
    std::string Decide(const std::string& id, bool accept)
    {
        return Error("download.decide", {{"downloadId", id}, {"accept", accept}});
    }

    const std::string tag_ = app::RandomHex(4);
    const std::string payload_ = Bytes(3000);
    std::atomic<bool> release_{false};
    zt::Site site_{{
        {"/page", [](const zt::HttpRequest&) { return zt::Html("<title>Files</title><p>files</p>"); }},
        {"/report", [this](const zt::HttpRequest&)
         { return File(payload_, "application/pdf", "attachment; filename=\"report-" + tag_ + ".pdf\""); }},
        {"/device",
         [this](const zt::HttpRequest&) {
             return File("device", "text/plain", "attachment; filename=\"CON-" + tag_ + "\"; filename*=UTF-8''CON.txt");
         }},
        {"/tool.exe", [](const zt::HttpRequest&) { return File("MZ tool", "application/x-msdownload"); }},
    }};
    // Sends the first half of its body, then the rest once the test says so.
    zt::HttpServer held_{[this](const zt::HttpRequest&, zt::HttpConn& c)
                         {
                             const std::string body = Bytes(200000);
                             c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Content-Disposition: attachment; filename=\"held-" +
                                    tag_ + ".bin\"\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body.substr(0, 100000));
                             while (!release_)
                                 if (c.WaitClosed(std::chrono::milliseconds(10)))
                                     return; // the engine gave the download up
                             c.Send(body.substr(100000));
                             c.CloseAfter();
                         }};
    zt::StartedPrograms started_;
};

TEST_F(EngineDownloads, WhatAnEarlierProcessLeftInTheStagingFolderIsGone)
{
    ASSERT_TRUE(g_leftOverPlanted) << "the earlier process's bytes could not be placed in " << StagingFolder();
    // The tab's view exists, so the runtime has taken the folder.
    EXPECT_TRUE(fs::is_directory(StagingFolder()));
    EXPECT_FALSE(fs::exists(StagingFolder() / kLeftOver));
}

TEST_F(EngineDownloads, TheOfferCarriesTheCleanedNameTheTypeAndTheDangerFlag)
{
    const struct
    {
        std::string path;
        std::string filename;
        std::string mime;
        json size;
        bool dangerous;
    } cases[] = {
        {"/report", "report-" + tag_ + ".pdf", "application/pdf", 3000, false},
        // A name Windows keeps for a device gets a mark in front.
        {"/device", "_CON.txt", "text/plain", 6, false},
        // No disposition: a type the page cannot show, named from its address.
        {"/tool.exe", "tool.exe", "application/x-msdownload", 7, true},
    };
    for (const auto& c : cases)
    {
        const json ask = Follow(site_.Url(c.path));
        ASSERT_TRUE(ask.is_object()) << c.path;
        EXPECT_EQ(ask["filename"], c.filename) << ask.dump();
        EXPECT_EQ(ask["mime"], c.mime) << ask.dump();
        EXPECT_EQ(ask["size"], c.size) << ask.dump();
        EXPECT_EQ(ask["dangerous"], c.dangerous) << ask.dump();
        EXPECT_EQ(ask["url"], site_.Url(c.path)) << ask.dump();
        EXPECT_EQ(ask["tabId"], id_);
        ASSERT_EQ(Decide(ask["downloadId"], false), "");
        EXPECT_EQ(End(ask["downloadId"])["state"], "canceled");
        EXPECT_FALSE(fs::exists(fs::path(app::tb::DownloadsFolder()) / app::W(c.filename))) << c.filename;
    }
}

TEST_F(EngineDownloads, AcceptingSavesTheRealBytesUnderAFreeNameAndOpenSelectsThem)
{
    const fs::path folder = app::tb::DownloadsFolder();
    const std::string name = "report-" + tag_ + ".pdf";
    const std::string second = "report-" + tag_ + " (1).pdf";

    for (const std::string& expected : {name, second})
    {
        const json ask = Follow(site_.Url("/report"));
        ASSERT_TRUE(ask.is_object());
        const std::string id = ask["downloadId"];
        ASSERT_EQ(Decide(id, true), "");
        const json end = End(id);
        EXPECT_EQ(
            end, (json{{"downloadId", id}, {"state", "done"}, {"received", 3000}, {"total", 3000}, {"name", expected}}))
            << json(StatesOf(id)).dump();
        EXPECT_EQ(ReadFile(folder / app::W(expected)), payload_) << "the engine's bytes under " << expected;

        started_->clear();
        ASSERT_EQ(Error("download.open", {{"downloadId", id}}), "");
        ASSERT_EQ(started_->size(), 1u);
        EXPECT_NE(started_->at(0).find(L"/select,\"" + (folder / app::W(expected)).wstring() + L"\""),
                  std::wstring::npos)
            << app::U(started_->at(0));
    }
    EXPECT_EQ(site_.Seen("/report").size(), 2u);
}

TEST_F(EngineDownloads, ProgressArrivesWhileTheBytesComeAndTheEndIsTheEngines)
{
    const fs::path folder = app::tb::DownloadsFolder();
    const std::string name = "held-" + tag_ + ".bin";
    const std::string url = "http://files.test:" + std::to_string(held_.Port()) + "/held";

    const json ask = Follow(url);
    ASSERT_TRUE(ask.is_object());
    EXPECT_EQ(ask["size"], 200000);
    const std::string id = ask["downloadId"];
    ASSERT_EQ(Decide(id, true), "");
    const auto partly = [&]
    {
        for (const json& s : StatesOf(id))
            if (s["state"] == "progress" && s["received"] == 100000 && s["total"] == 200000)
                return true;
        return false;
    };
    ASSERT_TRUE(zt::PumpUntil(partly, std::chrono::seconds(20))) << json(StatesOf(id)).dump();
    EXPECT_FALSE(fs::exists(folder / app::W(name))) << "nothing at the path before the end";

    release_ = true;
    const json end = End(id);
    EXPECT_EQ(end["state"], "done") << json(StatesOf(id)).dump();
    EXPECT_EQ(end["received"], 200000);
    EXPECT_EQ(ReadFile(folder / app::W(name)), Bytes(200000));
}

TEST_F(EngineDownloads, CancellingLeavesNoFile)
{
    const fs::path folder = app::tb::DownloadsFolder();
    const std::string name = "held-" + tag_ + ".bin";
    const std::string url = "http://files.test:" + std::to_string(held_.Port()) + "/held";

    // Refused while the engine is already receiving.
    json ask = Follow(url);
    ASSERT_TRUE(ask.is_object());
    ASSERT_EQ(Decide(ask["downloadId"], false), "");
    EXPECT_EQ(End(ask["downloadId"])["state"], "canceled");

    // Cancelled after it was accepted, with half the bytes in.
    ask = Follow(url);
    ASSERT_TRUE(ask.is_object());
    const std::string id = ask["downloadId"];
    ASSERT_EQ(Decide(id, true), "");
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            for (const json& s : StatesOf(id))
                if (s["received"] == 100000)
                    return true;
            return false;
        },
        std::chrono::seconds(20)))
        << json(StatesOf(id)).dump();
    ASSERT_EQ(Error("download.cancel", {{"downloadId", id}}), "");
    EXPECT_EQ(End(id)["state"], "canceled") << json(StatesOf(id)).dump();

    release_ = true;
    zt::PumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(folder / app::W(name)));
    EXPECT_EQ(Error("download.open", {{"downloadId", id}}), "파일이 아직 없습니다");
}

std::string Listing(const fs::path& folder)
{
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out += e.path().filename().string() + " ";
    return out;
}

// A download the program refuses because its tab closes: the engine may
// have received every byte already, or be about to. Whichever comes first,
// nothing of it is left, neither in Downloads nor where the engine wrote it.
TEST_F(EngineDownloads, ADownloadRefusedAsItsTabClosesLeavesNothingBehind)
{
    const fs::path staging = StagingFolder();
    const fs::path downloads = app::tb::DownloadsFolder();
    for (int round = 0; round < 12; ++round)
    {
        const std::string tab = zt::CreateTab(win_);
        ASSERT_FALSE(tab.empty()) << round;
        ASSERT_EQ(Error("tab.activate", {{"tabId", tab}}), "") << round;
        id_ = tab; // Follow opens its page in the fixture's tab
        const json ask = Follow(site_.Url("/report?" + std::to_string(round)));
        ASSERT_TRUE(ask.is_object()) << round;
        ASSERT_EQ(Error("tab.close", {{"tabId", tab}}), "") << round;
        EXPECT_EQ(End(ask["downloadId"])["state"], "canceled") << round;
    }
    EXPECT_TRUE(zt::PumpUntil([&] { return Listing(staging).empty(); }))
        << "left where the engine writes: " << Listing(staging);
    EXPECT_FALSE(fs::exists(downloads / app::W("report-" + tag_ + ".pdf")));
}

} // namespace
