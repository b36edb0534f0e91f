// DevTools protocol calls, event subscriptions that live as long as their tab,
// the watch on a pop-up's set-up calls, and script evaluation in an isolated
// world of a tab's main frame.
#include "tabs/page.h"

#include "core/profile.h"
#include "core/runtimejson.h"
#include "core/secret.h"

namespace app::tb
{

namespace
{

json ParseOrEmpty(std::string_view text)
{
    json value = ParseRuntimeJson(text, kCdpMaxDepth);
    if (value.is_discarded())
        return json::object();
    return value;
}

// A DevTools answer handed on as the value itself, so that a step that keeps
// part of a large answer (an evaluation's value) moves it out instead of
// copying it.
using OwnedDone = std::function<void(json&& result, const std::string& error)>;

// What still waits on each tab's view, by tab id: a closed view drops its
// completions, so the tab's removal answers them instead.
std::map<std::string, std::map<std::uint64_t, std::function<void()>>> g_waiting;
std::uint64_t g_waitingSeq = 0;

std::uint64_t Wait(const std::string& tabId, std::function<void()> gone)
{
    const std::uint64_t key = ++g_waitingSeq;
    g_waiting[tabId][key] = std::move(gone);
    return key;
}

void StopWaiting(const std::string& tabId, std::uint64_t key)
{
    if (const auto it = g_waiting.find(tabId); it != g_waiting.end())
    {
        it->second.erase(key);
        if (it->second.empty())
            g_waiting.erase(it);
    }
}

// The tab (closing ones included) whose view this is; null for the views of
// no tab.
Tab* TabOfView(ICoreWebView2* view)
{
    for (const auto& [id, tab] : g_tabs)
        if (tab->webview.get() == view)
            return tab.get();
    return nullptr;
}

void CdpOwned(ICoreWebView2* view, const std::string& method, const json& params, OwnedDone done, std::size_t maxUnits,
              CdpAnswer kind = CdpAnswer::kPlain)
{
    auto answered = std::make_shared<bool>(false);
    OwnedDone answer = [answered, done](json&& result, const std::string& error)
    {
        if (*answered)
            return;
        *answered = true;
        try
        {
            done(std::move(result), error);
        }
        catch (const std::exception&)
        {
            Log("cdp callback failed");
        }
    };
    Tab* owner = view ? TabOfView(view) : nullptr;
    if (!view || (owner && owner->closing))
    {
        answer(nullptr, "없는 탭");
        return;
    }
    if (owner)
    {
        const std::uint64_t key = Wait(owner->id, [answer] { answer(nullptr, "없는 탭"); });
        answer = [answer, tabId = owner->id, key](json&& result, const std::string& error)
        {
            StopWaiting(tabId, key);
            answer(std::move(result), error);
        };
    }
    // The parameters may carry a page literal of a password.
    const SecretString body = params.is_null() ? SecretString("{}") : DumpSecret(params);
    // Every reader of the frame tree wants the main frame's id and address at
    // most; the names and addresses of all the frames are the page's choice.
    const std::size_t limit = maxUnits ? maxUnits : method == "Page.getFrameTree" ? kFrameTreeMaxUnits : kCdpMaxUnits;
    const HRESULT sent = view->CallDevToolsProtocolMethod(
        W(method).c_str(), WideSecret(body.view()).c_str(),
        Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
            [answer, limit, kind](HRESULT status, LPCWSTR result)
            {
                ProfileMark("cdp.answer");
                if (FAILED(status))
                {
                    answer(nullptr, "CDP 실패");
                    return S_OK;
                }
                // Measured once, no further than the limit: a page's answer is
                // hundreds of kilobytes, a hostile one as long as it likes.
                const std::size_t units = result ? wcsnlen(result, limit + 1) : 0;
                if (units > limit)
                    answer(nullptr, kCdpTooLarge);
                else if (kind == CdpAnswer::kPlain)
                    answer(ParseOrEmpty(U(std::wstring_view(result ? result : L"", units))), "");
                else
                {
                    // The text (converted into a buffer of its exact size) and
                    // the value go zeroed once the completion has run; a step
                    // that moved a part out owns that part.
                    std::string text = U(std::wstring_view(result ? result : L"", units));
                    json value;
                    const JsonWipe wipeValue(value);
                    value = ParseRuntimeSecret(text, kCdpMaxDepth);
                    Wipe(text);
                    if (value.is_discarded())
                        value = json::object();
                    answer(std::move(value), "");
                }
                return S_OK;
            }));
    if (FAILED(sent))
        answer(nullptr, "CDP 실패");
}

// One evaluation: finished at most once, by a step, a failure or the time-out.
struct EvalState
{
    bool finished = false;
    std::uint64_t timer = 0;
    std::function<void(const std::string&, const std::string&)> done;

