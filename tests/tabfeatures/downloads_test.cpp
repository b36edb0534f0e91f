// Tab downloads against the runtime stand-in: the prompt, the decision, the
// saving path, progress and end states, and the download commands. Files
// land in the prefix's Downloads folder, shared with other tests, so names
// carry a random tag.
#include "tabfeatures/world.h"

#include "core/clock.h"
#include "files/files.h"
#include "files/filetools.h"
#include "support/held_clock.h"
#include "support/started_programs.h"
#include "support/webview2_fakes.h"

#include <filesystem>

namespace
{

namespace fs = std::filesystem;
using app::json;

std::string Tag()
{
    return app::RandomHex(4);
}

// The tests play three parts: Start is the page, Decide the user and Drive the runtime. Start
// returns what the other two need, the id for Decide and the fired record for Drive and Fired.
class Downloads : public zt::FeatureTest
{
  protected:
    struct Started
    {
        json fired;     // the runtime's record of the event
        std::string id; // "d" + number, empty when none was asked
        json ask;       // the "download.ask" data
    };
    // A page of the tab starts a download; waits for the ask (or its absence).
    Started Start(const json& args, bool expectAsk = true)
    {
        // Counting before the event tells a new ask from those of earlier downloads in the same
        // test, so back() is this download's ask and not an old one.
        const std::size_t before = Events("download.ask").size();
        Started out;
        out.fired =
            control_.Call({{"op", "fire"}, {"view", view_}, {"event", "DownloadStarting"}, {"args", args}})["result"];
        control_.Idle();
        zt::PumpFor(std::chrono::milliseconds(20));
        const auto asks = Events("download.ask");
        if (asks.size() > before)
        {
            out.ask = asks.back();
            out.id = out.ask["downloadId"];
        }
        // Checked both ways, so an unexpected ask fails a test just as a missing one does.
        EXPECT_EQ(asks.size() > before, expectAsk) << args.dump();
        return out;
    }
    // Reads the event's record as it stands now. The copy kept in Started dates from the firing
    // and would not show a cancel, a path or a completed deferral that a later decision set.
    json Fired(const json& started) { return control_.Call({{"op", "fired"}, {"fired", started["fired"]}})["result"]; }
    // Adds the operation and the download's handle to a copy of `what`, so callers name only what
    // changes, such as bytes or the state. The pumping lets the resulting reports arrive before
    // they are read.
    void Drive(const json& started, const json& what)
    {
        json req = what;
        req["op"] = "download";
        req["download"] = started["download"];
        control_.Call(req);
        control_.Idle();
        zt::PumpFor(std::chrono::milliseconds(20));
    }
    // One download's reports in order of arrival, so back() is its latest state. Several tests run
    // two downloads side by side, hence the filter.
    std::vector<json> States(const std::string& id)
    {
        std::vector<json> out;
        for (const json& e : Events("download.state"))
            if (e["downloadId"] == id)
                out.push_back(e);
        return out;
    }
    // An empty answer means that the decision was taken, not that the download was accepted:
    // without "accept" in `extra` the same call refuses it.
    std::string Decide(const std::string& id, const json& extra = json::object())
    {
        json args = extra;
        args["downloadId"] = id;
        return Error("download.decide", args);
    }

