/*
 * Raises the runtime's events on a tab and checks what its handlers wrote into the event arguments
 * and which events went to the UI. Fire does the raising and returns the result the handlers left.
 * Accelerator keys also depend on the modifiers held down, so SetKeys sets the thread's keyboard
 * state beforehand.
 */
#include "tabs/tabs.h"

#include "support/pump.h"
#include "support/tabworld.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

namespace
{

using app::json;

// The handlers creation registers on every tab, raised by the runtime itself.
class TabHandlers : public zt::OneTabTest
{
  protected:
    // Keyboard state belongs to the thread and outlives the test, so held keys are released before
    // the next one.
    void TearDown() override
    {
        SetKeys({});
        OneTabTest::TearDown();
    }

    json Fire(const std::string& event, const json& args = json::object())
    {
        const json reply = control_.Call({{"op", "fire"}, {"view", view_}, {"event", event}, {"args", args}})["result"];
        // Gives posted work time to run, so events sent after the handler returned are counted
        // too.
        zt::PumpFor(std::chrono::milliseconds(10));
        return reply;
    }
    // The thread's keyboard state, as GetKeyState reads it.
    static void SetKeys(std::initializer_list<int> down)
    {
        // 0x80 is the bit for a key that is down. The whole table is replaced, so a key not listed
        // is up.
        BYTE keys[256] = {};
        for (int k : down)
            keys[k] = 0x80;
        SetKeyboardState(keys);
    }

};

TEST_F(TabHandlers, ExternalSchemesAreAlwaysCancelledAndReported)
{
    const json result = Fire("LaunchingExternalUriScheme", {{"uri", "mailto:a@b.test"}});
    EXPECT_EQ(result["cancel"], true) << result.dump();
    EXPECT_EQ(Events("tab.blocked"),
              (std::vector<json>{{{"tabId", id_}, {"url", "mailto:a@b.test"}, {"reason", "scheme"}}}));
}

TEST_F(TabHandlers, ScreenCaptureAndCertificateErrorsAreRefused)
{
    const json capture = Fire("ScreenCaptureStarting");
    EXPECT_EQ(capture["cancel"], true) << capture.dump();
    EXPECT_EQ(capture["handled"], true) << capture.dump();
    const json certificate = Fire("ServerCertificateErrorDetected", {{"requestUri", "https://bad.example/"}});
    EXPECT_EQ(certificate["action"], static_cast<int>(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL))
        << certificate.dump();
    EXPECT_TRUE(events_->events.empty());
}

TEST_F(TabHandlers, FramesOfAgentTabsStayOffPrivateAddresses)
{
    EXPECT_EQ(Fire("FrameNavigationStarting", {{"uri", "http://127.0.0.1/x"}})["cancel"], false);
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    // The same address was let through before agent mode, so the mode is what refuses it.
    EXPECT_EQ(Fire("FrameNavigationStarting", {{"uri", "http://127.0.0.1/x"}})["cancel"], true);
    EXPECT_EQ(Fire("FrameNavigationStarting", {{"uri", "https://public.example/"}})["cancel"], false);
    EXPECT_TRUE(Events("tab.blocked").empty()) << "frames are refused silently";
}

TEST_F(TabHandlers, BrowserShortcutsInAPageReachTheUi)
{
    // A name means the key is taken and reported, null that it is taken without an event, and the
    // empty text that the page keeps it. Ctrl+Alt+T stays with the page though Ctrl+T is taken, so
    // an extra modifier matters.
    const struct
    {
        std::initializer_list<int> mods;
        int key;
        bool wasDown;
        const char* name; // "" for a key the page keeps
    } cases[] = {
        {{VK_CONTROL}, 'T', false, "newTab"},
        {{VK_CONTROL}, '5', false, "tab5"},
        {{VK_CONTROL}, VK_TAB, true, nullptr}, // a repeat: swallowed without an event
        {{VK_CONTROL, VK_SHIFT}, VK_TAB, false, "prevTab"},
        {{VK_CONTROL}, VK_NUMPAD5, false, ""},
        {{VK_CONTROL}, 'Q', false, ""},
        {{VK_CONTROL, VK_MENU}, 'T', false, ""},
        {{}, VK_F5, false, "reload"},
        {{VK_MENU}, VK_LEFT, false, "back"},
    };
    for (const auto& c : cases)
    {
        events_->events.clear();
        SetKeys(c.mods);
        const json result = Fire("AcceleratorKeyPressed", {{"kind", 0}, {"key", c.key}, {"wasDown", c.wasDown}});
        // null counts as swallowed and "" does not, yet both expect an empty event list below.
        const bool swallowed = c.name == nullptr || *c.name != '\0';
        EXPECT_EQ(result["handled"], swallowed) << c.key;
        const std::vector<json> expected =
            c.name && *c.name ? std::vector<json>{{{"name", c.name}}} : std::vector<json>{};
        EXPECT_EQ(Events("app.shortcut"), expected) << c.key;
    }
    SetKeys({VK_CONTROL});
    // Kinds 0 and 2 are key presses and are acted on; a key up with the same modifier passes
    // through.
    EXPECT_EQ(Fire("AcceleratorKeyPressed", {{"kind", 1}, {"key", 'T'}})["handled"], false) << "key up";
    EXPECT_EQ(Fire("AcceleratorKeyPressed", {{"kind", 2}, {"key", 'T'}})["handled"], true) << "system key down";
}

} // namespace
