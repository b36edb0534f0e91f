// Failure texts in tests of argument readers and validators.
#pragma once

#include "core/app.h"

#include <functional>
#include <string>

namespace zt
{

// The text of the app::BridgeError that fn throws, or "(no error)".
inline std::string BridgeErrorOf(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const app::BridgeError& e)
    {
        return e.what();
    }
    return "(no error)";
}

} // namespace zt