    // Collects the command lines of programs the commands would start, so the tests can read them.
    zt::StartedPrograms started_;
};

TEST_F(Downloads, TheAskCarriesTheCleanedNameTheTypeAndTheSize)
{
    const std::string tag = Tag();
    const fs::path folder = app::tb::DownloadsFolder();
    // An empty filename stands for the last component of the path, unchanged. The size is null for
    // totals of 0 and -1 and where none was given. The third row's name has no extension, so only
    // the media type can make it dangerous, and its capitals must not prevent that.
    const struct
    {
        json args;
        const char* filename;
        json size;
        bool dangerous;
    } cases[] = {
        {{{"uri", "https://a.test/r.pdf"},
          {"mimeType", "application/pdf"},
          {"totalBytes", 1234},
          {"resultFilePath", (folder / ("r" + tag + ".pdf")).string()}},
         "",
         1234,
         false},
        {{{"uri", "https://a.test/x"},
          {"mimeType", "application/octet-stream"},
          {"totalBytes", 0},
          {"resultFilePath", "C:\\dl\\Setup" + tag + ".EXE"}},
         "",
         nullptr,
         true},
        {{{"uri", "https://a.test/data"},
          {"mimeType", "Application/X-MSDownload; charset=x"},
          {"totalBytes", -1},
          {"resultFilePath", "C:\\dl\\data" + tag}},
         "",
         nullptr,
         true},
        {{{"uri", "https://a.test/c"}, {"mimeType", "text/plain"}, {"resultFilePath", "C:/dl/con.tar.gz"}},
         "_con.tar.gz",
         nullptr,
         false},
        {{{"uri", "https://a.test/c"}, {"mimeType", "text/plain"}, {"resultFilePath", "C:\\dl\\a:b?.txt"}},
         "ab.txt",
         nullptr,
         false},
        {{{"uri", "https://a.test/c"}, {"mimeType", "text/plain"}, {"resultFilePath", ""}}, "download", nullptr, false},
    };
    std::vector<int> numbers;
    for (const auto& c : cases)
    {
        const Started s = Start(c.args);
        ASSERT_FALSE(s.id.empty());
        EXPECT_TRUE(Fired(s.fired)["handled"].get<bool>()) << "the runtime shows nothing of its own";
        EXPECT_TRUE(Fired(s.fired)["deferred"].get<bool>()) << "held until the decision";
        EXPECT_FALSE(Fired(s.fired)["deferralCompleted"].get<bool>());
        const std::string path = c.args["resultFilePath"];
        const std::string expected = *c.filename ? c.filename : app::U(app::tb::LastComponent(app::W(path)));
        EXPECT_EQ(s.ask["filename"], expected) << path;
        EXPECT_EQ(s.ask["tabId"], id_);
        EXPECT_EQ(s.ask["url"], c.args["uri"]);
        EXPECT_EQ(s.ask["mime"], c.args["mimeType"]);
        EXPECT_EQ(s.ask["size"], c.size) << path;
        EXPECT_EQ(s.ask["dangerous"], c.dangerous) << path;
        EXPECT_FALSE(s.ask.contains("generated"));
        // Drops the leading "d" and keeps the number for the comparison below.
        numbers.push_back(std::stoi(s.id.substr(1)));
    }
    for (std::size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "ids count up";

    // The page chooses both texts, so the ask bounds them: the address of 15 + 9,000 characters is
    // cut to 8,192 and the type of 300 to 200.
    const std::string longUrl = "https://a.test/" + std::string(9000, 'u');
    const Started cut = Start({{"uri", longUrl}, {"mimeType", std::string(300, 'm')}});
    EXPECT_EQ(cut.ask["url"].get<std::string>().size(), 8192u);
    EXPECT_EQ(cut.ask["mime"].get<std::string>().size(), 200u);
}

TEST_F(Downloads, TheProposedNameIsCleanedInUtf16)
{
    // UTF-8 cannot carry an unpaired surrogate; the name keeps it, unit for
    // unit, up to the path the runtime saves to.
    const std::wstring name = L"half\xD800" + app::W(Tag()) + L".txt";
    // The handler is called directly with a fake object, because the usual way through Start
    // carries the path as JSON text in UTF-8.
    auto args = zt::Make<zt::FakeDownloadStartingArgs>();
    args->resultFilePath = L"C:\\dl\\" + name + L"\u200B";
    const std::size_t before = Events("download.ask").size();
    app::tb::OnDownloadStarting(id_, args.get());
    ASSERT_TRUE(zt::PumpUntil([&] { return Events("download.ask").size() > before; }));
    const std::string id = Events("download.ask").back()["downloadId"];
    EXPECT_EQ(app::tb::g_downloads.at(id)->name, name) << "the zero-width space goes, the surrogate stays";
    ASSERT_EQ(Decide(id, {{"accept", true}}), "");
    // The decision writes the path into the object the test still holds. A detour through UTF-8
    // between ask and decision would have replaced the surrogate.
    EXPECT_EQ(args->resultFilePath, (fs::path(app::tb::DownloadsFolder()) / name).wstring());
}

TEST_F(Downloads, BackgroundAndClosingTabsLoseTheirDownloadsSilently)
{
    app::tb::Tab* tab = app::tb::FindTab(id_);
    // Going over pointers to the two members lets one body set each flag just for the start of a
    // download and put it back at once, so the second round tests `closing` alone.
    for (bool* flag : {&tab->background, &tab->closing})
    {
        *flag = true;
        const Started s = Start({{"uri", "https://a.test/f.bin"}}, false);
        *flag = false;
        const json fired = Fired(s.fired);
        EXPECT_TRUE(fired["cancel"].get<bool>());
        EXPECT_TRUE(fired["handled"].get<bool>());
        // With no decision to wait for, the event is cancelled on the spot and no deferral is
        // taken.
        EXPECT_FALSE(fired["deferred"].get<bool>());
    }
    EXPECT_TRUE(Events("download.state").empty());
}

TEST_F(Downloads, AcceptedDownloadsSaveUnderFreeNamesAndEndDone)
{
    const std::string name = "report-" + Tag() + ".pdf";
    const fs::path folder = app::tb::DownloadsFolder();
    fs::create_directories(folder);
    ASSERT_TRUE(app::WriteAtomic(folder / name, "old")) << "a file of that name is there already";

    const json args = {{"uri", "https://a.test/" + name}, {"totalBytes", 10}, {"resultFilePath", "C:\\x\\" + name}};
    const Started first = Start(args);
    // Asked under the same name while the first still waits. The plain name is on disk, so the
    // download decided first must get (1) and the other (2).
    const Started second = Start(args);
    ASSERT_EQ(Decide(first.id, {{"accept", true}}), "");
    ASSERT_EQ(Decide(second.id, {{"accept", true}}), "");

    const std::string stem = name.substr(0, name.size() - 4);
    const fs::path path1 = folder / (stem + " (1).pdf");
    const fs::path path2 = folder / (stem + " (2).pdf");
    EXPECT_EQ(app::W(Fired(first.fired)["resultFilePath"].get<std::string>()), path1.wstring());
    EXPECT_EQ(app::W(Fired(second.fired)["resultFilePath"].get<std::string>()), path2.wstring())
        << "a path given to a running download is taken though its file does not exist yet";
    EXPECT_TRUE(Fired(first.fired)["deferralCompleted"].get<bool>());

    // Accepting is itself the first report: no bytes yet, and the name as it will be saved, not as
    // it was asked.
    const auto accepted = States(first.id);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0], (json{{"downloadId", first.id},
                                 {"state", "progress"},
                                 {"received", 0},
                                 {"total", 10},
                                 {"name", stem + " (1).pdf"}}));
    // This text differs from the one for an unknown id, which a refused download gets, and so
    // shows that the record of an accepted one is kept.
    EXPECT_EQ(Decide(first.id, {{"accept", true}}), "이미 정했습니다");
    EXPECT_EQ(Error("download.open", {{"downloadId", first.id}}), "파일이 아직 없습니다");

