// New windows and pop-ups: every new-window request becomes a new tab of the
// opener's window or is refused; the runtime's own pop-up windows are never
// used. Agent-mode tabs may open pop-ups without a user gesture, within a
// budget shared by the whole family of pop-ups they begat.
#include "tabs/page.h"

namespace app::tb
{

namespace
{

constexpr int kPopupBudget = 10;
// How long a pop-up's page waits for the answers to its set-up calls (the
// page channels among them) before it runs without them.
constexpr std::uint32_t kSetupAnswersMs = 5000;

} // namespace

void OnNewWindow(const std::string& openerId, ICoreWebView2NewWindowRequestedEventArgs* args)
{
    args->put_Handled(TRUE);
    Tab* opener = FindTab(openerId);
    if (!opener || opener->background)
        return;
    wchar_t* raw = nullptr;
    const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? Take(raw) : Take(nullptr);
    if (!IsHttp(uri))
    {
        EmitBlocked(opener, uri, "scheme");
        return;
    }
    BOOL byUser = FALSE;
    if (FAILED(args->get_IsUserInitiated(&byUser)))
        byUser = FALSE;
    if (opener->agentMode)
    {
        if (!opener->popups)
            opener->popups = std::make_shared<int>(0);
        if (*opener->popups >= kPopupBudget)
        {
            EmitBlocked(opener, "", "popup");
            return;
        }
        ++*opener->popups;
    }
    else if (!byUser)
    {
        EmitBlocked(opener, "", "popup");
        return;
    }

    Ptr<ICoreWebView2Deferral> taken;
    args->GetDeferral(taken.put());
    auto deferral = std::make_shared<Ptr<ICoreWebView2Deferral>>(std::move(taken));
    auto kept = Keep(args);
    const bool agent = opener->agentMode;
    const std::shared_ptr<int> budget = opener->popups;
    const bool inPrivate = opener->inPrivate;
    const int win = opener->window;
    // Exactly once: the runtime's deferral is let go as it is completed.
    auto complete = [deferral]
    {
        if (*deferral)
        {
            (*deferral)->Complete();
            deferral->reset();
        }
    };
    // The view is handed over before the tab is ready: what acts on the new
    // content (request filters, DevTools set-up) must follow the hand-over,
    // and creation does that after this step. The runtime lets the new page
    // run once the deferral completes, so the DevTools set-up must have been
    // answered by then: its calls are counted from the hand-over on.
    auto handOver = [kept](Tab* tab)
    {
        if (FAILED((*kept)->put_NewWindow(tab->webview.get())))
            return false;
        WatchSetupCalls(tab->id);
        return true;
    };
    try
    {
        CreateTab(
            win, inPrivate, false,
            [=](Tab* tab, const std::string&)
            {
                if (tab)
                {
                    const std::string id = tab->id;
                    tab->agentMode = agent;
                    tab->popups = budget;
                    EmitTo(
                        win, "tab.opened",
                        json{
                            {"tabId", id}, {"url", T16(uri, 8192)}, {"openerTabId", openerId}, {"private", inPrivate}});
                    // Laid out again now that it carries its opener's agent mode,
                    // so an agent pop-up is parked like its opener, not left hidden;
                    // the back-button hook may have gone with its opener meanwhile.
                    if (agent)
                    {
                        ApplyLayout(tab->window);
                        UpdateBackHook();
                    }
                    WhenSetupAnswered(id, kSetupAnswersMs, complete);
                    return;
                }
                Log("new window failed");
                complete();
            },
            handOver);
    }
    catch (const std::exception&)
    {
        Log("new window failed");
        complete();
    }
}

void OnWindowCloseRequested(const std::string& id)
{
    const Tab* tab = FindTab(id);
    if (tab && !tab->background)
        EmitTo(tab->window, "tab.closed", json{{"tabId", id}});
}

} // namespace app::tb
