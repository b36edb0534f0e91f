// How deep a parsed JSON value nests, for the targets whose properties bound
// it. Walked without recursion: the values fuzzing makes nest very deep.
#pragma once

#include "core/app.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace fz
{

// Containers nested in one another (0 for a scalar, 1 for a flat array);
// the count stops once it passes `cap`.
inline std::size_t Depth(const app::json& value, std::size_t cap = SIZE_MAX)
{
    std::vector<std::pair<const app::json*, std::size_t>> stack{{&value, 1}};
    std::size_t deepest = 0;
    while (!stack.empty() && deepest <= cap)
    {
        const auto [v, d] = stack.back();
        stack.pop_back();
        if (!v->is_structured())
            continue;
        deepest = std::max(deepest, d);
        for (const auto& child : *v)
            stack.emplace_back(&child, d + 1);
    }
    return deepest;
}

} // namespace fz
