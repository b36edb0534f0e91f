// Skill-folder and text-file import: the byte-order-mark-aware reader, the
// folder walk and the picker steps on fixture trees. The chosen paths come
// through the picker seam; one test drives the real dialog's cancel button.
#include "files/filebridge.h"

#include "files/filetools.h"
#include "support/dialog.h"
#include "support/imports.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using app::json;

// Writes in binary mode, so byte-order marks and line ends reach the disk unchanged. The temporary
// stream closes at the end of its statement, so the file is complete when the function returns.
void Put(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Puts the mark first, then each UTF-16 unit in the same byte order. For 한 (D55C) little endian
// writes 5C D5 and big endian D5 5C; an emoji goes out as its two surrogate units.
std::string Utf16(const std::wstring& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t u : text)
    {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        // The braces make a string of exactly two characters. The high byte of an ASCII letter is
        // zero, and a C string would end there.
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(ReadText, DecodesByByteOrderMark)
{
    const fs::path dir = zt::FreshDir("readtext");
    // Each case gives the bytes on disk and the UTF-8 text expected from them.
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain UTF-8", "plain 한글", "plain 한글"},
        {"UTF-8 mark removed", "\xEF\xBB\xBFmarked", "marked"},
        {"UTF-16 LE", Utf16(L"little 한글", false), "little 한글"},
        {"UTF-16 BE", Utf16(L"big 😀", true), "big 😀"},
        {"UTF-16 LE with an odd last byte", Utf16(L"odd", false) + "x", "odd"},
        {"two bytes of a UTF-8 mark stay", "\xEF\xBB", "\xEF\xBB"},
        {"a bare UTF-16 mark is empty text", "\xFF\xFE", ""},
        {"empty file", "", ""},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const fs::path file = dir / ("f" + std::to_string(++n));
        Put(file, c.bytes);
        const auto text = app::ReadText(file.wstring(), 1000);
        // An empty file is a success with empty text. Only a missing file or one over the limit
        // gives no value, so this is checked apart from the text.
        ASSERT_TRUE(text.has_value()) << c.what;
        EXPECT_EQ(*text, c.text) << c.what;
    }
    Put(dir / "limit", std::string(100, 'x'));
    EXPECT_TRUE(app::ReadText((dir / "limit").wstring(), 100).has_value()) << "exactly the maximum";
    EXPECT_FALSE(app::ReadText((dir / "limit").wstring(), 99).has_value()) << "one byte over";
    EXPECT_FALSE(app::ReadText((dir / "missing").wstring(), 100).has_value());
}

namespace sizewatch
{

// What the name's attributes and the opened file report, and what is read.
zt::ImportHook* g_size = nullptr;
zt::ImportHook* g_read = nullptr;
// Despite the name, this adds up the bytes the reads delivered, not the sizes they asked for.
std::uint64_t g_requested = 0;

// A file that grows after its size was read.
BOOL WINAPI SmallSize(HANDLE file, LARGE_INTEGER* size)
{
    // The real call runs first, so a failure still reaches the caller as it is; only a successful
    // answer is changed to 10 bytes.
    const BOOL ok = g_size->original<BOOL(WINAPI*)(HANDLE, LARGE_INTEGER*)>()(file, size);
    if (ok)
        size->QuadPart = 10;
    return ok;
}

BOOL WINAPI CountedRead(HANDLE file, void* buffer, DWORD size, DWORD* got, OVERLAPPED* ov)
{
    const BOOL ok = g_read->original<BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*)>()(file, buffer, size,
                                                                                              got, ov);
    // A failed read adds nothing, and the count pointer may be null.
    if (ok && got)
        g_requested += *got;
    return ok;
}

}  // namespace sizewatch

TEST(ReadText, TheSizeOfTheOpenedFileDecidesAndNothingPastTheLimitIsRead)
{
    using namespace sizewatch;
    const fs::path big = zt::FreshDir("readtext") / "big.md";
    Put(big, std::string(3000000, 'g'));
    {
        // The hook lives until the end of this block, so it also counts the reads of the second
        // half, where the size is falsified.
        zt::ImportHook read("kernel32.dll", "ReadFile", reinterpret_cast<void*>(&CountedRead));
        g_read = &read;
        g_requested = 0;
        EXPECT_FALSE(app::ReadText(big.wstring(), 100000).has_value()) << "the target is over the limit";
        EXPECT_EQ(g_requested, 0u) << "refused before reading";

        zt::ImportHook size("kernel32.dll", "GetFileSizeEx", reinterpret_cast<void*>(&SmallSize));
        g_size = &size;
        g_requested = 0;
        EXPECT_FALSE(app::ReadText(big.wstring(), 100000).has_value()) << "it grew past the limit";
        // The reported size of 10 passes the check, so only reading can show the growth. The byte
        // after the 100,000 allowed is enough to prove the file too long, and the other 2.9
        // million stay unread.
        EXPECT_EQ(g_requested, 100001u) << "read one byte past the limit, and no further";
    }
}

