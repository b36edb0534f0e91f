#include "files/pdfchild.h"

#include "core/app.h"
#include "core/clock.h"
#include "core/handle.h"
#include "files/files.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace app
{

namespace
{

constexpr DWORD kWritePiece = 1048576;
constexpr DWORD kReadPiece = 65536;
// A little over the worker's own 8 MiB cut, so that a worker which respects
// its limit is never taken for one that floods.
constexpr size_t kOutputCap = 8388624;
constexpr auto kLongestWait = std::chrono::milliseconds(120000);
constexpr DWORD kKillGrace = 5000;
constexpr SIZE_T kWorkerMemory = 1073741824;  // 1 GiB

constexpr char kFailed[] = "PDF 를 읽지 못했습니다";
constexpr char kIsolationFailed[] = "PDF 를 읽지 못했습니다: 격리 준비 실패";
constexpr char kStartFailed[] = "PDF 를 읽지 못했습니다: 격리 프로세스를 띄우지 못함";
constexpr char kTimedOut[] = "페이지 읽기 시간 초과(10초)";

std::mutex g_traceGate;
PdfChildTrace g_trace;

std::string StatusText(DWORD status)
{
    switch (status)
    {
    case kPdfStatusDamaged:
        return "PDF 를 읽지 못했습니다: 깨졌거나 PDF 형식이 아닙니다";
    case kPdfStatusPassword:
        return "PDF 를 읽지 못했습니다: 암호가 걸린 PDF 입니다";
    case kPdfStatusLibrary:
        return "PDF 를 읽지 못했습니다: pdfium.dll 이 없습니다";
    case kPdfStatusMemory:
        return "PDF 를 읽지 못했습니다: 메모리가 부족합니다";
    default:
        return kFailed;
    }
}

// The start-up attribute list; deleted with its buffer.
class AttributeList
{
public:
    explicit AttributeList(DWORD count)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list_, count, 0, &size))
            list_ = nullptr;
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList()
    {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool MakePipe(UniqueHandle& read, UniqueHandle& write)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0))
        return false;
    read.reset(r);
    write.reset(w);
    return true;
}

bool LowIntegrity(HANDLE token)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-16-4096", &sid))
        return false;
    UniqueLocal owned(sid);
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    label.Label.Sid = sid;
    return SetTokenInformation(token, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(sid)) != FALSE;
}

bool RestrictedToken(UniqueHandle& out, PdfChildTrace& trace)
{
    UniqueHandle self;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT,
                          self.put()))
        return false;
    if (!CreateRestrictedToken(self.get(), DISABLE_MAX_PRIVILEGE | LUA_TOKEN, 0, nullptr, 0, nullptr, 0, nullptr,
                               out.put()))
        return false;
    trace.restrictedToken = true;
    if (!LowIntegrity(out.get()))
        return false;
    trace.lowIntegrity = true;
    return true;
}

bool LimitedJob(UniqueHandle& job, PdfChildTrace& trace)
{
    job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = kWorkerMemory;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return false;
    trace.jobLimits = true;
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_WRITECLIPBOARD | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS |
                             JOB_OBJECT_UILIMIT_DISPLAYSETTINGS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_EXITWINDOWS;
    // Wanted but not required: the token and the job limits already hold.
    trace.uiLimits = SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui) != FALSE;
    return true;
}

// Waits for the worker's exit, the caller's stop or a flood of output,
// whichever comes first; true only when the worker exited.
bool WaitForWorker(HANDLE process, HANDLE overflow, const PdfStop& stop, Clock::time_point cap)
{
    HANDLE waits[3] = {process, overflow, stop.event};
    const DWORD count = stop.event ? 3 : 2;
    for (;;)
    {
        const bool timeUp = (stop.expired && stop.expired()) || Now() >= cap;
        // Slices bound how late a deadline or an advanced test clock is seen.
        const DWORD slice = timeUp ? 0 : std::min<DWORD>(50, MillisUntil(cap));
        const DWORD r = WaitForMultipleObjects(count, waits, FALSE, slice);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r != WAIT_TIMEOUT || timeUp)
            return false;
    }
}

}  // namespace

PdfChildTrace LastPdfChildTrace()
{
    std::lock_guard<std::mutex> lock(g_traceGate);
    return g_trace;
}

