// The window shell's own declarations: the window record and table, the
// process-wide frame, theme and text-scale state, and the pieces the window
// procedure, the UI view and the window commands share. Nothing outside
// src/core includes this; other subsystems use core/window.h.
//
// Threading: everything here belongs to the UI thread.
#pragma once

#include "core/com.h"
#include "core/handle.h"

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace app
{

// One top-level browser window. Owned by g_wins from OpenWindow until the
// window's WM_DESTROY erases it; reachable from the window through its
// GWLP_USERDATA slot for as long as it is in the table.
struct Win
{
    int id = 0;
    // Owned until the system destroys the window; WM_DESTROY gives it up.
    UniqueWindow window;
    HWND uiChild = nullptr;  // borrowed: the UI view's host window
    Ptr<ICoreWebView2Controller> controller;
    Ptr<ICoreWebView2> view;
    bool uiLoaded = false;
    bool uiNavigated = false;
    bool primary = false;
    bool dimmed = false;
    bool maximized = false;
    int hovered = 0;
    int pressed = 0;
    bool tracking = false;
    std::uint64_t lastDragTime = 0;
    POINT lastDragPoint{};
    std::vector<std::string> adopt;
    // Bumped each time the UI view starts loading a UI document: a reply is
    // delivered only to the document whose request it answers, since a
    // reloaded page numbers its requests afresh.
    std::uint64_t document = 0;
};

extern std::map<int, std::unique_ptr<Win>> g_wins;
extern int g_winSeq;
extern Ptr<ICoreWebView2Environment> g_env;
extern HINSTANCE g_inst;
extern bool g_custom;
extern bool g_dark;
extern double g_textScale;

constexpr wchar_t kAppTitle[] = L"ZELT Browser";
constexpr UINT kDragMessage = WM_APP + 1;
// The UI's origin with its trailing slash; every origin test is a byte-wise,
// case-sensitive prefix test against it.
constexpr std::string_view kUiOrigin = "https://zelt-ui.invalid/";

Win* FindWin(int id);
// OpenWindow, telling apart a window the system refused (`refused`) from one
// whose view failed at once, which has already told the user and closed.
int OpenWindow(const std::vector<std::string>& adopt, const POINT* position, bool& refused);
void SetDarkTitleBar(HWND window, bool dark);
// Bridge events reach the UI views of the window table (InitWindows).
void InstallEventRoute();

// ---- window procedure (winproc.cpp) ---------------------------------------------

void InitWindows(HINSTANCE instance);
bool ReadDarkMode();
double ReadTextScale();
int CaptionAt(const Win& win, POINT client);
void InvalidateCaption(const Win& win);
void OnResize(Win& win);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

// Thin seams over what tests cannot let run under Wine: the system's modal
// move and size loop, which never ends without a real mouse, and the DPI of
// a window, which the prefix fixes for every process at once. Tests replace
// them; an empty function means the real call.
struct ShellSeams
{
    std::function<void(HWND window, WPARAM command)> systemLoop;
    std::function<UINT(HWND window)> dpi;
};
ShellSeams& Seams();
UINT DpiOf(HWND window);

// ---- UI view (uiview.cpp) --------------------------------------------------------------

// Requests the UI view of a new window; a request refused at once counts as
// a failed creation.
void RequestUiView(int id);
// Delivers a bridge text to a window's UI view; false when there is none.
bool PostToUi(int id, const std::string& text);

// ---- message boxes ------------------------------------------------------------------------

// The error message box with the program's caption; tests press its button
// with the message-box helper.
void ShowError(HWND owner, const wchar_t* text);

}  // namespace app
