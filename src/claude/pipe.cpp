/*
 * Turns each pipe connection into one request and one answer. AcceptLoop hands every connected
 * instance to a detached thread, where Serve has HandleRequest feed the bytes to a RequestReader,
 * passes a valid request to AskUi and writes back the answer. AskUi files a Pending in g_pending
 * under a new id, posts the request to the UI and blocks until it is resolved or the limit passes.
 * Overlapped reads and writes go through Finish, which does not return while the system may still
 * use the caller's buffer. The session's stop event ends accepting and reading, and keeps new
 * requests out of the table.
 */
#include "claude/pipe.h"

#include "claude/protect.h"
#include "claude/tool.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/thread.h"
#include "core/window.h"

#include <algorithm>
#include <atomic>
#include <regex>

namespace app
{

// Keyed by the id the UI gets as reqId. AskUi erases its entry only on the time-out path; after an
// answer it returns at once and leaves removal to the resolving side. It never holds this table's
// lock and a Pending's gate together.
std::map<std::string, std::shared_ptr<Pending>> g_pending;
std::mutex g_pendGate;

namespace
{

std::string g_lastError;
std::mutex g_errGate;
// Incremented before use, so connection threads get distinct ids "c1", "c2" and so on without a
// lock.
std::atomic<std::uint64_t> g_seq{0};

// Held while the query itself runs, so a query must not call ControlWindow or the setter: the
// mutex is not recursive.
std::mutex g_queryGate;
std::function<int()> g_primaryQuery;

// Counts the instances being served as well as the listening one. When all eight are taken,
// creation fails and AcceptLoop tries again a second later.
constexpr int kMaxInstances = 8;

const char* const kBadRequest = "ERROR: 요청 형식";
const char* const kBadToken = "ERROR: 토큰";
const char* const kBadCommand = "ERROR: 명령 형식";
const char* const kTooLarge = "ERROR: 요청이 너무 큽니다(64 KB)";
const char* const kBadArgument = "ERROR: 인자 형식(base64 · UTF-8)";
const char* const kChannelOff = "ERROR: 연결이 꺼졌습니다";
const char* const kUiTimeout = "ERROR: 시간 초과";

std::string StripCr(std::string s)
{
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// Waits for `io` (and `stop`, when given) until `deadline` of the program clock,
// waking when the clock is moved. 0: io, 1: stop, 2: time-out or failed wait.
int WaitIo(HANDLE io, HANDLE stop, Clock::time_point deadline)
{
    const HANDLE events[2] = {io, stop};
    const int r = WaitAnyUntil(events, stop ? 2 : 1, deadline);
    // A failed wait counts as a time-out, so Finish cancels the operation instead of leaving it
    // pending.
    return r == 0 || r == 1 ? r : 2;
}

// The client writes its whole request before it reads its answer: bytes it
// sent past what the request needed are read and dropped, until none wait or
// the request's time runs out, so that its write can end and it reads the
// answer instead of a broken pipe.
void DropTheRest(HANDLE pipe, HANDLE event, HANDLE stop, Clock::time_point deadline)
{
    std::vector<char> sink;
    for (;;)
    {
        DWORD waiting = 0;
        // Peeking first matters: a read on an empty pipe would block until the deadline while the
        // client already waits for its answer.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
            return;
        sink.resize(kRequestMax);
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        // Never more than is already waiting, so the read need not wait for new bytes. With 100000
        // bytes waiting, the rounds take 65536 and then 34464.
        const DWORD want = std::min<DWORD>(waiting, static_cast<DWORD>(sink.size()));
        const BOOL r = ReadFile(pipe, sink.data(), want, nullptr, &ov);
        DWORD got = 0;
        if (Finish(pipe, ov, r, stop, MillisUntil(deadline), got) != 0)
            return;
    }
}

struct Connection
{
    HANDLE pipe;
    std::shared_ptr<Session> session;
};

std::string HandleRequest(HANDLE pipe, Session& session)
{
    RequestReader reader(session);
    // One deadline for the whole request, shared by the reads and the dropping of surplus bytes. A
    // client that sends single bytes does not gain time with each of them.
    const auto deadline = Now() + kReadLimit;
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool closed = false;
    while (reader.state() == RequestReader::kMore)
    {
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
        // Reads straight into the reader's buffer. Room() is at least one in state kMore, so a
        // result of zero bytes cannot come from a zero-length read.
        const BOOL r = ReadFile(pipe, reader.Space(), static_cast<DWORD>(reader.Room()), nullptr, &ov);
        DWORD got = 0;
        const int code = Finish(pipe, ov, r, session.stop.get(), MillisUntil(deadline), got);
        if (code == 2 || code == 3)
            return kChannelOff;
        if (code == 4)
            return kBadRequest;
        if (code == 1)
        {
            // Closed() always leaves kMore, which ends the loop: the request is either complete
            // without its last line feed or refused.
            reader.Closed();
            closed = true;
        }
        else
            reader.Took(got);
    }
    // Done for refused requests too, since a client refused at the header or at 64 KiB may still
    // be writing.
    if (!closed)
        DropTheRest(pipe, event.get(), session.stop.get(), deadline);
    if (reader.state() == RequestReader::kAnswer)
        return reader.answer();
    return AskUi(reader.cmd(), reader.args(), session.stop.get());
}

void Serve(HANDLE pipe, std::shared_ptr<Session> session)
{
    // Takes ownership first, so the pipe is closed on every way out of the thread.
    UniqueHandle owned(pipe);
    std::string answer;
    try
    {
        answer = HandleRequest(pipe, *session);
    }
    catch (const std::exception& e)
    {
        // An exception leaving a thread's body would end the process; here it costs only this
        // request.
        Log(std::string("control request failed: ") + e.what());
        answer = kBadRequest;
    }
    // The client gets a complete line even for an empty answer, and an answer that already ends in
    // a line feed gets no second one.
    if (answer.empty() || answer.back() != '\n')
        answer += '\n';
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    // The wait for this write is given no stop event, so a client can still be told that the
    // channel went off; only kWriteLimit bounds it.
    const BOOL r = WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), nullptr, &ov);
    DWORD written = 0;
    (void)Finish(pipe, ov, r, nullptr, static_cast<DWORD>(kWriteLimit.count()), written);
    // The handle closes without flush or disconnect: the client reads to the
    // end of the stream.
}

void StartServe(HANDLE pipe, const std::shared_ptr<Session>& session)
{
    try
    {
        StartDetached([pipe, session] { Serve(pipe, session); });
    }
    catch (const std::exception&)
    {
        // The accept loop has already released the handle and no Serve took it over, so it must be
        // closed here.
        CloseHandle(pipe);
    }
}

}  // namespace

