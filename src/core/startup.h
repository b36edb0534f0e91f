// Process entry: decides whether this process is the PDF text worker or the
// browser, prepares the browser and runs the UI thread's message loop.
#pragma once

#include <windows.h>

namespace app
{

int ProcessMain(HINSTANCE instance);

// The PDF text worker's entry; its result is the process exit status.
int PdfWorkerMain(int maxChars);

}  // namespace app