    Drive(first.fired, {{"bytes", 10}, {"state", "completed"}});
    const auto states = States(first.id);
    // How many progress reports come before the end is left open; the count below demands just one
    // final state among them.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.back(), (json{{"downloadId", first.id},
                                   {"state", "done"},
                                   {"received", 10},
                                   {"total", 10},
                                   {"name", stem + " (1).pdf"}}));
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](const json& s) { return s["state"] != "progress"; }), 1)
        << "exactly one final state";

    EXPECT_EQ(Error("download.open", {{"downloadId", first.id}}), "");
    ASSERT_EQ(started_->size(), 1u);
    // Explorer's /select option marks the file in its folder. The quotes around the path matter,
    // since the added " (1)" puts a space in it.
    EXPECT_NE(started_->at(0).find(L"explorer.exe\" /select,\"" + path1.wstring() + L"\""), std::wstring::npos)
        << app::U(started_->at(0));
    EXPECT_EQ(Decide(first.id), "이미 정했습니다") << "the record stays after its end";
    EXPECT_EQ(Error("download.cancel", {{"downloadId", first.id}}), "") << "a finished download: nothing to do";
    // Gives a stray report from the cancel time to arrive before the count is compared.
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(States(first.id).size(), states.size());

    // This download is still running, so its end comes back as an event of the runtime; hence the
    // waiting before the state is read.
    EXPECT_EQ(Error("download.cancel", {{"downloadId", second.id}}), "");
    control_.Idle();
    zt::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(States(second.id).back()["state"], "canceled") << "the runtime's user cancellation";
}

