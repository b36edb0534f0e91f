#include "core/app.h"
#include "core/winclass.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace app
{

DWORD g_uiThread = 0;
HWND g_msgWnd = nullptr;

namespace
{

constexpr wchar_t kMsgClass[] = L"ZELTBrowserNativeMsg";
constexpr UINT_PTR kRetryTimer = 1;

// Tasks wait in our own queue rather than one message each, so that a full
// message queue can never drop one: a single wake-up message stands for the
// whole queue. Each wake-up runs one task and re-arms itself while more wait,
// so tasks go on running inside nested modal loops and keep posting order.
std::mutex g_taskLock;
std::deque<std::function<void()>> g_tasks;
bool g_wakePending = false;  // a wake-up message (or the retry timer) is armed

// Caller holds g_taskLock.
void ArmWakeLocked()
{
    if (g_wakePending)
        return;
    if (PostMessageW(g_msgWnd, kTaskMessage, 0, 0))
    {
        g_wakePending = true;
        return;
    }
    // The queue is full. From the UI thread a timer retries; from another
    // thread the next RunOnUi tries again, and the task stays queued meanwhile.
    if (OnUiThread() && SetTimer(g_msgWnd, kRetryTimer, 10, nullptr))
        g_wakePending = true;
}

void RunOneTask()
{
    std::function<void()> task;
    {
        std::lock_guard lock(g_taskLock);
        g_wakePending = false;
        if (g_tasks.empty())
            return;
        task = std::move(g_tasks.front());
        g_tasks.pop_front();
        if (!g_tasks.empty())
            ArmWakeLocked();
    }
    try
    {
        task();
    }
    catch (const std::exception& e)
    {
        Log(std::string("ui task failed: ") + e.what());
    }
    catch (...)
    {
        Log("ui task failed: unknown exception");
    }
}

}  // namespace

void InitUiThread(HINSTANCE instance)
{
    g_uiThread = GetCurrentThreadId();
    g_msgWnd = MakeMessageWindow(instance, kMsgClass, MsgProc);
}

bool OnUiThread()
{
    return g_uiThread != 0 && GetCurrentThreadId() == g_uiThread;
}

void RunOnUi(std::function<void()> fn)
{
    if (OnUiThread())
    {
        fn();
        return;
    }
    std::lock_guard lock(g_taskLock);
    g_tasks.push_back(std::move(fn));
    ArmWakeLocked();
}

LRESULT CALLBACK MsgProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == kTaskMessage)
    {
        RunOneTask();
        return 0;
    }
    if (message == WM_TIMER && wp == kRetryTimer)
    {
        KillTimer(window, kRetryTimer);
        RunOneTask();
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

// ---- module registry ---------------------------------------------------------

std::vector<ModuleEntry>& Inits()
{
    static std::vector<ModuleEntry> list;
    return list;
}

// A name that is not in the module order throws: during static construction
// that ends the program before it starts, rather than letting a misspelt name
// quietly change the order of the tab hooks.
Module::Module(const char* name, void (*init)())
{
    const auto& order = ModuleOrder();
    if (std::find(order.begin(), order.end(), name) == order.end())
        throw std::logic_error(std::string("module not in the module order: ") + name);
    Inits().push_back({name, init});
}

const std::vector<std::string>& ModuleOrder()
{
    // Tab hooks run in registration order, so this order is part of the
    // program's behaviour: the vault's hooks come before page scripting's.
    static const std::vector<std::string> order = {
        "window", "vault",   "tabs_phase2", "tabs",   "store",   "stage6", "skills",
        "net",    "keys",    "control",     "claude", "chatgpt", "account",
    };
    return order;
}

void RunModules()
{
    const auto& order = ModuleOrder();
    auto rank = [&](const ModuleEntry& m) {
        return static_cast<size_t>(std::find(order.begin(), order.end(), m.name) - order.begin());
    };
    std::vector<ModuleEntry> list = Inits();
    std::stable_sort(list.begin(), list.end(),
                     [&](const ModuleEntry& a, const ModuleEntry& b) { return rank(a) < rank(b); });
    for (const auto& m : list)
        m.init();
}

std::map<std::string, CommandHandler>& Handlers()
{
    static std::map<std::string, CommandHandler> table;
    return table;
}

void Register(const std::string& name, CommandHandler handler)
{
    Handlers()[name] = std::move(handler);
}

}  // namespace app
