// Finding and answering dialog boxes (message boxes and the like) that the
// program shows, from a test: in the same process (from another thread,
// while the dialog's modal loop runs) or in a child process.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zt
{

struct DialogInfo
{
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text; // the texts of its static controls, joined by new lines
};

// A visible dialog box (window class "#32770") of process `pid` (0: this
// process) whose caption equals `caption` (empty: any).
std::optional<DialogInfo> FindDialog(DWORD pid = 0, const std::wstring& caption = L"");

// Presses the button `id` (IDOK, IDCANCEL, IDYES ...) of a dialog, as a click
// would. Returns false when the dialog has no such button.
bool PressButton(HWND dialog, int id);

// Waits on a thread of its own for a dialog and presses `button` once the
// dialog has been up for `after`, so that the test thread may sit inside the
// dialog's modal loop meanwhile.
class DialogPresser
{
  public:
    explicit DialogPresser(int button = IDOK, DWORD pid = 0, std::wstring caption = L"",
                           std::chrono::milliseconds limit = std::chrono::seconds(30),
                           std::chrono::milliseconds after = std::chrono::milliseconds(0));
    ~DialogPresser();
    DialogPresser(const DialogPresser&) = delete;
    DialogPresser& operator=(const DialogPresser&) = delete;

    // What was pressed, once the thread has finished (joins it).
    std::optional<DialogInfo> Result();
    // Whether the button has been pressed (for a test thread that must pump
    // messages until the dialog came and went).
    bool Pressed() const { return pressed_; }

  private:
    std::optional<DialogInfo> seen_;
    std::atomic<bool> pressed_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A top-level window of this process with this class and title (either may
// be null: any). Tests run side by side, so another program's window of the
// same class must never be taken for ours.
HWND FindOwnWindow(const wchar_t* className, const wchar_t* title = nullptr);

// Runs `act` on a thread of its own once a visible window of class
// `className` exists in this process, so that the test thread may sit in that
// window's own modal loop meanwhile. Gives up after `limit`.
class WindowActor
{
  public:
    WindowActor(std::wstring className, std::function<void(HWND window)> act,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~WindowActor();
    WindowActor(const WindowActor&) = delete;
    WindowActor& operator=(const WindowActor&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zt
