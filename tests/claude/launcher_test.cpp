/*
 * Checks how a child program is started, read from and ended, from the quoting of its command line
 * to the time limit on its output. Most tests place a fake program in a fresh folder with a short
 * script of what it should do, launch it, and then read the files it leaves there about its
 * command line, folder, environment and input. The quoting and environment block tests need no
 * child and compare strings directly. The environment, the job switch and the clock belong to the
 * whole process, so a test that alters them affects whatever runs later unless they are put back.
 */
#include "claude/launcher.h"
#include "core/handle.h"
#include "claude/test_util.h"
#include "core/clock.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>
#include <set>

namespace
{

using namespace std::chrono_literals;

class Launcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        app::g_root = zt::FreshDir("launch-root");
        dir_ = zt::FreshDir("launch-tool");
    }
    // Runs even when an assertion ends a test early, so a test that switched jobs off cannot leave
    // them off for the next one.
    void TearDown() override { app::DisableJobsForTesting(false); }
    std::filesystem::path dir_;
};

// CommandLineToArgvW returns the pointers and the strings in one block, hence the single
// LocalFree. It reads the first word by simpler rules for a program name, so callers put a plain
// word in front of the argument they want to check.
std::vector<std::wstring> SplitBack(const std::wstring& line)
{
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
    std::vector<std::wstring> out(argv, argv + n);
    LocalFree(argv);
    return out;
}

// Quotes are added only for an empty argument or one holding a space, tab, line feed, vertical tab
// or double quote. Backslashes are doubled only in front of a quote: one backslash and a quote
// become three backslashes and a quote, and three become seven. A trailing backslash in a quoted
// argument is doubled too, since the closing quote follows it, while C:\dir\file stays untouched.
TEST(ArgvQuote, QuotesExactlyWhatTheParserNeeds)
{
    struct Case
    {
        const wchar_t* arg;
        const wchar_t* written;
    } cases[] = {
        {L"", LR"("")"},
        {L"plain", L"plain"},
        {LR"(C:\dir\file)", LR"(C:\dir\file)"},
        {LR"(a\\b)", LR"(a\\b)"},
        {L"two words", LR"("two words")"},
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"vertical\vtab", L"\"vertical\vtab\""},
        {LR"(say "hi")", LR"("say \"hi\"")"},
        {LR"(a\"b)", LR"("a\\\"b")"},
        {LR"(a\\\"b)", LR"("a\\\\\\\"b")"},
        {LR"(C:\with space\)", LR"("C:\with space\\")"},
        {LR"(C:\with space\\)", LR"("C:\with space\\\\")"},
        {LR"(x y\z)", LR"("x y\z")"},
        {LR"({"mcpServers":{}})", LR"("{\"mcpServers\":{}}")"},
    };
    for (const auto& c : cases)
    {
        std::wstring line;
        app::ArgvQuote(line, c.arg);
        EXPECT_EQ(line, c.written) << app::U(c.arg);
        // The system's own parser gives the argument back unchanged.
        std::wstring full = L"prog";
        app::ArgvQuote(full, c.arg);
        const auto back = SplitBack(full);
        ASSERT_EQ(back.size(), 2u) << app::U(c.arg);
        EXPECT_EQ(back[1], c.arg);
    }
}

// ArgvQuote appends to the line it is given and puts a space first unless that line is empty. An
// empty argument must appear as "" or it would vanish and shift the ones after it.
TEST(ArgvQuote, SeparatesArgumentsWithOneSpace)
{
    std::wstring line;
    for (const wchar_t* a : {L"a", L"", L"b c", L"d"})
        app::ArgvQuote(line, a);
    EXPECT_EQ(line, LR"(a "" "b c" d)");
}

