// The control pipe's request reader, in two lanes. Every input is fed to the
// line protocol's reader (app::RequestReader) in random splits, in process;
// some also go over a real pipe to the server as the channel runs it (an
// owner-only instance, the accept loop, one thread per connection), written
// in pieces, with this program as the client playing the UI, which answers
// every control.request through control.reply with an echo of the command
// and its arguments. A connection costs a thread start of the server's, a
// thousand times the reader's work under Wine, so the connection lane takes
// the seeds, every input whose outcome in the reader is new, and one input
// in 64.
//
// Properties, against a model of the line protocol written from its rules:
// the reader's verdict is the one the model gives for the bytes, however
// they were split; over the pipe, the answer is the model's, a request
// reaches the UI exactly when it is complete and valid, with the command and
// the decoded arguments, a request left incomplete is cut off once the
// server's clock passes its time limit, and a connection that the client
// closes early is passed on only when the model says so.
#include "engine.h"

#include "claude/control.h"
#include "claude/pipe.h"
#include "core/clock.h"
#include "core/thread.h"
#include "support/pump.h"
#include "support/ui.h"

#include <wincrypt.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace
{

using app::json;
using namespace std::chrono_literals;

const std::string kToken = "5a0c3f9e1b7d2468ace013579bdf2468ace013579bdf0123456789abcdef0123";

const char* const kBadRequest = "ERROR: 요청 형식";
const char* const kBadToken = "ERROR: 토큰";
const char* const kBadCommand = "ERROR: 명령 형식";
const char* const kTooLarge = "ERROR: 요청이 너무 큽니다(64 KB)";
const char* const kBadArgument = "ERROR: 인자 형식(base64 · UTF-8)";
const char* const kChannelOff = "ERROR: 연결이 꺼졌습니다";

std::shared_ptr<app::Session> g_session;
// One input in this many goes over the pipe, besides the seeds and the inputs
// of a new outcome.
constexpr std::uint64_t kConnectionOneIn = 64;
// Set by every wait of the program clock as it begins.
HANDLE g_clockWait = nullptr;

// ---- the model -----------------------------------------------------------------

struct Expect
{
    enum Kind
    {
        Answer,     // the channel answers `text` itself
        Ui,         // the UI gets cmd and args, and its answer goes back
        Incomplete, // the server waits for more bytes (until its time limit)
    } kind = Answer;
    std::string text;
    std::string cmd;
    std::vector<std::string> args;
};

std::string StripCr(std::string s)
{
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

bool CommandWord(const std::string& w)
{
    if (w.empty() || w.size() > 24 || !(w[0] >= 'a' && w[0] <= 'z'))
        return false;
    for (char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// The system's base64 reader, as the protocol names it, then UTF-8 validity.
bool Decode(const std::string& line, std::string& out)
{
    out.clear();
    if (line.empty())
        return true;
    DWORD size = 0;
    if (!CryptStringToBinaryA(line.data(), static_cast<DWORD>(line.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return false;
    out.resize(size);
    if (!CryptStringToBinaryA(line.data(), static_cast<DWORD>(line.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr))
        return false;
    out.resize(size);
    return out.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, out.data(), static_cast<int>(out.size()),
                                              nullptr, 0) != 0;
}

Expect Model(const std::string& bytes, bool closed)
{
    Expect e;
    const std::string f = bytes.substr(0, app::kRequestMax);
    const bool full = f.size() == app::kRequestMax;
    const std::size_t lf = f.find('\n');
    if (lf == std::string::npos)
    {
        if (full)
            e.text = kTooLarge;
        else if (closed)
            e.text = kBadRequest;
        else
            e.kind = Expect::Incomplete;
        return e;
    }
    std::vector<std::string> fields;
    const std::string header = StripCr(f.substr(0, lf));
    for (std::size_t start = 0;;)
    {
        const std::size_t sp = header.find(' ', start);
        fields.push_back(header.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos)
            break;
        start = sp + 1;
    }
    std::string count = fields.size() == 4 ? fields[3] : "";
    if (!count.empty() && count[0] == '+')
        count.erase(0, 1);
    bool digits = !count.empty() && count.size() <= 3;
    for (char c : count)
        digits = digits && c >= '0' && c <= '9';
    if (fields.size() != 4 || fields[0] != "ZELT1" || !digits || std::stoi(count) > 32)
    {
        e.text = kBadRequest;
        return e;
    }
    if (fields[1] != kToken)
    {
        e.text = kBadToken;
        return e;
    }
    if (!CommandWord(fields[2]))
    {
        e.text = kBadCommand;
        return e;
    }
    const std::size_t need = static_cast<std::size_t>(std::stoi(count)) + 1;
    const auto lfs = static_cast<std::size_t>(std::count(f.begin(), f.end(), '\n'));
    // A client that closes right after its last argument line need not end it.
    const bool unterminatedLast = closed && lfs + 1 >= need && f.back() != '\n';
    if (lfs < need && !(unterminatedLast && !full))
    {
        if (full)
            e.text = kTooLarge;
        else if (!closed)
            e.kind = Expect::Incomplete;
        else
            e.text = kBadRequest;
        return e;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0;;)
    {
        const std::size_t at = f.find('\n', start);
        lines.push_back(StripCr(f.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    for (std::size_t i = 1; i < need; ++i)
    {
        std::string arg;
        if (i >= lines.size() || !Decode(lines[i], arg))
        {
            e.args.clear();
            e.text = kBadArgument;
            return e;
        }
        e.args.push_back(std::move(arg));
    }
    e.kind = Expect::Ui;
    e.cmd = fields[2];
    return e;
}

std::string Echo(const std::string& cmd, const std::vector<std::string>& args)
{
    return app::Dump(json{{"cmd", cmd}, {"args", args}});
}

// ---- the UI --------------------------------------------------------------------

std::mutex g_uiGate;
std::deque<std::string> g_dueAtUi; // echoes of requests that must reach the UI, in order
std::string g_uiFault;             // the first request that reached the UI unexpectedly
int g_uiSeen = 0;

void OnEvent(int, const std::string& text)
{
    const json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded() || msg.value("event", "") != "control.request")
        return;
    const json& data = msg["data"];
    const std::string echo = Echo(data["cmd"].get<std::string>(), data["args"].get<std::vector<std::string>>());
    {
        std::lock_guard lock(g_uiGate);
        ++g_uiSeen;
        if (!g_dueAtUi.empty() && g_dueAtUi.front() == echo)
            g_dueAtUi.pop_front();
        else if (g_uiFault.empty())
            g_uiFault = "the UI got " + fz::Escape(echo) +
                        (g_dueAtUi.empty() ? std::string(" where nothing was due")
                                           : " where " + fz::Escape(g_dueAtUi.front()) + " was due");
    }
    const json reply = {{"id", 1}, {"cmd", "control.reply"}, {"args", {{"reqId", data["reqId"]}, {"text", echo}}}};
    app::Dispatch(1, app::Dump(reply), [](const std::string&) {});
}

// ---- the client ----------------------------------------------------------------

struct ClientRun
{
    std::string answer;
    std::string fault;
};

// Reads the answer while the request is still being written: the server may
// answer early (a bad header) and then waits for its answer to be taken.
class AnswerReader
{
  public:
    explicit AnswerReader(HANDLE pipe) : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { Start(); }
    ~AnswerReader()
    {
        Cancel();
        CloseHandle(event_);
    }
    void Cancel()
    {
        if (pending_)
        {
            CancelIoEx(pipe_, &ov_);
            DWORD moved = 0;
            GetOverlappedResult(pipe_, &ov_, &moved, TRUE);
            pending_ = false;
        }
    }
    HANDLE Event() const { return event_; }
    // Takes what a completed read brought; false at the end of the stream.
    bool Take()
    {
        DWORD moved = 0;
        pending_ = false;
        if (!GetOverlappedResult(pipe_, &ov_, &moved, FALSE) || moved == 0)
            return ended_ = true, false;
        text.append(buffer_, moved);
        Start();
        return !ended_;
    }
    bool Ended() const { return ended_; }
    std::string text;

  private:
    void Start()
    {
        ov_ = OVERLAPPED{};
        ov_.hEvent = event_;
        ResetEvent(event_);
        pending_ = true;
        if (!ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &ov_) && GetLastError() != ERROR_IO_PENDING)
        {
            pending_ = false;
            ended_ = true;
            SetEvent(event_);
        }
    }
    HANDLE pipe_;
    HANDLE event_;
    OVERLAPPED ov_{};
    char buffer_[4096];
    bool pending_ = false;
    bool ended_ = false;
};

ClientRun Client(const std::string& bytes, const std::vector<std::size_t>& cuts, bool close, bool incomplete)
{
    ClientRun run;
    const std::wstring name = L"\\\\.\\pipe\\" + g_session->pipeName;
    // Between one connection and the accept loop's next instance the name
    // may be gone for a moment: the shipped client retries for 3 s.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    const ULONGLONG giveUp = GetTickCount64() + 5000;
    while (pipe == INVALID_HANDLE_VALUE && GetTickCount64() < giveUp)
    {
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 50);
        else
            Sleep(1);
    }
    if (pipe == INVALID_HANDLE_VALUE)
    {
        run.fault = "cannot connect to the pipe within 5 s: " + std::to_string(GetLastError());
        return run;
    }
    {
        AnswerReader answer(pipe);
        HANDLE wrote = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::size_t at = 0;
        bool answered = false;
        for (std::size_t cut : cuts)
        {
            if (cut <= at)
                continue;
            OVERLAPPED ov{};
            ov.hEvent = wrote;
            ResetEvent(wrote);
            DWORD moved = 0;
            if (!WriteFile(pipe, bytes.data() + at, static_cast<DWORD>(cut - at), nullptr, &ov) &&
                GetLastError() != ERROR_IO_PENDING)
                break; // the server answered early and closed its end
            HANDLE both[2] = {wrote, answer.Event()};
            const DWORD w = WaitForMultipleObjects(2, both, FALSE, 5000);
            if (w != WAIT_OBJECT_0 || !GetOverlappedResult(pipe, &ov, &moved, FALSE))
            {
                CancelIoEx(pipe, &ov);
                GetOverlappedResult(pipe, &ov, &moved, TRUE);
                answered = w == WAIT_OBJECT_0 + 1;
                if (w == WAIT_TIMEOUT)
                    run.fault = "a write of the request did not complete within 5 s";
                break;
            }
            at = cut;
        }
        CloseHandle(wrote);
        if (close)
        {
            answer.Cancel();
            CloseHandle(pipe);
            return run;
        }
        if (incomplete && !answered)
        {
            // Every write has completed, so the server has the bytes or finds
            // them waiting in the pipe. Move its clock past the request's time
            // limit, and again each time a wait of the clock begins until the
            // server answers: the limit is set when the server starts on the
            // connection, which may come after a move, and the server's next
            // wait begins after it.
            HANDLE events[2] = {answer.Event(), g_clockWait};
            for (int moves = 0; moves < 1000; ++moves)
            {
                app::AdvanceClock(11s);
                if (WaitForMultipleObjects(2, events, FALSE, 5000) != WAIT_OBJECT_0 + 1)
                    break;
            }
        }
        while (WaitForSingleObject(answer.Event(), 5000) == WAIT_OBJECT_0 && answer.Take())
        {
        }
        if (!answer.Ended())
            run.fault = "no end of the answer within 5 s";
        run.answer = answer.text;
    }
    CloseHandle(pipe);
    return run;
}

// The client runs on a thread of its own, made once, so that this thread can
// pump the UI's messages meanwhile; each job wakes the pump when it ends.
class ClientThread
{
  public:
    ClientThread()
    {
        app::StartDetached([this] { Loop(); });
    }
    ClientRun Run(std::function<ClientRun()> job)
    {
        ui_ = GetCurrentThreadId();
        {
            std::lock_guard lock(gate_);
            job_ = std::move(job);
            done_ = false;
        }
        wake_.notify_all();
        zt::PumpUntil(
            [this]
            {
                std::lock_guard lock(gate_);
                return done_;
            },
            60s);
        std::unique_lock lock(gate_);
        wake_.wait(lock, [this] { return done_; });
        return std::move(result_);
    }

  private:
    void Loop()
    {
        for (;;)
        {
            std::function<ClientRun()> job;
            {
                std::unique_lock lock(gate_);
                wake_.wait(lock, [this] { return static_cast<bool>(job_); });
                job = std::move(job_);
                job_ = nullptr;
            }
            ClientRun r = job();
            {
                std::lock_guard lock(gate_);
                result_ = std::move(r);
                done_ = true;
            }
            wake_.notify_all();
            PostThreadMessageW(ui_, WM_NULL, 0, 0); // wakes the pump at once
        }
    }

    std::mutex gate_;
    std::condition_variable wake_;
    std::function<ClientRun()> job_;
    ClientRun result_;
    bool done_ = false;
    std::atomic<DWORD> ui_{0};
};

ClientRun OnClientThread(std::function<ClientRun()> job)
{
    static ClientThread thread;
    return thread.Run(std::move(job));
}

// The reader's verdict on the bytes fed in the pieces `cuts` ends, the end
// of the stream after them when `close`; a fault text when it is not the
// model's.
std::string ReaderFault(const std::string& bytes, const std::vector<std::size_t>& cuts, bool close, const Expect& e)
{
    app::RequestReader reader(*g_session);
    std::size_t at = 0;
    for (std::size_t cut : cuts)
    {
        if (cut <= at)
            continue;
        if (reader.Feed(std::string_view(bytes).substr(at, cut - at)) != app::RequestReader::kMore)
            break;
        at = cut;
    }
    if (close)
        reader.Closed();
    std::string got, due;
    switch (reader.state())
    {
    case app::RequestReader::kMore:
        got = "waiting for more";
        break;
    case app::RequestReader::kAnswer:
        got = "answer " + reader.answer();
        break;
    case app::RequestReader::kRequest:
        got = "request " + Echo(reader.cmd(), reader.args());
        break;
    }
    switch (e.kind)
    {
    case Expect::Incomplete:
        due = "waiting for more";
        break;
    case Expect::Answer:
        due = "answer " + e.text;
        break;
    case Expect::Ui:
        due = "request " + Echo(e.cmd, e.args);
        break;
    }
    if (got == due)
        return {};
    return "the reader, fed in " + std::to_string(cuts.size()) + " pieces" + (close ? " and closed" : "") + ", gave " +
           fz::Escape(got) + " where " + fz::Escape(due) + " was due";
}

// The input over a real pipe, played as the client and the UI.
void OverThePipe(const std::string& bytes, const std::vector<std::size_t>& cuts, bool close, const Expect& e)
{
    fz::InLane();
    if (e.kind == Expect::Ui)
    {
        std::lock_guard lock(g_uiGate);
        g_dueAtUi.push_back(Echo(e.cmd, e.args));
    }
    const ClientRun run = OnClientThread([&] { return Client(bytes, cuts, close, e.kind == Expect::Incomplete); });
    fz::Check(run.fault.empty(), run.fault);
    if (e.kind == Expect::Ui)
        fz::Check(zt::PumpUntil(
                      []
                      {
                          std::lock_guard lock(g_uiGate);
                          return g_dueAtUi.empty() || !g_uiFault.empty();
                      },
                      10s),
                  "the request never reached the UI: " + fz::Escape(g_dueAtUi.empty() ? "" : g_dueAtUi.front()));
    {
        std::lock_guard lock(g_uiGate);
        fz::Check(g_uiFault.empty(), g_uiFault + " (this input, or an earlier one whose client closed early)");
    }
    if (!close)
    {
        const std::string due = (e.kind == Expect::Ui           ? Echo(e.cmd, e.args)
                                 : e.kind == Expect::Incomplete ? std::string(kChannelOff)
                                                                : e.text) +
                                "\n";
        fz::Check(run.answer == due, "answered " + fz::Escape(run.answer) + " where " + fz::Escape(due) + " was due");
    }
}

std::set<std::uint64_t> g_outcomes; // of the reader, so far

// How an input is sent, drawn from the input itself: whether the client
// closes early, whether it goes over the pipe anyway, and where it is cut.
struct Sending
{
    bool close = false;
    bool overThePipe = false;
    std::vector<std::size_t> cuts; // ends of the pieces, the last at the input's end
};

Sending SendingOf(const std::string& bytes)
{
    std::uint64_t h = fz::Mix(7, bytes);
    auto next = [&h] { return h = fz::Mix(h, 0x51ED); };
    Sending s;
    s.close = next() % 4 == 0;
    s.overThePipe = next() % kConnectionOneIn == 0;
    for (std::size_t n = next() % 16; n > 0 && !bytes.empty(); --n)
        s.cuts.push_back(next() % bytes.size());
    std::sort(s.cuts.begin(), s.cuts.end());
    s.cuts.push_back(bytes.size());
    return s;
}

// Over the pipe in at most four pieces, the last ones: each piece is a round
// trip to the server's thread, and the reader took every split.
void KeepLastPieces(std::vector<std::size_t>& cuts)
{
    if (cuts.size() > 4)
        cuts.erase(cuts.begin(), cuts.end() - 4);
}

std::uint64_t Run(const std::string& bytes)
{
    Sending s = SendingOf(bytes);
    const Expect e = Model(bytes, s.close);
    const std::string fault = ReaderFault(bytes, s.cuts, s.close, e);
    fz::Check(fault.empty(), fault);
    const std::uint64_t outcome =
        fz::Mix(e.kind * 2 + s.close, e.kind == Expect::Ui ? e.args.size() : 0) ^ fz::Mix(0, e.text);
    KeepLastPieces(s.cuts);
    if (g_outcomes.insert(outcome).second || fz::Seed() || s.overThePipe)
        OverThePipe(bytes, s.cuts, s.close, e);
    return outcome;
}

void SetUp()
{
    zt::EnsureUiThread();
    app::RunControlInitForTesting();
    app::SetPrimaryWindowQueryForTesting([] { return 1; });
    app::SetEventRoute({OnEvent, [] { return std::vector<int>{1}; }});
    g_session = std::make_shared<app::Session>();
    g_session->pipeName = L"zelt-browser-fuzz" + std::to_wstring(GetCurrentProcessId());
    g_session->token = kToken;
    g_clockWait = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    app::SetClockWaitHookForTesting([] { SetEvent(g_clockWait); });
    DWORD error = 0;
    HANDLE first = app::CreateInstance(g_session->pipeName, true, error);
    if (!first)
        fz::Fail("cannot create the pipe: " + std::to_string(error));
    app::StartDetached([first] { app::AcceptLoop(first, g_session); });
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "pipe";
    t.maxLength = 70000;
    t.dictionary = {"ZELT1 ",
                    "ZELT1 " + kToken + " ",
                    kToken,
                    " ",
                    "\n",
                    "\r\n",
                    "\r",
                    "+",
                    "0",
                    "32",
                    "33",
                    "007",
                    "open ",
                    "help 0\n",
                    "a-b_c ",
                    "Help",
                    "9x",
                    "YQ==\n",
                    "7ZWc6riA\n",
                    "/w==\n",
                    "====",
                    "\n\n",
                    "AAAA",
                    "@@@@",
                    std::string(24, 'a'),
                    std::string(1, '\0')};
    t.setUp = SetUp;
    t.run = Run;
    // Every input of the connection lane is one connection to the server:
    // connected, written in its pieces and answered. The least of them with
    // as many pieces as the last input: a header the server refuses as soon
    // as its line has come, written in that many pieces.
    t.floorWhat = "one connection with a one-line request the server refuses, connected, written in as many pieces "
                  "as the last input and answered";
    t.lane = "over the pipe (the seeds, each new outcome and one input in 64)";
    t.floor = [](const std::string& input)
    {
        const std::string bytes = "ZELT1\n";
        std::vector<std::size_t> cuts = SendingOf(input).cuts;
        KeepLastPieces(cuts);
        const std::size_t pieces = cuts.size();
        cuts.clear();
        for (std::size_t i = 1; i < pieces; ++i)
            cuts.push_back(i);
        cuts.push_back(bytes.size());
        const ClientRun run = Client(bytes, cuts, false, false);
        fz::Check(run.fault.empty() && run.answer == std::string(kBadRequest) + "\n",
                  "the refused request was answered " + fz::Escape(run.answer) + run.fault);
    };
    return fz::Main(argc, argv, t);
}
