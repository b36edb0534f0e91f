// The control channel's pipe server and request relay: the owner-only named
// pipe through which the installed command-line client sends one command per
// connection, the checks of its line protocol, and the hand-over of a checked
// request to the primary window's UI (event control.request) until the UI
// answers (command control.reply), the channel is switched off or 180 s pass.
//
// Threads: one detached accept loop per session and one detached thread per
// connection; the switch and control.reply run on the UI thread.
#pragma once

#include "core/app.h"
#include "core/handle.h"
#include "core/secret.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app
{

constexpr size_t kRequestMax = 65536;
constexpr std::chrono::milliseconds kReadLimit{10000};
constexpr std::chrono::milliseconds kWriteLimit{10000};
constexpr std::chrono::milliseconds kUiLimit{180000};

// One period during which the channel is on. Shared by the switch, the accept
// loop and every connection thread; the last one to let go closes the event.
struct Session
{
    std::wstring pipeName;  // "zelt-browser-" + 32 hex digits
    std::mutex gate;        // guards token
    std::string token;      // 64 hex digits; wiped and emptied at stop
    UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The channel's last error ("" for none), shown by control.status.
void SetLastErr(const std::string& text);
std::string LastErr();

// The system's message for a code, trailing line breaks and spaces removed;
// "오류 " + the code when there is none.
std::string ChannelErrText(DWORD code);

// "O:<sid>D:P(D;;GA;;;NU)(A;;0x12019f;;;<sid>)": network logons denied, the
// user allowed to read and write, nobody else.
std::wstring PipeSddl(const std::wstring& sid);

// One overlapped pipe instance "\\.\pipe\" + name; the first of a session
// fails when any instance of the name exists. Null with error on failure.
HANDLE CreateInstance(const std::wstring& pipeName, bool first, DWORD& error);

// Accepts connections until the session stops; takes the first instance.
void AcceptLoop(HANDLE pipe, std::shared_ptr<Session> session);

// Completes an overlapped read or write: 0 data moved, 1 closed or nothing
// moved, 2 stop event set, 3 time-out, 4 other error.
int Finish(HANDLE pipe, OVERLAPPED& ov, BOOL result, HANDLE stop, DWORD ms, DWORD& bytes);

// The header line (trailing carriage returns already removed), checked for its
// form only: exactly four fields, "ZELT1", a count of 0 to 32. Empty text when
// it passes, else the answer.
struct Header
{
    SecretString token;
    std::string cmd;
    int count = 0;
};
std::string ParseHeader(std::string_view line, Header& header);
// Compares in constant time; false when the session has no token.
bool TokenMatches(Session& session, std::string_view token);
bool IsCommandWord(const std::string& cmd);
// One argument line: empty, or standard base64 of valid UTF-8.
bool DecodeArg(const std::string& line, std::string& out);

// The line protocol of one request, fed its bytes in the pieces they arrive
// in: the header line is checked as soon as it is whole, then line feeds are
// counted until the header's number of argument lines has arrived, and the
// arguments are decoded. The request is refused when 64 KiB arrive before
// it is whole, and when the client closes before that (except right after
// its last argument line, which it need not end). Bytes past the end of a
// request, or past the first 64 KiB, are not read. The time limit is the
// reader's caller's: the reader only waits for more.
class RequestReader
{
  public:
    enum State
    {
        kMore,    // needs more bytes
        kAnswer,  // refused: the answer is answer()
        kRequest, // whole and valid: cmd() and args()
    };

    explicit RequestReader(Session& session) : session_(session) {}
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Where the next bytes go in place, and how many fit (at least one while
    // more are needed).
    char* Space() { return buffer_.data() + filled_; }
    size_t Room() const { return buffer_.size() - filled_; }
    // Takes `n` bytes just placed at Space().
    State Took(size_t n);
    // Copies in what fits of `bytes` and takes it.
    State Feed(std::string_view bytes);
    // The client closed its end: nothing more will come.
    State Closed();

    State state() const { return state_; }
    const std::string& answer() const { return answer_; }
    const std::string& cmd() const { return header_.cmd; }
    const std::vector<std::string>& args() const { return args_; }

  private:
    State Refuse(const char* answer);
    // The request is whole: the argument lines decoded.
    State Whole();

    Session& session_;
    SecretBytes buffer_ = SecretBytes(kRequestMax, 0); // the header line carries the token
    size_t filled_ = 0;
    size_t lineFeeds_ = 0;
    bool headerOk_ = false;
    Header header_;
    State state_ = kMore;
    std::string answer_;
    std::vector<std::string> args_;
};

// ---- relay to the UI -----------------------------------------------------------

// One request waiting for the UI's answer.
struct Pending
{
    std::mutex gate;
    std::condition_variable cv;
    bool done = false;
    std::string text;

    // The first resolution decides the answer; later ones do nothing.
    void Resolve(const std::string& answer);
};

extern std::map<std::string, std::shared_ptr<Pending>> g_pending;
extern std::mutex g_pendGate;

// Relays one checked request of the session whose stop event is `stop` and
// blocks until its answer. A session already stopped when the request would
// join the pending table is answered at once: the switch is tested under the
// table's lock, which switching off takes after setting the event.
std::string AskUi(const std::string& cmd, const std::vector<std::string>& args, HANDLE stop);

// The window that receives control.request and may switch the channel: the
// window shell's primary window, unless a test put its own query in.
int ControlWindow();
void SetPrimaryWindowQueryForTesting(std::function<int()> query);

}  // namespace app
