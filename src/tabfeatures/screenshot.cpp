// "tab.screenshot": the visual viewport of a tab as a JPEG fitted to a width,
// through the DevTools protocol, with a second capture at a corrected scale
// when the first comes out too wide.
#include "tabfeatures/pagetools.h"

#include "tabs/tabs.h"

#include <cmath>
#include <memory>

namespace app::tb
{

namespace
{

// One budget for the whole command: the measurement and up to two captures share it.
constexpr std::uint32_t kShotMs = 10000;
constexpr double kDefaultWidth = 1280;
// Base64 characters, four for three bytes: 3333336 / 4 * 3 = 2500002 bytes. The check refuses this
// length itself, too.
constexpr std::size_t kMaxDataChars = 3333336;
// The capture's answer is refused unread past the picture's cap and room for
// the object around it: a picture that large is never converted or parsed.
constexpr std::size_t kMaxCaptureUnits = kMaxDataChars + 1024;

// State of one request, shared by the timer and the pending DevTools callbacks, which keep it
// alive. It holds the tab's id, since the tab may be removed between two steps.
struct Shot
{
    Call request;
    std::string tabId;
    double limit = kDefaultWidth;
    bool done = false;
    std::uint64_t timer = 0;
    double layoutW = 0, layoutH = 0, visualW = 0, visualH = 0, pageX = 0, pageY = 0;
    double target = 0;
    // The capture step; kept here so that its own completion can call it again.
    std::function<void(double scale, int attempt)> capture;

