// Bridge requests from tests: dispatches one request as a UI would send it and
// waits for its reply; records the events the window shell would deliver.
#pragma once

#include "core/app.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt
{

// Runs the init of the named module once per process (not the whole list).
void InitModule(const std::string& name);

// Sends {"id":N,"cmd":cmd,"args":args} from `window` and pumps until the reply
// arrives; empty when none came within `limit`.
std::optional<app::json> Request(int window, const std::string& cmd, const app::json& args = app::json::object(),
                                 std::chrono::milliseconds limit = std::chrono::seconds(5));

// Replaces the event route with one that records every event and pretends the
// given windows are open. Destroying it leaves no route: tests that need the
// shell's own route install it again.
class EventLog
{
  public:
    explicit EventLog(std::vector<int> windows);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    // (window, parsed event) in delivery order.
    std::vector<std::pair<int, app::json>> events;
    std::vector<int> To(const std::string& event) const;
};

}  // namespace zt
