// Text helpers of the tab engine. Pages and the UI count characters in UTF-16
// code units while every string of the native side is UTF-8, so limits and
// cuts are measured here in UTF-16 units. Pure functions, any thread.
#pragma once

#include "core/app.h"

#include <cstddef>
#include <string>

namespace app::tb
{

// UTF-16 code units of the UTF-8 text (not validated: a stray byte counts 1).
std::size_t Len16(const std::string& s);
// s cut to at most n UTF-16 units, never inside a character.
std::string T16(const std::string& s, std::size_t n);
// The same cut made in place, without a copy; the UTF-16 units s holds
// afterwards (as Len16 counts them).
std::size_t Cut16(std::string& s, std::size_t n);
// ASCII A-Z lowered; every other byte unchanged.
using app::Lower;
// Required string argument of min..max UTF-16 units (note: max before min).
std::string S16(const json& args, const char* key, std::size_t max, std::size_t min);
// Required finite number argument in [min, max].
double N(const json& args, const char* key, double min, double max);
// s as a double-quoted literal that may be spliced into script source.
std::string JsLiteral(const std::string& s);

} // namespace app::tb
