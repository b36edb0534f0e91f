// Reading the text of a PDF document in an isolated worker process: the
// worker's exit statuses, the launch of one worker run and the reader that
// page extraction calls for a tab showing a PDF.
#pragma once

#include "core/app.h"

#include <cstdint>
#include <functional>
#include <string>

namespace app
{

// Exit statuses of "--pdf-text N"; the parent reads every other value,
// 1 included, as a general failure.
constexpr int kPdfStatusOk = 0;
constexpr int kPdfStatusDamaged = 2;   // not a PDF, or broken
constexpr int kPdfStatusPassword = 3;  // needs a password
constexpr int kPdfStatusLibrary = 4;   // "pdfium.dll" missing or incomplete
constexpr int kPdfStatusIo = 5;        // empty or oversized input, or output failed

constexpr int kPdfMaxCharsLimit = 200000;

}  // namespace app
