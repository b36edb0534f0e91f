// Theme and text scale come from the user's registry, which every process of
// the test prefix shares: this runs one at a time with the other users of the
// prefix's profile.
#include "core/app.h"
#include "core/shell.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using app::json;

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAccessibility[] = L"Software\\Microsoft\\Accessibility";

// Sets (or, with nullopt, deletes) one DWORD under HKCU and puts the old
// state back when it ends.
class RegistryValue
{
  public:
    RegistryValue(const wchar_t* key, const wchar_t* name) : key_(key), name_(name)
    {
        // If the value does not exist, the read fails and old_ stays empty, which later tells the
        // destructor to delete the value instead of writing one.
        DWORD v = 0, size = sizeof v;
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &v, &size) == ERROR_SUCCESS)
            old_ = v;
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~RegistryValue() { Set(old_); }
    void Set(std::optional<DWORD> value)
    {
        if (value)
        {
            const DWORD v = *value;
            RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, REG_DWORD, &v, sizeof v);
        }
        else
        {
            // The result is ignored, so clearing a value that is already absent does no harm.
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
        }
    }

  private:
    // The two pointers are kept without copying the text, so the strings have to outlive this
    // object. The tests pass constants and literals.
    const wchar_t* key_;
    const wchar_t* name_;
    std::optional<DWORD> old_;
};

class Settings : public ::testing::Test
{
  protected:
    // Runs once for the suite, because the tests share the window setup. The UI thread is made
    // ready before any window code runs.
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::InitWindows(GetModuleHandleW(nullptr));
        zt::InitModule("window");
    }
    void TearDown() override
    {
        for (int id : app::WindowIds())
            DestroyWindow(app::WindowHwnd(id));
        // A quit message left in the thread's queue would reach the message pumping of the next
        // test, so any that remain are removed here.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        {
        }
    }
    // SendMessageW returns after the window has handled the message, so the tests can check the
    // global state right after a broadcast without pumping. The windows are told in the order
    // given, a before b.
    static void Broadcast(int a, int b, const wchar_t* area)
    {
        for (int id : {a, b})
            SendMessageW(app::WindowHwnd(id), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area));
    }
};

TEST_F(Settings, RegistryRules)
{
    RegistryValue scale(kAccessibility, L"TextScaleFactor");
    RegistryValue light(kPersonalize, L"AppsUseLightTheme");
    struct ScaleCase
    {
        std::optional<DWORD> value;
        double scale;
    };
    // The value is a percentage accepted from 100 to 225, so 150 gives 1.5. A missing value and
    // the neighbours outside the range, 99 and 250, give 1.0.
    for (const ScaleCase& c :
         {ScaleCase{std::nullopt, 1.0}, {100, 1.0}, {150, 1.5}, {225, 2.25}, {250, 1.0}, {99, 1.0}})
    {
        scale.Set(c.value);
        EXPECT_EQ(app::ReadTextScale(), c.scale) << (c.value ? *c.value : 0);
    }
    struct DarkCase
    {
        std::optional<DWORD> value;
        bool dark;
    };
    // Only a stored 0 means dark. A missing value, 1 and the unexpected 2 all read as light.
    for (const DarkCase& c : {DarkCase{std::nullopt, false}, {0, true}, {1, false}, {2, false}})
    {
        light.Set(c.value);
        EXPECT_EQ(app::ReadDarkMode(), c.dark) << (c.value ? *c.value : 99);
    }
}

TEST_F(Settings, TextScaleChangeIsAnnouncedOnceAfterTheUiAskedForIt)
{
    RegistryValue scale(kAccessibility, L"TextScaleFactor");
    scale.Set(std::nullopt);
    const int a = app::OpenWindow({}, nullptr);
    const int b = app::OpenWindow({}, nullptr);

    // Before "app.info" the first change is only recorded.
    app::g_textScale = 0;
    zt::EventLog log({a, b});
    scale.Set(150);
    Broadcast(a, b, nullptr);
    zt::PumpFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(app::g_textScale, 1.5);

    // Puts the scale back to 1.0 and lets "app.info" record it, so that the next 150 is a real
    // change and now has a listener.
    scale.Set(std::nullopt);
    ASSERT_TRUE(zt::Request(a, "app.info"));
    EXPECT_EQ(app::g_textScale, 1.0);
    scale.Set(150);
    Broadcast(a, b, L"WindowMetrics");  // every window hears it; the first tells all
    EXPECT_TRUE(zt::PumpUntil([&] { return log.To("app.textScale").size() >= 2; }));
    // Comparing the whole list shows that each window was told once, although both of them
    // received the broadcast.
    EXPECT_EQ(log.To("app.textScale"), (std::vector<int>{a, b}));
    for (const auto& [id, e] : log.events)
        EXPECT_EQ(e["data"], (json{{"scale", 1.5}}));

    log.events.clear();
    scale.Set(250);  // out of range reads as 1
    Broadcast(a, b, nullptr);
    EXPECT_TRUE(zt::PumpUntil([&] { return log.events.size() >= 2; }));
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].second["data"], (json{{"scale", 1.0}}));
}

TEST_F(Settings, ThemeIsReadAgainOnlyForTheColourSetChange)
{
    RegistryValue light(kPersonalize, L"AppsUseLightTheme");
    light.Set(1);
    // Sets the starting state by hand, so the test does not depend on what the user's theme or an
    // earlier test left behind.
    app::g_dark = false;
    const int a = app::OpenWindow({}, nullptr);
    const int b = app::OpenWindow({}, nullptr);
    zt::EventLog log({a, b});

    light.Set(0);
    Broadcast(a, b, L"Policy");
    EXPECT_FALSE(app::g_dark) << "another area does not re-read the theme";
    Broadcast(a, b, L"ImmersiveColorSet");
    EXPECT_TRUE(app::g_dark);
    // Forces the erase and paint to happen now. Otherwise the pixel read below could still show
    // the light background.
    RedrawWindow(app::WindowHwnd(a), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    app::WindowDc dc(app::WindowHwnd(a));
    EXPECT_EQ(GetPixel(dc.get(), 10, 200), RGB(17, 21, 23)) << "the dark background";

    light.Set(1);
    Broadcast(a, b, L"ImmersiveColorSet");
    EXPECT_FALSE(app::g_dark);
    // Gives an unwanted event time to arrive before the log is checked for being empty.
    zt::PumpFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(log.To("app.textScale").empty());
    EXPECT_EQ(log.events.size(), 0u) << "the UI follows the theme by itself";
}

}  // namespace
