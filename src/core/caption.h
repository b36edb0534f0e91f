// Geometry and colours of the natively painted caption buttons, as pure
// functions of the window's DPI and state, so they are tested without windows.
#pragma once

#include <windows.h>

namespace app
{

// Caption button codes.
enum CaptionButton : int
{
    kNoButton = 0,
    kMinButton = 1,
    kMaxButton = 2,
    kCloseButton = 3,
};

// The strip in the top-right corner of the client area and its three buttons
// (index 0 minimize, 1 maximize or restore, 2 close), in client pixels.
struct CaptionRects
{
    RECT strip;
    RECT buttons[3];
};

CaptionRects CaptionLayout(int clientRight, UINT dpi);
// The button code under a client point, kNoButton when none.
int ButtonAt(const CaptionRects& rects, POINT client);
// The smallest tracking size of a window at this DPI (0 means unknown: the
// caller passes the system DPI instead).
SIZE MinTrackSize(UINT dpi);

COLORREF WindowBackground(bool dark);
// The window background under a 32 % veil, for buttons the UI asked to dim.
COLORREF DimmedBackground(bool dark);

struct ButtonLook
{
    COLORREF background;
    COLORREF glyph;
};
ButtonLook ButtonColors(int button, bool dark, bool dimmed, bool active, bool hovered, bool pressed);

// The glyph of a button in the icon fonts.
wchar_t ButtonGlyph(int button, bool maximized);

// The system text scale from the registry value: value / 100 within 100..225,
// else 1 (also when the value could not be read).
double TextScaleFromValue(bool read, DWORD value);

}  // namespace app
