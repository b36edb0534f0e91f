/*
 * Turns a child process's output into UI events and checks the result, first on the line splitter
 * and the error tail alone, then on real runs of a scripted child. Start enters a run in the
 * shared table, spawns the child and relays it on a detached thread. Finish then pumps this thread
 * until the run's end or error event arrives and checks that its id has left the table. The tests
 * compare the relayed lines and the final message that come out of it.
 */
#include "claude/run.h"
#include "claude/test_util.h"
#include "core/clock.h"
#include "core/thread.h"

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;
using app::json;

// Feed returns the lines that a piece completes and keeps the remainder for the next piece;
// TakeRest gives what never got its newline. Carriage returns go only at the end of a line, even
// when the newline comes in the next piece, and empty lines vanish.
TEST(LineSplitter, RelaysWholeLinesOnly)
{
    struct Case
    {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}, ""},
        {{"a\r\r\n"}, {"a"}, ""},
        {{"a\n\nb\n"}, {"a", "b"}, ""},
        {{"\r\n\r\r\n"}, {}, ""},
        {{"par", "tial\nne", "xt\n"}, {"partial", "next"}, ""},
        {{"x\r", "\ny"}, {"x"}, "y"},
        {{"tail\r\r"}, {}, "tail"},
        {{"mid\rdle\n"}, {"mid\rdle"}, ""},
    };
    for (const auto& c : cases)
    {
        app::LineSplitter s;
        std::vector<std::string> got;
        for (const auto& p : c.pieces)
            for (auto& l : s.Feed(p))
                got.push_back(l);
        EXPECT_EQ(got, c.lines) << c.pieces[0];
        EXPECT_EQ(s.TakeRest(), c.rest) << c.pieces[0];
    }
}

// In the third case 5000 + 7 bytes come in, so the last 4096 are 4089 letters and the 7 bytes of
// the second piece. Trimming the end then takes its final space and newline.
TEST(ErrTail, KeepsTheLast4096BytesCleaned)
{
    struct Case
    {
        std::vector<std::string> pieces;
        std::string text;
    } cases[] = {
        {{"boom\n"}, "boom"},
        {{" \t\r\n"}, ""},
        {{std::string(5000, 'a'), "\n end \n"}, std::string(4096 - 7, 'a') + "\n end"},
        // A cut inside a three-byte character leaves its continuation bytes,
        // which are dropped.
        {{"\xED\x95\x9C" + std::string(4094, 'b')}, std::string(4094, 'b')},
    };
    for (const auto& c : cases)
    {
        app::ErrTail t;
        for (const auto& p : c.pieces)
            t.Append(p);
        EXPECT_EQ(t.Text(), c.text) << c.pieces[0].substr(0, 10);
    }
}

class Relay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        app::g_root = zt::FreshDir("relay-root");
        dir_ = zt::FreshDir("relay-tool");
    }
    void TearDown() override
    {
        // The switch is global, so a test that turned jobs off would otherwise change the tests
        // after it.
        app::DisableJobsForTesting(false);
        zt::EndGrandchild(dir_);
    }

    // Starts a run of the stand-in with the scenario and relays it.
    std::shared_ptr<app::Run> Start(const std::string& scenario, const std::string& input = "hi")
    {
        const auto exe = zt::PlaceFakeClaude(dir_, scenario);
        auto run = std::make_shared<app::Run>();
        // Events are kept for the whole test, so each run needs its own id to be told apart from
        // earlier ones.
        run->reqId = "r" + std::to_string(++serial_);
        run->window = 3;
        {
            std::lock_guard lock(app::g_runsGate);
            app::g_runs[run->reqId] = run;
        }
        sysFile_ = dir_ / (run->reqId + ".txt");
        zt::Spit(sysFile_, "system");
        app::Proc proc;
        DWORD error = 0;
        EXPECT_TRUE(app::Spawn(exe, {L"-p"}, true, true, proc, error));
        // Everything is captured by value because Start returns while the relay still works, and
        // the next Start changes sysFile_.
        app::StartDetached([run, proc, input, file = sysFile_] { app::Pump(run, proc, input, file); });
        return run;
    }

    // Pumps until the run's final event; returns all its events.
    std::vector<json> Finish(const std::shared_ptr<app::Run>& run, std::chrono::milliseconds limit = 20s)
    {
        std::vector<json> seen;
        zt::PumpUntil(
            [&] {
                // For returns the run's whole list on each poll, so the copy is rebuilt rather
                // than extended.
                seen.clear();
                for (auto& s : events_.For(run->reqId))
                {
                    EXPECT_EQ(s.window, 3);
                    seen.push_back(s.message);
                }
                return !seen.empty() && (seen.back()["event"] == "stream.end" || seen.back()["event"] == "stream.error");
            },
            limit);
        // Exactly one final event, and the run has left the table.
        zt::PumpFor(100ms);
        EXPECT_EQ(events_.For(run->reqId).size(), seen.size()) << "nothing after the final event";
        std::lock_guard lock(app::g_runsGate);
        EXPECT_EQ(app::g_runs.count(run->reqId), 0u);
        return seen;
    }

    static std::vector<std::string> Chunks(const std::vector<json>& seen)
    {
        std::vector<std::string> out;
        for (auto& e : seen)
            if (e["event"] == "stream.chunk")
                out.push_back(e["data"]["data"]);
        return out;
    }
    // Reduces a run to one comparable text: "end", the error's message, "none" without events, or
    // "?" if the last event has no message.
    static std::string Final(const std::vector<json>& seen)
    {
        if (seen.empty())
            return "none";
        if (seen.back()["event"] == "stream.end")
            return "end";
        return seen.back()["data"].value("message", "?");
    }

    zt::Events events_;
    std::filesystem::path dir_, sysFile_;
    int serial_ = 0;
};

