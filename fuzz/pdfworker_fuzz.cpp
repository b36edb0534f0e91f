// The PDF worker's input path: PdfWorkerMain reading a document from its
// standard input through the library beside the program (the stand-in
// here), writing the text to its standard output. Both are pipes of this
// process, so that one input costs no process start. Properties: the status
// is one the worker defines, the library is always found, an empty input is
// status 5, nothing is written unless the status is 0, and what is written is
// valid UTF-8 within the output limit.
#include "engine.h"

#include "core/startup.h"
#include "files/files.h"

#include <windows.h>

namespace
{

// Pipe buffers large enough for the whole input and the largest output,
// so that no thread is needed to feed or drain them.
constexpr DWORD kOutBuffer = 8388608 + 65536;

std::uint64_t Run(const std::string& pdf)
{
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    fz::Check(CreatePipe(&inRead, &inWrite, nullptr, static_cast<DWORD>(pdf.size()) + 4096) &&
                  CreatePipe(&outRead, &outWrite, nullptr, kOutBuffer),
              "cannot make the pipes");
    DWORD wrote = 0;
    fz::Check(pdf.empty() || (WriteFile(inWrite, pdf.data(), static_cast<DWORD>(pdf.size()), &wrote, nullptr) &&
                              wrote == pdf.size()),
              "cannot fill the input pipe");
    CloseHandle(inWrite);
    const HANDLE oldIn = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE oldOut = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, inRead);
    SetStdHandle(STD_OUTPUT_HANDLE, outWrite);

    // Mostly the largest limit; sometimes the smallest, which stops after the
    // first page with text.
    const int maxChars = fz::Mix(3, pdf) % 4 == 0 ? 1 : 200000;
    const int status = app::PdfWorkerMain(maxChars);

    SetStdHandle(STD_INPUT_HANDLE, oldIn);
    SetStdHandle(STD_OUTPUT_HANDLE, oldOut);
    CloseHandle(outWrite);
    CloseHandle(inRead);
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    CloseHandle(outRead);

    fz::Check(status == app::kPdfStatusOk || status == app::kPdfStatusDamaged || status == app::kPdfStatusPassword ||
                  status == app::kPdfStatusIo,
              "status " + std::to_string(status));
    fz::Check(!pdf.empty() || status == app::kPdfStatusIo, "an empty input gave status " + std::to_string(status));
    fz::Check(status == app::kPdfStatusOk || out.empty(),
              "status " + std::to_string(status) + " with " + std::to_string(out.size()) + " bytes of output");
    fz::Check(out.size() <= 8388608, "output over 8 MiB");
    fz::Check(out.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, out.data(),
                                                 static_cast<int>(out.size()), nullptr, 0) != 0,
              "the output is not valid UTF-8");
    return fz::Mix(static_cast<std::uint64_t>(status), out.size() > 0) ^ fz::Mix(0, out.size() / 16);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "pdfworker";
    t.maxLength = 65536;
    t.dictionary = {"%PDF-1.4\n",
                    " obj\n",
                    "endobj\n",
                    " 0 R",
                    "<<",
                    ">>",
                    "/Type /Page ",
                    "/Type /Pages ",
                    "/Kids [",
                    "]",
                    "/Count 2",
                    "/Count -1",
                    "/Count 99999999",
                    "/Contents ",
                    "/Length ",
                    "stream\n",
                    "endstream",
                    "BT ",
                    "ET\n",
                    "Tj\n",
                    "TJ\n",
                    "'",
                    "\"",
                    "(",
                    ")",
                    "\\",
                    "\\(",
                    "\\0",
                    "\\777",
                    "<FEFF",
                    "<FEFFD800>",
                    ">",
                    "xref\n",
                    "trailer\n",
                    "/Root 1 0 R",
                    "/Encrypt 1 0 R",
                    "startxref\n",
                    "%%EOF",
                    "/Parent 2 0 R",
                    "1 0 R",
                    "4 0 obj",
                    "99999999999 0 R",
                    "-1 0 R"};
    // The worker loads and frees the library once per process; held here, it
    // stays loaded across inputs, as it would be for one worker run.
    t.setUp = []
    {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring dll = exe;
        dll.resize(dll.find_last_of(L'\\') + 1);
        LoadLibraryW((dll + L"pdfium.dll").c_str());
    };
    t.run = Run;
    return fz::Main(argc, argv, t);
}
