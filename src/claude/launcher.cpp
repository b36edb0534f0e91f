/*
 * Starts child programs with redirected standard streams, a reduced environment and, where
 * possible, a job that ends their whole process tree. Spawn does the launch and hands plain
 * handles to its caller through Proc. RunCapture builds on it: a Worker drains the output while
 * the calling thread waits for the process, then the job is closed, the reader joined and the
 * output handle closed, in that order. JoinCancelling covers a reader that stays blocked because
 * no job could end the pipe's other writers.
 */
#include "claude/launcher.h"

#include "core/app.h"
#include "core/clock.h"
#include "core/handle.h"
#include "core/thread.h"

#include <atomic>
#include <mutex>

namespace app
{

namespace
{

// Atomic because launches on worker threads read it. When true, children run without a job, and
// Proc::Kill and RunCapture take their fallback paths.
std::atomic<bool> g_noJobs{false};

// Inherited by the child, alphabetical ignoring case. Nothing else of the
// parent's environment (tokens, proxies, debugging switches) reaches it.
constexpr const wchar_t* kKeep[] = {L"APPDATA", L"LANG",     L"LOCALAPPDATA", L"PATH",       L"SystemRoot",
                                    L"TEMP",    L"TMP",      L"USERNAME",     L"USERPROFILE"};

// Stands in for a stream the caller does not want: reads from it end at once and writes vanish.
UniqueHandle OpenNul(DWORD access, SECURITY_ATTRIBUTES* sa)
{
    return UniqueHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, sa, OPEN_EXISTING, 0, nullptr));
}

