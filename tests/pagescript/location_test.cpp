#include "core/app.h"
#include "core/clock.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/ui.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using app::json;
using namespace std::chrono_literals;

constexpr char kDenied[] = "위치 권한 없음";
constexpr char kNotFound[] = "위치를 찾지 못함";
constexpr char kTimedOut[] = "시간 초과";
constexpr wchar_t kClassKey[] = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
                                L"Windows.Devices.Geolocation.Geolocator";

// The counters and switches of the prefix's stand-in location class, from
// the very module that activation loads.
struct Standin
{
    long(WINAPI* live)() = nullptr;
    long(WINAPI* requests)() = nullptr;
    long(WINAPI* cancels)() = nullptr;
    long(WINAPI* held)() = nullptr;
    void(WINAPI* release)() = nullptr;
    void(WINAPI* rehold)() = nullptr;
    void(WINAPI* lastRequest)(std::int64_t*, std::int64_t*, std::int32_t*) = nullptr;

    static const Standin& Get()
    {
        static const Standin s = []
        {
            Standin s;
            wchar_t system[MAX_PATH];
            const UINT n = GetSystemDirectoryW(system, MAX_PATH);
            const std::wstring file = std::wstring(system, n) + L"\\geolocator.dll";
            if (HMODULE lib = LoadLibraryW(file.c_str()))
            {
                Bind(lib, "StandinLiveObjects", s.live);
                Bind(lib, "StandinRequests", s.requests);
                Bind(lib, "StandinCancels", s.cancels);
                Bind(lib, "StandinHeld", s.held);
                Bind(lib, "StandinRelease", s.release);
                Bind(lib, "StandinRehold", s.rehold);
                Bind(lib, "StandinLastRequest", s.lastRequest);
            }
            return s;
        }();
        return s;
    }
    template <typename F> static void Bind(HMODULE lib, const char* name, F& slot)
    {
        slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    }
    bool ok() const { return live && requests && cancels && held && release && rehold && lastRequest; }
};

void Behave(const std::wstring& words)
{
    SetEnvironmentVariableW(L"ZELT_GEOLOCATOR_STANDIN", words.c_str());
}

// One "location.get" in flight: every answer it is given, in order, also
// those the bridge would drop after the first, and the count of every answer
// the worker made.
struct Pending
{
    zt::Answers answers{1, "location.get", {{"ignored", 1}}};

    static Pending Start()
    {
        Pending p;
        p.answers.Run();
        return p;
    }
    bool answered() const { return answers.Any(); }
    // The answer object; empty when none came within `limit`.
    std::optional<json> Wait(std::chrono::milliseconds limit = 30s) const
    {
        if (!zt::PumpUntil([&] { return answered(); }, limit))
            return std::nullopt;
        const json& reply = answers.All().front();
        if (!reply.value("ok", false) || !reply.contains("result"))
            return reply; // shown as it is by the failing comparison
        return reply["result"];
    }
    // The flow's end: the worker has let go of its copy of the call, and no
    // answer is on its way to the UI thread (each holds the call's state
    // too), so nothing is left that could answer it again.
    bool Ended(std::chrono::milliseconds limit = 30s) const
    {
        return zt::PumpUntil([&] { return answers.call.state.use_count() == 1; }, limit);
    }
};

json Found(double lat, double lon, double accuracy)
{
    return {{"ok", true}, {"lat", lat}, {"lon", lon}, {"accuracy", accuracy}};
}
json Failed(const char* text)
{
    return {{"ok", false}, {"error", text}};
}

class Location : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        zt::InitModule("stage6");
    }
    void SetUp() override
    {
        ASSERT_TRUE(Standin::Get().ok()) << "the stand-in location class is in the prefix's system folder";
        Behave(L"");
    }
    void TearDown() override
    {
        Standin::Get().release();
        // Whatever a test left running ends within its budget.
        app::AdvanceClock(20s);
        zt::PumpUntil([] { return Standin::Get().live() == 0; }, 10s);
        Standin::Get().rehold();
        Behave(L"");
    }
    static const Standin& S() { return Standin::Get(); }
};