    void Finish(const std::string& value, const std::string& error)
    {
        if (finished)
            return;
        finished = true;
        CancelTimer(timer);
        try
        {
            done(value, error);
        }
        catch (const std::exception&)
        {
            Log("eval callback failed");
        }
    }

    // The tab for the step after a protocol answer, or nullptr once the
    // evaluation is over: already finished, the answer failed, or the tab is gone.
    Tab* NextStep(const std::string& tabId, const std::string& error)
    {
        if (finished)
            return nullptr;
        if (!error.empty())
        {
            Finish("", error);
            return nullptr;
        }
        Tab* t = FindTab(tabId);
        if (!t)
            Finish("", "없는 탭");
        return t;
    }
};

using Eval = std::shared_ptr<EvalState>;

// The evaluation's state with its time-out armed; null (the evaluation
// finished with "없는 탭") when the tab is not there.
Eval StartEval(const std::string& tabId, std::uint32_t timeoutMs,
               std::function<void(const std::string& value, const std::string& error)> done)
{
    auto state = std::make_shared<EvalState>();
    state->done = std::move(done);
    if (!FindTab(tabId))
    {
        state->Finish("", "없는 탭");
        return nullptr;
    }
    state->timer = After(timeoutMs, [state] { state->Finish("", "시간 초과"); });
    return state;
}

// The sequence from the isolated world of the frame on: the world, then the
// evaluation in it.
void EvaluateInFrame(const Eval& state, Tab* tab, const json& frameId, const std::string& expression,
                     const std::string& world, bool userGesture, std::size_t maxUnits)
{
    auto evaluate = [state](json&& result, const std::string& error)
    {
        ProfileMark("isolated.value");
        if (state->finished)
            return;
        if (!error.empty())
            return state->Finish("", error);
        if (result.is_object() && result.contains("exceptionDetails"))
            return state->Finish("", "스크립트 오류");
        if (result.is_object() && result.contains("result") && result["result"].is_object() &&
            result["result"].contains("value"))
        {
            json& value = result["result"]["value"];
            // The value is the answer's largest part: moved out, not copied.
            const std::string text = value.is_string() ? std::move(value.get_ref<std::string&>()) : Dump(value);
            return state->Finish(text, "");
        }
        state->Finish("", "결과 없음");
    };
    auto contextMade =
        [state, tabId = tab->id, expression, userGesture, evaluate, maxUnits](json&& result, const std::string& error)
    {
        ProfileMark("isolated.world");
        Tab* t = state->NextStep(tabId, error);
        if (!t)
            return;
        if (!result.is_object() || !result.contains("executionContextId") ||
            !result["executionContextId"].is_number_integer())
            return state->Finish("", "격리 세계 없음");
        CdpOwned(t->webview.get(), "Runtime.evaluate",
                 json{{"expression", expression},
                      {"contextId", result["executionContextId"]},
                      {"awaitPromise", true},
                      {"returnByValue", true},
                      {"userGesture", userGesture}},
                 evaluate, maxUnits);
    };
    // "grantUniveralAccess" is spelled as the protocol spells it.
    CdpOwned(tab->webview.get(), "Page.createIsolatedWorld",
             json{{"frameId", frameId}, {"worldName", world}, {"grantUniveralAccess", false}}, contextMade, 0);
}

// The set-up calls of one pop-up tab still unanswered, and what runs once
// none is (or the bound passed, or the tab went). Finished at most once.
struct SetupWatch
{
    int pending = 0;
    std::function<void()> then;
    std::uint64_t timer = 0;