// The process-thread attribute list, deleted on every path.
class AttributeList
{
public:
    bool Init()
    {
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports the size needed. The second call
        // builds the list inside buffer_, which therefore has to live as long as list_.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_ = std::make_unique<unsigned char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size))
        {
            // Keeps the destructor from deleting a list that was never initialised.
            list_ = nullptr;
            return false;
        }
        return true;
    }
    ~AttributeList()
    {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// An empty result is not fatal: Spawn goes on without a job, and Kill then reaches only the
// process itself.
UniqueHandle MakeKillOnCloseJob(HANDLE process)
{
    if (g_noJobs)
        return {};
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return {};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Windows ends the job's processes when its last handle closes, which also happens when this
    // program exits or crashes.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job.get(), process))
        return {};
    return job;
}

}  // namespace

bool Proc::Kill() const
{
    // Ending the job reaches the child's descendants too; TerminateProcess below ends just the
    // child.
    if (job)
        return TerminateJobObject(job, 1) != FALSE;
    if (process)
        return TerminateProcess(process, 1) != FALSE;
    return false;
}

void DisableJobsForTesting(bool disabled)
{
    g_noJobs = disabled;
}

std::filesystem::path WorkDir()
{
    return g_root / L"claude-work";
}

// Builds the form CreateProcessW expects: NAME=value entries, each ended by a null, and one more
// null after the last, as in "LANG=ko\0TMP=C:\T\0\0".
std::wstring EnvBlock()
{
    std::wstring block;
    for (const wchar_t* name : kKeep)
    {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size <= 1)  // missing (0) or empty (just the terminator)
            continue;
        std::wstring value(size, L'\0');
        // The size query counts the terminator but a successful read does not, so n is normally
        // size - 1. A larger n means the value grew between the two calls, and the variable is
        // left out.
        const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
        if (n == 0 || n >= size)
            continue;
        value.resize(n);
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    // A block without entries still needs two nulls.
    if (block.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// Appends one argument so that the usual Windows argument parsing gives it back unchanged. The
// string say "hi" becomes "say \"hi\"", and an empty argument becomes a pair of quotes, since
// otherwise it would disappear.
void ArgvQuote(std::wstring& cmdLine, const std::wstring& arg)
{
    if (!cmdLine.empty())
        cmdLine += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    {
        cmdLine += arg;
        return;
    }
    cmdLine += L'"';
    for (size_t i = 0;; ++i)
    {
        // Backslashes are counted first because their meaning depends on what follows: they are
        // literal unless a quote comes next.
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\')
        {
            ++slashes;
            ++i;
        }
        if (i == arg.size())
        {
            // Doubled, so that the closing quote stays a quote.
            cmdLine.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
        {
            // Two for each backslash and one more to escape the quote, so x\"y gets three
            // backslashes before its quote.
            cmdLine.append(slashes * 2 + 1, L'\\');
            cmdLine += L'"';
        }
        else
        {
            cmdLine.append(slashes, L'\\');
            cmdLine += arg[i];
        }
    }
    cmdLine += L'"';
}

bool Spawn(const std::filesystem::path& exe, const std::vector<std::wstring>& args, bool withStdin, bool withStderr,
           Proc& proc, DWORD& error)
{
    // The error is ignored here; if the folder is missing, CreateProcessW fails on its working
    // directory and that is reported.
    std::error_code ec;
    std::filesystem::create_directories(WorkDir(), ec);

    // Makes both ends of each pipe inheritable, so our own end has the flag taken off again below.
    // A child holding the write end of its own standard input would never see that input end.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    UniqueHandle outRead, outWrite, inRead, inWrite, errRead, errWrite;
    // Must run straight after the failing call, before another one changes the last error. In
    // "return fail()" it runs before the local handles are closed.
    auto fail = [&error] {
        error = GetLastError();
        return false;
    };

    if (!CreatePipe(outRead.put(), outWrite.put(), &sa, 0) ||
        !SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0))
        return fail();
    if (withStdin)
    {
        if (!CreatePipe(inRead.put(), inWrite.put(), &sa, 0) ||
            !SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0))
            return fail();
    }
    else if (!(inRead = OpenNul(GENERIC_READ, &sa)))
        return fail();
    if (withStderr)
    {
        if (!CreatePipe(errRead.put(), errWrite.put(), &sa, 0) ||
            !SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0))
            return fail();
    }
    else if (!(errWrite = OpenNul(GENERIC_WRITE, &sa)))
        return fail();

    // Only these three are inherited, whatever other inheritable handles the
    // process holds at this moment (a concurrent launch's pipe ends included).
    HANDLE inherit[3] = {inRead.get(), outWrite.get(), errWrite.get()};
    // The inherit array above is declared outside this block on purpose: the attribute list keeps
    // a pointer to it and must be destroyed first.
    PROCESS_INFORMATION pi{};
    {
        AttributeList attrs;
        if (!attrs.Init() || !UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                        sizeof inherit, nullptr, nullptr))
            return fail();

        STARTUPINFOEXW si{};
        // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT requires.
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = inRead.get();
        si.StartupInfo.hStdOutput = outWrite.get();
        si.StartupInfo.hStdError = errWrite.get();
        si.lpAttributeList = attrs.get();

        std::wstring cmdLine;
        // The program's own path goes first, as argv[0]. What is run comes from the separate exe
        // parameter, so the command line is not searched for a program name.
        ArgvQuote(cmdLine, exe.native());
        for (const auto& a : args)
            ArgvQuote(cmdLine, a);
        std::wstring env = EnvBlock();
        const std::wstring dir = WorkDir().native();
        if (!CreateProcessW(exe.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                                CREATE_SUSPENDED,
                            env.data(), dir.c_str(), &si.StartupInfo, &pi))
            return fail();
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // Our copies of the child's ends must go: while we held a write end, reading the output would
    // never reach its end.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();

    // Assigned while still suspended, so every process the child starts later
    // is in the job too, and closing our only job handle ends the whole tree.
    UniqueHandle job = MakeKillOnCloseJob(process.get());
    ResumeThread(thread.get());
    thread.reset();

    // Nothing can fail from here on, so ownership passes to the caller, who must close these
    // handles. A stream that was not asked for leaves a null handle.
    proc.process = process.release();
    proc.job = job.release();
    proc.stdinWrite = inWrite.release();
    proc.stdoutRead = outRead.release();
    proc.stderrRead = errRead.release();
    return true;
}

// ---- Worker -------------------------------------------------------------------

struct Worker::State
{
    UniqueHandle thread; // signalled once the thread has ended
};

// Does not wait for the thread, which runs on if it has not been joined.
Worker::~Worker() = default;

void Worker::Start(std::function<void()> body)
{
    auto state = std::make_shared<State>();
    state->thread = StartThread(
        [body = std::move(body)]
        {
            try
            {
                body();
            }
            catch (const std::exception& e)
            {
                Log(std::string("worker failed: ") + e.what());
            }
        });
    // Set last, so if StartThread throws, a new Worker has nothing to wait for and Join returns
    // true at once.
    state_ = std::move(state);
}

bool Worker::Join(DWORD ms)
{
    if (!state_ || !state_->thread)
        return true;
    // On a timeout the handle is kept, so Join can be called again, as JoinCancelling does.
    if (WaitForSingleObject(state_->thread.get(), ms) != WAIT_OBJECT_0)
        return false;
    state_->thread.reset();
    return true;
}

void CancelPending(HANDLE handle)
{
    // The null second argument cancels pending operations on the handle from whichever thread of
    // this process issued them.
    if (handle)
        CancelIoEx(handle, nullptr);
}

bool JoinCancelling(Worker& worker, const std::function<void()>& cancel, DWORD graceMs)
{
    if (worker.Join(graceMs))
        return true;
    // A cancel can land between two reads and miss: repeat it until the
    // thread has seen one.
    for (int i = 0; i < 40; ++i)
    {
        cancel();
        if (worker.Join(50))
            return true;
    }
    return false;
}

// ---- RunCapture -------------------------------------------------------------------

std::optional<std::string> RunCapture(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                                      DWORD timeoutMs, std::uint64_t maxBytes)
{
    Proc proc;
    DWORD error = 0;
    if (!Spawn(exe, args, false, false, proc, error))
        return std::nullopt;
    UniqueHandle process(proc.process), job(proc.job), out(proc.stdoutRead);
    // Noted now, because job is reset before the choice between the two ways of joining.
    const bool hadJob = job.valid();

    struct Shared
    {
        std::mutex gate;
        std::string text;
    };
    // Shared ownership, so a reader that has to be left behind still has a valid buffer after this
    // function returns.
    auto shared = std::make_shared<Shared>();
    Worker reader;
    bool readerStarted = true;
    try
    {
        reader.Start([shared, pipe = out.get(), maxBytes] {
            char piece[4096];
            for (;;)
            {
                DWORD n = 0;
                if (!ReadFile(pipe, piece, sizeof piece, &n, nullptr) || n == 0)
                    break;
                std::lock_guard lock(shared->gate);
                // With a cap of 8192, 8000 bytes stored and 4096 just read, only 192 are added.
                if (shared->text.size() < maxBytes)
                    shared->text.append(piece, static_cast<size_t>(
                                                   std::min<std::uint64_t>(n, maxBytes - shared->text.size())));
                // Beyond the cap the rest is read and dropped, so that the
                // program is never blocked on a full pipe.
            }
        });
    }
    catch (const std::exception&)
    {
        readerStarted = false;
    }

    // Without a reader nobody empties the pipe, so the wait is skipped and the program is ended at
    // once.
    const bool ended = readerStarted && WaitUntil(process.get(), Now() + std::chrono::milliseconds(timeoutMs));
    if (!ended)
        proc.Kill();
    // Closing the job ends whatever the program left running in it, so that the
    // output pipe breaks and the reader sees its end.
    job.reset();
    if (hadJob)
        reader.Join();
    else if (!JoinCancelling(reader, [&out] { CancelPending(out.get()); }, ended ? 2000 : 0))
    {
        // Without a job a leftover grandchild may keep the pipe open; the
        // reader, left to itself, may still use the handle.
        (void)out.release();
    }
    process.reset();
    out.reset();
    // Output gathered before a timeout is dropped, not returned in part; a program that ends in
    // time gives its text whatever its exit code.
    if (!ended)
        return std::nullopt;
    // Still needed here, since a reader left behind may be appending while the text is copied.
    std::lock_guard lock(shared->gate);
    return shared->text;
}

}  // namespace app
