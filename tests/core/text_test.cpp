/*
 * Exercises the text conversions, whole-file reads and writes and the log of app against real
 * Windows calls and real files. The conversion tests compare results with fixed bytes or with
 * WideCharToMultiByte itself. The file tests work in folders from zt::FreshDir and read back what
 * WriteAtomic left, and one of them swaps two kernel32 imports for recording functions to see the
 * order of flush and move. The log test points app::g_root at its own folder, writes from several
 * threads and then parses the finished file line by line.
 */
#include "core/app.h"
#include "core/handle.h"
#include "support/imports.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

TEST(Text, TruncNeverEndsInsideASequence)
{
    // The limit counts bytes, so a cut inside these three bytes must fall back to the character's
    // start: "a" plus this is four bytes, and a limit of 3 leaves just "a".
    const std::string ga = "\xEA\xB0\x80";  // one three-byte character
    struct Case
    {
        std::string in;
        std::uint64_t limit;
        std::string out;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {ga + "x", 2, ""},
        {ga + "x", 3, ga},
        {"a" + ga, 3, "a"},
        {"a" + ga, 1, "a"},
        {"\x80\x80\x80", 2, ""},  // continuation bytes only: nothing is a boundary
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::Trunc(c.in, c.limit), c.out) << c.in << " / " << c.limit;
}

TEST(Text, ToUtf8MatchesTheSystemsConversionOfTheWholeText)
{
    // Runs of ASCII beside pairs, lone halves at either edge of a run, the
    // last ASCII unit and the first beyond it, and a NUL inside the text.
    const std::wstring cases[] = {
        std::wstring(),
        L"plain",
        std::wstring{L'a', 0xD83D, 0xDE00, L'b'},
        std::wstring{0xD83D, L'a', 0xDE00},
        std::wstring{0xDE00, 0xD83D},
        std::wstring{L'x', 0xD800},
        std::wstring{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, L'z'},
        std::wstring{L'a', 0, 0xAC00, 0, L'b'},
        std::wstring(5000, L'q') + L"한글" + std::wstring(5000, L'r'),
        // Every unit once, in order: lone halves but one pair (U+DBFF U+DC00).
        []
        {
            // One slot for each 16-bit value, so the index is the unit itself and the last one,
            // 0xFFFF, still fits a Windows wchar_t.
            std::wstring all(0x10000, L'\0');
            for (std::size_t i = 0; i < all.size(); ++i)
                all[i] = static_cast<wchar_t>(i);
            return all;
        }(),
        // The first and the last pair, a low half before a high one.
        std::wstring{0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xDC00, 0xD800, 0xDC01},
    };
    for (const std::wstring& text : cases)
    {
        // Three bytes for each unit is the upper bound: a lone unit, or the U+FFFD that replaces a
        // lone half, takes at most three, and a pair takes four for two units. The case a, pair, b
        // gets 12 bytes and uses 6.
        std::string whole(text.size() * 3, '\0');
        // The call returns the bytes written, which trims the buffer. For the empty case it is
        // given length 0 and returns 0, so the expected text stays empty.
        whole.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                                                  static_cast<int>(text.size()), whole.data(),
                                                                  static_cast<int>(whole.size()), nullptr, nullptr)));
        EXPECT_EQ(app::U(std::wstring_view(text)), whole) << text.size() << " units";
    }
}

