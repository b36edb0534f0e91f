/*
 * Pins down the geometry and the look of the caption buttons as plain functions of their inputs,
 * without creating a window. CaptionLayout places a strip of three buttons at the right end of a
 * given width, and ButtonAt reads that same layout to turn a point into a button. Sizes follow the
 * DPI, while colours follow the theme and the state of the window and the button. The expected
 * numbers are written out, so a changed size or rounding rule shows up here.
 */
#include "core/caption.h"

#include <gtest/gtest.h>

namespace
{

TEST(Caption, StripAndButtonsScaleWithTheWindowDpi)
{
    struct Case
    {
        UINT dpi;
        int width, height;
        int buttons[3];
    };
    // Sizes are those at 96 DPI times dpi / 96: at 144, 138 * 1.5 = 207 and 40 * 1.5 = 60. At 120
    // the first two buttons take 57 each, which leaves 173 - 114 = 59 for the last.
    const Case cases[] = {
        {96, 138, 40, {46, 46, 46}},
        {120, 173, 50, {57, 57, 59}},  // lround(172.5) = 173: the close button takes the rest
        {144, 207, 60, {69, 69, 69}},
        {192, 276, 80, {92, 92, 92}},
    };
    for (const auto& c : cases)
    {
        const auto r = app::CaptionLayout(1000, c.dpi);
        EXPECT_EQ(r.strip.right - r.strip.left, c.width) << c.dpi;
        EXPECT_EQ(r.strip.bottom, c.height) << c.dpi;
        EXPECT_EQ(r.strip.top, 0);
        EXPECT_EQ(r.strip.right, 1000);
        // Walks the buttons from left to right: each must begin where the one before it ended and
        // the last must end at the window's edge, so there is neither a gap nor an overlap.
        LONG x = r.strip.left;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(r.buttons[i].left, x) << c.dpi << " button " << i;
            EXPECT_EQ(r.buttons[i].right - r.buttons[i].left, c.buttons[i]) << c.dpi << " button " << i;
            x = r.buttons[i].right;
        }
        EXPECT_EQ(x, 1000);
    }
}

TEST(Caption, ButtonAtFindsTheButtonUnderAPoint)
{
    const auto r = app::CaptionLayout(1280, 96);  // strip 1142..1280 x 0..40
    struct Case
    {
        POINT p;
        int button;
    };
    // Buttons are 46 wide and begin at 1142, 1188 and 1234. Left and top edges belong to a button,
    // right and bottom edges do not: x = 1187 is still the first button, 1188 is the second, and x
    // = 1280 or y = 40 hits nothing.
    const Case cases[] = {
        {{1142, 0}, app::kMinButton},  {{1187, 39}, app::kMinButton},   {{1188, 10}, app::kMaxButton},
        {{1233, 10}, app::kMaxButton}, {{1234, 10}, app::kCloseButton}, {{1279, 39}, app::kCloseButton},
        {{1141, 10}, app::kNoButton},  {{1200, 40}, app::kNoButton},    {{1280, 10}, app::kNoButton},
        {{1200, -1}, app::kNoButton},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::ButtonAt(r, c.p), c.button) << c.p.x << "," << c.p.y;
}

TEST(Caption, MinimumSizeIs900By600Dips)
{
    // 900 by 600 is the size at 96 DPI. At 144 it is 900 * 1.5 = 1350 by 600 * 1.5 = 900, and at
    // 120 the width is 900 * 1.25 = 1125.
    EXPECT_EQ(app::MinTrackSize(96).cx, 900);
    EXPECT_EQ(app::MinTrackSize(96).cy, 600);
    EXPECT_EQ(app::MinTrackSize(144).cx, 1350);
    EXPECT_EQ(app::MinTrackSize(144).cy, 900);
    EXPECT_EQ(app::MinTrackSize(120).cx, 1125);
}