TEST_F(Downloads, GeneratedFilesAndRunningDownloadsNeverShareAPath)
{
    const std::string name = "shared-" + Tag() + ".txt";
    const std::string stem = name.substr(0, name.size() - 4);
    const fs::path folder = app::tb::DownloadsFolder();
    const json args = {{"uri", "https://a.test/" + name}, {"resultFilePath", "C:\\x\\" + name}};

    const Started running = Start(args);
    ASSERT_EQ(Decide(running.id, {{"accept", true}}), "");
    ASSERT_EQ(app::W(Fired(running.fired)["resultFilePath"].get<std::string>()), (folder / name).wstring());
    // With nothing on disk under this name, only the record of the running download can keep the
    // next save away from it.
    ASSERT_FALSE(fs::exists(folder / name)) << "no bytes have come yet";
    EXPECT_EQ(app::SaveGenerated(win_, "made", name)["name"], stem + " (1).txt")
        << "a generated file never takes the path of a download still coming";

    // The running download holds the plain name and the generated file holds (1), so this one must
    // get (2).
    const Started later = Start(args);
    ASSERT_EQ(Decide(later.id, {{"accept", true}}), "");
    EXPECT_EQ(app::W(Fired(later.fired)["resultFilePath"].get<std::string>()), (folder / (stem + " (2).txt")).wstring())
        << "nor a download the path of a generated file or of another download";

    EXPECT_EQ(Error("download.cancel", {{"downloadId", running.id}}), "");
    control_.Idle();
    zt::PumpFor(std::chrono::milliseconds(20));
    ASSERT_EQ(States(running.id).back()["state"], "canceled");
    // After the cancel neither a file nor a running download claims the plain name, so it is given
    // out again although (1) and (2) are still in use.
    EXPECT_EQ(app::SaveGenerated(win_, "made", name)["name"], name) << "a download that ended without a file frees it";
}