void SetLastErr(const std::string& text)
{
    std::lock_guard lock(g_errGate);
    g_lastError = text;
}

std::string LastErr()
{
    std::lock_guard lock(g_errGate);
    return g_lastError;
}

std::string ChannelErrText(DWORD code)
{
    std::string text = SystemMessage(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "오류 " + std::to_string(code) : text;
}

std::wstring PipeSddl(const std::wstring& sid)
{
    // The deny entry stands before the allow entry because entries are tested in order: the same
    // user coming in over the network is refused. P keeps inherited entries out.
    return L"O:" + sid + L"D:P(D;;GA;;;NU)(A;;0x12019f;;;" + sid + L")";
}

HANDLE CreateInstance(const std::wstring& pipeName, bool first, DWORD& error)
{
    const std::wstring sid = UserSid();
    Sd sd;
    if (sid.empty() || !ConvertSddl(PipeSddl(sid), sd))
    {
        error = GetLastError();
        return nullptr;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    const std::wstring name = L"\\\\.\\pipe\\" + pipeName;
    // With the first-instance flag, creation fails if another process already holds the name, so a
    // session never joins a pipe it did not open.
    HANDLE h = CreateNamedPipeW(name.c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                kMaxInstances, 0, 0, 0, &sa);
    // Failure is reported here as INVALID_HANDLE_VALUE, not null; it is translated so that callers
    // can test for null.
    if (h == INVALID_HANDLE_VALUE)
    {
        error = GetLastError();
        return nullptr;
    }
    return h;
}

// Call it straight after the read or write, with no system call between, because it takes the
// reason for a false result from GetLastError.
int Finish(HANDLE pipe, OVERLAPPED& ov, BOOL result, HANDLE stop, DWORD ms, DWORD& bytes)
{
    bytes = 0;
    if (!result)
    {
        const DWORD e = GetLastError();
        if (e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED || e == ERROR_BROKEN_PIPE)
            return 1;
        if (e != ERROR_IO_PENDING)
            return 4;
    }
    const int w = WaitIo(ov.hEvent, stop, Now() + std::chrono::milliseconds(ms));
    if (w != 0)
    {
        CancelIoEx(pipe, &ov);
        // Cancelling only asks. The system may write to ov and the data buffer until the operation
        // has ended, and both go out of scope in the caller, so this waits for the end.
        GetOverlappedResult(pipe, &ov, &bytes, TRUE);
        return w == 1 ? 2 : 3;
    }
    if (GetOverlappedResult(pipe, &ov, &bytes, FALSE))
        return bytes == 0 ? 1 : 0;
    const DWORD e = GetLastError();
    return e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED ? 1 : 4;
}

void AcceptLoop(HANDLE first, std::shared_ptr<Session> session)
{
    UniqueHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE stop = session->stop.get();
    UniqueHandle instance(first);
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
        return;
    // In a do-while loop, continue jumps to the condition, so the stop event is tested after every
    // round, failed ones included.
    do
    {
        if (!instance)
        {
            DWORD error = 0;
            instance.reset(CreateInstance(session->pipeName, false, error));
            if (!instance)
            {
                SetLastErr("통로를 만들지 못했습니다: " + ChannelErrText(error));
                Log("control pipe create failed");
                // Pauses on the stop event rather than sleeping, so switching off does not have to
                // wait out the second.
                if (WaitForSingleObject(stop, 1000) == WAIT_OBJECT_0)
                    break;
                continue;
            }
        }
        SetLastErr("");
        ResetEvent(connected.get());
        OVERLAPPED ov{};
        ov.hEvent = connected.get();
        // A client may connect between creation and this call. That is reported as
        // ERROR_PIPE_CONNECTED without the event being set, so it must not fall through to the
        // wait.
        if (ConnectNamedPipe(instance.get(), &ov) || GetLastError() == ERROR_PIPE_CONNECTED)
        {
            StartServe(instance.release(), session);
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING)
        {
            instance.reset();
            continue;
        }
        HANDLE events[2] = {connected.get(), stop};
        const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        DWORD unused = 0;
        if (r == WAIT_OBJECT_0)
        {
            if (GetOverlappedResult(instance.get(), &ov, &unused, FALSE) || GetLastError() == ERROR_PIPE_CONNECTED)
                StartServe(instance.release(), session);
            else
                instance.reset();
        }
        else
        {
            // ov lives only for this round, so the pending connect is cancelled and waited for
            // before it goes away.
            CancelIoEx(instance.get(), &ov);
            GetOverlappedResult(instance.get(), &ov, &unused, TRUE);
            instance.reset();
        }
    } while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0);
}

std::string ParseHeader(std::string_view line, Header& header)
{
    // Parts of the line, not copies: the second is the token.
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Splits at each single space, so two in a row make an empty field: "ZELT1 t  ping 0" has five
    // fields and is refused.
    for (size_t sp = line.find(' '); ; sp = line.find(' ', start))
    {
        fields.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos)
            break;
        start = sp + 1;
    }
    if (fields.size() != 4 || fields[0] != "ZELT1")
        return kBadRequest;
    std::string digits(fields[3]);
    if (!digits.empty() && digits[0] == '+')
        digits.erase(0, 1);
    // At most three digits, so stoi cannot overflow. "+5" and "005" both give 5; "+" alone leaves
    // nothing and is refused.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kBadRequest;
    const int count = std::stoi(digits);
    if (count >= 33)
        return kBadRequest;
    header.token.assign(fields[1]);
    header.cmd.assign(fields[2]);
    header.count = count;
    return {};
}