TEST_F(Relay, DoneRunStreamsLinesInOrderAndEndsWell)
{
    // The pauses make "par" and "tial" likely to arrive in separate reads, so the relay has to
    // join them. The empty line after the first one must produce no chunk.
    auto run = Start("ask out {\"a\":1}\\r\\r\\n\\n\nask sleep 50\nask out par\nask sleep 50\nask out tial\\nlast");
    const auto seen = Finish(run);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front()["event"], "stream.head");
    EXPECT_EQ(seen.front()["data"], (json{{"reqId", run->reqId}, {"status", 200}, {"headers", json::object()}}));
    // The unterminated last line counts: the child ended by itself.
    EXPECT_EQ(Chunks(seen), (std::vector<std::string>{"{\"a\":1}\n", "partial\n", "last\n"}));
    EXPECT_EQ(Final(seen), "end");
    EXPECT_EQ(zt::Slurp(dir_ / "ask.stdin"), "hi");
    EXPECT_FALSE(std::filesystem::exists(sysFile_)) << "the system prompt file is deleted";
}

TEST_F(Relay, ThePromptFileIsGoneBeforeTheIdIsFree)
{
    // A UI that starts the next run under the same id once it hears the end
    // writes a new prompt file at this path: the old run must not delete it.
    // With the table held, the relay can finish everything but freeing the id.
    std::unique_lock table(app::g_runsGate, std::defer_lock);
    auto run = Start("ask out done\\n\nask exit 0");
    // Start takes the table's lock itself, so this thread may lock it only after Start has
    // returned.
    ASSERT_TRUE(zt::PumpUntil([&] { return events_.For(run->reqId).size() >= 2; }));
    table.lock();
    EXPECT_TRUE(zt::PumpUntil([&] { return !std::filesystem::exists(sysFile_); }))
        << "the file is deleted while the run still holds its id";
    EXPECT_EQ(app::g_runs.count(run->reqId), 1u);
    // Finish and the relay both need this lock, so holding it any longer would block them.
    table.unlock();
    EXPECT_EQ(Final(Finish(run)), "end");
}

TEST_F(Relay, ExitCodeEndsWithTheErrorTail)
{
    // The code is shown as a signed 32-bit number: 0x80000001 is 2147483649, less 4294967296 gives
    // -2147483647. Error output of white space alone adds no colon and no tail.
    struct Case
    {
        std::string scenario;
        std::string final;
    } cases[] = {
        {"ask err something broke\\n\nask exit 1", "Claude Code 종료 코드 1: something broke"},
        {"ask exit 2", "Claude Code 종료 코드 2"},
        {"ask err \\n\\t\nask exit 0x80000001", "Claude Code 종료 코드 -2147483647"},
        {"ask out partial\nask exit 5", "Claude Code 종료 코드 5"},
    };
    for (const auto& c : cases)
    {
        auto run = Start(c.scenario);
        const auto seen = Finish(run);
        EXPECT_EQ(Final(seen), c.final) << c.scenario;
    }
}

TEST_F(Relay, AbortStopsTheTreeWithoutTheUnterminatedLine)
{
    for (bool noJob : {false, true})
    {
        app::DisableJobsForTesting(noJob);
        dir_ = zt::FreshDir("relay-abort");
        // The grandchild holds the output pipe: without a job only the
        // cancelled read lets the relay finish.
        auto run = Start("ask grandchild\nask out one\\nhalf\nask hang");
        // Two events are the head and "one", so the stop comes after a whole line was relayed.
        zt::PumpUntil([&] { return events_.For(run->reqId).size() >= 2; });
        // The flag is set before the event, so a relay woken by the event finds it already set.
        run->stopped = true;
        SetEvent(run->abort.get());
        const auto seen = Finish(run);
        EXPECT_EQ(Chunks(seen), std::vector<std::string>{"one\n"}) << noJob;
        EXPECT_EQ(Final(seen), "멈춤") << noJob;
        EXPECT_TRUE(run->killed);
        // With a job the grandchild ended along with the tree. Without one it is still running,
        // and this call ends it and returns false.
        EXPECT_EQ(zt::EndGrandchild(dir_), !noJob);
    }
}

TEST_F(Relay, TimeLimitEndsARunThatKeepsRunning)
{
    // The child closes its output but goes on running.
    auto run = Start("ask out line\\nhalf\nask closeout\nask hang");
    // Its limit counts from before the first event.
    ASSERT_TRUE(zt::PumpUntil([&] { return events_.For(run->reqId).size() >= 2; }));
    // The limit is 600 seconds, so this goes one second past it without any real waiting.
    app::AdvanceClock(601s);
    const auto seen = Finish(run);
    EXPECT_EQ(Chunks(seen), std::vector<std::string>{"line\n"});
    EXPECT_EQ(Final(seen), "시간 초과(10분)");
}

TEST_F(Relay, OutputCapAcceptsExactly32MiB)
{
    struct Case
    {
        std::string scenario;
        std::string final;
    } cases[] = {
        {"ask flood " + std::to_string(app::kRunOutputCap), "end"},
        {"ask flood " + std::to_string(app::kRunOutputCap + 1) + "\nask hang", "출력이 너무 큽니다(32 MB)"},
    };
    for (const auto& c : cases)
    {
        auto run = Start(c.scenario);
        const auto seen = Finish(run, 60s);
        EXPECT_EQ(Final(seen), c.final) << c.scenario;
        EXPECT_FALSE(run->killed) << "the cap sets neither flag";
    }
}

}  // namespace