TEST_F(Downloads, RefusalsTimeOutsAndArgumentErrors)
{
    const Started refused = Start({{"uri", "https://a.test/a.zip"}, {"totalBytes", 99}});
    // A wrong type is answered as an error and decides nothing: the download still waits, as the
    // next line needs.
    EXPECT_EQ(Decide(refused.id, {{"accept", "yes"}}), "accept 형식 오류");
    EXPECT_EQ(Decide(refused.id), "") << "no accept refuses";
    EXPECT_TRUE(Fired(refused.fired)["cancel"].get<bool>());
    EXPECT_TRUE(Fired(refused.fired)["deferralCompleted"].get<bool>());
    // The refusal reports a null total although the event announced 99 bytes.
    EXPECT_EQ(States(refused.id), (std::vector<json>{{{"downloadId", refused.id},
                                                      {"state", "canceled"},
                                                      {"received", 0},
                                                      {"total", nullptr},
                                                      {"name", "a.zip"}}}));
    EXPECT_EQ(Decide(refused.id), "없는 내려받기") << "a refused download is gone";

    const Started waiting = Start({{"uri", "https://a.test/b.zip"}});
    // Runs the timer's callback at once instead of waiting. A time-out ends like a refusal, with
    // the event cancelled and one "canceled" report.
    ASSERT_TRUE(zt::FireTimer(app::tb::g_downloads.at(waiting.id)->askTimer)) << "the five-minute time-out";
    EXPECT_EQ(States(waiting.id).at(0)["state"], "canceled");
    EXPECT_TRUE(Fired(waiting.fired)["cancel"].get<bool>());

    const Started other = Start({{"uri", "https://a.test/c.zip"}});
    // A download belongs to the window that was asked. From another window its id gets the same
    // answer as one that does not exist.
    const int second = zt::OpenBrowserWindow();
    for (const char* cmd : {"download.decide", "download.cancel", "download.open"})
    {
        EXPECT_EQ(Error(cmd, {{"downloadId", other.id}}, second), "없는 내려받기") << cmd;
        EXPECT_EQ(Error(cmd, {}), "downloadId 없음") << cmd;
        EXPECT_EQ(Error(cmd, {{"downloadId", 5}}), "downloadId 형식 오류") << cmd;
        EXPECT_EQ(Error(cmd, {{"downloadId", ""}}), "downloadId 길이 오류") << cmd;
    }
    EXPECT_EQ(Error("download.decide", {{"downloadId", std::string(33, 'd')}}), "downloadId 길이 오류");
    EXPECT_EQ(Error("download.open", {{"downloadId", std::string(35, 'd')}}), "downloadId 길이 오류")
        << "longer ids are only for generated files";
    EXPECT_EQ(Error("download.open", {{"downloadId", "d999999"}}), "없는 내려받기");
    // The errors above must have left the download waiting, or there would be nothing to refuse
    // here.
    EXPECT_EQ(Error("download.cancel", {{"downloadId", other.id}}), "") << "cancel refuses a waiting download";
    EXPECT_EQ(States(other.id).at(0)["state"], "canceled");
}

TEST_F(Downloads, ProgressIsThrottledAndALongFinishIsReportedOnce)
{
    // The 250 ms between reports and the five seconds of the notice pass on
    // the held clock, whatever the machine's own time between two steps.
    const zt::HeldClock held;
    const Started s = Start({{"uri", "https://a.test/big.iso"}, {"totalBytes", 100}});
    ASSERT_EQ(Decide(s.id, {{"accept", true}}), "");
    // No time has passed on the held clock since the acceptance, yet these bytes are reported: the
    // 250 ms run from the first progress report, not from the acceptance.
    Drive(s.fired, {{"bytes", 10}});
    app::AdvanceClock(std::chrono::milliseconds(249));
    Drive(s.fired, {{"bytes", 20}});
    auto states = States(s.id);
    ASSERT_EQ(states.size(), 2u) << "the acceptance and the first bytes; the second 249 ms later gives none";
    EXPECT_EQ(states[1]["received"], 10);
    // 249 + 1 = 250 ms since the last report, which is enough. The change to 20 bytes that gave no
    // report did not start the interval anew.
    app::AdvanceClock(std::chrono::milliseconds(1));
    Drive(s.fired, {{"bytes", 100}});
    states = States(s.id);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[2]["received"], 100);
    EXPECT_FALSE(states[2].contains("checking"));

    // The reference is used beyond the end of the download, which works because the record of an
    // accepted download stays in g_downloads.
    app::tb::Download& record = *app::tb::g_downloads.at(s.id);
    ASSERT_TRUE(zt::FireTimer(record.pollTimer)) << "all bytes in: the wait starts";
    app::AdvanceClock(std::chrono::milliseconds(4000));
    ASSERT_TRUE(zt::FireTimer(record.pollTimer));
    EXPECT_EQ(States(s.id).size(), 3u) << "not yet five seconds";
    // 4,000 + 1,100 = 5,100 ms since the poll first saw all the bytes, so the next call gives the
    // notice and the one after it must stay silent.
    app::AdvanceClock(std::chrono::milliseconds(1100));
    ASSERT_TRUE(zt::FireTimer(record.pollTimer));
    ASSERT_TRUE(zt::FireTimer(record.pollTimer));
    states = States(s.id);
    ASSERT_EQ(states.size(), 4u) << "the notice comes once";
    EXPECT_EQ(states[3]["checking"], true);
    // Longer than the 250 ms between reports, so the next change is reported and can show the
    // flag.
    app::AdvanceClock(std::chrono::milliseconds(300));
    Drive(s.fired, {{"bytes", 100}});
    EXPECT_EQ(States(s.id).back()["checking"], true) << "later progress keeps the flag";

    Drive(s.fired, {{"state", "interrupted"}, {"reason", 12}});
    states = States(s.id);
    EXPECT_EQ(states.back()["state"], "failed");
    // The flag belongs to the wait alone; the final report is without it.
    EXPECT_FALSE(states.back().contains("checking"));
    EXPECT_EQ(record.pollTimer, 0u) << "the poll ends with the download";
}

