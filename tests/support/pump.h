// Message pumping for tests that run on a UI thread of their own.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace zt
{

// Dispatches messages of the calling thread until `done` holds or `limit`
// passes; returns whether `done` held. The default limit is generous: it only
// matters when something is broken, and a loaded machine under Wine can take
// seconds to start a process or show a window.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Dispatches whatever is queued now, and whatever that queues, for `span`.
void PumpFor(std::chrono::milliseconds span);

}  // namespace zt
