// Threads of the program's own: workers that answer through RunOnUi or a
// Call, timers that wait on the program clock, servers' accept loops. Every
// thread the program starts and does not join at once starts here.
//
// Not std::thread: with this toolchain's thread library a std::thread
// detached right after it is made can be lost before it ever runs (its detach
// races the new thread's start; seen under Wine about once in a few thousand
// starts), and the work it carried, a command's only answer among it, with it.
// A thread made by the C runtime itself always runs.
#pragma once

#include "core/handle.h"

#include <functional>

namespace app
{

// Starts fn on a new thread and hands back the thread's handle, which is
// signalled once the thread has ended; closing the handle leaves the thread
// running. An exception that leaves fn ends the program, as from a
// std::thread. Throws std::system_error when no thread can be made.
[[nodiscard]] UniqueHandle StartThread(std::function<void()> fn);

// StartThread for work that nobody joins: fn runs on its own and its thread
// ends with it.
void StartDetached(std::function<void()> fn);

} // namespace app
