// "tab.ytTranscript": the transcript of the video in a YouTube tab, read by a
// page script in the tab's own world and cleaned into a bounded answer.
#include "pagescript/module.h"

#include "pagescript/tabx.h"
#include "core/deploy.h"
#include "tabs/timers.h"

#include <cmath>

namespace app
{

namespace
{

constexpr std::size_t kMaxLines = 4000;
// Start times above this are pulled down to it in CleanTranscript, so 90000.5 is reported as
// 86400.
constexpr double kLatestSecond = 86400;

// https on the video service's own port (443 in the program), no user
// information, and its main, www or mobile host.
bool IsYouTubeUrl(const std::string& text)
{
    // The port comes from the configured site address, so an address passes only on the port that
    // site uses.
    const tabx::Url site = tabx::ParseUrl(Deployed().videoSite);
    const tabx::Url url = tabx::ParseUrl(text);
    if (!url.ok || url.scheme != "https" || url.port != site.port || !url.userinfo.empty())
        return false;
    // The whole host is compared, not its ending, so any other subdomain, or a longer name that
    // merely ends in the site's host, is refused.
    for (const char* label : {"", "www.", "m."})
        if (url.host == label + site.host)
            return true;
    return false;
}

std::string TranscriptWrapper(const std::string& slot, const std::string& script)
{
    // The script must be a function expression, since it is called here. The line breaks around it
    // keep a trailing line comment from swallowing the call. The async part is not awaited and the
    // final 0 is the statement's value, so the result arrives later as JSON text in the slot,
    // which stays undefined until then.
    return slot + "=undefined;(async()=>{try{const r=await (\n" + script + "\n)();" + slot +
           "=JSON.stringify(r&&typeof r==='object'?r:{ok:false});}catch(e){" + slot +
           "=JSON.stringify({ok:false,error:String(e)});}})();0";
}

std::string CutString(const json& obj, const char* key, std::uint64_t units)
{
    if (obj.contains(key) && obj[key].is_string())
        return tabx::TruncChars(obj[key].get<std::string>(), units);
    return {};
}

} // namespace

// Whatever the page produced, bounded: at most 4000 lines of at most 400
// units each and three short strings.
json CleanTranscript(const std::string* value)
{
    // Starts as a complete failure answer, so the early returns below still carry both "ok" and
    // "lines".
    json out = {{"ok", false}, {"lines", json::array()}};
    if (!value)
    {
        out["error"] = "읽지 못함";
        return out;
    }
    const json parsed = ParseLimited(*value, 8);
    if (parsed.is_discarded())
    {
        out["error"] = "결과 형식 오류";
        return out;
    }
    if (!parsed.is_object())
        return out;
    out["title"] = CutString(parsed, "title", 200);
    out["channel"] = CutString(parsed, "channel", 120);
    out["lang"] = CutString(parsed, "lang", 40);
    if (const std::string error = CutString(parsed, "error", 60); !error.empty())
        out["error"] = error;
    json lines = json::array();
    if (parsed.contains("lines") && parsed["lines"].is_array())
        for (const json& line : parsed["lines"])
        {
            // The limit counts kept lines; malformed entries skipped below do not use it up.
            if (lines.size() >= kMaxLines)
                break;
            // An entry is a pair of start time and non-empty text, such as [12.5, "hello"].
            if (!line.is_array() || line.size() != 2 || !line[0].is_number() || !line[1].is_string() ||
                line[1].get_ref<const std::string&>().empty())
                continue;
            const double at = line[0].get<double>();
            // Must precede the clamp: fmax would turn a NaN into -1, which would then pass as a
            // real time.
            if (!std::isfinite(at))
                continue;
            // Clamping before the cast keeps the value in integer range: 75.9 becomes 75 and -20
            // becomes -1.
            const double clamped = std::fmin(std::fmax(at, -1.0), kLatestSecond);
            lines.push_back(json::array(
                {static_cast<std::int64_t>(std::trunc(clamped)), tabx::TruncChars(line[1].get<std::string>(), 400)}));
        }
    const bool any = !lines.empty();
    out["lines"] = std::move(lines);
    // The page's own "ok" is not enough: if every line was dropped, the answer is still a failure.
    out["ok"] = any && parsed.contains("ok") && parsed["ok"].is_boolean() && parsed["ok"].get<bool>();
    return out;
}

void YtTranscript(Call& call)
{
    const std::string id = GetTab(call);
    if (!IsYouTubeUrl(SafeTabUrl(id)))
        throw BridgeError("유튜브 영상 탭에서만");
    static std::string cache;
    const std::string& script = CachedScript(cache, "youtube-transcript.js");
    if (script.empty())
        throw BridgeError("코드 없음");
    const std::string slot = NewSlot("window.__zeltYtOut");
    // Taken before the script is started, so the time spent starting it counts towards the limit.
    const std::uint64_t deadline = tb::Tick() + 25000;
    tabx::ExecMain(id, TranscriptWrapper(slot, script), 10000,
                   [call, id, slot, deadline](bool ok, const std::string&, const std::string&)
                   {
                       // No poll is started on this path, so the slot is released here.
                       if (!ok)
                       {
                           ReleaseSlot(id, slot);
                           return call.ok(CleanTranscript(nullptr));
                       }
                       // The check yields an empty string only while the tab lives and still shows
                       // a YouTube address, so navigating elsewhere counts like closing it.
                       StartPoll({id, slot, SlotGetter(slot, 2000000, true), deadline, 300, [] { return 5000u; },
                                  [id]() -> std::string
                                  { return tabx::TabAlive(id) && IsYouTubeUrl(SafeTabUrl(id)) ? "" : "x"; },
                                  [call](int code, const std::string& text)
                                  {
                                      // Failures are also answered through call.ok, with "ok"
                                      // false inside; codes other than 0 and 1 are reported as a
                                      // timeout.
                                      if (code == 0)
                                          return call.ok(CleanTranscript(&text));
                                      if (code == 1)
                                          return call.ok(CleanTranscript(nullptr));
                                      call.ok(json{{"ok", false}, {"error", "시간 초과"}, {"lines", json::array()}});
                                  }});
                   });
}

} // namespace app