bool TokenMatches(Session& session, std::string_view token)
{
    std::lock_guard lock(session.gate);
    // The token is emptied at stop; without the first test an empty token from a client could
    // equal it.
    return !session.token.empty() && FixedEquals(token, session.token);
}

bool IsCommandWord(const std::string& cmd)
{
    // One to 24 characters, beginning with a lower-case letter.
    static const std::regex kCmd("^[a-z][a-z0-9_-]{0,23}$");
    return std::regex_match(cmd, kCmd);
}

bool DecodeArg(const std::string& line, std::string& out)
{
    out.clear();
    if (line.empty())
        return true;
    std::string bytes;
    if (!SystemDecodeBase64(line, bytes))
        return false;
    // With no output buffer the call only checks and counts. It also returns 0 for empty input,
    // hence the test before it.
    if (!bytes.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) == 0)
        return false;
    out = std::move(bytes);
    return true;
}

RequestReader::State RequestReader::Took(size_t n)
{
    if (state_ != kMore)
        return state_;
    n = std::min(n, Room());
    // Counts only the new bytes, and before filled_ moves, because Space() depends on it.
    lineFeeds_ += static_cast<size_t>(std::count(Space(), Space() + n, '\n'));
    filled_ += n;
    if (!headerOk_ && lineFeeds_ > 0)
    {
        const auto lf = std::find(buffer_.begin(), buffer_.begin() + filled_, '\n');
        std::string_view line(buffer_.data(), static_cast<size_t>(lf - buffer_.begin()));
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (std::string e = ParseHeader(line, header_); !e.empty())
        {
            answer_ = std::move(e);
            return state_ = kAnswer;
        }
        // Checked before the command word, so only a client with the right token learns that its
        // command is malformed.
        if (!TokenMatches(session_, header_.token))
            return Refuse(kBadToken);
        if (!IsCommandWord(header_.cmd))
            return Refuse(kBadCommand);
        headerOk_ = true;
    }
    // The header's own line feed is the extra one: a count of 2 needs three, a count of 0 is whole
    // with the header. This comes before the size check, so a request of exactly 64 KiB passes.
    if (headerOk_ && lineFeeds_ >= static_cast<size_t>(header_.count) + 1)
        return Whole();
    if (filled_ == kRequestMax)
        return Refuse(kTooLarge);
    return kMore;
}