    // The first outcome wins: done is set before the answer goes out, so a late callback or a
    // second failure finds it set and does nothing.
    void Fail(const std::string& text)
    {
        if (done)
            return;
        done = true;
        CancelTimer(timer);
        request.fail(text);
    }
};

// Reads a missing, non-numeric or non-finite value as 0. For a viewport size Measured then refuses
// the tab; for a page offset 0 is an ordinary value.
double Field(const json& result, const char* object, const char* key)
{
    const auto o = result.find(object);
    if (o == result.end() || !o->is_object())
        return 0;
    const auto v = o->find(key);
    if (v == o->end() || !v->is_number())
        return 0;
    const double d = v->get<double>();
    return std::isfinite(d) ? d : 0;
}

// Ends the request or starts the one retry. The checks go from cheap to costly: error, shape,
// length, and only then the JPEG header.
void Captured(const std::shared_ptr<Shot>& shot, double scale, int attempt, const json& result,
              const std::string& error)
{
    if (shot->done)
        return;
    if (error == kCdpTooLarge)
        return shot->Fail("그림이 너무 큼");
    // On a constant object the index operator needs an existing key, so contains has to come
    // first.
    if (!error.empty() || !result.is_object() || !result.contains("data") || !result["data"].is_string())
        return shot->Fail("화면을 찍지 못함");
    const std::string& data = result["data"].get_ref<const std::string&>();
    if (data.size() >= kMaxDataChars)
        return shot->Fail("그림이 너무 큼");
    const auto size = JpegSize(data);
    if (!size)
        return shot->Fail("화면을 찍지 못함");
    // Up to 15% over the target is accepted: 1472 for a target of 1280. A picture 2560 wide taken
    // at scale 0.5 is retaken at 1280 * 0.5 / 2560 = 0.25. Attempt 1 is delivered whatever its
    // width, so there is no endless loop. Until then done stays false and the timer keeps running.
    if (size->width > 1.15 * shot->target && attempt <= 0)
        return shot->capture(shot->target * scale / size->width, 1);
    shot->done = true;
    CancelTimer(shot->timer);
    shot->request.ok(json{
        {"data", data}, {"w", size->width}, {"h", size->height}, {"cssW", shot->layoutW}, {"cssH", shot->layoutH}});
}

// Turns the layout metrics into a target width and a first scale, installs the capture step and
// runs it once.
void Measured(const std::shared_ptr<Shot>& shot, const json& result, const std::string& error)
{
    if (shot->done)
        return;
    if (!FindTab(shot->tabId))
        return shot->Fail("없는 탭");
    if (!error.empty() || !result.is_object())
        return shot->Fail("화면을 찍지 못함");
    shot->layoutW = Field(result, "cssLayoutViewport", "clientWidth");
    shot->layoutH = Field(result, "cssLayoutViewport", "clientHeight");
    shot->visualW = Field(result, "cssVisualViewport", "clientWidth");
    shot->visualH = Field(result, "cssVisualViewport", "clientHeight");
    shot->pageX = Field(result, "cssVisualViewport", "pageX");
    shot->pageY = Field(result, "cssVisualViewport", "pageY");
    const double deviceW = Field(result, "visualViewport", "clientWidth");
    // Also keeps visualW from being zero in the divisions below.
    if (shot->layoutW <= 10 || shot->layoutH <= 10 || shot->visualW <= 10 || shot->visualH <= 10)
        return shot->Fail("탭 크기 없음");
    // The ratio of the two width readings tells how many picture pixels a CSS pixel yields; an
    // implausible one counts as 1, and the retry corrects a picture that is then too wide.
    const double ratio = deviceW > 0 ? deviceW / shot->visualW : 1;
    const double factor = ratio > 0.25 && ratio < 8 ? ratio : 1;
    // A layout narrower than the limit is not enlarged: 800 stays 800.
    shot->target = std::min(shot->layoutW, shot->limit);

    // The function is stored in the shot itself, so a strong pointer here would form a cycle and
    // the shot would never be freed.
    std::weak_ptr<Shot> weak = shot;
    shot->capture = [weak](double scale, int attempt)
    {
        auto s = weak.lock();
        if (!s || s->done)
            return;
        // Looked up for each attempt, as the tab can go away while the first capture is under way.
        Tab* tab = FindTab(s->tabId);
        if (!tab)
            return s->Fail("없는 탭");
        CdpCore(
            tab->webview.get(), "Page.captureScreenshot",
            json{{"format", "jpeg"},
                 {"quality", 62},
                 {"fromSurface", true},
                 {"captureBeyondViewport", false},
                 {"clip",
                  {{"x", s->pageX}, {"y", s->pageY}, {"width", s->visualW}, {"height", s->visualH}, {"scale", scale}}}},
            [s, scale, attempt](const json& r, const std::string& e) { Captured(s, scale, attempt, r, e); },
            kMaxCaptureUnits);
    };
    // With layout and visual width 1920, factor 1.5 and limit 1280, the scale is 1280 / 2880,
    // about 0.44.
    shot->capture(shot->target / (shot->visualW * factor), 0);
}

} // namespace

// Refusals are thrown before the shot exists; from then on the answer goes through the shot's copy
// of the call.
void Screenshot(Call& call)
{
    Tab* tab = GetTab(call);
    // Agent mode lifts the active-tab condition but not the ban on background tabs.
    if (tab->background || (WinOf(tab->window).activeTab != tab->id && !tab->agentMode))
        throw BridgeError("활성 탭에서만");

    auto shot = std::make_shared<Shot>();
    shot->request = call;
    shot->tabId = tab->id;
    if (Has(call.args, "maxWidth") && call.args["maxWidth"].is_number())
    {
        const double given = call.args["maxWidth"].get<double>();
        shot->limit = std::isfinite(given) ? given : kDefaultWidth;
    }
    // Comes after the finite check because a NaN would pass through clamp. A width of 5000 becomes
    // 1600, and 100 becomes 320.
    shot->limit = std::clamp(shot->limit, 320.0, 1600.0);

    // Started before the first command, so that its completion finds a timer to cancel.
    shot->timer = After(kShotMs,
                        [shot]
                        {
                            // The timer has already fired, so Fail must not cancel it by its old
                            // id.
                            shot->timer = 0;
                            shot->Fail("화면을 찍지 못함");
                        });
    CdpCore(tab->webview.get(), "Page.getLayoutMetrics", json::object(),
            [shot](const json& result, const std::string& error) { Measured(shot, result, error); });
}

} // namespace app::tb
