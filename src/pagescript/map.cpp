// The commands on the platform's web map page: drawing a plan, launching one
// of the platform's apps, and reading the camera view. Each runs a page
// script from the ui folder in the tab's own world and polls its result slot.
#include "pagescript/module.h"

#include "pagescript/tabx.h"
#include "tabs/timers.h"

#include <cmath>

namespace app
{

namespace
{

const char kNotMapTab[] = "라스벤 지도 탭에서만";

// ---- wrappers ---------------------------------------------------------------------------

std::string OverlayWrapper(const std::string& slot, const std::string& script, const std::string& plan)
{
    // The slot is set to undefined first, so the property exists while the script is still
    // running; SlotRelease uses that to tell a pending result from a page that never had the slot.
    // The plan travels as a string literal that the page parses, so its text is read as data, not
    // as code. The newline after the script ends a line comment on its last line, which would
    // otherwise swallow the bracket. The closing 0 lets the evaluation finish at once, with the
    // result arriving only through the slot.
    return slot + "=undefined;(async()=>{try{const r=await (" + script + "\n)(JSON.parse(" + tabx::JsLiteral(plan) +
           "));" + slot + "=JSON.stringify(r&&typeof r==='object'?r:{ok:false,error:'결과 없음'});}catch(e){" + slot +
           "=JSON.stringify({ok:false,error:String(e)});}})();0";
}

std::string LaunchWrapper(const std::string& slot, const std::string& script, const std::string& payload)
{
    // Unlike the overlay wrapper, an exception is stored as a fixed text, so the page's own error
    // wording is not passed on.
    return slot + "=undefined;(async()=>{try{const r=await (\n" + script + "\n)(JSON.parse(" +
           tabx::JsLiteral(payload) + "));" + slot + "=JSON.stringify(r&&typeof r==='object'?r:{ok:false});}catch(e){" +
           slot + "=JSON.stringify({ok:false,error:'실행 오류'});}})();0";
}

std::string ViewWrapper(const std::string& slot, const std::string& script)
{
    // The script takes no argument here, and a failure carries no text because SanitizeView would
    // drop it.
    return slot + "=undefined;(async()=>{try{const r=await (" + script + "\n)();" + slot +
           "=JSON.stringify(r&&typeof r==='object'?r:{ok:false});}catch(e){" + slot +
           "=JSON.stringify({ok:false});}})();0";
}

// Goes on while the tab is there and still on the map.
std::function<std::string()> MapGuard(const std::string& id, const char* gone, const char* moved)
{
    // The two texts are held as bare pointers for as long as the poll loop lives, so callers must
    // pass string literals or other lasting text.
    return [id, gone, moved]() -> std::string
    {
        // Tested before the URL, because a vanished tab fails the map test as well and would be
        // reported as moved.
        if (!tabx::TabAlive(id))
            return gone;
        if (!IsPlatformMapTab(id))
            return moved;
        return {};
    };
}

void RequireMapTab(const std::string& id)
{
    if (!IsPlatformMapTab(id))
        throw BridgeError(kNotMapTab);
}

// ---- tab.platformOverlay ------------------------------------------------------------------

constexpr std::uint64_t kMaxPlanBytes = 600000;
// A UTF-16 unit takes at most 3 bytes in UTF-8, so 200000 units fit in the 600000 bytes above and
// the byte limit never refuses a plan of allowed length.
constexpr std::uint64_t kMaxPlanUnits = 200000;
constexpr int kMaxPlanDepth = 32;
constexpr std::uint64_t kMaxCount = 100000;

json OverlayAnswer(const std::string& value)
{
    // The answer is built afresh from known keys, so anything else the page returns is left out.
    const json parsed = ParseLimited(value, 8);
    if (!parsed.is_object())
        return json{{"ok", false}, {"error", "결과 형식 오류"}};
    json out = {{"ok", parsed.contains("ok") && parsed["ok"].is_boolean() && parsed["ok"].get<bool>()}};
    for (const char* key : {"pins", "legs", "bars", "ring", "shadow", "fx"})
    {
        double n = 0;
        // A missing or non-numeric count is omitted from the answer, not reported as 0.
        if (!FiniteNum(parsed, key, n))
            continue;
        double rounded = std::nearbyint(n); // ties to even
        // Clamped before the cast, since converting a double outside the integer's range is
        // undefined. For example 2.5 gives 2, -3 gives 0 and 1e300 gives 100000.
        rounded = std::fmin(std::fmax(rounded, 0.0), static_cast<double>(kMaxCount));
        out[key] = static_cast<std::int64_t>(rounded);
    }
    if (parsed.contains("error") && parsed["error"].is_string())
        out["error"] = tabx::TruncChars(parsed["error"].get<std::string>(), 120);
    return out;
}

} // namespace

void PlatformOverlay(Call& call)
{
    const std::string id = GetTab(call);
    const std::string plan = Str(call.args, "plan", kMaxPlanBytes);
    RequireMapTab(id);
    const std::uint64_t units = tabx::U16Len(plan);
    if (units == 0 || units > kMaxPlanUnits)
        throw BridgeError("plan 길이 오류");
    // The UI's own text: strict JSON, unlike what page scripts hand back.
    const json parsed =
        tabx::JsonDepthOk(plan, kMaxPlanDepth) ? json::parse(plan, nullptr, false) : json(json::value_t::discarded);
    if (!parsed.is_object())
        throw BridgeError("plan 형식 오류");
    // The page receives the parsed value written out again, not the caller's own text.
    const std::string normalised = Dump(parsed);
    static std::string cache;
    const std::string& script = CachedScript(cache, "platform-overlay.js");
    if (script.empty())
        throw BridgeError("그리기 코드 없음");
    if (g_drawBusy.count(id))
        throw BridgeError("이 탭에서 이미 그리는 중");
    // Marked only after the checks have passed, so a refused request leaves no mark behind. Both
    // the failed run and the end of the poll must erase it, or the tab would refuse further
    // drawings until it closes.
    g_drawBusy.insert(id);

    const std::string slot = NewSlot("window.__zeltPlanOut");
    tabx::ExecMain(
        id, OverlayWrapper(slot, script, normalised), 10000,
        [call, id, slot](bool ok, const std::string&, const std::string& error)
        {
            if (!ok)
            {
                g_drawBusy.erase(id);
                ReleaseSlot(id, slot);
                // Only this exact error text counts as a timeout and fails the call; other run
                // errors are answered as a result with ok false.
                if (error == "시간 초과")
                    return call.fail("지도 그리기 시간 초과");
                return call.ok(json{{"ok", false}, {"error", tabx::TruncChars("지도 그리기 실패: " + error, 120)}});
            }
            // The 50 seconds start once the wrapper has been launched, apart from the 10 seconds
            // allowed for that. A result over 65536 units is cut, no longer parses and becomes a
            // format error in OverlayAnswer.
            StartPoll({id, slot, SlotGetter(slot, 65536, false), tb::Tick() + 50000, 500, [] { return 5000u; },
                       MapGuard(id, "탭이 닫혔습니다", "지도 탭이 다른 주소로 바뀌었습니다"),
                       [call, id](int code, const std::string& text)
                       {
                           // Erased before any answer goes out, so the next drawing can be
                           // accepted at once. The slot needs no release here, because the loop
                           // empties it itself.
                           g_drawBusy.erase(id);
                           if (code == 1)
                               return call.ok(json{{"ok", false}, {"error", text}});
                           if (code == 2)
                               return call.fail("지도 그리기 시간 초과");
                           call.ok(OverlayAnswer(text));
                       }});
        });
}

// ---- tab.platformLaunch ---------------------------------------------------------------------

namespace
{

constexpr std::uint64_t kMaxAppIdBytes = 32;
constexpr std::uint64_t kMaxLaunchBytes = 60000;
constexpr std::uint64_t kMaxLaunchUnits = 20000;

bool AppIdOk(const std::string& id)
{
    // "APP" plus 6 to 24 capitals or digits: "APP000001" has 9 characters and passes, "APP00001"
    // has 8 and does not.
    if (id.size() < 9 || id.size() > 27 || id.compare(0, 3, "APP") != 0)
        return false;
    for (std::size_t i = 3; i < id.size(); ++i)
    {
        const char c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The launch outcome; no value reads as a failed run.
json LaunchAnswer(const std::string* value)
{
    // Starts as a failure, so an answer without a boolean "ok" stays one.
    json out = {{"ok", false}};
    if (!value)
    {
        out["error"] = "실행 오류";
        return out;
    }
    const json parsed = ParseLimited(*value, 8);
    if (!parsed.is_object())
    {
        out["error"] = "실행 오류";
        return out;
    }
    if (parsed.contains("ok") && parsed["ok"].is_boolean())
        out["ok"] = parsed["ok"];
    if (parsed.contains("error") && parsed["error"].is_string())
        out["error"] = tabx::TruncChars(parsed["error"].get<std::string>(), 60);
    return out;
}

} // namespace

void PlatformLaunch(Call& call)
{
    const std::string id = GetTab(call);
    RequireMapTab(id);
    const std::string appId = Str(call.args, "appId", kMaxAppIdBytes);
    if (!AppIdOk(appId))
        throw BridgeError("appId 오류");
    const std::string launch = Str(call.args, "launch", kMaxLaunchBytes);
    if (!launch.empty())
    {
        if (tabx::U16Len(launch) > kMaxLaunchUnits)
            throw BridgeError("launch 길이 오류");
        if (!tabx::JsonDepthOk(launch, kMaxPlanDepth))
            throw BridgeError("launch 형식 오류");
    }
    // An empty launch skips the checks above and is refused here, as empty text does not parse.
    const json parsed = json::parse(launch, nullptr, false, false);
    if (!parsed.is_object())
        throw BridgeError("launch 형식 오류");
    static std::string cache;
    const std::string& script = CachedScript(cache, "platform-launch.js");
    if (script.empty())
        throw BridgeError("코드 없음");

    // Both values go into one object because the wrapper passes the script a single argument.
    const std::string payload = Dump(json{{"appId", appId}, {"launch", parsed}});
    const std::string slot = NewSlot("window.__zeltLaunchOut");
    // One deadline covers launch and polling together: if starting the script takes 4 seconds, 26
    // remain for the poll.
    const std::uint64_t deadline = tb::Tick() + 30000;
    tabx::ExecMain(id, LaunchWrapper(slot, script, payload), Remaining(deadline, 10000),
                   [call, id, slot, deadline](bool ok, const std::string&, const std::string&)
                   {
                       if (!ok)
                       {
                           ReleaseSlot(id, slot);
                           return call.ok(LaunchAnswer(nullptr));
                       }
                       // The guard's "x" only has to be non-empty to stop the loop; code 1 is
                       // answered without using the text.
                       StartPoll({id, slot, SlotGetter(slot, 4096, false), deadline, 500,
                                  [deadline] { return Remaining(deadline); }, MapGuard(id, "x", "x"),
                                  [call](int code, const std::string& text)
                                  {
                                      if (code == 0)
                                          return call.ok(LaunchAnswer(&text));
                                      if (code == 1)
                                          return call.ok(LaunchAnswer(nullptr));
                                      call.ok(json{{"ok", false}, {"error", "시간 초과"}});
                                  }});
                   });
}

// ---- tab.platformView -----------------------------------------------------------------------

namespace
{

json SanitizeView(const std::string* value)
{
    const json failed = {{"ok", false}};
    if (!value)
        return failed;
    const json parsed = ParseLimited(*value, 8);
    double lon = 0;
    double lat = 0;
    // Only a boolean true counts as ok, and both coordinates must be finite and in range, limits
    // included; otherwise the whole view fails.
    if (!parsed.is_object() || !parsed.contains("ok") || parsed["ok"] != true || !FiniteNum(parsed, "lon", lon) ||
        !FiniteNum(parsed, "lat", lat) || std::fabs(lon) > 180 || std::fabs(lat) > 90)
        return failed;
    json out = {{"ok", true}, {"lon", lon}, {"lat", lat}};
    double alt = 0;
    if (FiniteNum(parsed, "alt", alt))
        out["alt"] = alt;
    double pickLon = 0;
    double pickLat = 0;
    double pickAt = 0;
    // The pick is copied as a whole or not at all; a bad pick leaves the camera position valid.
    if (FiniteNum(parsed, "pickLon", pickLon) && FiniteNum(parsed, "pickLat", pickLat) &&
        FiniteNum(parsed, "pickAt", pickAt) && std::fabs(pickLat) <= 90 && std::fabs(pickLon) <= 180)
    {
        out["pickLon"] = pickLon;
        out["pickLat"] = pickLat;
        out["pickAt"] = pickAt;
    }
    return out;
}

} // namespace

void PlatformView(Call& call)
{
    const std::string id = GetTab(call);
    RequireMapTab(id);
    static std::string cache;
    const std::string& script = CachedScript(cache, "platform-view.js");
    if (script.empty())
        throw BridgeError("코드 없음");
    const std::string slot = NewSlot("window.__zeltViewOut");
    const std::uint64_t deadline = tb::Tick() + 8000;
    // The run may use up the whole 8 seconds, leaving the poll only what is left.
    tabx::ExecMain(id, ViewWrapper(slot, script), Remaining(deadline),
                   [call, id, slot, deadline](bool ok, const std::string&, const std::string&)
                   {
                       if (!ok)
                       {
                           ReleaseSlot(id, slot);
                           return call.ok(SanitizeView(nullptr));
                       }
                       // A closed tab, a changed address and a timeout all end as a plain ok
                       // false, since any code but 0 passes null to SanitizeView.
                       StartPoll({id, slot, SlotGetter(slot, 4096, false), deadline, 250,
                                  [deadline] { return Remaining(deadline); }, MapGuard(id, "x", "x"),
                                  [call](int code, const std::string& text)
                                  { call.ok(SanitizeView(code == 0 ? &text : nullptr)); }});
                   });
}

} // namespace app
