// Generated files in Downloads: the name rule, the accepted types, free
// names, the announcement and showing a saved file in Explorer. Names carry a
// random tag: the prefix's Downloads folder is shared with other tests.
#include "files/filebridge.h"

#include "files/files.h"
#include "files/filetools.h"
#include "support/base64.h"

#include <shlobj.h>

#include <filesystem>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using app::json;

fs::path Downloads()
{
    return app::KnownFolder(FOLDERID_Downloads);
}

// Four random bytes give eight hexadecimal digits, enough to keep names from different runs apart.
std::string Tag()
{
    return app::RandomHex(4);
}

// A failed read is reported but does not stop the test; the text comparison that follows then
// works on whatever was read.
std::string Slurp(const fs::path& p)
{
    std::string s;
    EXPECT_TRUE(app::ReadAll(p, s)) << p.string();
    return s;
}

TEST(GeneratedNames, CleanerTable)
{
    const std::wstring longStem(200, L'a');
    // Forbidden characters are dropped and not replaced, so "a/b:c.txt" becomes "abc.txt". Length
    // is counted in UTF-16 units with the extension included: 200 letters, "bcd" and ".pdf" make
    // 207, and the result is 196 letters plus ".pdf", 200 in all. Device names are looked up by
    // the part before the first full stop, so "nul.tar.gz" gets an underscore, while ".nul.md" has
    // an empty part there and stays.
    struct Case
    {
        std::wstring in, out;
        const char* why;
    } cases[] = {
        {L"report.docx", L"report.docx", "plain"},
        {L"a/b:c.txt", L"abc.txt", "path and drive characters"},
        {L"x*y?z\"<>|.md", L"xyz.md", "wildcards and quotes"},
        {L"tab\there\x7f\x85.csv", L"tabhere.csv", "control characters"},
        {L"evil\x202Etxt.exe.md", L"eviltxt.exe.md", "right-to-left override"},
        {L"zero\x200Bwidth\xFEFF.md", L"zerowidth.md", "invisible format characters"},
        {L"tag\xDB40\xDC41.md", L"tag\xDB40\xDC41.md", "a tag character outside the BMP stays"},
        {L"  spaced.txt  ", L"spaced.txt", "white space trimmed"},
        {L"dots.txt. . .", L"dots.txt", "trailing full stops and spaces"},
        {L"....", L"download", "only full stops"},
        {L"", L"download", "empty"},
        {L"con.txt", L"_con.txt", "reserved stem"},
        {L"CON.txt", L"_CON.txt", "reserved in any case"},
        {L"com1.md", L"_com1.md", "com and a digit"},
        {L"LPT9.pdf", L"_LPT9.pdf", "lpt and a digit"},
        {L"nul.tar.gz", L"_nul.tar.gz", "the part before the first full stop decides"},
        {L"aux .md", L"_aux .md", "trailing spaces of that part are ignored"},
        {L"con.tar.gz", L"_con.tar.gz", "a device name with two extensions"},
        {L"prn", L"_prn", "bare reserved name"},
        {L"console.txt", L"console.txt", "longer than a device name"},
        {L"com10.md", L"com10.md", "five units"},
        {L".nul.md", L".nul.md", "nothing before the first full stop"},
        {longStem + L"bcd.pdf", std::wstring(196, L'a') + L".pdf", "shortened, extension kept"},
        {longStem + L"bcdefgh", longStem, "no extension: the first 200 units"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::CleanGeneratedName(c.in), c.out) << c.why;
}

TEST(GeneratedNames, RandomHexIsLowerCaseHex)
{
    // The argument counts bytes, and two digits per byte make 32 characters. The last check
    // compares two separate draws, so a fixed result would fail it.
    const std::string a = app::RandomHex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, app::RandomHex(16));
}

// Adds nothing to the bridge fixture beyond a suite name of its own. The event list is new for
// each test, so counts of events start at zero.
class FileSave : public zt::FileBridge
{
};

