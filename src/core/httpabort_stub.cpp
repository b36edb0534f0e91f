#include "core/hooks.h"

namespace app
{

// No "http.request" runs until the request runner stands.
void HttpAbortWindow(int) {}

}  // namespace app
