// Crash recovery: a tab whose renderer dies or hangs reloads itself, at most
// twice a minute; after that, or when the browser process is lost, it is
// marked crashed and left alone until the UI navigates or reloads it.
#include "tabs/page.h"

namespace app::tb
{

namespace
{

constexpr std::uint64_t kCrashWindowMs = 60000;
constexpr std::size_t kReloadsPerWindow = 2;

void GiveUp(Tab* tab)
{
    tab->crashed = true;
    EmitBlocked(tab, tab->url, "crash");
    EmitState(tab);
}

} // namespace

void OnProcessFailed(const std::string& id, ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind)))
        kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    Log("tab process failed " + std::to_string(static_cast<int>(kind)));
    Tab* tab = FindTab(id);
    if (!tab)
        return;
    switch (kind)
    {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        tab->navigationId = 0;
        tab->crashed = true;
        EmitBlocked(tab, tab->url, "crash");
        // The view has gone to its closed state with the browser process:
        // nothing it was asked will be answered now.
        if (Tab* still = FindTab(id))
            FailDevToolsCalls(still);
        if (Tab* still = FindTab(id))
            FailHeldCalls(still);
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
        tab->navigationId = 0;
        EmitState(tab);
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        break;
    default:
        return;
    }
    tab->navigationId = 0;
    const std::uint64_t now = Tick();
    while (!tab->crashTimes.empty() && now - tab->crashTimes.front() > kCrashWindowMs)
        tab->crashTimes.pop_front();
    if (tab->crashTimes.size() >= kReloadsPerWindow || tab->crashed)
    {
        GiveUp(tab);
        return;
    }
    tab->crashTimes.push_back(now);
    // Never reload inside the runtime's own failure callback.
    Defer(
        [id]
        {
            if (Tab* t = FindTab(id))
                t->webview->Reload();
        });
}

} // namespace app::tb
