/*
 * Lets a test stand in for the UI side of the bridge. Request goes through app::Dispatch and pumps
 * until the reply text lands, while Answers bypasses the dispatcher and hands its own call
 * straight to the registered handler. EventLog captures what is sent the other way by installing
 * its own event route.
 */
#include "support/bridge.h"

#include "support/pump.h"

#include <set>

namespace zt
{

void InitModule(const std::string& name)
{
    static std::set<std::string> done;
    // The name is marked before its init runs, so an init that throws is not tried again.
    if (!done.insert(name).second)
        return;
    for (const auto& m : app::Inits())
        if (m.name == name)
            m.init();
}

std::optional<app::json> Request(int window, const std::string& cmd, const app::json& args,
                                 std::chrono::milliseconds limit)
{
    static std::int64_t seq = 0;
    const app::json msg = {{"id", ++seq}, {"cmd", cmd}, {"args", args}};
    // Shared with the callback, since a reply later than `limit` still writes here after Request
    // has returned.
    auto reply = std::make_shared<std::optional<std::string>>();
    app::Dispatch(window, msg.dump(), [reply](const std::string& text) { *reply = text; });
    if (!PumpUntil([&] { return reply->has_value(); }, limit))
        return std::nullopt;
    return app::json::parse(**reply);
}

Answers::Answers(int window, const std::string& cmd, const app::json& args)
{
    // Counts from 2000000001, well apart from Request's ids, which start at 1.
    static std::int64_t seq = 2000000000;
    call.name = cmd;
    call.args = args;
    call.window = window;
    call.state = std::make_shared<app::CallState>();
    call.state->id = ++seq;
    // Weak: the state owns this reply.
    call.state->reply = [answers = answers_, weak = std::weak_ptr<app::CallState>(call.state)](const std::string& text)
    {
        answers->push_back(app::json::parse(text));
        if (const auto state = weak.lock())
            state->answered = false;
    };
}

void Answers::Run()
{
    const auto handler = app::Handlers().find(call.name);
    if (handler == app::Handlers().end())
        return call.fail("알 수 없는 명령");
    try
    {
        handler->second(call);
    }
    catch (const app::BridgeError& e)
    {
        call.fail(e.what());
    }
    catch (const std::exception& e)
    {
        call.fail(std::string("실패: ") + e.what());
    }
}

EventLog::EventLog(std::vector<int> windows)
{
    app::EventRoute route;
    route.post = [this](int window, const std::string& text) { events.emplace_back(window, app::json::parse(text)); };
    route.windows = [windows] { return windows; };
    app::SetEventRoute(std::move(route));
}

EventLog::~EventLog()
{
    // The route's post holds this object's address; left installed, a later event would write into
    // a destroyed vector.
    app::SetEventRoute({});
}

std::vector<int> EventLog::To(const std::string& event) const
{
    // Repeats stay: "a" delivered to windows 1, 2 and 1 gives {1, 2, 1}.
    std::vector<int> out;
    for (const auto& [window, e] : events)
        if (e.value("event", "") == event)
            out.push_back(window);
    return out;
}

} // namespace zt
