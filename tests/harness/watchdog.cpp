// Linked into every test program: a test (or a suite's set-up or tear-down)
// that runs far longer than any of ours should is reported by name, with the
// call stacks of every thread of the program, and the program ends with a
// failure. Left alone it would only be killed by CTest's time-out, which
// prints nothing about where it hung (with --gtest_brief a passing test
// prints nothing at all). It also ends the program once its results are out.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{

// Far above the slowest test on a loaded two-core machine, well below
// CTest's 300 s per program.
constexpr ULONGLONG kTestLimitMs = 150 * 1000;
// From the end of the last test to the program's end (the runtime's own
// work at its exit).
constexpr ULONGLONG kExitLimitMs = 60 * 1000;
constexpr DWORD kDebuggerWaitMs = 60 * 1000;

// The commands that print each thread's stack, for the debugger the
// platform carries (it prints frames of this program as module+offset).
std::string StackCommands()
{
    std::string commands;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return commands;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    {
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
            commands += "bt " + std::to_string(entry.th32ThreadID) + "\n";
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return commands + "detach\nquit\n";
}

// Attaches the debugger to this program and lets it print every stack to
// this program's standard error. Best effort: without a debugger only the
// name of the test is reported.
void PrintStacks()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return;
    SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"winedbg " + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read;
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(read);
    if (started)
    {
        const std::string commands = StackCommands();
        DWORD written = 0;
        WriteFile(write, commands.data(), static_cast<DWORD>(commands.size()), &written, nullptr);
        CloseHandle(write);
        WaitForSingleObject(process.hProcess, kDebuggerWaitMs);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    else
        CloseHandle(write);
}

// A test program ends, as the program itself does, without the global
// destructors that a return from main runs: module inits have started threads
// that run on (a keep-alive waiting on the clock, workers), and those
// destructors would take their state (the data root, the clock's event) from
// under them. Registered once the last test has ended, it runs before every
// destructor registered before it; the results are all printed by then.
// Terminated rather than exited: once the results are out, nothing of the
// runtime or of a library runs any more, not even its detach.
void EndWithoutDestructors()
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
}

class Watchdog : public testing::EmptyTestEventListener
{
  public:
    // Armed from the program's start to its exit: a suite's own set-up and
    // tear-down (the UI thread, a browser window, a server) can hang too,
    // between any two tests.
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        Arm("the program's start", kTestLimitMs);
        if (HANDLE thread = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr))
            CloseHandle(thread); // never joined: the program's exit ends it
    }
    void OnTestSuiteStart(const testing::TestSuite& suite) override
    {
        Arm(std::string("the set-up of ") + suite.name(), kTestLimitMs);
    }
    void OnTestStart(const testing::TestInfo& test) override
    {
        Arm(std::string(test.test_suite_name()) + "." + test.name(), kTestLimitMs);
    }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        Arm(std::string("what follows ") + test.test_suite_name() + "." + test.name(), kTestLimitMs);
    }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override
    {
        Arm(std::string("what follows the suite ") + suite.name(), kTestLimitMs);
    }
    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        Arm("the program's exit", kExitLimitMs);
        std::atexit(EndWithoutDestructors);
    }

  private:
    void Arm(std::string what, ULONGLONG limit)
    {
        std::lock_guard lock(lock_);
        what_ = std::move(what);
        due_ = limit ? GetTickCount64() + limit : 0;
        limit_ = limit;
    }

    static DWORD WINAPI Run(void* self)
    {
        auto& dog = *static_cast<Watchdog*>(self);
        for (;;)
        {
            Sleep(1000);
            std::string what;
            ULONGLONG limit = 0;
            {
                std::lock_guard lock(dog.lock_);
                if (!dog.due_ || GetTickCount64() < dog.due_)
                    continue;
                what = dog.what_;
                limit = dog.limit_;
            }
            std::fflush(stdout);
            std::fprintf(stderr, "\n[watchdog] %s has not ended after %llu s; the stacks of the program's threads:\n",
                         what.c_str(), limit / 1000);
            std::fflush(stderr);
            PrintStacks();
            std::fprintf(stderr, "[watchdog] ending the program\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

    std::mutex lock_;
    std::string what_;
    ULONGLONG due_ = 0;
    ULONGLONG limit_ = 0;
};

// Registered before main: gtest_main's start-up keeps listeners added here.
const bool g_registered = []
{
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

} // namespace
