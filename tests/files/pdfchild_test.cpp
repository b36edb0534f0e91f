// One isolated worker run; this test program is its own worker (fakeworker.h).
#include "core/app.h"
#include "core/clock.h"
#include "core/handle.h"
#include "core/startup.h"
#include "files/fakeworker.h"
#include "files/pdfchild.h"
#include "files/pdfgen.h"
#include "support/held_clock.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// Calls app::RunPdfChild with this same executable as the worker and checks the text, the error
// and the time of each run. SetMode chooses how the next worker behaves; with no mode set it does
// the real reading, and TearDown goes back to that. RunWith gathers one run into an Outcome, and
// LastPdfChildTrace then gives the process and the isolation steps of that latest run, so it has
// to be read before another run starts.
constexpr char kTimedOut[] = "페이지 읽기 시간 초과(10초)";
constexpr char kFailed[] = "PDF 를 읽지 못했습니다";

void SetMode(const char* mode)
{
    zt::SetWorkerMode(mode);
}

struct Outcome
{
    bool ok = false;
    std::string text, error;
    std::chrono::milliseconds took{};
};

Outcome RunWith(const std::string& pdf, int maxChars, const app::PdfStop& stop)
{
    Outcome r;
    // Measured on the real clock, so `took` does not include time added by AdvanceClock.
    const auto start = std::chrono::steady_clock::now();
    r.ok = app::RunPdfChild(pdf, maxChars, stop, r.text, r.error);
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return r;
}

bool ProcessGone(DWORD pid)
{
    // A pid that can no longer be opened counts as gone. While something still holds the process
    // open, its handle is signalled once it has ended, and the wait of 0 only asks for that state.
    app::UniqueHandle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !p || WaitForSingleObject(p.get(), 0) == WAIT_OBJECT_0;
}

class PdfChild : public ::testing::Test
{
protected:
    void TearDown() override { SetMode(nullptr); }
    // Manual reset, so once set it stays set for every later wait on it.
    app::UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // The handle is lent, not passed on: event_ must outlive the run. With no deadline callback,
    // the event and the run's own limit are what can stop it.
    app::PdfStop Stop() const { return app::PdfStop{event_.get(), nullptr}; }
};

TEST_F(PdfChild, RealWorkerTextAndStatusTexts)
{
    const Outcome good = RunWith(zt::MakePdf({"hello", "world"}), 100, Stop());
    EXPECT_TRUE(good.ok) << good.error;
    EXPECT_EQ(good.text, "hello\n\nworld");
    EXPECT_EQ(good.error, "");

    struct Case
    {
        std::string pdf;
        const char* error;
    } cases[] = {
        {"", kFailed},  // the worker still starts and answers 5
        {"not a pdf", "PDF 를 읽지 못했습니다: 깨졌거나 PDF 형식이 아닙니다"},
        {zt::MakePdf({"x"}, {.encrypted = true}), "PDF 를 읽지 못했습니다: 암호가 걸린 PDF 입니다"},
    };
    for (const Case& c : cases)
    {
        const Outcome r = RunWith(c.pdf, 100, Stop());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // A failed run must leave no partial text behind.
        EXPECT_EQ(r.text, "");
    }
}

TEST_F(PdfChild, ExitStatusesMapToTexts)
{
    struct Case
    {
        const char* mode;
        const char* error;
    } cases[] = {
        {"exit:1", kFailed},
        {"exit:4", "PDF 를 읽지 못했습니다: pdfium.dll 이 없습니다"},
        {"exit:5", kFailed},
        {"exit:77", kFailed},
    };
    for (const Case& c : cases)
    {
        SetMode(c.mode);
        const Outcome r = RunWith("%PDF-", 10, Stop());
        EXPECT_FALSE(r.ok) << c.mode;
        EXPECT_EQ(r.error, c.error) << c.mode;
    }
}

TEST_F(PdfChild, CommandLineCarriesMaxChars)
{
    // This worker answers with the value it was given, so the text shows that 12345 went out on
    // the command line and came back through the pipe.
    SetMode("echo-args");
    const Outcome r = RunWith("x", 12345, Stop());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "12345");
}

TEST_F(PdfChild, CancelEventKillsAHangingWorker)
{
    SetMode("hang");
    // The event is set from a second thread because RunWith blocks this one; the 300 ms give the
    // worker time to start.
    std::thread setter([this] {
        std::this_thread::sleep_for(300ms);
        SetEvent(event_.get());
    });
    const Outcome r = RunWith("%PDF-", 10, Stop());
    // Joined before any check, since destroying a thread that is still joinable ends the program.
    setter.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kTimedOut);
    EXPECT_LT(r.took, 60s) << "ended by the event, not by the two-minute limit";
    EXPECT_TRUE(ProcessGone(app::LastPdfChildTrace().processId)) << "the job was terminated";
}