RequestReader::State RequestReader::Feed(std::string_view bytes)
{
    if (state_ != kMore)
        return state_;
    const size_t n = std::min(bytes.size(), Room());
    std::copy_n(bytes.data(), n, Space());
    return Took(n);
}

// With a count of 2, two line feeds and an unended second argument are enough. An empty last
// argument must be ended, since the buffer then ends in a line feed and the request is refused.
RequestReader::State RequestReader::Closed()
{
    if (state_ != kMore)
        return state_;
    // The client may close right after its last argument line without
    // ending it.
    if (headerOk_ && filled_ > 0 && lineFeeds_ + 1 >= static_cast<size_t>(header_.count) + 1 &&
        buffer_[filled_ - 1] != '\n')
        return Whole();
    return Refuse(kBadRequest);
}

RequestReader::State RequestReader::Refuse(const char* answer)
{
    answer_ = answer;
    return state_ = kAnswer;
}

RequestReader::State RequestReader::Whole()
{
    // The argument lines, after the header line.
    std::vector<std::string> lines;
    size_t start =
        static_cast<size_t>(std::find(buffer_.begin(), buffer_.begin() + filled_, '\n') - buffer_.begin()) + 1;
    // Runs one past the last byte so that an unended line is collected too. A buffer ending in a
    // line feed thus yields an extra empty line, which is ignored because only the first count
    // lines are decoded.
    for (size_t i = start; i <= filled_; ++i)
    {
        if (i == filled_ || buffer_[i] == '\n')
        {
            lines.push_back(StripCr(std::string(buffer_.begin() + start, buffer_.begin() + i)));
            start = i + 1;
        }
    }
    for (int i = 1; i <= header_.count; ++i)
    {
        std::string arg;
        if (static_cast<size_t>(i) > lines.size() || !DecodeArg(lines[i - 1], arg))
        {
            args_.clear();
            return Refuse(kBadArgument);
        }
        args_.push_back(std::move(arg));
    }
    return state_ = kRequest;
}

// ---- relay to the UI -----------------------------------------------------------

void Pending::Resolve(const std::string& answer)
{
    {
        std::lock_guard lock(gate);
        if (done)
            return;
        done = true;
        text = answer;
    }
    // Once the gate is released the waiting thread may return and drop its reference, so the
    // caller needs its own to keep cv alive here.
    cv.notify_all();
}

int ControlWindow()
{
    std::lock_guard lock(g_queryGate);
    return g_primaryQuery ? g_primaryQuery() : PrimaryWindow();
}

void SetPrimaryWindowQueryForTesting(std::function<int()> query)
{
    std::lock_guard lock(g_queryGate);
    g_primaryQuery = std::move(query);
}

std::string AskUi(const std::string& cmd, const std::vector<std::string>& args, HANDLE stop)
{
    auto pending = std::make_shared<Pending>();
    const std::string id = "c" + std::to_string(++g_seq);
    {
        std::lock_guard lock(g_pendGate);
        // Anything but a time-out, a failed wait included, counts as stopped.
        if (WaitForSingleObject(stop, 0) != WAIT_TIMEOUT)
            return kChannelOff;
        g_pending[id] = pending;
    }
    // The limit runs from before the UI can see the request: whoever sees
    // it knows that its time is counting.
    const auto deadline = Now() + kUiLimit;
    json data = {{"reqId", id}, {"cmd", cmd}, {"args", args}};
    // The primary window is looked up when the task runs: it may change
    // while the task waits in the queue.
    RunOnUi([data = std::move(data)] {
        // Without a primary window nothing is sent, and the request stays pending until it is
        // resolved or its limit passes.
        if (const int window = ControlWindow())
            EmitTo(window, "control.request", data);
    });

    {
        std::unique_lock lock(pending->gate);
        // Slices, so that the limit follows the program clock.
        while (!pending->done && Now() < deadline)
            pending->cv.wait_for(lock, std::chrono::milliseconds(std::min<unsigned>(50, MillisUntil(deadline))));
        if (pending->done)
            return pending->text;
    }
    {
        std::lock_guard lock(g_pendGate);
        auto it = g_pending.find(id);
        if (it != g_pending.end() && it->second == pending)
            g_pending.erase(it);
    }
    // An answer may arrive between the end of the wait and the erasure, from a thread that already
    // held the Pending. This last look returns it instead of the time-out.
    std::lock_guard lock(pending->gate);
    return pending->done ? pending->text : kUiTimeout;
}

}  // namespace app
