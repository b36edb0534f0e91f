// "location.get": the device's position from the system's location service.
#pragma once

#include "core/app.h"

namespace app
{

// Starts a worker thread of the request's own and returns; the worker answers
// ok with {"ok": true, "lat", "lon", "accuracy"} or {"ok": false, "error"}.
void LocationGet(Call& call);

} // namespace app