TEST_F(FileSave, SavesUnderFreeNamesAndAnnouncesDoneFiles)
{
    const std::string name = "report-" + Tag() + ".docx";
    // Sent from window 2 and not from the default 1, so that the window check below proves the
    // announcement goes to the window that asked.
    const json first = Send("file.save", {{"name", name}, {"data", zt::Base64Of("first")}}, 2);
    const json second = Send("file.save", {{"name", name}, {"data", zt::Base64Of("second")}}, 2);
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    ASSERT_TRUE(second["ok"].get<bool>()) << second.dump();
    // Cuts the five characters of ".docx", because the number for a taken name goes before the
    // extension.
    const std::string stem = name.substr(0, name.size() - 5);
    EXPECT_EQ(first["result"]["name"], name);
    EXPECT_EQ(second["result"]["name"], stem + " (1).docx");
    EXPECT_EQ(Slurp(Downloads() / app::W(name)), "first");
    EXPECT_EQ(Slurp(Downloads() / app::W(stem + " (1).docx")), "second");

    const std::string id1 = first["result"]["downloadId"], id2 = second["result"]["downloadId"];
    EXPECT_EQ(id1[0], 'f');
    // Ids are an "f" followed by a counter, so two saves in a row differ by one.
    EXPECT_EQ(std::stoi(id2.substr(1)), std::stoi(id1.substr(1)) + 1);

    // Replies and events are separate messages, so having both replies does not prove that the
    // events are in. Pumping goes on until two of each kind have arrived.
    EXPECT_TRUE(
        zt::PumpUntil([&] { return Events("download.ask").size() >= 2 && Events("download.state").size() >= 2; }));
    const auto asks = Events("download.ask");
    const auto states = Events("download.state");
    ASSERT_EQ(asks.size(), 2u);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(asks[0].window, 2);
    // The size is that of the decoded bytes, 5 for "first", and not of the base64 text that was
    // sent. The second file's state below has 6 for "second".
    EXPECT_EQ(asks[0].message["data"], (json{{"downloadId", id1}, {"url", ""}, {"filename", name}, {"mime", ""},
                                             {"size", 5}, {"dangerous", false}, {"generated", true}}));
    EXPECT_EQ(states[1].message["data"], (json{{"downloadId", id2}, {"state", "done"}, {"received", 6},
                                               {"total", 6}, {"name", stem + " (1).docx"}}));
}

TEST_F(FileSave, SavedFilesAreMarkedAsFromTheInternetWhereTheVolumeKeepsStreams)
{
    // Returns the path built from the requested name. That is right only while the name is free,
    // which the random tag provides.
    const auto save = [&](const std::string& name)
    {
        const json reply = Send("file.save", {{"name", name}, {"data", zt::Base64Of("body")}}, 2);
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        return (Downloads() / app::W(name)).wstring();
    };
    // Lists the files in the same folder whose name starts with the file's own name and a colon;
    // rfind with position 0 is a test for a prefix.
    const auto beside = [](const std::wstring& path)
    {
        // Wine keeps "name:stream" as a file of that name in the same folder.
        std::vector<std::wstring> found;
        const fs::path file(path);
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().wstring().rfind(file.filename().wstring() + L":", 0) == 0)
                found.push_back(entry.path().filename().wstring());
        return found;
    };

    // This volume (Wine's) does not keep named streams: nothing is written
    // beside the file.
    const std::wstring plain = save("plain-" + Tag() + ".txt");
    EXPECT_EQ(Slurp(plain), "body");
    EXPECT_TRUE(beside(plain).empty()) << "no stray file in Downloads";

    // Where the volume keeps them, the file carries the internet zone.
    app::SetNamedStreamsCheck([](HANDLE) { return true; });
    // The check is overridden for this one save and cleared right after it, before any
    // expectation, so later saves ask the volume again.
    const std::wstring marked = save("marked-" + Tag() + ".pdf");
    app::SetNamedStreamsCheck(nullptr);
    EXPECT_EQ(Slurp(marked), "body") << "the mark does not touch the content";
    std::string mark;
    EXPECT_TRUE(app::ReadAll(marked + L":Zone.Identifier", mark));
    // Zone 3 is the internet zone in Windows.
    EXPECT_EQ(mark, "[ZoneTransfer]\r\nZoneId=3\r\n");
    // Where the mark is kept as a file of its own, it would stay behind in the shared Downloads
    // folder.
    DeleteFileW((marked + L":Zone.Identifier").c_str());
}