// Sets the environment of this process for one case and restores it.
class EnvScope
{
public:
    // Saves and then clears the listed variables, so each case starts with none of them set,
    // whatever the machine running the test has.
    EnvScope()
    {
        for (const wchar_t* n : kNames)
        {
            wchar_t buf[32768];
            const DWORD got = GetEnvironmentVariableW(n, buf, 32768);
            // The call returns zero for a missing variable and for an empty one, so both are
            // stored as nullopt and restored by deletion.
            saved_.push_back(got ? std::optional<std::wstring>(buf) : std::nullopt);
            SetEnvironmentVariableW(n, nullptr);
        }
    }
    ~EnvScope()
    {
        for (size_t i = 0; i < std::size(kNames); ++i)
            SetEnvironmentVariableW(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    // The nine names that may reach a child, plus ZELT_SECRET, which must not. The destructor
    // pairs this list with the saved values by index.
    static constexpr const wchar_t* kNames[] = {L"APPDATA", L"LANG",     L"LOCALAPPDATA", L"PATH",
                                                L"SystemRoot", L"TEMP", L"TMP",     L"USERNAME",
                                                L"USERPROFILE", L"ZELT_SECRET"};

private:
    std::vector<std::optional<std::wstring>> saved_;
};

// The block is a run of NAME=value strings, each ended by a NUL, with one more NUL at the end. The
// variables are set out of order, and one under a lower-case name, to show that order and spelling
// come from the table.
TEST(EnvBlock, KeepsOnlyTheNineNamesInTableOrder)
{
    {
        EnvScope scope;
        EXPECT_EQ(app::EnvBlock(), std::wstring(2, L'\0')) << "nothing set: two NULs";
    }
    {
        EnvScope scope;
        SetEnvironmentVariableW(L"USERPROFILE", L"C:\\u");
        SetEnvironmentVariableW(L"ZELT_SECRET", L"x");
        SetEnvironmentVariableW(L"path", L"C:\\bin");  // names are case-insensitive
        SetEnvironmentVariableW(L"LANG", L"");         // empty: left out
        SetEnvironmentVariableW(L"APPDATA", L"C:\\a=b");
        // The length is given because the literal contains NULs and would otherwise be cut at the
        // first. It adds up as 15 for APPDATA, 12 for PATH and 17 for USERPROFILE, each with its
        // NUL, plus the final NUL: 45.
        EXPECT_EQ(app::EnvBlock(), std::wstring(L"APPDATA=C:\\a=b\0PATH=C:\\bin\0USERPROFILE=C:\\u\0\0", 45));
    }
}

TEST_F(Launcher, ChildGetsItsCommandLineFolderEnvironmentAndNulInput)
{
    const auto exe = zt::PlaceFakeClaude(dir_, "other out hello\\n\n");
    app::Proc proc;
    DWORD error = 0;
    // With both flags false, standard input and standard error get no pipe, so their handles stay
    // null.
    ASSERT_TRUE(app::Spawn(exe, {L"one", L"", L"two words"}, false, false, proc, error));
    EXPECT_EQ(proc.stdinWrite, nullptr);
    EXPECT_EQ(proc.stderrRead, nullptr);
    EXPECT_NE(proc.job, nullptr);
    std::string out;
    char piece[256];
    DWORD n = 0;
    // Output is drained before waiting for the process, because a child blocked on a full pipe
    // would never exit. The loop ends when the write end is closed and ReadFile fails.
    while (ReadFile(proc.stdoutRead, piece, sizeof piece, &n, nullptr) && n > 0)
        out.append(piece, n);
    WaitForSingleObject(proc.process, 5000);
    for (HANDLE h : {proc.process, proc.job, proc.stdoutRead})
        CloseHandle(h);
    EXPECT_EQ(out, "hello\n");
    // The raw command line starts with the program's own path, so the expected text is built by
    // quoting that first and the arguments after it.
    std::wstring expected;
    app::ArgvQuote(expected, exe.native());
    for (const wchar_t* a : {L"one", L"", L"two words"})
        app::ArgvQuote(expected, a);
    EXPECT_EQ(zt::Slurp(dir_ / "other.cmdline"), app::U(expected));
    EXPECT_EQ(zt::Slurp(dir_ / "other.cwd"), app::U(app::WorkDir().native()));
    EXPECT_EQ(zt::Slurp(dir_ / "other.stdin"), "char eof") << "standard input is the NUL device";
    EXPECT_TRUE(std::filesystem::is_directory(app::WorkDir()));
    // Only kept names reach the child.
    std::istringstream env(zt::Slurp(dir_ / "other.env"));
    for (std::string line; std::getline(env, line);)
    {
        const std::string name = line.substr(0, line.find('='));
        static const std::set<std::string> kept = {"APPDATA", "LANG",  "LOCALAPPDATA", "PATH",       "SystemRoot",
                                                   "TEMP",    "TMP",   "USERNAME",     "USERPROFILE"};
        // Wine adds a few of its own for every process (WINE*, and those it
        // derives from the profile); none of the parent's others pass.
        if (name.rfind("WINE", 0) == 0 || name.empty())
            continue;
        EXPECT_TRUE(kept.count(name) || name == "ALLUSERSPROFILE" || name == "ProgramData" || name == "PUBLIC" ||
                    name == "COMPUTERNAME" || name == "windir" || name == "SystemDrive" || name == "ProgramFiles" ||
                    name == "ProgramW6432" || name == "CommonProgramFiles" || name == "CommonProgramW6432" ||
                    name == "ProgramFiles(x86)" || name == "CommonProgramFiles(x86)" || name == "OS" ||
                    name == "PROCESSOR_ARCHITECTURE" || name == "PROCESSOR_IDENTIFIER" || name == "PROCESSOR_LEVEL" ||
                    name == "PROCESSOR_REVISION" || name == "NUMBER_OF_PROCESSORS" || name == "USERDOMAIN" ||
                    name == "HOMEDRIVE" || name == "HOMEPATH" || name == "ComSpec" || name == "PATHEXT" ||
                    name == "SESSIONNAME" || name == "SYSTEMROOT" || name == "Path")
            << name;
        EXPECT_NE(name, "ZELT_LOG");
    }
}

// An inherited handle keeps its numeric value in the child, so the parent passes the number of an
// inheritable event and the fake program reports whether that value is usable there.
TEST_F(Launcher, TheChildInheritsNoOtherInheritableHandleOfTheParent)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    app::UniqueHandle leak(CreateEventW(&sa, TRUE, FALSE, nullptr));
    ASSERT_TRUE(leak);
    const auto exe = zt::PlaceFakeClaude(dir_, "");
    app::Proc proc;
    DWORD error = 0;
    const std::wstring probe =
        L"--probe-handle=" + std::to_wstring(reinterpret_cast<std::uintptr_t>(leak.get()));
    ASSERT_TRUE(app::Spawn(exe, {probe}, false, false, proc, error)) << error;
    char piece[256];
    DWORD n = 0;
    while (ReadFile(proc.stdoutRead, piece, sizeof piece, &n, nullptr) && n > 0)
    {
    }
    EXPECT_EQ(WaitForSingleObject(proc.process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE h : {proc.process, proc.job, proc.stdoutRead})
        CloseHandle(h);
    EXPECT_EQ(zt::Slurp(dir_ / "other.probe"), "absent");
    // The event is manual-reset and would stay signalled once set, so a time-out at zero wait
    // shows that nobody set it.
    EXPECT_EQ(WaitForSingleObject(leak.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the parent's event untouched";
}

TEST_F(Launcher, FailedLaunchReportsTheErrorAndLeavesProcUntouched)
{
    app::Proc proc;
    // A recognisable dummy value: if Spawn wrote to the structure before the launch had succeeded,
    // this would change.
    proc.process = reinterpret_cast<HANDLE>(0x1234);
    DWORD error = 0;
    EXPECT_FALSE(app::Spawn(dir_ / "missing.exe", {}, true, true, proc, error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(proc.process, reinterpret_cast<HANDLE>(0x1234));
    EXPECT_EQ(proc.stdoutRead, nullptr);
}

// The cap limits what is kept, not what is read. Of the 200000 bytes only 1000 are returned, but
// the rest is still taken from the pipe so that the child can go on to its end.
TEST_F(Launcher, CaptureCutsAtTheCapButReadsToTheEnd)
{
    const auto exe = zt::PlaceFakeClaude(dir_, "version flood 200000\nversion out end\\n\n");
    const auto out = app::RunCapture(exe, {L"--version"}, 10000, 1000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 1000u);
    // The program was never blocked on a full pipe: it ended by itself.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "version.pid"));
}

// A non-zero exit code does not discard the output; the fallback "none" would show up if no value
// came back.
TEST_F(Launcher, CaptureReturnsOutputOfAFailingProgram)
{
    const auto exe = zt::PlaceFakeClaude(dir_, "version out 1.2.3\\n\nversion exit 3\n");
    EXPECT_EQ(app::RunCapture(exe, {L"--version"}, 10000, 100).value_or("none"), "1.2.3\n");
}

// A program that overruns its limit is ended with its whole tree, with or
// without a job object, and gives no value.
TEST_F(Launcher, CaptureTimeOutEndsTheTreeWithAndWithoutAJob)
{
    for (bool noJob : {false, true})
    {
        app::DisableJobsForTesting(noJob);
        const auto dir = zt::FreshDir("capture-hang");
        const auto exe = zt::PlaceFakeClaude(dir, "auth grandchild\nauth out x\\n\nauth hang\n");
        // Marks a capture that has not returned yet, which nullopt could not do because it is the
        // expected result of a time-out.
        std::optional<std::string> out = std::string("unset");
        // RunCapture blocks until the child ends or its limit passes, so it needs its own thread
        // while this one moves the clock.
        std::thread t([&] { out = app::RunCapture(exe, {L"auth", L"status", L"--json"}, 8000, 8192); });
        // The grandchild must be running before time moves on, or the tree being ended would not
        // contain it.
        ASSERT_TRUE(zt::WaitForFile(dir / "grandchild.pid")) << noJob;
        // Nine seconds on the test clock exceed the limit of 8000 milliseconds without a real
        // wait.
        app::AdvanceClock(9s);
        const bool ended = zt::PumpUntil([&] { return out != std::optional<std::string>("unset"); });
        t.join();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(out.has_value()) << noJob;
        // The expected answer depends on the pass: true with jobs on, false with them off.
        EXPECT_EQ(zt::EndGrandchild(dir), !noJob) << "the job ended the grandchild";
    }
}

// A default Proc has nothing to end, and Kill must report that as false rather than as success.
TEST_F(Launcher, KillWithoutHandlesReportsFailure)
{
    app::Proc proc;
    EXPECT_FALSE(proc.Kill());
}

}  // namespace