bool RunPdfChild(const std::string& pdf, int maxChars, const PdfStop& stop, std::string& text, std::string& error)
{
    error = kFailed;
    text.clear();
    // The longest wait counts from the run's start, the worker's own start
    // included.
    const auto cap = Now() + kLongestWait;
    PdfChildTrace trace;
    struct Publish
    {
        PdfChildTrace& trace;
        ~Publish()
        {
            std::lock_guard<std::mutex> lock(g_traceGate);
            g_trace = trace;
        }
    } publish{trace};

    // Signalled by the reader when the worker's output passes the cap.
    UniqueHandle overflowEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!overflowEvent)
        return false;

    // Pipes: the child's ends are inherited, ours are not.
    UniqueHandle childIn, inWrite, outRead, childOut;
    if (!MakePipe(childIn, inWrite) || !MakePipe(outRead, childOut) ||
        !SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0))
        return false;

    UniqueHandle token;
    if (!RestrictedToken(token, trace))
    {
        error = kIsolationFailed;
        return false;
    }
    UniqueHandle job;
    if (!LimitedJob(job, trace))
    {
        error = kIsolationFailed;
        return false;
    }

    // Nothing is inherited but the two pipe ends; no extension-point modules
    // and no images from remote locations are loaded into the worker.
    AttributeList attributes(2);
    HANDLE inherit[2] = {childIn.get(), childOut.get()};
    DWORD64 policy = PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON |
                     PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON;
    if (!attributes.get() ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                   nullptr, nullptr))
        return false;
    trace.handleList = true;
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &policy,
                                   sizeof policy, nullptr, nullptr))
        return false;
    trace.mitigations = true;
    wchar_t exe[MAX_PATH];
    const DWORD exeLen = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (exeLen == 0 || exeLen >= MAX_PATH)
        return false;

    std::wstring command = L"\"" + std::wstring(exe, exeLen) + L"\" --pdf-text " + std::to_wstring(maxChars);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = childIn.get();
    si.StartupInfo.hStdOutput = childOut.get();
    si.StartupInfo.hStdError = nullptr;
    si.lpAttributeList = attributes.get();
    const std::wstring folder = g_exeDir.wstring();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessAsUserW(token.get(), nullptr, command.data(), nullptr, nullptr, TRUE,
                              CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi))
    {
        Log("pdf child: CreateProcessAsUser " + std::to_string(GetLastError()));
        error = kStartFailed;
        return false;
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    trace.processId = pi.dwProcessId;
    if (!AssignProcessToJobObject(job.get(), process.get()))
    {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), kKillGrace);
        error = kIsolationFailed;
        return false;
    }
    trace.inJob = true;
    ResumeThread(thread.get());
    // Only the worker holds its ends now, so its exit ends both pipes.
    childIn.reset();
    childOut.reset();

    bool overflow = false;
    std::string collected;
    std::thread writer;
    std::thread reader;
    try
    {
        writer = std::thread([&pdf, in = std::move(inWrite)]() mutable {
            size_t at = 0;
            while (at < pdf.size())
            {
                const DWORD piece = static_cast<DWORD>(std::min<size_t>(pdf.size() - at, kWritePiece));
                DWORD wrote = 0;
                if (!WriteFile(in.get(), pdf.data() + at, piece, &wrote, nullptr) || wrote == 0)
                    break;
                at += wrote;
            }
            in.reset();  // the worker sees the end of its input
        });
        reader = std::thread([&] {
            std::string piece(kReadPiece, '\0');
            for (;;)
            {
                DWORD got = 0;
                if (!ReadFile(outRead.get(), piece.data(), kReadPiece, &got, nullptr) || got == 0)
                    break;
                if (collected.size() + got > kOutputCap)
                {
                    overflow = true;
                    SetEvent(overflowEvent.get());
                    break;
                }
                collected.append(piece.data(), got);
            }
        });
    }
    catch (const std::system_error&)
    {
        // A thread that cannot start: the worker goes, and with it the pipe
        // ends a started thread may be blocked on.
        TerminateJobObject(job.get(), 1);
        WaitForSingleObject(process.get(), kKillGrace);
        if (writer.joinable())
            writer.join();
        return false;
    }

    const bool exited = WaitForWorker(process.get(), overflowEvent.get(), stop, cap);
    // A flood ends the run at once: the worker is killed rather than left to
    // run into the deadline.
    if (!exited || WaitForSingleObject(overflowEvent.get(), 0) == WAIT_OBJECT_0)
        TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), kKillGrace);
    // The job admits one process only, so once the worker is gone nothing
    // holds the other pipe ends and both threads see their pipe end.
    writer.join();
    reader.join();

    if (!exited && !overflow)
    {
        error = kTimedOut;
        return false;
    }
    DWORD status = 1;
    if (!GetExitCodeProcess(process.get(), &status))
        status = 1;
    if (overflow || status != 0)
    {
        error = overflow ? std::string(kFailed) : StatusText(status);
        return false;
    }
    text = std::move(collected);
    error.clear();
    return true;
}

}  // namespace app
