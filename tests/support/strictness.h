// The runtime's own record of its faults that a test can read: an event it
// raised inside one of the program's calls (the real runtime never does;
// every event comes from the message loop). The suites' tear-downs check it,
// so that any test whose run met one fails.
#pragma once

#include <WebView2Control.h>
#include <gtest/gtest.h>

namespace zt
{

// Fails the running test when the runtime raised an event inside a call
// since the last check, and forgets what it read.
inline void ExpectNoEventInsideCalls()
{
    const wv2::Control control;
    const auto reply = control.Call({{"op", "strictness"}, {"clear", true}});
    EXPECT_TRUE(reply["raisedInsideCall"].empty())
        << "events raised inside the program's calls: " << reply["raisedInsideCall"].dump();
}

} // namespace zt
