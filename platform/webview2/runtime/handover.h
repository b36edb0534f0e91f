// A view handed back as NewWindow in engine mode, between the hand-over and
// the attachment of its new page (engine_windows.cpp): the program's DevTools
// calls on it wait, in order, for the page they are meant for, and go to it
// once it is attached, before it runs. Environment thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace wv
{

struct ViewState;

// One call: sends itself and calls `sent` once the engine answered.
using HeldCall = std::function<void(std::function<void()> sent)>;

// From now on the view's DevTools calls wait.
void EngineHoldDevTools(const std::shared_ptr<ViewState>& v);
// True when they wait: `send` is then taken, to go out once they stop.
bool EngineKeepIfHeld(const ViewState& v, HeldCall& send);
// They stop waiting and go out in order, to the view's page as it is now;
// `then` runs once the engine answered every one of them.
void EngineReleaseDevTools(const std::shared_ptr<ViewState>& v, std::function<void()> then = nullptr);

// An event of a session no view owns: a held page being discarded fails its
// document request here before it closes.
void EngineDiscardedPageEvent(const std::string& session, const std::string& method, const nlohmann::json& params);

} // namespace wv
