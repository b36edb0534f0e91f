// Reading the JSON texts that the WebView2 runtime hands over as the engine
// wrote them: DevTools results and events, script results, and the JSON
// texts that page scripts build. Any thread.
#pragma once

#include "core/app.h"

#include <string>
#include <string_view>

namespace app
{

// The text with each lone UTF-16 half escape (`\ud800` with no low half
// after it, or a `\udc00` with no high half before it) turned into `\ufffd`.
// The engine escapes a JavaScript string's lone half that way, and strict
// JSON (which has to end in UTF-8) refuses it; whole pairs and every other
// escape are kept as they are, so an invalid escape stays invalid.
std::string WithoutLoneHalves(std::string_view text);

// The value of such a text, a lone half read as U+FFFD; discarded when the
// text is not JSON, or when `maxDepth` is not 0 and arrays and objects nest
// deeper than that (the outermost is level 1): what reads, copies or writes
// the value again recursively would run out of stack on it.
json ParseRuntimeJson(std::string_view text, std::size_t maxDepth = 0);
// The same for a text that holds secrets (a token a page hands over): what
// a text that fails to read had put into strings is zeroed before it goes.
// The caller wipes the value it gets (JsonWipe).
json ParseRuntimeSecret(std::string_view text, std::size_t maxDepth = 0);

// How many bytes from `at` on a JSON string's text holds as they are, in
// both directions: printable ASCII but the quotation mark and the backslash,
// and DEL too when `withDel`. Eight bytes a step: a page's text is mostly
// such runs.
std::size_t PlainStringRun(const char* at, const char* end, bool withDel);

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF) whose lead byte (0x80 or above) is at
// `at`, or 0 when there is none: what a JSON string may hold, and what the
// library's serialiser copies as it is.
std::size_t SequenceAt(const unsigned char* at, const unsigned char* end);

} // namespace app
