// The one clock of every rule that waits seconds or minutes (dialog limits,
// crash windows, time-outs, token expiry). Tests move it forward instead of
// sleeping; every wait below wakes up when they do.
#pragma once

#include <windows.h>

#include <chrono>

namespace app
{

using Clock = std::chrono::steady_clock;

// The steady clock plus whatever tests have added.
Clock::time_point Now();

// Moves Now() forward by `by` and wakes every WaitUntil so it re-reads the
// clock. For tests only.
void AdvanceClock(std::chrono::milliseconds by);

// Waits until `handle` is signalled (true) or Now() reaches `deadline`
// (false). A null handle waits for the deadline alone. Any thread.
bool WaitUntil(HANDLE handle, Clock::time_point deadline);

// Milliseconds from Now() to `deadline`, at least 0, for arming timers.
unsigned MillisUntil(Clock::time_point deadline);

// Calls `hook` on the waiting thread as each WaitUntil or WaitAnyUntil
// begins, after its deadline was set, so that a test can move the clock once
// a wait it must end has begun instead of sleeping first. Null for none. For
// tests only.
void SetClockWaitHookForTesting(void (*hook)());

} // namespace app

namespace app
{

// Like WaitUntil for the first of `count` handles (at most 63): the index of
// the signalled one, -1 when Now() reached `deadline` first, -2 when the
// wait itself failed. Any thread.
int WaitAnyUntil(const HANDLE* handles, DWORD count, Clock::time_point deadline);

} // namespace app
