/*
 * Works out where the caption strip and its buttons lie at a given DPI, which button a point hits,
 * and how each button is coloured and drawn. CaptionLayout makes the rectangles that ButtonAt
 * searches, and ButtonColors and ButtonGlyph use the same button codes that ButtonAt returns. No
 * state is kept between calls.
 */
#include "core/caption.h"

#include <cmath>

namespace app
{

namespace
{

constexpr int kStripWidthDip = 138;  // three buttons of 46
constexpr int kStripHeightDip = 40;
constexpr int kMinWidthDip = 900;
constexpr int kMinHeightDip = 600;

int Scaled(int dip, UINT dpi)
{
    return static_cast<int>(std::lround(dip * (dpi / 96.0)));
}

// The veil is RGB 8, 14, 13 at 32 %: c' = 0.68 c + 0.32 v.
BYTE Veil(BYTE c, double k)
{
    return static_cast<BYTE>(std::lround(0.68 * c + k));
}

}  // namespace

CaptionRects CaptionLayout(int clientRight, UINT dpi)
{
    // At 120 DPI the strip is 172.5 pixels, rounded to 173, so a third is 57 and the buttons are
    // 57, 57 and 59 wide.
    const int w = Scaled(kStripWidthDip, dpi);
    const int h = Scaled(kStripHeightDip, dpi);
    const int left = clientRight - w;
    const int third = w / 3;
    CaptionRects r{};
    r.strip = {left, 0, clientRight, h};
    r.buttons[0] = {left, 0, left + third, h};
    r.buttons[1] = {left + third, 0, left + 2 * third, h};
    // The close button takes the remainder of the division.
    r.buttons[2] = {left + 2 * third, 0, clientRight, h};
    return r;
}

int ButtonAt(const CaptionRects& rects, POINT client)
{
    // PtInRect leaves out the right and bottom edges, so a point on a shared edge hits only the
    // right-hand button.
    for (int i = 0; i < 3; ++i)
        if (PtInRect(&rects.buttons[i], client))
            return i + 1;
    return kNoButton;
}

SIZE MinTrackSize(UINT dpi)
{
    const double s = dpi / 96.0;
    return {static_cast<LONG>(kMinWidthDip * s), static_cast<LONG>(kMinHeightDip * s)};
}

COLORREF WindowBackground(bool dark)
{
    return dark ? RGB(17, 21, 23) : RGB(244, 246, 248);
}

COLORREF DimmedBackground(bool dark)
{
    const COLORREF c = WindowBackground(dark);
    // Each constant is 0.32 of the veil's channel, 0.32 * 8 = 2.56 for red; the light red 244
    // gives 168.48, stored as 168.
    return RGB(Veil(GetRValue(c), 2.56), Veil(GetGValue(c), 4.48), Veil(GetBValue(c), 4.16));
}

ButtonLook ButtonColors(int button, bool dark, bool dimmed, bool active, bool hovered, bool pressed)
{
    ButtonLook look{};
    look.background = dimmed ? DimmedBackground(dark) : WindowBackground(dark);
    look.glyph =
        active ? (dark ? RGB(242, 244, 245) : RGB(27, 36, 35)) : (dark ? RGB(138, 146, 148) : RGB(153, 159, 160));
    // Pressed counts only while hovered, so a press dragged off the button shows the resting look.
    if (!hovered)
        return look;
    if (button == kCloseButton)
        return {pressed ? RGB(148, 31, 20) : RGB(196, 43, 28), RGB(255, 255, 255)};
    if (pressed)
        look.background = dark ? RGB(42, 48, 50) : RGB(221, 225, 226);
    else
        look.background = dark ? RGB(32, 38, 40) : RGB(230, 234, 235);
    return look;
}

wchar_t ButtonGlyph(int button, bool maximized)
{
    switch (button)
    {
    case kMinButton:
        return L'\xE921';
    case kMaxButton:
        return maximized ? L'\xE923' : L'\xE922';
    default:
        return L'\xE8BB';
    }
}

double TextScaleFromValue(bool read, DWORD value)
{
    if (!read || value < 100 || value > 225)
        return 1.0;
    return value / 100.0;
}

}  // namespace app