    void Finish()
    {
        CancelTimer(timer);
        timer = 0;
        if (!then)
            return;
        auto fn = std::move(then);
        then = nullptr;
        fn();
    }
};

std::map<std::string, std::shared_ptr<SetupWatch>> g_setup; // by tab id; UI thread

// Ends the tab's watch (if it is still `only`, when given): it is forgotten
// first, so that what `then` does is counted nowhere.
void EndWatch(const std::string& id, const SetupWatch* only = nullptr)
{
    const auto it = g_setup.find(id);
    if (it == g_setup.end() || (only && it->second.get() != only))
        return;
    const std::shared_ptr<SetupWatch> watch = it->second;
    g_setup.erase(it);
    watch->Finish();
}

// The call's completion, counted against the tab's watch while there is one.
CdpDone Counted(const std::string& id, CdpDone done)
{
    const auto it = g_setup.find(id);
    if (it == g_setup.end())
        return done;
    std::shared_ptr<SetupWatch> watch = it->second;
    ++watch->pending;
    return [id, watch, done = std::move(done)](const json& result, const std::string& error)
    {
        // Counted as answered once its completion has run, also when that throws.
        struct Answered
        {
            const std::string& id;
            const std::shared_ptr<SetupWatch>& watch;
            ~Answered()
            {
                if (--watch->pending == 0 && watch->then)
                    EndWatch(id, watch.get());
            }
        } answered{id, watch};
        done(result, error);
    };
}

} // namespace

void FailDevToolsCalls(Tab* tab)
{
    if (!tab)
        return;
    const auto it = g_waiting.find(tab->id);
    if (it == g_waiting.end())
        return;
    auto waiting = std::move(it->second);
    g_waiting.erase(it);
    for (auto& [key, fail] : waiting)
        fail();
}

void WatchSetupCalls(const std::string& id)
{
    EndWatch(id);
    g_setup[id] = std::make_shared<SetupWatch>();
}

void WhenSetupAnswered(const std::string& id, std::uint32_t boundMs, std::function<void()> then)
{
    const auto it = g_setup.find(id);
    if (it == g_setup.end())
    {
        then();
        return;
    }
    SetupWatch* watch = it->second.get();
    watch->then = std::move(then);
    if (watch->pending == 0)
    {
        EndWatch(id);
        return;
    }
    watch->timer = After(boundMs,
                         [id, weak = std::weak_ptr<SetupWatch>(it->second)]
                         {
                             if (const auto alive = weak.lock())
                                 EndWatch(id, alive.get());
                         });
}

void EndSetupWatch(const std::string& id)
{
    EndWatch(id);
}

void CdpCore(ICoreWebView2* view, const std::string& method, const json& params, CdpDone done, std::size_t maxUnits,
             CdpAnswer kind)
{
    CdpOwned(
        view, method, params,
        [done = std::move(done)](json&& result, const std::string& error) { done(result, error); }, maxUnits, kind);
}

void EvalIsolated(const std::string& tabId, const std::string& expression, const std::string& world, bool userGesture,
                  std::uint32_t timeoutMs, std::function<void(const std::string& value, const std::string& error)> done,
                  std::size_t maxUnits)
{
    const Eval state = StartEval(tabId, timeoutMs, std::move(done));
    if (!state)
        return;
    CdpOwned(
        FindTab(tabId)->webview.get(), "Page.getFrameTree", json::object(),
        [state, tabId, expression, world, userGesture, maxUnits](json&& result, const std::string& error)
        {
            ProfileMark("isolated.frameTree");
            Tab* t = state->NextStep(tabId, error);
            if (!t)
                return;
            const json* frame = nullptr;
            if (result.is_object() && result.contains("frameTree") && result["frameTree"].is_object() &&
                result["frameTree"].contains("frame") && result["frameTree"]["frame"].is_object())
                frame = &result["frameTree"]["frame"];
            if (!frame || !frame->contains("id") || !(*frame)["id"].is_string())
                return state->Finish("", "프레임 없음");
            EvaluateInFrame(state, t, (*frame)["id"], expression, world, userGesture, maxUnits);
        },
        0);
}

