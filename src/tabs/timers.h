// One-shot timers and deferred tasks of the tab engine, run on its own hidden
// message-only window ("ZELTTabsMsg"). UI thread only; callers elsewhere go
// through app::RunOnUi first.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace app::tb
{

constexpr UINT kDeferMessage = WM_APP + 0x50;

// Runs fn once after `ms` milliseconds (0 arms 1 ms) from the UI thread's
// message loop, never inside this call. Ids count up from 4097; 0 is never
// issued, so it means "no timer" everywhere.
std::uint64_t After(std::uint32_t ms, std::function<void()> fn);
// Drops the timer; 0 and spent or unknown ids are harmless.
void CancelTimer(std::uint64_t id);
// Runs fn after the current event handler has returned, in posting order.
void Defer(std::function<void()> fn);

// Milliseconds of the core time seam (app::Now), the clock of every rule that
// counts events within seconds or minutes.
std::uint64_t Tick();

} // namespace app::tb
