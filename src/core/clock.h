// The one clock of every rule that waits seconds or minutes (dialog limits,
// crash windows, time-outs, token expiry). Tests move it forward instead of
// sleeping; every wait below wakes up when they do.
#pragma once

#include <windows.h>

#include <chrono>

namespace app
{

using Clock = std::chrono::steady_clock;

// The steady clock plus whatever tests have added; while held, the instant
// of the hold plus whatever tests have added since.
Clock::time_point Now();

// Moves Now() forward by `by` and wakes every WaitUntil so it re-reads the
// clock. For tests only.
void AdvanceClock(std::chrono::milliseconds by);

// Holds Now() still, so that only AdvanceClock moves it (a rule of a few
// milliseconds is then crossed, or not, by the test alone however slow the
// machine), or lets it run with the steady clock again: it goes on from the
// steady clock's own time, never back. For tests only.
void HoldClock(bool held);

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