TEST_F(FileSave, TypesAndArgumentErrors)
{
    const std::string tag = Tag();
    // Length errors concern the name as sent, before cleaning: an empty name is a length error,
    // while "...." has a valid length, is cleaned to "download" and then fails for its missing
    // extension. A name of 201 letters plus ".md" is refused, not shortened. Text that is not
    // base64 gets an error separate from that for empty data.
    struct Case
    {
        std::string name, data, error;
    } cases[] = {
        {"photo-" + tag + ".jpeg", zt::Base64Of("x"), "이 형식은 저장하지 않음"},
        {"page-" + tag + ".htm", zt::Base64Of("x"), "이 형식은 저장하지 않음"},
        {"noext" + tag, zt::Base64Of("x"), "이 형식은 저장하지 않음"},
        {"///", zt::Base64Of("x"), "이 형식은 저장하지 않음"},
        {"....", zt::Base64Of("x"), "이 형식은 저장하지 않음"},
        {"a.txt", "", "data 길이 오류"},
        {"", zt::Base64Of("x"), "name 길이 오류"},
        {std::string(201, 'n') + ".md", zt::Base64Of("x"), "name 길이 오류"},
        {"a.txt", "!!!not base64!!!", "파일 형식 오류"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error(Send("file.save", {{"name", c.name}, {"data", c.data}})), c.error) << c.name;
    // A missing argument and one of the wrong type have different messages.
    EXPECT_EQ(Error(Send("file.save", {{"data", zt::Base64Of("x")}})), "name 없음");
    EXPECT_EQ(Error(Send("file.save", {{"name", 5}, {"data", zt::Base64Of("x")}})), "name 형식 오류");

    // The accepted types are matched without regard to case, and the saved name keeps its
    // capitals.
    const json upper = Send("file.save", {{"name", "DATA-" + tag + ".CSV"}, {"data", zt::Base64Of("a,b")}});
    EXPECT_EQ(upper["result"]["name"], "DATA-" + tag + ".CSV");
    // The tag stands after the first full stop, so the part that decides is still "con" and the
    // name gets its underscore.
    const json reserved = Send("file.save", {{"name", "con.tar-" + tag + ".txt"}, {"data", zt::Base64Of("z")}});
    EXPECT_EQ(reserved["result"]["name"], "_con.tar-" + tag + ".txt");
}

TEST_F(FileSave, SizeLimitAndEmptyFiles)
{
    // Past the bridge's message limit, so straight to the handler.
    auto direct = [](const std::string& name, const std::string& bytes) {
        // Builds by hand the call that the dispatcher would otherwise make. The handler refuses by
        // throwing, and the catch turns that into the error text. Success comes through the reply
        // callback, possibly later, hence the pumping.
        app::Call call;
        call.window = 1;
        call.args = {{"name", name}, {"data", zt::Base64Of(bytes)}};
        call.state = std::make_shared<app::CallState>();
        auto reply = std::make_shared<std::string>();
        call.state->reply = [reply](const std::string& t) { *reply = t; };
        try
        {
            app::FileSave(call);
        }
        catch (const app::BridgeError& e)
        {
            return std::string(e.what());
        }
        zt::PumpUntil([reply] { return !reply->empty(); });
        return json::parse(*reply)["ok"].get<bool>() ? std::string("ok") : *reply;
    };
    const std::string tag = Tag();
    // 41943040 is 40 * 1024 * 1024, the largest size accepted; one byte more is refused. The limit
    // applies to the decoded bytes, as base64 makes the sent text about a third longer.
    EXPECT_EQ(direct("big-" + tag + ".pdf", std::string(41943040, 'b')), "ok");
    EXPECT_EQ(direct("bigger-" + tag + ".pdf", std::string(41943041, 'b')), "파일이 너무 큼");
    EXPECT_EQ(fs::file_size(Downloads() / app::W("big-" + tag + ".pdf")), 41943040u);

    const std::size_t before = Events("download.state").size();
    // Goes around the command, which refuses empty data, and hands over raw bytes instead of
    // base64.
    const json empty = app::SaveGenerated(1, "", "empty-" + tag + ".txt");
    EXPECT_EQ(fs::file_size(Downloads() / app::W(empty["name"].get<std::string>())), 0u);
    EXPECT_TRUE(zt::PumpUntil([&] { return Events("download.state").size() > before; }));
    const auto states = Events("download.state");
    ASSERT_FALSE(states.empty());
    // An empty file is still announced, with both counts at zero.
    EXPECT_EQ(states.back().message["data"]["received"], 0);
    EXPECT_EQ(states.back().message["data"]["total"], 0);
}

TEST_F(FileSave, OpenGeneratedFileStartsExplorerWithSelect)
{
    struct Started
    {
        std::wstring program, commandLine;
    };
    // Shared ownership lets the starter, which the program holds on to, fill the list that the
    // test reads.
    auto started = std::make_shared<std::vector<Started>>();
    // Records what would be started and reports success, so no Explorer window opens during the
    // test.
    app::SetProcessStarter([started](const std::wstring& program, std::wstring& commandLine) {
        started->push_back({program, commandLine});
        return true;
    });
    const json saved = app::SaveGenerated(1, "hello", "shown-" + Tag() + ".md");
    const std::string id = saved["downloadId"];
    const fs::path path = Downloads() / app::W(saved["name"].get<std::string>());

    EXPECT_TRUE(app::OpenGeneratedFile(id));
    ASSERT_EQ(started->size(), 1u);
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring explorer = (fs::path(windows) / L"explorer.exe").wstring();
    EXPECT_EQ((*started)[0].program, explorer);
    // The program path appears again, quoted, as the first word of the command line. The file path
    // has its own quotes directly after "/select,", which keeps a path with spaces in one piece.
    EXPECT_EQ((*started)[0].commandLine, L"\"" + explorer + L"\" /select,\"" + path.wstring() + L"\"");

    EXPECT_FALSE(app::OpenGeneratedFile("f999999")) << "unknown id";
    // The id is still known after this, so the refusal below shows that the file's existence is
    // checked at the time of opening.
    fs::remove(path);
    EXPECT_FALSE(app::OpenGeneratedFile(id)) << "file deleted since";
    // The count is still one, so neither refused call got as far as starting a process.
    EXPECT_EQ(started->size(), 1u);
    // The starter is shared by the whole process; leaving the recorder in place would affect later
    // tests.
    app::SetProcessStarter(nullptr);
}

}  // namespace
