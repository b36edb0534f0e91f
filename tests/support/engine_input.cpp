/*
 * Plays mouse and keyboard input into a page by sending DevTools commands. The click, drag, text
 * and Enter functions build JSON parameters and pass them through Sent to ViewDevTools, which
 * pumps messages until the command is answered, so each event is acknowledged before the next goes
 * out. Their && chains stop at the first failed step, and Sent has by then recorded a test failure
 * that names the command.
 */
#include "support/engine_input.h"

#include "core/com.h"
#include "support/pump.h"

#include <WebView2.h>
#include <gtest/gtest.h>

#include <memory>

namespace zt
{

namespace
{

bool Sent(ICoreWebView2* view, const char* method, const app::json& params)
{
    const auto [hr, result] = ViewDevTools(view, method, params);
    if (FAILED(hr))
        ADD_FAILURE() << method << " " << params.dump() << " refused: " << result;
    return SUCCEEDED(hr);
}

bool Mouse(ICoreWebView2* view, const char* type, double x, double y, int buttons)
{
    // A move names the button held down, so that it drags.
    app::json params = {{"type", type}, {"x", x}, {"y", y}, {"buttons", buttons}, {"button", "left"}};
    // Only presses and releases carry a click count. A move with buttons 0 is a plain hover, so
    // "left" becomes "none".
    if (std::string(type) != "mouseMoved")
        params["clickCount"] = 1;
    else if (buttons == 0)
        params["button"] = "none";
    return Sent(view, "Input.dispatchMouseEvent", params);
}

} // namespace

std::pair<long, std::string> ViewDevTools(ICoreWebView2* view, const std::string& method, const app::json& params)
{
    // Shared with the completion, which may come after a time-out here.
    auto answer = std::make_shared<std::pair<bool, std::pair<long, std::string>>>();
    // E_PENDING is itself a failure code, so an answer that does not arrive within 20 seconds
    // reads as a refusal in Sent.
    answer->second = {E_PENDING, ""};
    const HRESULT hr =
        view->CallDevToolsProtocolMethod(app::W(method).c_str(), app::W(params.dump()).c_str(),
                                         app::Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                                             [answer](HRESULT status, LPCWSTR json)
                                             {
                                                 *answer = {true, {status, json ? app::U(json) : std::string()}};
                                                 return S_OK;
                                             }));
    if (FAILED(hr))
        return {hr, ""};
    PumpUntil([&] { return answer->first; }, std::chrono::seconds(20));
    return answer->second;
}

bool ClickAt(ICoreWebView2* view, double x, double y)
{
    return Mouse(view, "mouseMoved", x, y, 0) && Mouse(view, "mousePressed", x, y, 1) &&
           Mouse(view, "mouseReleased", x, y, 0);
}

bool DragFromTo(ICoreWebView2* view, double x0, double y0, double x1, double y1)
{
    // The move through the midpoint gives the page a step with the button held before the end
    // point: from (10, 10) to (110, 50) it passes (60, 30).
    return Mouse(view, "mouseMoved", x0, y0, 0) && Mouse(view, "mousePressed", x0, y0, 1) &&
           Mouse(view, "mouseMoved", (x0 + x1) / 2, (y0 + y1) / 2, 1) && Mouse(view, "mouseMoved", x1, y1, 1) &&
           Mouse(view, "mouseReleased", x1, y1, 0);
}

bool TypeText(ICoreWebView2* view, const std::string& text)
{
    return Sent(view, "Input.insertText", {{"text", text}});
}

bool PressEnter(ICoreWebView2* view)
{
    const app::json key = {{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}};
    app::json down = key;
    // The text makes the key down produce a character as well.
    down.update({{"type", "keyDown"}, {"text", "\r"}});
    app::json up = key;
    up["type"] = "keyUp";
    return Sent(view, "Input.dispatchKeyEvent", down) && Sent(view, "Input.dispatchKeyEvent", up);
}

} // namespace zt
