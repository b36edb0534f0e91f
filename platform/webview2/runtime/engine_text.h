// The texts of the engine's messages as it wrote them, for what the runtime
// hands on to the program unchanged. Environment's thread only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace wv::engine
{

// The JSON text, exactly as the engine wrote it, of the value at `path`
// (member names from the top) of the message being dispatched: what a reply
// or an event handed on to the program carries unchanged, lone UTF-16 half
// escapes included. Empty outside a dispatch or when there is no such member.
std::string RawText(std::initializer_list<std::string_view> path);

} // namespace wv::engine
