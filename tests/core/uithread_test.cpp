/*
 * Checks how work reaches the UI thread and how modules and commands are registered. The UiThread
 * tests call RunOnUi directly or from a worker, and then pump messages on the test's own thread,
 * which is the UI thread, until the queued tasks have run. The Modules tests use the process-wide
 * list from app::Inits, so those that change it save a copy first and put it back at the end. The
 * last one sends a request through Dispatch to see which handler answers.
 */
#include "core/app.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

namespace
{

class UiThread : public ::testing::Test
{
protected:
    void SetUp() override { zt::EnsureUiThread(); }
};

TEST_F(UiThread, RunsAtOnceOnTheUiThread)
{
    EXPECT_TRUE(app::OnUiThread());
    bool ran = false;
    app::RunOnUi([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The task runs inside the call, so its exception reaches the caller, unlike that of a task
    // posted from a worker.
    EXPECT_THROW(app::RunOnUi([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST_F(UiThread, TasksFromWorkersRunInPostingOrderOnTheUiThread)
{
    std::vector<int> seen;
    bool allOnUi = true;
    const DWORD ui = GetCurrentThreadId();
    std::thread worker([&] {
        EXPECT_FALSE(app::OnUiThread());
        // i is copied into each task because the loop has moved on by the time it runs. The tasks
        // touch seen and allOnUi on the UI thread, not on the worker.
        for (int i = 0; i < 20000; ++i)
            app::RunOnUi([&, i] {
                allOnUi = allOnUi && GetCurrentThreadId() == ui;
                seen.push_back(i);
            });
    });
    // Joined before any pumping, so RunOnUi on a worker must return without waiting for its task,
    // or this would hang.
    worker.join();
    // 20000 tasks would overflow a per-task message queue (its limit is 10000);
    // none may be lost.
    ASSERT_TRUE(zt::PumpUntil([&] { return seen.size() == 20000; }, std::chrono::seconds(30)))
        << seen.size();
    EXPECT_TRUE(allOnUi);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST_F(UiThread, ThrowingTaskIsLoggedAndTheNextStillRuns)
{
    // Turns the log on before the failing task is posted, because the text it writes is read back
    // below.
    SetEnvironmentVariableW(L"ZELT_LOG", L"1");
    bool next = false;
    std::thread([&] {
        app::RunOnUi([] { throw app::BridgeError("x"); });
        app::RunOnUi([&] { next = true; });
    }).join();
    // The second task was posted after the throwing one, so once it has run the failure has been
    // handled too.
    ASSERT_TRUE(zt::PumpUntil([&] { return next; }));
    std::string log;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"native.log", log));
    EXPECT_NE(log.find("ms ui task failed: x"), std::string::npos) << log;
}

TEST_F(UiThread, TasksKeepRunningInsideANestedLoop)
{
    std::vector<int> seen;
    std::thread([&] {
        app::RunOnUi([&] {
            // Runs before the nested loop, which then waits for the 2 and the 3. The 4 is added
            // after that loop returns, so 1, 2, 3, 4 proves the later tasks ran inside it.
            seen.push_back(1);
            // A modal loop inside a task: later tasks must still run in it.
            zt::PumpUntil([&] { return seen.size() == 3; });
            seen.push_back(4);
        });
        app::RunOnUi([&] { seen.push_back(2); });
        app::RunOnUi([&] { seen.push_back(3); });
    }).join();
    ASSERT_TRUE(zt::PumpUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Modules, RunInTheFixedOrderWhateverTheConstructionOrder)
{
    static std::vector<std::string> ran;
    auto& list = app::Inits();
    // The program's own registrations are set aside so that RunModules runs just the four below.
    const auto saved = list;
    list.clear();
    // Registered as claude, store, window, vault. The expected run is window, vault, store,
    // claude, so neither registration order nor alphabetical order would pass.
    static const app::Module a("claude", [] { ran.push_back("claude"); });
    static const app::Module c("store", [] { ran.push_back("store"); });
    static const app::Module d("window", [] { ran.push_back("window"); });
    static const app::Module e("vault", [] { ran.push_back("vault"); });
    app::RunModules();
    list = saved;
    EXPECT_EQ(ran, (std::vector<std::string>{"window", "vault", "store", "claude"}));
}

TEST(Modules, ANameMissingFromTheOrderIsRefusedWhereItIsRegistered)
{
    auto& list = app::Inits();
    const auto saved = list;
    // Near misses as well as a stranger: another letter case, a beginning of tabs_phase2, and the
    // empty name.
    for (const char* name : {"unknown", "Vault", "tabs_phase", ""})
    {
        EXPECT_THROW(app::Module(name, [] {}), std::logic_error) << name;
        EXPECT_EQ(list.size(), saved.size()) << "nothing registered for " << name;
    }
    list = saved;
}

TEST(Modules, EveryModuleOfTheProgramIsInTheOrder)
{
    // This program links every object of the system, so its registrations
    // are the program's own.
    const auto& order = app::ModuleOrder();
    std::set<std::string> seen;
    for (const app::ModuleEntry& m : app::Inits())
    {
        EXPECT_NE(std::find(order.begin(), order.end(), m.name), order.end()) << m.name;
        // insert reports false for a name already in the set, which is how a double registration
        // shows.
        EXPECT_TRUE(seen.insert(m.name).second) << "registered twice: " << m.name;
    }
    // A smaller set than the order below: these must be registered, while the other names in the
    // order need not be.
    for (const char* name : {"window", "tabs", "store", "skills", "keys", "control", "claude"})
        EXPECT_EQ(seen.count(name), 1u) << name;
    // Pins the exact sequence, so a module added to the order or moved within it needs the same
    // change here.
    EXPECT_EQ(order, (std::vector<std::string>{"window", "vault", "tabs_phase2", "tabs", "store", "stage6", "skills",
                                                "net", "keys", "control", "claude", "chatgpt", "account"}));
}

TEST(Modules, SecondRegistrationReplacesTheFirst)
{
    app::Register("t.dup", [](app::Call& c) { c.ok(1); });
    app::Register("t.dup", [](app::Call& c) { c.ok(2); });
    std::string reply;
    zt::EnsureUiThread();
    // No pumping follows, so the handler has to answer before Dispatch returns.
    app::Dispatch(1, R"({"id":1,"cmd":"t.dup"})", [&](const std::string& t) { reply = t; });
    EXPECT_EQ(reply, R"({"id":1,"ok":true,"result":2})");
}

}  // namespace