void EvalIsolatedInFrame(const std::string& tabId, const std::string& frameId, const std::string& expression,
                         const std::string& world, bool userGesture, std::uint32_t timeoutMs,
                         std::function<void(const std::string& value, const std::string& error)> done,
                         std::size_t maxUnits)
{
    const Eval state = StartEval(tabId, timeoutMs, std::move(done));
    if (state)
        EvaluateInFrame(state, FindTab(tabId), frameId, expression, world, userGesture, maxUnits);
}

} // namespace app::tb

namespace app
{

void Cdp(const std::string& tabId, const std::string& method, const json& params, tb::CdpDone done, tb::CdpAnswer kind)
{
    tb::Tab* tab = tb::FindTab(tabId);
    if (!tab)
    {
        tb::CdpCore(nullptr, method, params, std::move(done), 0, kind);
        return;
    }
    tb::CdpCore(tab->webview.get(), method, params, tb::Counted(tabId, std::move(done)), 0, kind);
}

void OnCdpEvent(const std::string& tabId, const std::string& event, std::function<void(const json&)> handler)
{
    tb::Tab* tab = tb::FindTab(tabId);
    if (!tab)
        return;
    Ptr<ICoreWebView2DevToolsProtocolEventReceiver> receiver;
    if (FAILED(tab->webview->GetDevToolsProtocolEventReceiver(W(event).c_str(), receiver.put())) || !receiver)
        return;
    EventRegistrationToken token{};
    const HRESULT added = receiver->add_DevToolsProtocolEventReceived(
        Handler<ICoreWebView2DevToolsProtocolEventReceivedEventHandler>(
            [tabId, handler](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args)
            {
                if (!tb::FindTab(tabId))
                    return S_OK;
                // An event may carry what a page posted (a password offered
                // for saving, through a binding): its text, and every string
                // of the value made of it, go zeroed however the handler ends.
                wchar_t* raw = nullptr;
                if (FAILED(args->get_ParameterObjectAsJson(&raw)))
                {
                    CoTaskMemFree(raw);
                    raw = nullptr;
                }
                // A binding's payload or a title is as long as the page makes
                // it: measured before any of it is converted.
                if (raw && wcsnlen(raw, tb::kCdpMaxEventUnits + 1) > tb::kCdpMaxEventUnits)
                {
                    ZeroBytes(raw, wcslen(raw) * sizeof(wchar_t));
                    CoTaskMemFree(raw);
                    Log("cdp event too large");
                    return S_OK;
                }
                std::string text = TakeSecret(raw);
                json params;
                const JsonWipe wipeParams(params);
                try
                {
                    params = tb::ParseOrEmpty(text);
                    handler(params);
                }
                catch (const std::exception&)
                {
                    Log("cdp event handler failed");
                }
                Wipe(text);
                return S_OK;
            }),
        &token);
    if (FAILED(added))
        return;
    tab->subs.push_back(tb::Tab::Sub{std::move(receiver), token});
}

std::uint64_t WhenTabGoes(const std::string& tabId, std::function<void()> gone)
{
    const tb::Tab* tab = tb::FindTab(tabId);
    return tab ? tb::Wait(tab->id, std::move(gone)) : 0;
}

void ForgetTabGoes(const std::string& tabId, std::uint64_t key)
{
    if (key)
        tb::StopWaiting(tabId, key);
}

void ExecIsolated(const std::string& tabId, const std::string& expression,
                  std::function<void(const std::string& value, const std::string& error)> done)
{
    tb::EvalIsolated(tabId, expression, "zelt-native", false, 15000, std::move(done));
}

} // namespace app
