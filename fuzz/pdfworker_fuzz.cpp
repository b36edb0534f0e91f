// The PDF worker's input path: PdfWorkerMain reading a document from its
// standard input through the library beside the program (the stand-in
// here), writing the text to its standard output, in this process, so that
// one input costs no process start. Standard input is a fresh pipe per input,
// filled and closed, as the worker reads it to the end of its stream.
// Standard output is a file in memory, read back after each input from where
// the input before ended: a pipe's write and drain are three round trips to
// the Wine server, as dear as the input pipe itself, and the worker only
// writes to the handle; one input in 16 writes to a pipe as the parent's.
// The floor is the platform's part of an input, made without the worker:
// that pipe, the library's calls on the input, and the output's write and
// read-back. Properties: the status is one the worker defines, the library
// is always found, an empty input is status 5, nothing is written unless the
// status is 0, and what is written is valid UTF-8 within the output limit.
#include "engine.h"
#include "scratch.h"

#include "core/startup.h"
#include "files/files.h"

#include <windows.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace
{

// Pipe buffers large enough for the whole input and the largest output,
// so that no thread is needed to feed or drain them.
constexpr DWORD kOutBuffer = 8388608 + 65536;

// The worker's standard output, made once: a file in memory, and a pipe,
// drained after each input that writes to it.
std::filesystem::path g_dir;
HANDLE g_outFile = INVALID_HANDLE_VALUE;
HANDLE g_outRead = nullptr;
HANDLE g_outWrite = nullptr;

// The floor's own: the library's calls, bound once, and a file it writes to.
struct Library
{
    void (*init)() = nullptr;
    void* (*loadDocument)(const void* data, int size, const char* password) = nullptr;
    int (*pageCount)(void* doc) = nullptr;
    void* (*loadPage)(void* doc, int index) = nullptr;
    void (*closePage)(void* page) = nullptr;
    void (*closeDocument)(void* doc) = nullptr;
    void* (*textLoad)(void* page) = nullptr;
    void (*textClose)(void* text) = nullptr;
    int (*countChars)(void* text) = nullptr;
    int (*getText)(void* text, int start, int count, unsigned short* out) = nullptr;

    bool Bind(HMODULE lib)
    {
        const auto one = [lib](const char* name, auto& out)
        {
            out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(
                reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
            return out != nullptr;
        };
        return one("FPDF_InitLibrary", init) && one("FPDF_LoadMemDocument", loadDocument) &&
               one("FPDF_GetPageCount", pageCount) && one("FPDF_LoadPage", loadPage) &&
               one("FPDF_ClosePage", closePage) && one("FPDF_CloseDocument", closeDocument) &&
               one("FPDFText_LoadPage", textLoad) && one("FPDFText_ClosePage", textClose) &&
               one("FPDFText_CountChars", countChars) && one("FPDFText_GetText", getText);
    }
};
std::wstring g_library;
Library g_lib;
HANDLE g_floorFile = INVALID_HANDLE_VALUE;
std::size_t g_lastOutput = 0; // bytes the last input wrote

// A fresh pipe holding `bytes`, its writing end closed: the reading end, or
// null when the pipe cannot be made or filled.
HANDLE FilledPipe(const std::string& bytes)
{
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, static_cast<DWORD>(bytes.size()) + 4096))
        return nullptr;
    DWORD wrote = 0;
    const bool filled =
        bytes.empty() ||
        (WriteFile(write, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size());
    CloseHandle(write);
    if (!filled)
    {
        CloseHandle(read);
        return nullptr;
    }
    return read;
}

// What the last input wrote to the output file, after what the inputs
// before it wrote: one read from where the last one ended, into a buffer
// that holds the largest output (most inputs write nothing, or a little).
// The file is emptied now and then rather than after every input.
std::uint64_t g_outAt = 0;
std::string g_outBuffer;

std::string Written()
{
    // The handle's position says how much was written: an input that wrote
    // nothing (most of them) reads nothing, and a read is given no more room
    // than it fills.
    LARGE_INTEGER end{};
    fz::Check(SetFilePointerEx(g_outFile, {}, &end, FILE_CURRENT) != FALSE, "cannot find the end of the output file");
    const std::uint64_t size = static_cast<std::uint64_t>(end.QuadPart) - g_outAt;
    if (size == 0)
        return {};
    fz::Check(size <= kOutBuffer, "more output than the output buffer holds");
    g_outBuffer.resize(kOutBuffer);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(g_outAt);
    at.OffsetHigh = static_cast<DWORD>(g_outAt >> 32);
    DWORD got = 0;
    if (!ReadFile(g_outFile, g_outBuffer.data(), static_cast<DWORD>(size), &got, &at))
        fz::Check(GetLastError() == ERROR_HANDLE_EOF, "cannot read the output file back");
    g_outAt += got;
    if (g_outAt >= kOutBuffer)
    {
        // The worker writes where the handle's position is, and the read
        // leaves it at the end.
        SetFilePointer(g_outFile, 0, nullptr, FILE_BEGIN);
        fz::Check(SetEndOfFile(g_outFile) != FALSE, "cannot empty the output file");
        g_outAt = 0;
    }
    return g_outBuffer.substr(0, got);
}

// Everything waiting in the output pipe.
std::string Drain()
{
    std::string out;
    DWORD waiting = 0;
    while (PeekNamedPipe(g_outRead, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)
    {
        const std::size_t at = out.size();
        out.resize(at + waiting);
        DWORD got = 0;
        if (!ReadFile(g_outRead, out.data() + at, waiting, &got, nullptr))
            got = 0;
        out.resize(at + got);
        if (got == 0)
            break;
    }
    return out;
}

// Mostly the largest limit; sometimes the smallest, which stops after the
// first page with text.
int MaxChars(const std::string& pdf)
{
    return fz::Mix(3, pdf) % 4 == 0 ? 1 : 200000;
}

std::uint64_t Run(const std::string& pdf)
{
    const bool outPipe = fz::Mix(5, pdf) % 16 == 0;
    const HANDLE inRead = FilledPipe(pdf);
    fz::Check(inRead != nullptr, "cannot make or fill the input pipe");
    const HANDLE oldIn = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE oldOut = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, inRead);
    SetStdHandle(STD_OUTPUT_HANDLE, outPipe ? g_outWrite : g_outFile);

    const int status = app::PdfWorkerMain(MaxChars(pdf));

    SetStdHandle(STD_INPUT_HANDLE, oldIn);
    SetStdHandle(STD_OUTPUT_HANDLE, oldOut);
    CloseHandle(inRead);
    const std::string out = outPipe ? Drain() : Written();
    g_lastOutput = out.size();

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
        g_library = dll + L"pdfium.dll";
        const HMODULE lib = LoadLibraryW(g_library.c_str());
        if (!lib || !g_lib.Bind(lib))
            fz::Fail("cannot load the library");
        if (!CreatePipe(&g_outRead, &g_outWrite, nullptr, kOutBuffer))
            fz::Fail("cannot make the output pipe");
        g_dir = fz::ScratchDir("fuzz-pdf");
        g_outFile = CreateFileW((g_dir / L"out").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (g_outFile == INVALID_HANDLE_VALUE)
            fz::Fail("cannot make the output file");
        g_floorFile = CreateFileW((g_dir / L"floor").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (g_floorFile == INVALID_HANDLE_VALUE)
            fz::Fail("cannot make the floor's output file");
    };
    t.tearDown = []
    {
        for (HANDLE* h : {&g_outFile, &g_floorFile})
        {
            if (*h != INVALID_HANDLE_VALUE)
                CloseHandle(*h);
            *h = INVALID_HANDLE_VALUE;
        }
        fz::RemoveScratchDir(g_dir);
    };
    // What the worker asks of the platform for the input that ran last,
    // without the worker's own code in between: a fresh input pipe holding
    // it, made, filled and read to its end; the library loaded and freed,
    // and its document, page and text calls on those bytes, as far as the
    // worker's limit takes it; and as many bytes written as the worker wrote,
    // and read back, as the properties need them.
    t.floorWhat =
        "the platform's part of the last input: a fresh pipe holding it, filled and read to its end, the "
        "library loaded and freed, its document, page and text calls, and the worker's output written and read back";
    t.floor = [](const std::string& input)
    {
        static std::string bytes;
        bytes.clear();
        const HANDLE read = FilledPipe(input);
        fz::Check(read != nullptr, "cannot make or fill the floor's pipe");
        static char piece[65536];
        DWORD got = 0;
        while (ReadFile(read, piece, sizeof piece, &got, nullptr) && got > 0)
            bytes.append(piece, got);
        CloseHandle(read);
        FreeLibrary(LoadLibraryExW(g_library.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
        const Library& p = g_lib;
        p.init();
        if (void* doc = bytes.empty() ? nullptr : p.loadDocument(bytes.data(), static_cast<int>(bytes.size()), nullptr))
        {
            static std::vector<unsigned short> text;
            const std::size_t enough = 2 * static_cast<std::size_t>(MaxChars(input));
            std::size_t units = 0;
            const int pages = std::min(p.pageCount(doc), 2000);
            for (int i = 0; i < pages && units <= enough; ++i)
            {
                void* page = p.loadPage(doc, i);
                if (!page)
                    continue;
                if (void* tp = p.textLoad(page))
                {
                    const int n = p.countChars(tp);
                    if (n > 0)
                    {
                        text.resize(static_cast<std::size_t>(n) + 1);
                        units += static_cast<std::size_t>(p.getText(tp, 0, n, text.data()));
                    }
                    p.textClose(tp);
                }
                p.closePage(page);
            }
            p.closeDocument(doc);
        }
        if (g_lastOutput)
        {
            static std::string out;
            out.resize(std::max(out.size(), g_lastOutput), 'x');
            OVERLAPPED at{};
            DWORD moved = 0;
            fz::Check(WriteFile(g_floorFile, out.data(), static_cast<DWORD>(g_lastOutput), &moved, &at) != FALSE,
                      "cannot write the floor's output");
            at = {};
            fz::Check(ReadFile(g_floorFile, out.data(), static_cast<DWORD>(g_lastOutput), &moved, &at) != FALSE,
                      "cannot read the floor's output back");
        }
    };
    t.run = Run;
    return fz::Main(argc, argv, t);
}