TEST(Caption, ColoursFollowThemeDimmingHoverAndPress)
{
    EXPECT_EQ(app::WindowBackground(true), RGB(17, 21, 23));
    EXPECT_EQ(app::WindowBackground(false), RGB(244, 246, 248));
    // 0.68 c + k for each channel of the window background.
    EXPECT_EQ(app::DimmedBackground(true), RGB(14, 19, 20));
    // The same k serves both themes. For green, 0.68 * 246 = 167.28 becomes 172 here, and 0.68 *
    // 21 = 14.28 becomes 19 in the dark theme.
    EXPECT_EQ(app::DimmedBackground(false), RGB(168, 172, 173));

    struct Case
    {
        int button;
        bool dark, dimmed, active, hovered, pressed;
        COLORREF background, glyph;
    };
    // An inactive window greys the glyph of a button at rest, while dimming changes the background
    // and leaves the glyph as it was. The close button turns red with a white glyph under the
    // cursor, even in an inactive window.
    const Case cases[] = {
        {app::kMinButton, true, false, true, false, false, RGB(17, 21, 23), RGB(242, 244, 245)},
        {app::kMinButton, false, false, false, false, false, RGB(244, 246, 248), RGB(153, 159, 160)},
        {app::kMinButton, true, false, false, false, false, RGB(17, 21, 23), RGB(138, 146, 148)},
        {app::kMaxButton, false, true, true, false, false, RGB(168, 172, 173), RGB(27, 36, 35)},
        {app::kMaxButton, true, false, true, true, false, RGB(32, 38, 40), RGB(242, 244, 245)},
        {app::kMaxButton, false, false, true, true, true, RGB(221, 225, 226), RGB(27, 36, 35)},
        {app::kMaxButton, true, true, true, true, true, RGB(42, 48, 50), RGB(242, 244, 245)},
        // A pressed button the cursor has left is drawn normally.
        {app::kMaxButton, false, false, true, false, true, RGB(244, 246, 248), RGB(27, 36, 35)},
        {app::kCloseButton, false, false, false, true, false, RGB(196, 43, 28), RGB(255, 255, 255)},
        {app::kCloseButton, true, true, true, true, true, RGB(148, 31, 20), RGB(255, 255, 255)},
        {app::kCloseButton, true, false, true, false, true, RGB(17, 21, 23), RGB(242, 244, 245)},
    };
    for (const auto& c : cases)
    {
        const auto look = app::ButtonColors(c.button, c.dark, c.dimmed, c.active, c.hovered, c.pressed);
        EXPECT_EQ(look.background, c.background)
            << "button " << c.button << " dark " << c.dark << " hovered " << c.hovered << " pressed " << c.pressed;
        EXPECT_EQ(look.glyph, c.glyph) << "button " << c.button << " active " << c.active;
    }
}

TEST(Caption, GlyphsAndTextScale)
{
    EXPECT_EQ(app::ButtonGlyph(app::kMinButton, false), L'\xE921');
    EXPECT_EQ(app::ButtonGlyph(app::kMaxButton, false), L'\xE922');
    // The flag swaps the middle button's glyph, E922 for E923.
    EXPECT_EQ(app::ButtonGlyph(app::kMaxButton, true), L'\xE923');
    EXPECT_EQ(app::ButtonGlyph(app::kCloseButton, true), L'\xE8BB');

    // The value is a percentage, accepted from 100 to 225 with both ends included. Anything
    // outside is ignored, not clamped: 250 gives 1.0 and not 2.25. A false first argument also
    // gives 1.0, whatever the number.
    EXPECT_EQ(app::TextScaleFromValue(true, 150), 1.5);
    EXPECT_EQ(app::TextScaleFromValue(true, 100), 1.0);
    EXPECT_EQ(app::TextScaleFromValue(true, 225), 2.25);
    EXPECT_EQ(app::TextScaleFromValue(true, 250), 1.0);
    EXPECT_EQ(app::TextScaleFromValue(true, 99), 1.0);
    EXPECT_EQ(app::TextScaleFromValue(false, 150), 1.0);
}

}  // namespace