TEST_F(Location, AnswersEachWayTheServiceCanRespondExactlyOnceAndReleasesEverything)
{
    const struct
    {
        const wchar_t* behaviour;
        json answer;
    } cases[] = {
        {L"lat=37.5 lon=127.25 accuracy=12.5", Found(37.5, 127.25, 12.5)},
        {L"settle=300 lat=-33.875 lon=151.25 accuracy=4", Found(-33.875, 151.25, 4)},
        {L"lat=1 lon=2 accuracy=nan", Found(1, 2, 0)},
        {L"lat=1 lon=2 accuracy=inf", Found(1, 2, 0)},
        {L"lat=1 lon=2 accuracy=-inf", Found(1, 2, 0)},
        {L"lat=nan lon=2", Failed(kNotFound)},
        {L"lat=1 lon=inf", Failed(kNotFound)},
        {L"deny=activation", Failed(kDenied)},
        {L"deny=request", Failed(kDenied)},
        {L"settle=100 error=0x80070005", Failed(kDenied)},
        {L"error=0x80004005", Failed(kNotFound)},
        {L"canceled", Failed(kTimedOut)},
        {L"fail=activation", Failed(kNotFound)},
        {L"fail=no-object", Failed(kNotFound)},
        {L"fail=no-interface", Failed(kNotFound)},
        {L"fail=request", Failed(kNotFound)},
        {L"fail=no-operation", Failed(kNotFound)},
        {L"fail=status", Failed(kNotFound)},
        {L"fail=results", Failed(kNotFound)},
        {L"fail=no-results", Failed(kNotFound)},
        {L"fail=coordinate", Failed(kNotFound)},
        {L"fail=no-coordinate", Failed(kNotFound)},
    };
    for (const auto& c : cases)
    {
        const std::string name = app::U(c.behaviour);
        Behave(c.behaviour);
        const Pending p = Pending::Start();
        EXPECT_FALSE(p.answered()) << name << ": the answer comes from the worker, not the handler";
        EXPECT_EQ(p.Wait(), c.answer) << name;
        EXPECT_EQ(S().live(), 0) << name << ": every interface is released before the answer";
        // Past the worker's whole budget: whatever it would still answer, it has.
        app::AdvanceClock(20s);
        ASSERT_TRUE(p.Ended()) << name << ": the worker let go of the call";
        EXPECT_EQ(p.answers.Given(), 1) << name << ": exactly one answer";
        EXPECT_EQ(p.answers.All().size(), 1u) << name;
    }
}

TEST_F(Location, AsksForOneRecentPositionWithinTheBudget)
{
    Behave(L"lat=10 lon=20 accuracy=30");
    const auto t0 = app::Now(); // no later than the worker's start
    ASSERT_EQ(Pending::Start().Wait(), Found(10, 20, 30));
    // No more than the whole exchange took, however long that was.
    const std::int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(app::Now() - t0).count();
    std::int64_t age = 0, timeout = 0;
    std::int32_t accuracy = -2;
    S().lastRequest(&age, &timeout, &accuracy);
    EXPECT_EQ(age, 3000000000) << "300 s in 100 ns units";
    EXPECT_LE(timeout, 150000000) << "15 s in 100 ns units at most";
    EXPECT_GE(timeout, (15000 - took) * 10000) << "less only what activation took";
    EXPECT_EQ(accuracy, 0) << "the default accuracy is asked for";
}

TEST_F(Location, TheRequestGetsWhatIsLeftOfTheBudget)
{
    for (const std::chrono::milliseconds spent : {5000ms, 15000ms, 40000ms})
    {
        Behave(L"hold lat=1 lon=1");
        S().rehold();
        const auto t0 = app::Now(); // no later than the worker's start
        const Pending p = Pending::Start();
        ASSERT_TRUE(zt::PumpUntil([&] { return S().held() == 1; })) << "activation is under way";
        app::AdvanceClock(spent);
        S().release();
        EXPECT_EQ(p.Wait(), Found(1, 1, 25)) << spent.count();
        // What is left of the 15 s: less the time moved on, and less no more
        // than the whole exchange took for real; 1 ms when none is left.
        const auto left = [](std::int64_t ms) { return std::max<std::int64_t>(ms, 1) * 10000; };
        const std::int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(app::Now() - t0).count();
        std::int64_t age = 0, timeout = 0;
        std::int32_t accuracy = 0;
        S().lastRequest(&age, &timeout, &accuracy);
        EXPECT_GE(timeout, left(15000 - took)) << spent.count();
        EXPECT_LE(timeout, left(15000 - spent.count())) << spent.count();
    }
}