TEST_F(Downloads, RemovingTheTabRefusesItsWaitingDownloads)
{
    const Started waiting = Start({{"uri", "https://a.test/w.zip"}});
    const Started running = Start({{"uri", "https://a.test/r.zip"}});
    ASSERT_EQ(Decide(running.id, {{"accept", true}}), "");
    // One download waits for its decision and one is running, so a single removal shows both
    // rules: the first is refused and its record erased, the second is left alone.
    app::tb::RemoveTab(app::tb::FindTab(id_));
    zt::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(States(waiting.id).at(0)["state"], "canceled");
    EXPECT_TRUE(Fired(waiting.fired)["cancel"].get<bool>());
    // The one report is that of the acceptance; removing the tab added no final state.
    EXPECT_EQ(States(running.id).size(), 1u) << "an accepted download goes on";
    EXPECT_EQ(app::tb::g_downloads.count(waiting.id), 0u);
}

TEST_F(Downloads, OpenShowsAGeneratedFileFirstFromAnyWindow)
{
    const json saved = app::SaveGenerated(win_, "bytes", "gen-" + Tag() + ".txt");
    const int second = zt::OpenBrowserWindow();
    // Unlike a download's id, that of a generated file is good in a window other than the one it
    // was saved for.
    EXPECT_EQ(Error("download.open", {{"downloadId", saved["downloadId"]}}, second), "");
    ASSERT_EQ(started_->size(), 1u);
    EXPECT_NE(started_->at(0).find(app::W(saved["name"].get<std::string>())), std::wstring::npos);

    // From here each start of a program fails. The download still completes and its file exists,
    // so the error can come only from the starting.
    app::SetProcessStarter([](const std::wstring&, std::wstring&) { return false; });
    const Started s = Start({{"uri", "https://a.test/e-" + Tag() + ".txt"}});
    ASSERT_EQ(Decide(s.id, {{"accept", true}}), "");
    Drive(s.fired, {{"bytes", 1}, {"state", "completed"}});
    EXPECT_EQ(Error("download.open", {{"downloadId", s.id}}), "탐색기를 열지 못했습니다");
    // The starter still fails, yet the answer is now the one for a missing file: the file is
    // looked for before anything is started.
    fs::remove(app::tb::g_downloads.at(s.id)->path);
    EXPECT_EQ(Error("download.open", {{"downloadId", s.id}}), "파일이 아직 없습니다") << "deleted since";
}

} // namespace
