// Bridge requests from tests: dispatches one request as a UI would send it and
// waits for its reply; records the events the window shell would deliver.
#pragma once

#include "core/app.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt
{

// Runs the init of the named module once per process (not the whole list).
void InitModule(const std::string& name);

// Sends {"id":N,"cmd":cmd,"args":args} from `window` and pumps until the reply
// arrives; empty when none came within `limit` (by default far beyond what a
// loaded machine takes: a reply that never comes fails all the same).
std::optional<app::json> Request(int window, const std::string& cmd, const app::json& args = app::json::object(),
                                 std::chrono::milliseconds limit = std::chrono::seconds(60));

// One call of `cmd` from `window` whose every answer is recorded, not only the
// first. The bridge sends one answer per call and drops the rest, so counting
// replies cannot show a second answer; this call's reply re-arms it after each
// answer, so that a later attempt is delivered too. An answer given on the UI
// thread is delivered inside the answering call, so there every attempt is
// seen; on a worker, one made before the answer ahead of it reached the UI
// thread is not: Given counts those too, where they are made. Copies share
// the call and the record.
class Answers
{
  public:
    Answers(int window, const std::string& cmd, const app::json& args = app::json::object());
    // Runs the command's registered handler as the dispatcher does: a thrown
    // BridgeError or other standard exception fails the call.
    void Run();
    app::Call call;
    // Every answer so far, parsed, in the order given.
    const std::vector<app::json>& All() const { return *answers_; }
    bool Any() const { return !answers_->empty(); }
    // Every ok and fail of the call so far, on whichever thread, the ones the
    // bridge dropped too.
    int Given() const { return call.state->given.load(); }

  private:
    std::shared_ptr<std::vector<app::json>> answers_ = std::make_shared<std::vector<app::json>>();
};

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

} // namespace zt
