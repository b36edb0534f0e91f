// What the UI and the AI do with the page of a tab: clearing the shared
// profile's data, reading the page (extraction), driving it (agent
// operations), screenshots and find in page.
//
// Threading: UI thread only, except the pure functions marked so. Every
// asynchronous command keeps a tab id, never a Tab*, and answers exactly once
// through a done flag shared by its result and time-out paths.
#pragma once

#include "core/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::tb
{

// ---- page scripts of the ui folder ---------------------------------------------------

extern std::string g_extractJs;
extern std::string g_agentJs;

// The script of that name from the ui folder, read once into `cache` (white
// space around it and trailing semicolons removed). False while it cannot be
// read or holds only white space; a loaded script is kept for the process.
bool LoadScript(const char* file, std::string& cache);

// "(" + script + "\n)(" + argument + ")": the line feed keeps a line comment
// at the end of the script from swallowing the closing parenthesis.
std::string CallExpression(const std::string& script, const std::string& argument);

// ---- page values (pure, any thread) -------------------------------------------------------

// Page values deeper than this are cut: whatever walks or writes them again
// recursively would otherwise overflow the stack.
constexpr int kMaxPageDepth = 256;

// True when the JSON text nests arrays and objects more than `limit` levels
// deep (the outermost is level 1); reads the text only, strings skipped.
bool NestsDeeper(std::string_view text, int limit);
// The JSON text with every array or object that would stand deeper than
// `limit` levels written as null instead. Text that is not JSON stays so.
std::string CutDeeper(std::string_view text, int limit);
// A page's JSON text parsed without exceptions, members deeper than
// kMaxPageDepth levels read as null; is_discarded() when it is no JSON.
json ParsePage(std::string_view text);

// Validates and trims one result of "extract.js" for the text limit derived
// from `maxChars`; null when unusable. Throws BridgeError for more than 1 MB.
json ParseExtractInner(const std::string& text, std::int32_t maxChars);

// ---- screenshots (pure, any thread) --------------------------------------------------------

struct ImageSize
{
    int width = 0;
    int height = 0;
};
// The size in the first start-of-frame segment of the base64 JPEG text,
// looking at no more than its first 65,536 decoded bytes.
std::optional<ImageSize> JpegSize(std::string_view base64);

// ---- commands -----------------------------------------------------------------------------------

void BrowsingClear(Call& call);
void Extract(Call& call);
void Agent(Call& call);
void Screenshot(Call& call);
void FindTextW(Call& call);
void FindClear(Call& call);

} // namespace app::tb
