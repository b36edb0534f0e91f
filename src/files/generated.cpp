// Generated files: documents and pictures that the UI and the AI features make
// are saved into Downloads under a clean, free name, remembered under an id
// "f" + number and announced with the download events, already done.
#include "files/files.h"
#include "files/filetools.h"

#include "core/encoding.h"
#include "core/filenames.h"
#include "core/handle.h"

#include <shlobj.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>

namespace app
{

namespace
{

constexpr std::uint64_t kMaxNameUnits = 200;
constexpr std::uint64_t kMaxDataUnits = 62914560; // 60 MiB of Base64
constexpr std::size_t kMaxFileBytes = 41943040;   // 40 MiB decoded
constexpr DWORD kWritePiece = 1048576;

constexpr const wchar_t* kExt[] = {L".docx", L".xlsx", L".pptx", L".pdf", L".csv",  L".md",
                                   L".txt",  L".html", L".json", L".png", L".webp", L".jpg"};

std::mutex g_savedGate;
std::map<std::string, std::wstring> g_saved; // id -> full path
std::int64_t g_savedSeq = 0;

std::mutex g_starterGate;
ProcessStarter g_starter;

// The Mark of the Web that the runtime's own downloads carry: the shell and
// office programs read it and open the file with the internet zone's care.
constexpr char kZoneIdentifier[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

std::mutex g_streamsGate;
NamedStreamsCheck g_streamsCheck;

// Only a volume that says it keeps named streams gets one: FAT refuses the
// name, and Wine makes it a second file, visible in Downloads beside the
// saved one, with the colon in its name.
bool KeepsNamedStreams(HANDLE file)
{
    NamedStreamsCheck check;
    {
        std::lock_guard<std::mutex> lock(g_streamsGate);
        check = g_streamsCheck;
    }
    if (check)
        return check(file);
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_NAMED_STREAMS) != 0;
}

// A file that cannot take the mark is still saved: the mark is advice to the
// programs that open it, the content is what the user asked for.
void MarkFromInternet(const std::wstring& path)
{
    UniqueHandle stream(CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD wrote = 0;
    if (!stream || !WriteFile(stream.get(), kZoneIdentifier, sizeof kZoneIdentifier - 1, &wrote, nullptr) ||
        wrote != sizeof kZoneIdentifier - 1 || !stream.close())
        Log("zone mark not written: " + ErrText(GetLastError()));
}

bool DefaultStart(const std::wstring& program, std::wstring& commandLine)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    return true;
}

// Characters that are invisible or reorder text: a name holding them could
// look like another name or hide its real extension.
bool IsFormatUnit(wchar_t c)
{
    return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x0890 ||
           c == 0x0891 || c == 0x08E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool Dropped(wchar_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (IsFormatUnit(c))
        return true;
    return std::wstring_view(L"/\\:*?\"<>|").find(c) != std::wstring_view::npos;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    return (std::filesystem::path(folder) / name).wstring();
}

// A tab download that is still coming holds its path without a file there.
std::wstring FreeCandidate(const std::wstring& folder, const std::wstring& name)
{
    const std::wstring first = Join(folder, name);
    if (!DownloadPathTaken(first))
        return first;
    const std::wstring stem = StemOf(name);
    const std::wstring ext = ExtOf(name);
    for (int n = 1; n <= 9999; ++n)
    {
        const std::wstring candidate = Join(folder, stem + L" (" + std::to_wstring(n) + L")" + ext);
        if (!DownloadPathTaken(candidate))
            return candidate;
    }
    return Join(folder, stem + L" (" + W(RandomHex(16)) + L")" + ext);
}

std::string Base64Decode(const std::string& text)
{
    std::string bytes;
    if (!SystemDecodeBase64(text, bytes))
        throw BridgeError("파일 형식 오류");
    return bytes;
}

} // namespace

std::wstring KnownFolder(const KNOWNFOLDERID& id)
{
    wchar_t* path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path)
        out = path;
    CoTaskMemFree(path);
    return out;
}

std::string RandomHex(std::size_t count)
{
    std::string out;
    // A failed draw gives zeros rather than failing the save: the digits only
    // make a name unlikely to be taken.
    if (!DrawHex(count, out))
        out.assign(count * 2, '0');
    return out;
}

std::wstring CleanGeneratedName(const std::wstring& raw)
{
    std::wstring name;
    for (wchar_t c : raw)
        if (!Dropped(c))
            name.push_back(c);
    size_t first = 0;
    while (first < name.size() && std::iswspace(name[first]))
        ++first;
    size_t last = name.size();
    while (last > first && std::iswspace(name[last - 1]))
        --last;
    return FinishFileName(name.substr(first, last - first));
}

json SaveGenerated(int window, const std::string& bytes, const std::string& utf8Name)
{
    const std::wstring name = CleanGeneratedName(W(utf8Name));
    const std::wstring ext = ExtOf(name);
    bool accepted = false;
    for (const wchar_t* e : kExt)
        accepted =
            accepted || CompareStringOrdinal(ext.c_str(), static_cast<int>(ext.size()), e, -1, TRUE) == CSTR_EQUAL;
    if (name.empty() || !accepted)
        throw BridgeError("이 형식은 저장하지 않음");

    std::wstring folder = KnownFolder(FOLDERID_Downloads);
    if (folder.empty())
        folder = Join(KnownFolder(FOLDERID_Profile), L"Downloads");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    // The name may be taken between the look and the creation; CREATE_NEW
    // never overwrites, so another look follows.
    UniqueHandle file;
    std::wstring path;
    for (int attempt = 1;; ++attempt)
    {
        path = FreeCandidate(folder, name);
        file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file)
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt >= 3)
            throw std::runtime_error("저장하지 못함: " + ErrText(error));
    }

    size_t at = 0;
    while (at < bytes.size())
    {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, kWritePiece));
        DWORD wrote = 0;
        if (!WriteFile(file.get(), bytes.data() + at, piece, &wrote, nullptr) || wrote == 0)
            break;
        at += wrote;
    }
    const bool marked = KeepsNamedStreams(file.get());
    const bool closed = file.close();
    if (at < bytes.size() || !closed)
    {
        DeleteFileW(path.c_str());
        throw std::runtime_error("저장하지 못함");
    }
    if (marked)
        MarkFromInternet(path);

    std::string id;
    {
        std::lock_guard<std::mutex> lock(g_savedGate);
        id = "f" + std::to_string(++g_savedSeq);
        g_saved[id] = path;
    }
    const std::string saved = U(std::filesystem::path(path).filename().wstring());
    const auto size = static_cast<std::int64_t>(bytes.size());
    EmitTo(window, "download.ask",
           json{{"downloadId", id},
                {"url", ""},
                {"filename", saved},
                {"mime", ""},
                {"size", size},
                {"dangerous", false},
                {"generated", true}});
    EmitTo(window, "download.state",
           json{{"downloadId", id}, {"state", "done"}, {"received", size}, {"total", size}, {"name", saved}});
    return json{{"downloadId", id}, {"name", saved}, {"ok", true}};
}

