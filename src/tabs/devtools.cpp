// DevTools protocol calls, event subscriptions that live as long as their tab,
// and script evaluation in an isolated world of a tab's main frame.
#include "tabs/tabs.h"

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

void CdpOwned(ICoreWebView2* view, const std::string& method, const json& params, OwnedDone done, std::size_t maxUnits)
{
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done](json&& result, const std::string& error)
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
    if (!view)
    {
        answer(nullptr, "없는 탭");
        return;
    }
    // The parameters may carry a page literal of a password.
    const SecretString body = params.is_null() ? SecretString("{}") : DumpSecret(params);
    // Every reader of the frame tree wants the main frame's id and address at
    // most; the names and addresses of all the frames are the page's choice.
    const std::size_t limit = maxUnits ? maxUnits : method == "Page.getFrameTree" ? kFrameTreeMaxUnits : kCdpMaxUnits;
    const HRESULT sent = view->CallDevToolsProtocolMethod(
        W(method).c_str(), WideSecret(body.view()).c_str(),
        Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
            [answer, limit](HRESULT status, LPCWSTR result)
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
                else
                    answer(ParseOrEmpty(U(std::wstring_view(result ? result : L"", units))), "");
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

} // namespace

void CdpCore(ICoreWebView2* view, const std::string& method, const json& params, CdpDone done, std::size_t maxUnits)
{
    CdpOwned(
        view, method, params,
        [done = std::move(done)](json&& result, const std::string& error) { done(result, error); }, maxUnits);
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

void Cdp(const std::string& tabId, const std::string& method, const json& params, tb::CdpDone done)
{
    tb::Tab* tab = tb::FindTab(tabId);
    tb::CdpCore(tab ? tab->webview.get() : nullptr, method, params, std::move(done));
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
                    CoTaskMemFree(raw);
                    Log("cdp event too large");
                    return S_OK;
                }
                const std::string text = Take(raw);
                try
                {
                    handler(tb::ParseOrEmpty(text));
                }
                catch (const std::exception&)
                {
                    Log("cdp event handler failed");
                }
                return S_OK;
            }),
        &token);
    if (FAILED(added))
        return;
    tab->subs.push_back(tb::Tab::Sub{std::move(receiver), token});
}

void ExecIsolated(const std::string& tabId, const std::string& expression,
                  std::function<void(const std::string& value, const std::string& error)> done)
{
    tb::EvalIsolated(tabId, expression, "zelt-native", false, 15000, std::move(done));
}

} // namespace app