TEST_F(Location, AnOperationThatNeverSettlesIsCancelledAfterFifteenAndAHalfSeconds)
{
    Behave(L"pending");
    const long cancels = S().cancels();
    const auto t0 = app::Now(); // no later than the worker's start
    const Pending p = Pending::Start();
    ASSERT_TRUE(zt::PumpUntil([&] { return S().requests() > 0 && S().live() > 0; }));

    // Short of the limit by more than a loaded machine spends on the pump
    // below, whatever real time has passed.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(app::Now() - t0);
    app::AdvanceClock(12500ms - spent);
    zt::PumpFor(150ms);
    EXPECT_FALSE(p.answered()) << "still polling before 15,501 ms";
    EXPECT_EQ(S().cancels(), cancels);

    app::AdvanceClock(3100ms);
    EXPECT_EQ(p.Wait(5s), Failed(kTimedOut)) << "and given up on soon after";
    EXPECT_EQ(S().cancels(), cancels + 1) << "the operation is cancelled when the worker gives up";
    EXPECT_EQ(S().live(), 0);
}

TEST_F(Location, RequestsRunSideBySide)
{
    Behave(L"pending");
    const long before = S().requests();
    const Pending slow = Pending::Start();
    ASSERT_TRUE(zt::PumpUntil([&] { return S().requests() == before + 1; })) << "the first is waiting";

    Behave(L"lat=5 lon=6 accuracy=7");
    const Pending quick = Pending::Start();
    EXPECT_EQ(quick.Wait(), Found(5, 6, 7)) << "the second does not wait for the first";
    EXPECT_FALSE(slow.answered());

    app::AdvanceClock(16s);
    EXPECT_EQ(slow.Wait(), Failed(kTimedOut)) << "and the first still gets its own answer";
    EXPECT_EQ(quick.answers.Given(), 1) << "the first's end answers only the first";
    ASSERT_TRUE(slow.Ended());
    EXPECT_EQ(slow.answers.Given(), 1);
}

// Takes the class's registration away for one test and puts it back.
class Unregistered
{
  public:
    Unregistered()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS)
        {
            wchar_t path[MAX_PATH] = {};
            DWORD bytes = sizeof(path);
            if (RegQueryValueExW(key, L"DllPath", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &bytes) ==
                ERROR_SUCCESS)
                dllPath_ = path;
            RegCloseKey(key);
        }
        // The named key goes with everything below it.
        HKEY gone = nullptr;
        removed_ = !dllPath_.empty() && RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey) == ERROR_SUCCESS &&
                   RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &gone) == ERROR_FILE_NOT_FOUND;
    }
    ~Unregistered()
    {
        if (dllPath_.empty())
            return;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS)
        {
            RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dllPath_.c_str()),
                           static_cast<DWORD>((dllPath_.size() + 1) * sizeof(wchar_t)));
            const DWORD inProcess = 0;
            RegSetValueExW(key, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&inProcess),
                           sizeof(inProcess));
            RegCloseKey(key);
        }
    }
    Unregistered(const Unregistered&) = delete;
    Unregistered& operator=(const Unregistered&) = delete;
    bool removed() const { return removed_; }

  private:
    std::wstring dllPath_;
    bool removed_ = false;
};

TEST_F(Location, AClassThatIsNotRegisteredIsNotFound)
{
    Behave(L"lat=1 lon=2");
    {
        Unregistered gone;
        ASSERT_TRUE(gone.removed());
        const long before = S().requests();
        EXPECT_EQ(Pending::Start().Wait(), Failed(kNotFound));
        EXPECT_EQ(S().requests(), before) << "nothing reached the class";
    }
    EXPECT_EQ(Pending::Start().Wait(), Found(1, 2, 25)) << "registered again, it answers";
}

} // namespace
