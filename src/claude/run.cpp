#include "claude/run.h"

#include "core/clock.h"

#include <algorithm>

namespace app
{

std::map<std::string, std::shared_ptr<Run>> g_runs;
std::mutex g_runsGate;

namespace
{

constexpr DWORD kReadPiece = 8192;
constexpr DWORD kErrPiece = 2048;
constexpr size_t kWritePiece = 65536;

// A pipe end that one thread may close while another cancels its I/O: both
// happen under the lock, so a cancel never reaches a recycled handle value.
class SharedPipe
{
public:
    explicit SharedPipe(HANDLE h) : handle_(h) {}
    HANDLE get() const { return handle_.get(); }
    void Cancel()
    {
        std::lock_guard lock(gate_);
        CancelPending(handle_.get());
    }
    void Close()
    {
        std::lock_guard lock(gate_);
        handle_.reset();
    }
    // Leaves the handle open for a thread that could not be joined.
    void Abandon()
    {
        std::lock_guard lock(gate_);
        (void)handle_.release();
    }

private:
    std::mutex gate_;
    UniqueHandle handle_;
};

// What the relay shares with its watcher, error reader and input writer. It
// outlives the relay when a thread had to be left running.
struct Relay
{
    UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle errDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex tailGate;
    ErrTail tail;
    std::shared_ptr<SharedPipe> in, out, err;
};

std::string StripTrailingCr(std::string s)
{
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

void Watch(const std::shared_ptr<Run>& run, const std::shared_ptr<Relay>& relay, Proc proc, Clock::time_point deadline)
{
    HANDLE events[2] = {run->abort.get(), relay->stop.get()};
    for (;;)
    {
        // Short slices, so that the limit follows the program clock.
        const DWORD r = WaitForMultipleObjects(2, events, FALSE, std::min<unsigned>(50, MillisUntil(deadline)));
        if (r == WAIT_OBJECT_0 + 1)
            return;
        if (r == WAIT_TIMEOUT && Now() < deadline)
            continue;
        break;  // the abort event, the time limit or a failed wait
    }
    run->killed = true;
    proc.Kill();
    if (proc.job)
        return;
    // Without a job a grandchild may still hold the output pipe, and the
    // relay's read would never end: cancel it until the relay has finished.
    while (WaitForSingleObject(relay->stop.get(), 50) == WAIT_TIMEOUT)
        relay->out->Cancel();
}

void ReadErrors(const std::shared_ptr<Relay>& relay)
{
    char piece[kErrPiece];
    for (;;)
    {
        DWORD n = 0;
        if (!ReadFile(relay->err->get(), piece, sizeof piece, &n, nullptr) || n == 0)
            break;
        std::lock_guard lock(relay->tailGate);
        relay->tail.Append(std::string_view(piece, n));
    }
    SetEvent(relay->errDone.get());
}

void WriteInput(const std::shared_ptr<Relay>& relay, const std::string& input)
{
    size_t done = 0;
    while (done < input.size())
    {
        const DWORD want = static_cast<DWORD>(std::min(kWritePiece, input.size() - done));
        DWORD n = 0;
        if (!WriteFile(relay->in->get(), input.data() + done, want, &n, nullptr) || n == 0)
            break;
        done += n;
    }
    // The child sees the end of its input.
    relay->in->Close();
}

// Joins a helper thread of the relay. With a job, closing it has already broken
// every pipe; without one the I/O is cancelled and the wait is bounded.
void JoinHelper(Worker& worker, SharedPipe& pipe, bool hadJob)
{
    if (hadJob)
    {
        worker.Join();
        return;
    }
    if (!JoinCancelling(worker, [&pipe] { pipe.Cancel(); }, 0))
        pipe.Abandon();
}

}  // namespace

std::vector<std::string> LineSplitter::Feed(std::string_view piece)
{
    std::vector<std::string> lines;
    size_t from = buffer_.size();
    buffer_.append(piece);
    size_t start = 0;
    for (size_t lf = buffer_.find('\n', from); lf != std::string::npos; lf = buffer_.find('\n', start))
    {
        std::string line = StripTrailingCr(buffer_.substr(start, lf - start));
        if (!line.empty())
            lines.push_back(std::move(line));
        start = lf + 1;
    }
    buffer_.erase(0, start);
    return lines;
}

std::string LineSplitter::TakeRest()
{
    return StripTrailingCr(std::exchange(buffer_, {}));
}

void ErrTail::Append(std::string_view piece)
{
    tail_.append(piece);
    if (tail_.size() > kErrTailBytes)
        tail_.erase(0, tail_.size() - kErrTailBytes);
}

std::string ErrTail::Text() const
{
    size_t b = 0;
    while (b < tail_.size() && static_cast<unsigned char>(tail_[b]) >= 0x80 &&
           static_cast<unsigned char>(tail_[b]) <= 0xBF)
        ++b;
    const char* ws = " \t\n\r";
    b = tail_.find_first_not_of(ws, b);
    if (b == std::string::npos)
        return {};
    const size_t e = tail_.find_last_not_of(ws);
    return tail_.substr(b, e - b + 1);
}

void Emit(const Run& run, const std::string& event, json data)
{
    data["reqId"] = run.reqId;
    EmitTo(run.window, event, data);
}

void Pump(std::shared_ptr<Run> run, Proc proc, std::string input, std::filesystem::path systemFile)
{
    // The limit counts from before the UI hears of the run, not from
    // whenever the watcher's thread gets to run.
    const auto deadline = Now() + kRunLimit;
    Emit(*run, "stream.head", {{"status", 200}, {"headers", json::object()}});

    auto relay = std::make_shared<Relay>();
    relay->in = std::make_shared<SharedPipe>(proc.stdinWrite);
    relay->out = std::make_shared<SharedPipe>(proc.stdoutRead);
    relay->err = std::make_shared<SharedPipe>(proc.stderrRead);
    proc.stdinWrite = proc.stdoutRead = proc.stderrRead = nullptr;  // owned by the relay now
    UniqueHandle process(proc.process), job(proc.job);
    const bool hadJob = job.valid();

    std::string finalText;
    Worker watcher, errors, writer;
    try
    {
        watcher.Start([run, relay, proc, deadline] { Watch(run, relay, proc, deadline); });
        errors.Start([relay] { ReadErrors(relay); });
        writer.Start([relay, input = std::move(input)] { WriteInput(relay, input); });

        LineSplitter lines;
        std::uint64_t total = 0;
        std::string piece(kReadPiece, '\0');
        for (;;)
        {
            DWORD n = 0;
            if (ReadFile(relay->out->get(), piece.data(), kReadPiece, &n, nullptr) && n > 0)
            {
                total += n;
                if (total > kRunOutputCap)
                {
                    proc.Kill();
                    finalText = "출력이 너무 큽니다(32 MB)";
                    break;
                }
                for (auto& line : lines.Feed(std::string_view(piece.data(), n)))
                    Emit(*run, "stream.chunk", {{"data", line + "\n"}});
                continue;
            }
            // End of output. An unterminated last line counts only when the
            // child also ended by itself: a stopped or timed-out run never
            // shows half a line.
            if (!run->killed)
            {
                std::string rest = lines.TakeRest();
                WaitForSingleObject(process.get(), INFINITE);
                if (!run->killed)
                {
                    if (!rest.empty())
                        Emit(*run, "stream.chunk", {{"data", rest + "\n"}});
                    WaitForSingleObject(relay->errDone.get(), 2000);
                    DWORD code = 0;
                    GetExitCodeProcess(process.get(), &code);
                    if (code != 0)
                    {
                        finalText = "Claude Code 종료 코드 " + std::to_string(static_cast<std::int32_t>(code));
                        std::string tail;
                        {
                            std::lock_guard lock(relay->tailGate);
                            tail = relay->tail.Text();
                        }
                        if (!tail.empty())
                            finalText += ": " + tail;
                    }
                    break;
                }
            }
            finalText = run->stopped ? "멈춤" : "시간 초과(10분)";
            break;
        }
    }
    catch (const std::exception& e)
    {
        proc.Kill();
        finalText = std::string("Claude Code 실행 오류: ") + e.what();
    }

    SetEvent(relay->stop.get());
    watcher.Join();
    // Ends every process still in the job, so that the pipes break and the
    // helpers finish even when a grandchild held a pipe end.
    job.reset();
    JoinHelper(writer, *relay->in, hadJob);
    JoinHelper(errors, *relay->err, hadJob);
    process.reset();
    relay->in->Close();
    relay->out->Close();
    relay->err->Close();

    // The prompt file goes while the run still holds its id: a run started
    // under the same id once it is free writes its own file at this path.
    std::error_code ec;
    std::filesystem::remove(systemFile, ec);
    // The run leaves the table before its final event: a UI that hears the
    // end may reuse the id at once.
    {
        std::lock_guard lock(g_runsGate);
        auto it = g_runs.find(run->reqId);
        if (it != g_runs.end() && it->second == run)
            g_runs.erase(it);
    }
    if (finalText.empty())
        Emit(*run, "stream.end", json::object());
    else
        Emit(*run, "stream.error", {{"message", finalText}});
    Log("claude ask end");
}

}  // namespace app
