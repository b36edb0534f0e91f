// The file tools as the rest of the program sees them: reading the text of the PDF
// shown in a tab through the isolated worker, and showing a generated file in
// Explorer. Both run on the UI thread.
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
constexpr int kPdfStatusDamaged = 2;  // not a PDF, or broken
constexpr int kPdfStatusPassword = 3; // needs a password
constexpr int kPdfStatusLibrary = 4;  // "pdfium.dll" missing or incomplete
constexpr int kPdfStatusIo = 5;       // empty or oversized input, or output failed
constexpr int kPdfStatusMemory = 6;   // ran out of memory
constexpr int kPdfStatusFailed = 7;   // any other failure inside the worker

constexpr int kPdfMaxCharsLimit = 200000;

// Reads the text of the PDF document that tab `tabId` shows. Returns at once;
// done runs exactly once on the UI thread, with {"text", "truncated",
// "length"} and an empty error, or with null and a user-facing error.
void ReadPdfText(const std::string& tabId, int maxChars, std::uint32_t timeoutMs,
                 std::function<void(json result, std::string error)> done);

// Shows a generated file ("f" + number) selected in Explorer; false when the
// id is unknown, the file is gone or Explorer cannot be started.
bool OpenGeneratedFile(const std::string& id);

// Paths in Downloads given to a file that is not there yet: a tab download
// from its acceptance to its end. Both ways of saving into Downloads, tab
// downloads and generated files, count them as taken when they choose a
// free name. UI thread.
void ReserveDownloadPath(const std::wstring& path);
void ReleaseDownloadPath(const std::wstring& path);
// Something exists at the path, or it is reserved; a failed look at the file
// counts as free.
bool DownloadPathTaken(const std::wstring& path);

// Starts Explorer with the file selected; false when the Windows folder is
// unknown or Explorer cannot be started.
bool ShowInExplorer(const std::wstring& path);

} // namespace app