TEST_F(PdfChild, CallerDeadlineKillsAHangingWorker)
{
    SetMode("hang");
    const auto until = app::Now() + 400ms;
    const Outcome r = RunWith("%PDF-", 10, app::PdfStop{event_.get(), [until] { return app::Now() >= until; }});
    EXPECT_EQ(r.error, kTimedOut);
    // The bound is 50 ms below the deadline's 400 ms, because the deadline is fixed shortly before
    // RunWith starts measuring.
    EXPECT_GE(r.took, 350ms);
    EXPECT_TRUE(ProcessGone(app::LastPdfChildTrace().processId));

    // A deadline already passed does not wait at all.
    const Outcome late = RunWith("%PDF-", 10, app::PdfStop{event_.get(), [] { return true; }});
    EXPECT_EQ(late.error, kTimedOut);
}

TEST_F(PdfChild, LongestWaitIsTwoMinutesWhateverTheDeadline)
{
    SetMode("hang");
    // The two minutes run on the held clock: the worker's start and the
    // steps below spend none of them, however slow the machine.
    const zt::HeldClock held;
    // Atomic because it is written here while the other thread may read it. `waiting` can be a
    // plain bool, as it is read after the join.
    std::atomic<bool> ended{false};
    bool waiting = false;
    std::thread clock(
        [&]
        {
            // The run's limit is fixed before its worker starts.
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!zt::WorkerRunning() && std::chrono::steady_clock::now() < end)
                Sleep(10);
            app::AdvanceClock(119s);
            std::this_thread::sleep_for(300ms);
            // The 300 ms before this let a run that ended too early return and set `ended`. The
            // last step makes 119 s + 2 s = 121 s, just past the 120 s limit.
            waiting = !ended;
            app::AdvanceClock(2s);
        });
    // The caller's own deadline is far away.
    const auto until = app::Now() + 1h;
    const Outcome r = RunWith("%PDF-", 10, app::PdfStop{event_.get(), [until] { return app::Now() >= until; }});
    ended = true;
    clock.join();
    EXPECT_EQ(r.error, kTimedOut);
    EXPECT_TRUE(waiting) << "still waiting after 119 s";
}

TEST_F(PdfChild, OutputOverTheCapEndsTheRunAtOnce)
{
    SetMode("flood");
    // No deadline at all: without the kill on overflow this would hang until
    // the two-minute limit.
    const Outcome r = RunWith("%PDF-", 10, Stop());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kFailed);
    EXPECT_EQ(r.text, "");
    EXPECT_LT(r.took, 20s);
    EXPECT_TRUE(ProcessGone(app::LastPdfChildTrace().processId));
}

TEST_F(PdfChild, IsolationCallsAreMadeAndTheWorkerSeesItsJob)
{
    // An inheritable handle of the parent that the handle list keeps out.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    app::UniqueHandle leak(CreateEventW(&sa, TRUE, FALSE, nullptr));
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(leak.get()));
    // Set before the run, so that the worker can learn the handle's value, and removed before the
    // first ASSERT, which may leave the test early.
    SetEnvironmentVariableA("ZT_LEAK_HANDLE", value.c_str());
    SetMode("report");
    const Outcome r = RunWith("x", 10, Stop());
    SetEnvironmentVariableA("ZT_LEAK_HANDLE", nullptr);
    ASSERT_TRUE(r.ok) << r.error;

    const app::PdfChildTrace t = app::LastPdfChildTrace();
    EXPECT_TRUE(t.restrictedToken);
    EXPECT_TRUE(t.lowIntegrity);
    EXPECT_TRUE(t.jobLimits);
    EXPECT_TRUE(t.handleList);
    EXPECT_TRUE(t.mitigations);
    EXPECT_TRUE(t.inJob);

    // What the worker itself sees (see Report for what Wine cannot show it;
    // the token and the job's limits are checked through the trace above).
    const app::json seen = app::json::parse(r.text);
    EXPECT_EQ(seen["inJob"], true) << r.text;
    EXPECT_EQ(seen["stdin"], FILE_TYPE_PIPE) << r.text;
    EXPECT_EQ(seen["stdout"], FILE_TYPE_PIPE) << r.text;
    // The event is still unsignalled; a worker that had inherited the handle could have set it.
    EXPECT_EQ(WaitForSingleObject(leak.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "only the two pipe ends are inherited";
}

}  // namespace

// The tests need this entry point: the executable is started again as the worker, and MainOrWorker
// decides which of the two roles a process takes.
int main(int argc, char** argv)
{
    return zt::MainOrWorker(argc, argv);
}
