// Collecting the results of page scripts that run in a tab's own world: the
// per-request result slots, their getters and the poll loop.
#include "pagescript/module.h"

#include "core/runtimejson.h"
#include "pagescript/tabx.h"
#include "tabs/timers.h"

#include <cmath>

namespace app
{

namespace
{

constexpr std::uint32_t kReleaseMs = 5000;

// The script that empties a given-up slot: a value already stored is
// deleted; while the page function has still to settle (the wrapper left the
// slot undefined), the slot becomes a property that deletes itself on the
// store, so the late result is dropped too. A slot that this document never
// had (the tab went elsewhere) is left alone.
std::string SlotRelease(const std::string& slot)
{
    const std::string key = slot.substr(slot.rfind('.') + 1);
    return "(()=>{const k='" + key +
           "',d=Object.getOwnPropertyDescriptor(window,k);if(d){delete window[k];if(d.value===undefined)"
           "Object.defineProperty(window,k,{configurable:true,get(){},set(){delete window[k];}});}return 0;})()";
}

void End(const std::shared_ptr<PollSpec>& spec, int code, const std::string& text)
{
    auto done = std::move(spec->done);
    spec->done = nullptr;
    // Given up by the guard or the deadline: whatever the page function
    // stores would otherwise stay for the life of the document.
    if (code != 0)
        ReleaseSlot(spec->tabId, spec->slot);
    if (done)
        done(code, text);
}

void PollTick(const std::shared_ptr<PollSpec>& spec)
{
    const std::string stop = spec->guard();
    if (!stop.empty())
        return End(spec, 1, stop);
    tabx::ExecMain(spec->tabId, spec->getter, spec->readTimeout(),
                   [spec](bool ok, const std::string& value, const std::string&)
                   {
                       if (ok)
                       {
                           const json read = ParseRuntimeJson(value);
                           if (read.is_string())
                               return End(spec, 0, read.get<std::string>());
                       }
                       PollStep(spec);
                   });
}

} // namespace

void PollStep(const std::shared_ptr<PollSpec>& spec)
{
    // Reads are spaced by the interval after each report, never overlapped.
    if (tb::Tick() < spec->deadline && tabx::After(spec->interval, [spec] { PollTick(spec); }))
        return;
    // Past the deadline, or no timer to wait with: the loop ends as its
    // deadline would rather than never.
    End(spec, 2, "");
}

void StartPoll(PollSpec spec)
{
    PollStep(std::make_shared<PollSpec>(std::move(spec)));
}

std::string NewSlot(const char* base)
{
    static std::uint64_t seq = 0;
    return std::string(base) + "_" + std::to_string(++seq);
}

void ReleaseSlot(const std::string& tabId, const std::string& slot)
{
    tabx::ExecMain(tabId, SlotRelease(slot), kReleaseMs, [](bool, const std::string&, const std::string&) {});
}

std::string SlotGetter(const std::string& slot, std::uint64_t cap, bool dropWhenLonger)
{
    const std::string n = std::to_string(cap);
    return "(()=>{const v=" + slot + ";if(typeof v!=='string')return null;" + slot + "=undefined;return v.length>" + n +
           "?" + (dropWhenLonger ? "null" : "v.slice(0," + n + ")") + ":v;})()";
}

std::uint32_t Remaining(std::uint64_t deadline, std::uint32_t most)
{
    const std::uint64_t now = tb::Tick();
    std::uint64_t left = deadline > now ? deadline - now : 0;
    if (left > most)
        left = most;
    return left == 0 ? 1 : static_cast<std::uint32_t>(left);
}

bool FiniteNum(const json& obj, const char* key, double& out)
{
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number())
        return false;
    const double v = obj[key].get<double>();
    if (!std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace app
