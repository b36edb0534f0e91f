// The PDF text worker: the program started a second time as
// "zelt-browser.exe --pdf-text N" by RunPdfChild. It reads the whole PDF from
// standard input, extracts its text through "pdfium.dll" from its own folder
// and writes the UTF-8 text to standard output; the exit status tells how it
// went. It never shows a window and touches nothing else of the program.
#include "core/app.h"
#include "core/handle.h"
#include "core/startup.h"
#include "files/files.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace app
{

namespace
{

constexpr std::uint64_t kMaxInput = 31457280;   // 30 MiB
constexpr std::uint64_t kMaxOutput = 8388608;   // 8 MiB
constexpr DWORD kReadPiece = 65536;
constexpr DWORD kWritePiece = 1048576;
constexpr int kMaxPages = 2000;
constexpr unsigned long kErrPassword = 4;  // FPDF_ERR_PASSWORD

// The library's C interface, as documented; handles are opaque pointers.
using FpdfDoc = void*;
using FpdfPage = void*;
using FpdfText = void*;

struct Pdfium
{
    void (*InitLibrary)() = nullptr;
    FpdfDoc (*LoadMemDocument)(const void* data, int size, const char* password) = nullptr;
    unsigned long (*GetLastError)() = nullptr;
    int (*GetPageCount)(FpdfDoc doc) = nullptr;
    FpdfPage (*LoadPage)(FpdfDoc doc, int index) = nullptr;
    void (*ClosePage)(FpdfPage page) = nullptr;
    void (*CloseDocument)(FpdfDoc doc) = nullptr;
    FpdfText (*TextLoadPage)(FpdfPage page) = nullptr;
    void (*TextClosePage)(FpdfText text) = nullptr;
    int (*TextCountChars)(FpdfText text) = nullptr;
    int (*TextGetText)(FpdfText text, int start, int count, unsigned short* out) = nullptr;
};

template <typename F>
bool Bind(HMODULE lib, const char* name, F& out)
{
    const FARPROC proc = GetProcAddress(lib, name);
    if (!proc)
        return false;
    // Through the generic function type, which converts to any other.
    out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
    return true;
}

bool BindAll(HMODULE lib, Pdfium& p)
{
    return Bind(lib, "FPDF_InitLibrary", p.InitLibrary) && Bind(lib, "FPDF_LoadMemDocument", p.LoadMemDocument) &&
           Bind(lib, "FPDF_GetLastError", p.GetLastError) && Bind(lib, "FPDF_GetPageCount", p.GetPageCount) &&
           Bind(lib, "FPDF_LoadPage", p.LoadPage) && Bind(lib, "FPDF_ClosePage", p.ClosePage) &&
           Bind(lib, "FPDF_CloseDocument", p.CloseDocument) && Bind(lib, "FPDFText_LoadPage", p.TextLoadPage) &&
           Bind(lib, "FPDFText_ClosePage", p.TextClosePage) && Bind(lib, "FPDFText_CountChars", p.TextCountChars) &&
           Bind(lib, "FPDFText_GetText", p.TextGetText);
}

// The whole of standard input; false when it grows past the limit.
bool ReadInput(std::string& pdf)
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);  // borrowed
    // Not cleared first: every read says how much of it it filled.
    const auto piece = std::make_unique_for_overwrite<char[]>(kReadPiece);
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(in, piece.get(), kReadPiece, &got, nullptr) || got == 0)
            return true;
        pdf.append(piece.get(), got);
        if (pdf.size() > kMaxInput)
            return false;
    }
}

// The text of the first pages, UTF-16, stopping soon after 2 x maxChars units.
std::wstring Extract(const Pdfium& p, FpdfDoc doc, int maxChars)
{
    std::wstring text;
    const int pages = std::min(p.GetPageCount(doc), kMaxPages);
    const size_t enough = 2 * static_cast<size_t>(maxChars);
    for (int i = 0; i < pages; ++i)
    {
        if (text.size() > enough)
            break;
        const FpdfPage page = p.LoadPage(doc, i);
        if (!page)
            continue;
        if (const FpdfText tp = p.TextLoadPage(page))
        {
            const int n = p.TextCountChars(tp);
            if (n > 0)
            {
                // Straight into the end of the text, after room for the
                // separator, which stays only if the page gave any text.
                const size_t before = text.size();
                const size_t at = before + (before > 0 ? 2 : 0);
                text.resize(at + static_cast<size_t>(n) + 1);
                const int got =
                    std::min(p.TextGetText(tp, 0, n, reinterpret_cast<unsigned short*>(text.data() + at)), n + 1);
                if (got > 1)
                {
                    if (before > 0)
                        text[before] = text[before + 1] = L'\n';
                    text.resize(at + static_cast<size_t>(got - 1));
                }
                else
                    text.resize(before);
            }
            p.TextClosePage(tp);
        }
        p.ClosePage(page);
    }
    return text;
}

bool WriteOutput(const std::string& text)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);  // borrowed
    size_t at = 0;
    while (at < text.size())
    {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - at, kWritePiece));
        DWORD wrote = 0;
        if (!WriteFile(out, text.data() + at, piece, &wrote, nullptr) || wrote == 0)
            return false;
        at += wrote;
    }
    return true;
}

int Run(int maxChars)
{
    maxChars = std::clamp(maxChars, 1, kPdfMaxCharsLimit);

    std::string pdf;
    if (!ReadInput(pdf) || pdf.empty())
        return kPdfStatusIo;

    wchar_t exe[MAX_PATH];
    const DWORD len = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (len == 0 || len >= MAX_PATH)
        return kPdfStatusLibrary;
    std::wstring dll(exe, len);
    dll.resize(dll.find_last_of(L'\\') + 1);
    dll += L"pdfium.dll";
    // Only this folder and the system folder: a library of that name elsewhere
    // on the search path must never be picked up.
    UniqueModule lib(LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    Pdfium p;
    if (!lib || !BindAll(lib.get(), p))
        return kPdfStatusLibrary;

    p.InitLibrary();
    const FpdfDoc doc = p.LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr);
    if (!doc)
        return p.GetLastError() == kErrPassword ? kPdfStatusPassword : kPdfStatusDamaged;
    const std::wstring text = Extract(p, doc, maxChars);
    p.CloseDocument(doc);

    std::string out = U(text);
    if (out.size() > kMaxOutput)
        out = Trunc(out, kMaxOutput);
    if (!WriteOutput(out))
        return kPdfStatusIo;
    return kPdfStatusOk;
}

} // namespace

int PdfWorkerMain(int maxChars)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // An exception that escaped would end in abort(), whose exit status (3)
    // is the one that says the document needs a password. The job object's
    // memory limit makes running out of memory an ordinary outcome here.
    try
    {
        return Run(maxChars);
    }
    catch (const std::bad_alloc&)
    {
        return kPdfStatusMemory;
    }
    catch (...)
    {
        return kPdfStatusFailed;
    }
}

}  // namespace app
