// Script execution in tabs with a bounded wait: isolated-world evaluation
// through the DevTools protocol, main-world execution through the view, and
// the one-shot thread timers that bound both.
#include "pagescript/tabx.h"

#include "core/clock.h"
#include "core/com.h"
#include "core/secret.h"
#include "tabs/tabs.h"

#include <WebView2.h>

#include <cstdio>
#include <map>
#include <memory>

namespace app::tabx
{

namespace
{

// ---- thread timers -----------------------------------------------------------------

// Long waits are cut into slices so that each wake-up re-reads the program's
// clock: a test that moves the clock on sees its time-outs fire without
// sleeping through them.
constexpr std::uint32_t kSliceMs = 250;

struct TimerEntry
{
    Clock::time_point due;
    std::function<void()> task;
};

// Thread-timer id to its task; UI thread only, no lock. An entry lives from
// the arming of its timer until the timer fires.
std::map<UINT_PTR, TimerEntry>& Timers()
{
    static auto* table = new std::map<UINT_PTR, TimerEntry>; // outlives every static that might still arm
    return *table;
}

void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD);

// Arms a thread timer for the entry's next slice; on success the entry has
// moved into the table, on failure it is left with the caller.
bool Arm(TimerEntry& entry)
{
    const std::uint32_t left = MillisUntil(entry.due);
    const std::uint32_t ms = left == 0 ? 1 : (left > kSliceMs ? kSliceMs : left);
    const auto& fails = TestSeams().timerFails;
    const UINT_PTR id = (fails && fails()) ? 0 : SetTimer(nullptr, 0, ms, TimerProc);
    if (id == 0)
    {
        Log("tabx SetTimer failed");
        return false;
    }
    Timers()[id] = std::move(entry); // a stale entry under a reused id is replaced
    return true;
}

void RunTask(std::function<void()>& task)
{
    try
    {
        task();
    }
    catch (const std::exception&)
    {
        Log("tabx timer task failed");
    }
}

void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    // Thread timers repeat until killed; each of ours fires once.
    KillTimer(nullptr, id);
    auto& table = Timers();
    const auto it = table.find(id);
    if (it == table.end())
        return;
    TimerEntry entry = std::move(it->second);
    table.erase(it); // before the task runs: it may arm new timers
    if (Now() < entry.due)
    {
        // A slice ended early. When the next one cannot be armed the task
        // runs now rather than never.
        if (Arm(entry))
            return;
    }
    RunTask(entry.task);
}

// ---- completions ------------------------------------------------------------------

// The caller's completion, shared by the time-out and every pending step;
// the first finish takes it, later ones find it gone.
struct Holder
{
    Done done;

    bool Spent() const { return !done; }
    void Finish(bool ok, const std::string& value, const std::string& error)
    {
        Done fn = std::move(done);
        done = nullptr;
        if (!fn)
            return;
        try
        {
            fn(ok, value, error);
        }
        catch (const std::exception&)
        {
            Log("tabx completion failed");
        }
    }
    void Fail(const std::string& error) { Finish(false, "", error); }
};
using HolderRef = std::shared_ptr<Holder>;

// Arms the time-out of one run. When no timer can be armed the run fails at
// once, as its time-out would, instead of waiting without one.
bool ArmTimeout(const HolderRef& holder, std::uint32_t timeoutMs)
{
    if (After(timeoutMs, [holder] { holder->Fail("시간 초과"); }))
        return true;
    holder->Fail("시간 초과");
    return false;
}

std::string HrText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

} // namespace

bool After(std::uint32_t ms, std::function<void()> task)
{
    if (!OnUiThread())
    {
        RunOnUi(
            [ms, task = std::move(task)]() mutable
            {
                std::function<void()> copy = task;
                if (!After(ms, std::move(copy)))
                    RunTask(task);
            });
        return true;
    }
    TimerEntry entry{Now() + std::chrono::milliseconds(ms == 0 ? 1 : ms), std::move(task)};
    return Arm(entry);
}

