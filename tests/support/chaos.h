// The chaos run of the whole program: every module of the system runs in this
// process on its UI thread (this thread), on the stand-in runtime, and the
// run plays the UI and the pages through the runtime's driver protocol. Each
// round opens windows and tabs, sends requests of every command that waits on
// a view, a worker, a child process or a timer, and interleaves them at random
// with the things that can overtake such a wait: a tab or window closed, a tab
// moved, navigations overtaking each other (same-document ones among them), a
// page's leave-page dialog in a tab that is not shown, the page process
// failing, and the program clock moved past deadlines. Once the round is
// quiet it checks that every request had exactly one reply, every stream
// exactly one end, every tab a settled state, and that nothing (a timer, a
// thread, a handle, a child process) was left behind.
//
// The commands and the disruptions are two tables (ChaosCommands,
// ChaosEvents): a command that waits on something joins by a row.
//
//   zt::ChaosRun run(zt::ChaosOptions{.seed = 40});
//   run.Start();
//   for (int i = 0; i < 8; ++i)
//       for (const auto& failure : run.Round())
//           ADD_FAILURE() << failure;
#pragma once

#include "core/app.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zt
{

class ChaosRun;

struct ChaosOptions
{
    std::uint32_t seed = 40;
    int steps = 60;     // commands and disruptions per round
    bool trace = false; // every step on the standard output
};

// The page a tab of the round shows, which decides what its views answer.
enum class ChaosPage
{
    Web, // an ordinary page
    Pdf, // a PDF document: the frame tree says so, the loopback server has it
};

// One command of the table: what it waits on, and its arguments for a tab of
// the round (empty for a command that names no tab). Sent from the tab's own
// window (tab commands accept only those) or, without a tab, from the first
// window, which stays open for the whole run.
struct ChaosCommand
{
    const char* cmd;
    const char* waitsOn; // "view", "worker", "child", "timer"
    bool onTab;
    // Accepted, it streams: exactly one "stream.end" or "stream.error" under
    // args' "reqId" must follow.
    bool stream;
    app::json (*args)(ChaosRun& run, const std::string& tab, ChaosPage page);
    // Answered by its own deadline whatever its view leaves unanswered: once
    // every deadline has passed it has its reply while its tab is still open.
    bool bounded = false;
};

// One disruption of the table.
struct ChaosEvent
{
    const char* name;
    int weight; // relative frequency
    void (*act)(ChaosRun& run);
};

// Past every deadline of the system: the Claude Code run limit (10 minutes)
// is the longest.
constexpr std::chrono::minutes kChaosPastEveryDeadline{11};

const std::vector<ChaosCommand>& ChaosCommands();
const std::vector<ChaosEvent>& ChaosEvents();

class ChaosRun
{
  public:
    explicit ChaosRun(ChaosOptions options);
    ~ChaosRun();
    ChaosRun(const ChaosRun&) = delete;
    ChaosRun& operator=(const ChaosRun&) = delete;

    // Starts the program in this process (once per process); false with the
    // reason on the standard output when it could not.
    bool Start();

    // One round; the faults it found, each naming the command or the tab.
    std::vector<std::string> Round();

    struct Figures
    {
        int rounds = 0;
        long long requests = 0;
        long long replies = 0;
        long long streams = 0;
        long long disruptions = 0;
    };
    const Figures& figures() const { return figures_; }

    // ---- for the rows of the tables ----
    std::mt19937& rng() { return rng_; }
    int Pick(int n); // 0 .. n-1
    bool Chance(int percent);
    std::string NewStreamId();
    // A loopback address of the run's server: "/slow" streams for a while,
    // "/hang" until the client goes, "/doc.pdf" is a small PDF.
    std::string ServerUrl(const std::string& path) const;
    // A tab of the round still open, "" when none; its window and view.
    std::string RandomTab() const;
    std::string RandomTabOtherThanActive() const;
    // A PDF tab of the round that still shows the run's document.
    std::string RandomPdfTab() const;
    // Lets the program run for `span` (messages dispatched), then gathers.
    void Wait(std::chrono::milliseconds span);
    int TabWindow(const std::string& tab) const;
    int TabView(const std::string& tab) const;
    int RandomWindow() const;
    int FirstWindow() const;
    // Sends a request as the UI of `window` does; its reply is awaited
    // later, with the round.
    std::int64_t Send(int window, const std::string& cmd, const app::json& args, const std::string& tab = {},
                      bool stream = false);
    // A request of the commands' table, for a random tab of the round when
    // it names one (none is sent when there is none).
    void SendCommand(const ChaosCommand& c);
    // A driver request; false when the runtime refused it.
    bool Drive(app::json request);
    void OpenWindow();
    void CloseWindow(int window);
    void CloseTab(const std::string& tab);
    // tab.moveTo from the tab's window; later commands come from `window`.
    void MoveTab(const std::string& tab, int window);
    void MoveClock(std::chrono::milliseconds by, bool fireTimers);
    // The next PDF download's thread reads the tick count `by` later than
    // the steady clock and every other thread: from its start, or (`once`)
    // once its document is in, before the parse.
    void SkewNextPdfDownload(std::chrono::milliseconds by, bool once);
    // The next `next` thread starts asked for on the UI thread fail, as when
    // the process is out of resources; 0 lets them start again.
    void FailThreadStarts(int next);
    void Trace(const std::string& what);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ChaosOptions options_;
    std::mt19937 rng_;
    Figures figures_;
};

} // namespace zt
