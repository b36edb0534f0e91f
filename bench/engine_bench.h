// Shared by the engine benchmarks: their timing and the check that they run
// beside the page engine.
#pragma once

#include "support/engine_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace zb
{

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds since `since`.
inline double Ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// True under the engine launcher; otherwise says how to run the benchmark.
inline bool EngineReady()
{
    if (zt::EngineMode())
        return true;
    std::printf("no engine: run under platform/webview2/engine/engine.py (scripts/bench does)\n");
    return false;
}

} // namespace zb