void EvalIsolatedWith(CdpSender send, const std::string& world, std::string_view script, std::uint32_t timeoutMs,
                      bool userGesture, Done done)
{
    // One copy of the script, shared by the steps, zeroed when the last goes.
    auto held = std::make_shared<const SecretString>(script);
    auto holder = std::make_shared<Holder>();
    holder->done = std::move(done);
    if (!ArmTimeout(holder, timeoutMs))
        return;

    auto evaluated = [holder](const json& result, const std::string& error)
    {
        if (holder->Spent())
            return;
        if (!error.empty())
            return holder->Fail(error);
        // A script that threw and one whose value is not a string end alike:
        // callers that want structure return JSON text.
        if (result.is_object() && result.contains("exceptionDetails"))
            return holder->Fail("");
        if (result.is_object() && result.contains("result") && result["result"].is_object())
        {
            const json& inner = result["result"];
            // Handed on where it stands, not copied: the sender's answer may
            // carry a secret, which it zeroes once this step returns.
            if (inner.contains("value") && inner["value"].is_string())
                return holder->Finish(true, inner["value"].get_ref<const std::string&>(), "");
        }
        holder->Fail("");
    };
    auto worldMade = [holder, send, held, userGesture, evaluated](const json& result, const std::string& error)
    {
        if (holder->Spent())
            return;
        if (!error.empty())
            return holder->Fail(error);
        if (!result.is_object() || !result.contains("executionContextId") || !result["executionContextId"].is_number())
            return holder->Fail("실행 문맥 없음");
        const auto context = result["executionContextId"].get<std::int64_t>();
        json params{{"expression", held->view()},
                    {"contextId", context},
                    {"awaitPromise", true},
                    {"returnByValue", true},
                    {"userGesture", userGesture}};
        // The sender serialises the call before it returns.
        const JsonWipe wipe(params);
        send("Runtime.evaluate", params, evaluated);
    };
    send("Page.getFrameTree", json::object(),
         [holder, send, world, worldMade](const json& result, const std::string& error)
         {
             if (holder->Spent())
                 return;
             if (!error.empty())
                 return holder->Fail(error);
             const json* id = nullptr;
             if (result.is_object() && result.contains("frameTree") && result["frameTree"].is_object())
             {
                 const json& tree = result["frameTree"];
                 if (tree.contains("frame") && tree["frame"].is_object() && tree["frame"].contains("id"))
                     id = &tree["frame"]["id"];
             }
             if (!id || !id->is_string())
                 return holder->Fail("프레임 없음");
             // "grantUniveralAccess" is spelled as the protocol spells it.
             send("Page.createIsolatedWorld",
                  json{{"frameId", *id}, {"worldName", world}, {"grantUniveralAccess", false}}, worldMade);
         });
}

namespace
{

void EvalIsolatedOn(const std::string& tabId, const std::string& world, std::string_view script,
                    std::uint32_t timeoutMs, bool userGesture, tb::CdpAnswer kind, Done done)
{
    if (!TabAlive(tabId))
    {
        Holder{std::move(done)}.Fail("없는 탭");
        return;
    }
    CdpSender send = [tabId, kind](const std::string& method, const json& params, CdpReply reply)
    {
        try
        {
            Cdp(tabId, method, params, reply, kind);
        }
        catch (const std::exception& e)
        {
            reply(nullptr, e.what());
        }
    };
    EvalIsolatedWith(std::move(send), world, script, timeoutMs, userGesture, std::move(done));
}

} // namespace

void EvalIsolated(const std::string& tabId, const std::string& world, std::string_view script, std::uint32_t timeoutMs,
                  bool userGesture, Done done)
{
    EvalIsolatedOn(tabId, world, script, timeoutMs, userGesture, tb::CdpAnswer::kPlain, std::move(done));
}

void EvalIsolatedSecret(const std::string& tabId, const std::string& world, std::string_view script,
                        std::uint32_t timeoutMs, bool userGesture, Done done)
{
    EvalIsolatedOn(tabId, world, script, timeoutMs, userGesture, tb::CdpAnswer::kSecret, std::move(done));
}

void ExecMain(const std::string& tabId, const std::string& script, std::uint32_t timeoutMs, Done done)
{
    auto holder = std::make_shared<Holder>();
    holder->done = std::move(done);
    ICoreWebView2* view = nullptr;
    try
    {
        view = TabCore(tabId);
    }
    catch (const std::exception& e)
    {
        return holder->Fail(e.what());
    }
    if (!view)
        return holder->Fail("없는 탭");
    if (!ArmTimeout(holder, timeoutMs))
        return;
    const std::uint64_t gone = WhenTabGoes(tabId, [holder] { holder->Fail("없는 탭"); });
    const HRESULT hr = view->ExecuteScript(
        W(script).c_str(), Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                               [holder, tabId, gone](HRESULT status, LPCWSTR result)
                               {
                                   ForgetTabGoes(tabId, gone);
                                   // The page's own world decides how long the value is: measured
                                   // before any of it is converted, with the DevTools answers' cap.
                                   if (FAILED(status))
                                       holder->Fail(HrText(status));
                                   else if (result && wcsnlen(result, tb::kCdpMaxUnits + 1) > tb::kCdpMaxUnits)
                                       holder->Fail(tb::kCdpTooLarge);
                                   else
                                       holder->Finish(true, result ? U(result) : "", "");
                                   return S_OK;
                               }));
    if (FAILED(hr))
    {
        ForgetTabGoes(tabId, gone);
        holder->Fail(HrText(hr));
    }
}

bool TabAlive(const std::string& tabId)
{
    try
    {
        return TabCore(tabId) != nullptr;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace app::tabx