// Answers every picker with the given paths (or cancels when there are none)
// and remembers how the dialog was set up.
class Pickers : public zt::FileBridge
{
protected:
    struct Seen
    {
        std::wstring title;
        FILEOPENDIALOGOPTIONS options = 0;
        HWND owner = nullptr;
    };

    // Replaces only the step that shows the dialog. With no paths it returns the failure code, by
    // default the one for a cancelled dialog.
    void Answer(std::vector<fs::path> paths, HRESULT failure = HRESULT_FROM_WIN32(ERROR_CANCELLED))
    {
        // The lambda keeps its own share of the list and does not depend on the fixture object.
        auto seen = seen_;
        app::SetPickerShow([paths, failure, seen](IFileOpenDialog* dialog, HWND owner, std::vector<std::wstring>& out) {
            Seen s;
            // The options are read from the real dialog object at the moment it would be shown, so
            // they are the ones the picker code has set.
            dialog->GetOptions(&s.options);
            s.owner = owner;
            // Recorded before the outcome is chosen, so cancelled dialogs are in the list too.
            seen->push_back(s);
            if (paths.empty())
                return failure;
            for (const fs::path& p : paths)
                out.push_back(p.wstring());
            return S_OK;
        });
    }
    void TearDown() override { app::SetPickerShow(nullptr); }

    std::shared_ptr<std::vector<Seen>> seen_ = std::make_shared<std::vector<Seen>>();
};

// A set, because the order in which the walk meets sibling folders is not part of what is checked;
// the same name found twice appears once.
std::set<std::string> Folders(const json& skills)
{
    std::set<std::string> out;
    for (const json& s : skills)
        out.insert(s["folder"].get<std::string>());
    return out;
}

TEST_F(Pickers, SkillWalkFindsSkillsByDepthNameAndSize)
{
    const fs::path root = zt::FreshDir("skills") / "chosen";
    Put(root / "SKILL.md", "root skill");
    Put(root / "lower" / "skill.md", "lower case name");
    // "four" lies four levels below the chosen folder and is still found; "five" below it is one
    // level too deep and must be missing from the result.
    Put(root / "d1" / "d2" / "d3" / "four" / "SKILL.md", "four levels down");
    Put(root / "d1" / "d2" / "d3" / "four" / "five" / "SKILL.md", "five levels down");
    Put(root / "node_modules" / "x" / "SKILL.md", "skipped");
    Put(root / "scripts" / "SKILL.md", "skipped");
    Put(root / ".git" / "SKILL.md", "skipped");
    // Windows treats Scripts and scripts as the same name within one folder, so the capitalised
    // one needs a parent of its own. It is entered because the skipped names are compared with
    // their case.
    Put(root / "Scripts2" / "Scripts" / "SKILL.md", "other case is entered");
    // The limit is 100,000 bytes and includes that number, as the next folder shows.
    Put(root / "big" / "SKILL.md", std::string(100001, 'b'));
    Put(root / "exact" / "SKILL.md", std::string(100000, 'e'));
    Put(root / "wide" / "SKILL.md", Utf16(L"넓은 글", false));
    // The reported folder name is cut to 60 characters.
    Put(root / std::string(70, 'n') / "SKILL.md", "long folder name");
    const fs::path extras = root / "extras";
    Put(extras / "SKILL.md", "with extras");
    // Seven candidates in mixed order, of which five are kept. By code unit capitals sort before
    // small letters: B, C, F, a, d stay, and e and g fall off. SKILL.md would sort between F and
    // a, so its absence from the list shows that it is left out.
    for (const char* name : {"g.MD", "e.md", "d.md", "a.md", "F.md", "C.md", "B.md"})
        Put(extras / name, std::string("extra ") + name);
    Put(extras / "notes.txt", "not markdown");
    // One byte over the 20,000 an extra may have.
    Put(extras / "huge.md", std::string(20001, 'h'));

    Answer({root});
    const json reply = Send("skills.pick");
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    const json& skills = reply["result"]["skills"];
    ASSERT_FALSE(skills.empty());
    EXPECT_EQ(skills[0]["folder"], "chosen") << "a folder's own files come first";
    EXPECT_EQ(skills[0]["text"], "root skill");
    EXPECT_EQ(Folders(skills), (std::set<std::string>{"chosen", "lower", "four", "Scripts", "exact", "wide",
                                                       std::string(60, 'n'), "extras"}));
    for (const json& s : skills)
    {
        if (s["folder"] == "wide")
        {
            EXPECT_EQ(s["text"], "넓은 글");
        }
        if (s["folder"] == "extras")
        {
            std::vector<std::string> names;
            for (const json& e : s["extras"])
                names.push_back(e["name"]);
            EXPECT_EQ(names, (std::vector<std::string>{"B.md", "C.md", "F.md", "a.md", "d.md"}))
                << "code-unit order, SKILL.md itself never an extra, oversized ones passed over";
            EXPECT_EQ(s["extras"][0]["text"], "extra B.md");
        }
    }
    ASSERT_EQ(seen_->size(), 1u);
    const FILEOPENDIALOGOPTIONS want = FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_PATHMUSTEXIST;
    // Only the wanted bits are compared, because the dialog object may have other options set by
    // default.
    EXPECT_EQ((*seen_)[0].options & want, want);
}

