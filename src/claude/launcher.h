// Child processes of the Claude Code connection: the launcher that starts the
// user's tool hidden, with redirected standard handles, a reduced environment
// and a job object that ends the whole process tree, plus the helpers around
// it (command-line quoting, folders, short captured runs).
//
// Threading: every function here may be called from any thread and keeps no
// state between calls.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app
{

// The handles of one started child. A plain record: the caller owns every
// handle in it and closes each itself, in the order its protocol needs.
struct Proc
{
    HANDLE process = nullptr;
    HANDLE job = nullptr;         // null when no job could be set up
    HANDLE stdinWrite = nullptr;  // null without an input pipe
    HANDLE stdoutRead = nullptr;
    HANDLE stderrRead = nullptr;  // null without an error pipe

    // Ends the job (the whole tree) or, without one, the process alone.
    bool Kill() const;
};

// Starts exe with args (the program itself not included) in WorkDir().
// On failure returns false with error set and proc untouched.
[[nodiscard]] bool Spawn(const std::filesystem::path& exe, const std::vector<std::wstring>& args, bool withStdin,
                         bool withStderr, Proc& proc, DWORD& error);

// Appends one argument to a command line, quoted so that CommandLineToArgvW and
// the C runtime give it back unchanged.
void ArgvQuote(std::wstring& cmdLine, const std::wstring& arg);

std::filesystem::path WorkDir();
// The only variables a child inherits, as a Unicode environment block.
std::wstring EnvBlock();

// Runs the program to its end or for at most timeoutMs, and returns up to
// maxBytes of its standard output; no value when it could not be started or
// did not end in time.
std::optional<std::string> RunCapture(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                                      DWORD timeoutMs, std::uint64_t maxBytes);

// Makes Spawn go on as if no job object could be made, so that tests can check
// that a stop still ends every run without one.
void DisableJobsForTesting(bool disabled);

// A thread whose join can be bounded. The body must hold only shared state:
// when a bounded join gives up, the thread is left to finish on its own.
class Worker
{
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    // Throws std::system_error when the thread cannot be started.
    void Start(std::function<void()> body);
    // Waits at most ms (INFINITE: no limit); true when the thread ended and
    // was joined (or never ran), false when it is still running. A worker that
    // is still running when destroyed is left to finish on its own.
    bool Join(DWORD ms = INFINITE);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Cancels every read or write in progress on the handle (any thread's), so that
// a thread blocked on a pipe that a leftover grandchild keeps open returns.
void CancelPending(HANDLE handle);

// Joins the worker, waiting graceMs for it to end by itself, then calling
// cancel (which cancels the I/O it is blocked in) until it returns, for about
// two seconds more. False when the worker is still blocked: it then keeps its
// state and whatever handle it uses must stay open.
bool JoinCancelling(Worker& worker, const std::function<void()>& cancel, DWORD graceMs);

}  // namespace app
