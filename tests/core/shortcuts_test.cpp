/*
 * Checks the mapping from a key code and three modifier flags to a shortcut name, where an empty
 * name means the key is no shortcut. One table fixes the expected names, a sweep over all flags
 * and the key codes below 256 fixes how many combinations exist, and a last table lists near
 * misses. Because of the sweep, a shortcut added or removed elsewhere also shows up as a wrong
 * count.
 */
#include "core/shortcuts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{

struct Combo
{
    bool ctrl, shift, alt;
};
constexpr Combo kCtrl{true, false, false};
constexpr Combo kCtrlShift{true, true, false};
constexpr Combo kAlt{false, false, true};
constexpr Combo kAltShift{false, true, true};
constexpr Combo kPlain{false, false, false};

std::string Name(Combo c, UINT key)
{
    return app::ShortcutName(key, c.ctrl, c.shift, c.alt);
}

TEST(Shortcuts, EveryCombinationOfTheTableHasItsName)
{
    struct Case
    {
        Combo mods;
        UINT key;
        const char* name;
    };
    // Keys are Windows virtual-key codes, in which a letter has the code of its capital, so 84 is
    // T. Of the nine tab shortcuts the table holds the first, the middle and the last.
    const Case cases[] = {
        {kCtrl, 9, "nextTab"},
        {kCtrl, 48, "zoomReset"},
        {kCtrl, 96, "zoomReset"},
        {kCtrl, 68, "bookmark"},
        {kCtrl, 70, "find"},
        {kCtrl, 72, "history"},
        {kCtrl, 74, "togglePanel"},
        {kCtrl, 75, "palette"},
        {kCtrl, 76, "focusAddress"},
        {kCtrl, 78, "newWindow"},
        {kCtrl, 80, "print"},
        {kCtrl, 82, "reload"},
        {kCtrl, 84, "newTab"},
        {kCtrl, 87, "closeTab"},
        {kCtrl, 107, "zoomIn"},
        {kCtrl, 187, "zoomIn"},
        {kCtrl, 109, "zoomOut"},
        {kCtrl, 189, "zoomOut"},
        {kCtrl, 188, "settings"},
        {kCtrl, 49, "tab1"},
        {kCtrl, 53, "tab5"},
        {kCtrl, 57, "tab9"},
        {kCtrlShift, 8, "stopTask"},
        {kCtrlShift, 9, "prevTab"},
        {kCtrlShift, 65, "searchTabs"},
        {kCtrlShift, 66, "bookmarkBar"},
        {kCtrlShift, 67, "copyUrl"},
        {kCtrlShift, 76, "fillLogin"},
        {kCtrlShift, 78, "privateTab"},
        {kCtrlShift, 82, "hardReload"},
        {kCtrlShift, 84, "reopenTab"},
        {kAltShift, 66, "togglePanel"},
        {kPlain, 116, "reload"},
        {kAlt, 37, "back"},
        {kAlt, 39, "forward"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Name(c.mods, c.key), c.name) << c.key;
}

TEST(Shortcuts, FortyOneCombinationsGiveThirtySixNames)
{
    std::map<std::string, int> names;
    int combos = 0;
    // The three low bits of the counter stand for Ctrl, Shift and Alt, so 5 is Ctrl with Alt.
    for (int mods = 0; mods < 8; ++mods)
        for (UINT key = 0; key < 256; ++key)
        {
            const auto name = app::ShortcutName(key, mods & 1, mods & 2, mods & 4);
            if (name.empty())
                continue;
            ++combos;
            ++names[name];
        }
    // The table above has 35 rows, and the six tab digits it skips make 41. Five names have two
    // combinations each, which leaves 36 names.
    EXPECT_EQ(combos, 41);
    EXPECT_EQ(names.size(), 36u);
    // Indexing the map would insert a name that is missing, so these checks come after the size
    // has been compared.
    EXPECT_EQ(names["togglePanel"], 2);
    EXPECT_EQ(names["reload"], 2);
    EXPECT_EQ(names["zoomIn"], 2);
}

TEST(Shortcuts, OtherModifiersAndKeysBelongToThePage)
{
    struct Case
    {
        Combo mods;
        UINT key;
        const char* why;
    };
    // Ctrl with the numeric pad's zero is a shortcut in the first table, but the pad's 1 and 9 are
    // not, so the pad cannot simply be treated like the digit row. F5 likewise counts only without
    // modifiers.
    const Case cases[] = {
        {kCtrlShift, '1', "Ctrl+Shift+1"},
        {{true, false, true}, 'T', "Ctrl+Alt+T (also AltGr)"},
        {{true, true, true}, 'B', "all three modifiers"},
        {kCtrl, VK_NUMPAD9, "numeric-pad 9 is no tab shortcut"},
        {kCtrl, VK_NUMPAD1, "numeric-pad 1 is no tab shortcut"},
        {{false, true, false}, VK_F5, "Shift+F5"},
        {kCtrl, VK_F5, "Ctrl+F5"},
        {kPlain, 'T', "a plain letter"},
        {kAlt, 'B', "Alt+B without Shift"},
        {kCtrlShift, 'J', "Ctrl+Shift+J"},
        {kPlain, VK_LEFT, "a plain arrow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Name(c.mods, c.key), "") << c.why;
}

}  // namespace
