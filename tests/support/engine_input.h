// A user's input on an engine page: the engine's Input domain through the
// view's DevTools method, so that what the page sees is trusted (`isTrusted`)
// as a person's mouse and keyboard would be, and goes where the page lays
// it out. Points are CSS pixels of the view's viewport.
#pragma once

#include "core/app.h"

#include <string>
#include <utility>

struct ICoreWebView2;

namespace zt
{

// A DevTools call on the view and its answer: the HRESULT and the JSON text.
std::pair<long, std::string> ViewDevTools(ICoreWebView2* view, const std::string& method,
                                          const app::json& params = app::json::object());

// Each is true when the engine took every event of it.
// A left click at the point.
bool ClickAt(ICoreWebView2* view, double x, double y);
// The left button pressed at one point, moved to another and released there.
bool DragFromTo(ICoreWebView2* view, double x0, double y0, double x1, double y1);
// The text typed into the focused element.
bool TypeText(ICoreWebView2* view, const std::string& text);
// The Enter key pressed and released in the focused element.
bool PressEnter(ICoreWebView2* view);

} // namespace zt