TEST(Text, ConversionsReplaceBadInput)
{
    EXPECT_EQ(app::W("\xFF"), std::wstring(1, 0xFFFD));
    EXPECT_EQ(app::W(""), L"");
    EXPECT_EQ(app::W("한"), L"한");
    // A high half with no partner becomes U+FFFD, whose UTF-8 form is these three bytes.
    EXPECT_EQ(app::U(std::wstring(1, 0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ(app::U(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(app::U(L"한글"), "한글");
    EXPECT_EQ(app::Take(nullptr), "");
    // Room for three letters and the terminating NUL. The buffer comes from CoTaskMemAlloc and the
    // test does not free it after handing it to Take.
    wchar_t* com = static_cast<wchar_t*>(CoTaskMemAlloc(4 * sizeof(wchar_t)));
    wcscpy(com, L"abc");
    EXPECT_EQ(app::Take(com), "abc");
    EXPECT_FALSE(app::IsDebugBuild());
}

TEST(Files, WriteAtomicCreatesFoldersAndReplaces)
{
    const auto dir = zt::FreshDir("files");
    // The test makes neither a nor b, so the first write succeeds only if the missing parents are
    // created on the way.
    const auto file = dir / L"a" / L"b" / L"s_theme.dat";
    ASSERT_TRUE(app::WriteAtomic(file, "first"));
    // The explicit length keeps the NUL: three letters, the NUL and two letters make 6, where a
    // plain literal would end after "sec".
    ASSERT_TRUE(app::WriteAtomic(file, std::string("sec\0nd", 6)));
    // Starts non-empty so that a read which appended, or left the text alone, would show in the
    // comparison.
    std::string got = "untouched";
    ASSERT_TRUE(app::ReadAll(file, got));
    EXPECT_EQ(got, std::string("sec\0nd", 6));
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(file.parent_path()))
    {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file may be left";
}

namespace flushwatch
{

// One recorded system call. A move leaves size at 0 and a flush leaves flags at 0, so each field
// has meaning for one kind of step.
struct Step
{
    std::string what;  // "flush" or "move"
    std::uint64_t file = 0;  // the file's index, so names need not be compared
    std::uint64_t size = 0;
    DWORD flags = 0;
};
// Filled by both replacements in call order, which is what the test checks. It must be cleared
// before the watched write.
std::vector<Step> g_steps;
zt::ImportHook* g_flush = nullptr;
zt::ImportHook* g_move = nullptr;

// Joins the two 32-bit halves into one number: high 1 and low 2 give 0x100000002. 0 stands for a
// failed query, so callers must rule it out before they take two equal results as the same file.
std::uint64_t IndexOf(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return 0;
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Takes the size before passing the call on, so the step shows how much had been written when the
// flush was asked for.
BOOL WINAPI Flush(HANDLE h)
{
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    g_steps.push_back({"flush", IndexOf(h), static_cast<std::uint64_t>(size.QuadPart), 0});
    return g_flush->original<BOOL(WINAPI*)(HANDLE)>()(h);
}

// Looks the file up before the move, while the old path still names it. The handle stays open
// during the real move, so it must share delete access or the rename would be refused. Access 0 is
// enough to query the file's index.
BOOL WINAPI Move(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    app::UniqueHandle h(CreateFileW(from, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    g_steps.push_back({"move", h ? IndexOf(h.get()) : 0, 0, flags});
    return g_move->original<BOOL(WINAPI*)(const wchar_t*, const wchar_t*, DWORD)>()(from, to, flags);
}

}  // namespace flushwatch

TEST(Files, WriteAtomicPutsTheNewFileOnDiskBeforeMovingItIntoPlace)
{
    using namespace flushwatch;
    const auto file = zt::FreshDir("files") / L"s_flushed.dat";
    // Leaves a file in place, so the watched write has to replace one and not merely create it.
    ASSERT_TRUE(app::WriteAtomic(file, "old"));
    g_steps.clear();
    {
        zt::ImportHook flush("kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&Flush));
        zt::ImportHook move("kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(&Move));
        // Flush and Move reach the real functions through these pointers, so both must be set
        // before the write. They point at locals and are valid just within this block.
        g_flush = &flush;
        g_move = &move;
        ASSERT_TRUE(app::WriteAtomic(file, "twelve bytes"));
    }
    ASSERT_EQ(g_steps.size(), 2u) << "one flush, then one move";
    EXPECT_EQ(g_steps[0].what, "flush");
    EXPECT_EQ(g_steps[0].size, 12u) << "flushed once all of it was written";
    EXPECT_EQ(g_steps[1].what, "move");
    // Two failed lookups would both give 0 and pass the comparison below, so 0 is ruled out first.
    EXPECT_NE(g_steps[1].file, 0u);
    EXPECT_EQ(g_steps[0].file, g_steps[1].file) << "the flushed file is the one moved into place";
    // Masked, so further flags may be present, but both of these must be.
    EXPECT_EQ(g_steps[1].flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
              static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    std::string got;
    ASSERT_TRUE(app::ReadAll(file, got));
    EXPECT_EQ(got, "twelve bytes");
}

TEST(Files, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    const auto dir = zt::FreshDir("files");
    // A target that is a folder cannot be replaced by a file.
    const auto target = dir / L"taken";
    // The inner folder makes the target non-empty and later shows that its content survived.
    std::filesystem::create_directories(target / L"inner");
    EXPECT_FALSE(app::WriteAtomic(target, "x"));
    EXPECT_TRUE(std::filesystem::is_directory(target / L"inner"));
    // A parent that is a file: the temporary file cannot even be made.
    ASSERT_TRUE(app::WriteAtomic(dir / L"plain", "old"));
    EXPECT_FALSE(app::WriteAtomic(dir / L"plain" / L"child", "x"));
    std::string got;
    ASSERT_TRUE(app::ReadAll(dir / L"plain", got));
    EXPECT_EQ(got, "old");
    // Covers both failures above, since a temporary left beside either target would lie directly
    // in this folder.
    for (auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), L".tmp") << e.path();
}

TEST(Files, ReadAllOfMissingFileLeavesOutput)
{
    std::string out = "keep";
    EXPECT_FALSE(app::ReadAll(zt::FreshDir("files") / L"nope", out));
    EXPECT_EQ(out, "keep");
}

TEST(Log, LinesHaveMillisecondsAndTextAndNeverInterleave)
{
    zt::EnsureUiThread();
    // The switch is read once per process; this test binary sets it first.
    SetEnvironmentVariableW(L"ZELT_LOG", L"");
    // The log goes to native.log under g_root, so the root is moved for this test and put back
    // once the file has been read.
    const auto old = app::g_root;
    app::g_root = zt::FreshDir("log");
    app::Log("env ready");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter, a to d, 200 times, so a line mixed from two
            // threads would hold two letters.
            for (int i = 0; i < 50; ++i)
                app::Log("line " + std::to_string(t) + " " + std::string(200, 'a' + t));
        });
    for (auto& th : threads)
        th.join();
    std::string text;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"native.log", text));
    app::g_root = old;

    std::istringstream lines(text);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line))
    {
        // getline removes the line feed but leaves the carriage return of a CRLF ending, which
        // would spoil the length check.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto ms = line.find("ms ");
        ASSERT_NE(ms, std::string::npos) << line;
        // A position above 0 means at least one character stands before the unit, and the loop
        // below requires each of them to be a digit.
        ASSERT_GT(ms, 0u) << line;
        for (size_t i = 0; i < ms; ++i)
            ASSERT_TRUE(isdigit(static_cast<unsigned char>(line[i]))) << line;
        if (count == 0)
            EXPECT_EQ(line.substr(ms + 3), "env ready");
        else
        {
            const std::string body = line.substr(ms + 3);
            // "line " is 5, the thread digit and the space make 7, and the 200 letters bring it to
            // 207.
            ASSERT_EQ(body.size(), 207u) << body;
            // Starts at position 7, past the prefix, and looks for a letter other than the line's
            // last one.
            EXPECT_EQ(body.find_first_not_of(body.back(), 7), std::string::npos) << body;
        }
        ++count;
    }
    // One line from before the threads started and 4 times 50 from them.
    EXPECT_EQ(count, 201u);
}

}  // namespace
