// One run of the PDF text worker under isolation: a restricted, low-integrity
// token, a job object with its limits, only the two pipe ends inherited and two
// process mitigations on. Used by the PDF text reader; blocks its caller's
// worker thread until the run is over and every handle is closed.
#pragma once

#include "net/http.h"

#include <windows.h>

#include <functional>
#include <string>

namespace app
{

// What ends a run early: an event that any thread may set (borrowed; may be
// null) and a test of whether the caller's time is up, polled while waiting.
struct PdfStop
{
    HANDLE event = nullptr;
    std::function<bool()> expired;
};

// True with the worker's UTF-8 output in text; false with a user-facing error.
[[nodiscard]] bool RunPdfChild(const std::string& pdf, int maxChars, const PdfStop& stop, std::string& text,
                               std::string& error);

// How the reader downloads a document: by default FetchOnce from public
// addresses only. Tests put their loopback server behind it; nothing else
// sets it.
using PdfFetcher = std::function<FetchResult(const std::string& url, const Headers& headers, const Cancel& cancel,
                                             std::uint64_t maxBytes, json* head)>;
void SetPdfFetcher(PdfFetcher fetcher);

// What the last run set up, for the tests: Wine accepts every isolation call
// without enforcing it, so the tests check that each one was made.
struct PdfChildTrace
{
    bool restrictedToken = false;
    bool lowIntegrity = false;
    bool jobLimits = false;
    bool uiLimits = false;
    bool handleList = false;
    bool mitigations = false;
    bool inJob = false;
    DWORD processId = 0;
};
PdfChildTrace LastPdfChildTrace();

}  // namespace app