void FileSave(Call& call)
{
    const std::string name = StrC(call.args, "name", kMaxNameUnits);
    const std::string data = StrC(call.args, "data", kMaxDataUnits);
    const std::string bytes = Base64Decode(data);
    if (bytes.size() > kMaxFileBytes)
        throw BridgeError("파일이 너무 큼");
    call.ok(SaveGenerated(call.window, bytes, name));
}

void SetNamedStreamsCheck(NamedStreamsCheck check)
{
    std::lock_guard<std::mutex> lock(g_streamsGate);
    g_streamsCheck = std::move(check);
}

void SetProcessStarter(ProcessStarter starter)
{
    std::lock_guard<std::mutex> lock(g_starterGate);
    g_starter = std::move(starter);
}

bool ShowInExplorer(const std::wstring& path)
{
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n < 1 || n > 259)
        return false;
    const std::wstring program = Join(std::wstring(windows, n), L"explorer.exe");
    std::wstring commandLine = L"\"" + program + L"\" /select,\"" + path + L"\"";
    ProcessStarter starter;
    {
        std::lock_guard<std::mutex> lock(g_starterGate);
        starter = g_starter;
    }
    return starter ? starter(program, commandLine) : DefaultStart(program, commandLine);
}

bool OpenGeneratedFile(const std::string& id)
{
    std::wstring path;
    {
        std::lock_guard<std::mutex> lock(g_savedGate);
        const auto it = g_saved.find(id);
        if (it == g_saved.end())
            return false;
        path = it->second;
    }
    return Exists(path) && ShowInExplorer(path);
}

} // namespace app
