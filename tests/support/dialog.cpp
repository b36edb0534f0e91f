/*
 * Polls for dialogs and windows by process, class and caption, and answers them from helper
 * threads. FindDialog walks the top-level windows, then the children of the match, to fill a
 * DialogInfo, and PressButton posts the click. DialogPresser and WindowActor each own a thread
 * that looks again about every 10 ms until it has acted, its limit has passed or the destructor
 * has set stop_. Both destructors join that thread, so it cannot outlive the members it uses.
 */
#include "support/dialog.h"

#include <vector>

namespace zt
{

namespace
{

// The reported length leaves out the terminating null, so a text of 5 characters needs a buffer of
// 6, and the last resize drops the extra one.
std::wstring TextOf(HWND hwnd)
{
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

struct Search
{
    DWORD pid;
    const std::wstring* caption;
    HWND found = nullptr;
};

BOOL CALLBACK OnTop(HWND hwnd, LPARAM lp)
{
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd) || ClassOf(hwnd) != L"#32770")
        return TRUE;
    // Read last, because reading the text of a window in this process sends it a message that its
    // own thread has to answer.
    if (!s->caption->empty() && TextOf(hwnd) != *s->caption)
        return TRUE;
    s->found = hwnd;
    return FALSE;
}

BOOL CALLBACK OnChild(HWND hwnd, LPARAM lp)
{
    auto* texts = reinterpret_cast<std::wstring*>(lp);
    if (_wcsicmp(ClassOf(hwnd).c_str(), L"Static") == 0)
    {
        const std::wstring t = TextOf(hwnd);
        // A static without text, such as one that shows an icon, adds no blank line: "A", "" and
        // "B" give "A\nB".
        if (!t.empty())
        {
            if (!texts->empty())
                *texts += L"\n";
            *texts += t;
        }
    }
    return TRUE;
}

} // namespace

std::optional<DialogInfo> FindDialog(DWORD pid, const std::wstring& caption)
{
    Search s{pid ? pid : GetCurrentProcessId(), &caption};
    // EnumWindows also returns FALSE when the callback ends the walk, so success is read from
    // found.
    EnumWindows(OnTop, reinterpret_cast<LPARAM>(&s));
    if (!s.found)
        return std::nullopt;
    DialogInfo info;
    info.hwnd = s.found;
    info.caption = TextOf(s.found);
    EnumChildWindows(s.found, OnChild, reinterpret_cast<LPARAM>(&info.text));
    return info;
}

bool PressButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button)
        return false;
    // Posted, not sent, so the caller does not wait for the dialog to handle the click. True means
    // that the button exists, not that the dialog has closed.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return true;
}

DialogPresser::DialogPresser(int button, DWORD pid, std::wstring caption, std::chrono::milliseconds limit,
                             std::chrono::milliseconds after)
{
    thread_ = std::thread(
        [this, button, pid, caption, limit, after]
        {
            const auto end = std::chrono::steady_clock::now() + limit;
            std::optional<std::chrono::steady_clock::time_point> since;
            while (!stop_ && std::chrono::steady_clock::now() < end)
            {
                if (auto d = FindDialog(pid, caption))
                {
                    // The delay counts from the first sighting: with after at 200 ms, the press
                    // comes at the first poll 200 ms or more later. The limit runs from the
                    // thread's start and includes this delay.
                    if (!since)
                        since = std::chrono::steady_clock::now();
                    if (std::chrono::steady_clock::now() - *since >= after && PressButton(d->hwnd, button))
                    {
                        seen_ = d;
                        pressed_ = true;
                        return;
                    }
                }
                Sleep(10);
            }
        });
}

DialogPresser::~DialogPresser()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Blocks until the press or the limit. The result is empty when nothing was pressed, and a second
// call returns the same answer without joining again.
std::optional<DialogInfo> DialogPresser::Result()
{
    if (thread_.joinable())
        thread_.join();
    return seen_;
}

HWND FindOwnWindow(const wchar_t* className, const wchar_t* title)
{
    const DWORD self = GetCurrentProcessId();
    // Passing w back resumes the search behind it, so a foreign window of the same class is
    // stepped over.
    for (HWND w = FindWindowExW(nullptr, nullptr, className, title); w; w = FindWindowExW(nullptr, w, className, title))
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == self)
            return w;
    }
    return nullptr;
}

WindowActor::WindowActor(std::wstring className, std::function<void(HWND window)> act, std::chrono::milliseconds limit)
    : thread_(
          [this, className = std::move(className), act = std::move(act), limit]
          {
              const auto end = std::chrono::steady_clock::now() + limit;
              while (!stop_ && std::chrono::steady_clock::now() < end)
              {
                  const HWND window = FindOwnWindow(className.c_str());
                  if (window && IsWindowVisible(window))
                  {
                      // Runs at most once, and the destructor waits for it to return.
                      act(window);
                      return;
                  }
                  Sleep(10);
              }
          })
{
}

WindowActor::~WindowActor()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace zt