TEST_F(Pickers, AtMostSixtySkillsOverAllChosenFolders)
{
    const fs::path base = zt::FreshDir("many");
    // Two folders with 40 skills each make 80. A limit counted per folder would let all of them
    // through; the 60 holds for the whole reply.
    for (const char* top : {"one", "two"})
        for (int i = 0; i < 40; ++i)
            Put(base / top / ("s" + std::to_string(i)) / "SKILL.md", "x");
    Answer({base / "one", base / "two"});
    const json reply = Send("skills.pick");
    EXPECT_EQ(reply["result"]["skills"].size(), 60u);
}

TEST_F(Pickers, CancelledOrFailedPickersAnswerCancelled)
{
    Answer({});
    EXPECT_EQ(Error(Send("skills.pick")), "취소");
    EXPECT_EQ(Error(Send("file.pickText")), "취소");
    // A real failure of the dialog gets the same answer as a cancel.
    Answer({}, E_FAIL);
    EXPECT_EQ(Error(Send("file.pickText")), "취소");
}

TEST_F(Pickers, TextFilesByTypeSizeAndCount)
{
    const fs::path dir = zt::FreshDir("texts") / "notes";
    std::vector<fs::path> chosen;
    // Writes the file and appends it to the choice in one step, so the files are chosen in the
    // order they are added. The limit on their number depends on that order.
    auto add = [&](const std::string& name, const std::string& bytes) {
        Put(dir / name, bytes);
        chosen.push_back(dir / name);
    };
    add("a.md", "markdown");
    // The extension is compared without regard to case.
    add("b.MD", "capital extension");
    add("c.csv", "other type");
    add("d.json", "{}");
    add("e.txt", Utf16(L"big endian 글", true));
    add("exact.txt", std::string(200000, 'x'));
    add("over.txt", std::string(200001, 'x'));
    for (int i = 0; i < 5; ++i)
        add("more" + std::to_string(i) + ".txt", "more");
    ASSERT_EQ(chosen.size(), 12u);

    // Of the 12 files only the first ten count, up to more2.txt. The csv and the oversized file
    // among them are then dropped and leave 8. The limit comes before the filter, otherwise
    // more3.txt and more4.txt would fill the two places.
    Answer(chosen);
    const json reply = Send("file.pickText");
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    std::vector<std::string> names;
    for (const json& f : reply["result"]["files"])
    {
        names.push_back(f["name"]);
        // The folder is the name of the file's direct parent, not its full path.
        EXPECT_EQ(f["folder"], "notes");
    }
    // The first ten chosen, less the csv and the oversized file.
    EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.MD", "d.json", "e.txt", "exact.txt", "more0.txt",
                                               "more1.txt", "more2.txt"}));
    // Index 3 is e.txt, because the csv before it is gone.
    EXPECT_EQ(reply["result"]["files"][3]["text"], "big endian 글");
    const FILEOPENDIALOGOPTIONS want = FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST;
    EXPECT_EQ((*seen_)[0].options & want, want);
    // The same dialog class can pick folders, so that mode must be off when files are wanted.
    EXPECT_EQ((*seen_)[0].options & FOS_PICKFOLDERS, 0u);
}

TEST_F(Pickers, FixedFailureCommands)
{
    EXPECT_EQ(Error(Send("messages.recent")), "메시지 읽기는 맥에서만");
    // The arguments make no difference: with or without a limit the answer is the same.
    EXPECT_EQ(Error(Send("messages.recent", {{"limit", 5}})), "메시지 읽기는 맥에서만");
    EXPECT_EQ(Error(Send("phone.dial", {{"number", "010"}})), "이 기기에서는 걸 수 없습니다. 휴대폰에서 번호를 누르세요");
}

TEST_F(Pickers, RealDialogCancelButton)
{
    // The system's own dialog: find it by its title and press Cancel.
    std::atomic<bool> stop{false};
    // The dialog keeps this thread busy inside Send, so another thread has to press the button.
    std::thread presser([&stop] {
        while (!stop)
        {
            if (const HWND dialog = zt::FindOwnWindow(nullptr, L"가져올 파일 고르기"))
            {
                // What the Cancel button itself would send. It is posted, so this thread does not
                // wait for the dialog to handle it.
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            // The dialog takes a while to appear, so the search is repeated until it is found or
            // the test gives up.
            Sleep(50);
        }
    });
    const json reply = Send("file.pickText", json::object(), 1, std::chrono::seconds(30));
    // Ends the search if the dialog never came up; without it the join would wait forever. The
    // join must come before the flag goes out of scope, since the thread reads it by reference.
    stop = true;
    presser.join();
    EXPECT_EQ(Error(reply), "취소") << reply.dump();
}

}  // namespace
