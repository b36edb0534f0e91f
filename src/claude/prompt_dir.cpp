/*
 * Gives each running process a folder of its own under claude-sys, named by process id and
 * creation time. The first PromptDir call sweeps out entries that belong to no running process and
 * makes the folder anew; later calls only return the path. IsReservedDeviceName is a separate
 * check on a name.
 */
#include "claude/prompt_dir.h"

#include "claude/protect.h"
#include "core/app.h"
#include "core/handle.h"

#include <cwchar>
#include <mutex>

namespace app
{

namespace
{

// Held through the whole setup, so a second thread does not get the path before the folder has
// been prepared.
std::mutex g_sysGate;
bool g_sysReady = false;

std::wstring TagOf(DWORD pid, HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return {};
    wchar_t text[64];
    // Process 1234 might give "1234-01dc3f2a9b7e4d10": the id, then both halves of the creation
    // time.
    swprintf(text, 64, L"%lu-%08lx%08lx", static_cast<unsigned long>(pid),
             static_cast<unsigned long>(created.dwHighDateTime), static_cast<unsigned long>(created.dwLowDateTime));
    return text;
}

// True when the subfolder name is that of a process that still runs.
bool OwnerRuns(const std::wstring& name)
{
    wchar_t* end = nullptr;
    const unsigned long pid = std::wcstoul(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != L'-' || pid == 0)
        return false;
    // Compares the whole name: a reused id has another creation time and does not match, nor does
    // the empty tag of a process that ended.
    return ProcessTag(static_cast<DWORD>(pid)) == name;
}

}  // namespace

std::wstring ProcessTag(DWORD pid)
{
    if (pid == GetCurrentProcessId())
        return TagOf(pid, GetCurrentProcess());
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return {};
    DWORD code = 0;
    // A process object outlasts its process while a handle to it is open, so opening it does not
    // prove that it runs.
    if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE)
        return {};
    return TagOf(pid, process.get());
}

std::filesystem::path PromptDir()
{
    const std::filesystem::path root = g_root / L"claude-sys";
    const std::filesystem::path own = root / ProcessTag(GetCurrentProcessId());
    std::lock_guard lock(g_sysGate);
    if (!g_sysReady)
    {
        // Errors are ignored: the run's own file write decides.
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        {
            std::error_code rm;
            const std::wstring name = it->path().filename().native();
            // Stray files go as well as dead processes' folders.
            if (!(it->is_directory(rm) && OwnerRuns(name)))
                std::filesystem::remove_all(it->path(), rm);
        }
        RestrictToCurrentUser(root, true);
        // The sweep spares this process's own folder because its owner runs, so it is emptied
        // here.
        std::filesystem::remove_all(own, ec);
        std::filesystem::create_directories(own, ec);
        g_sysReady = true;
    }
    return own;
}

// Compares the whole name, ignoring ASCII case: "COM1" matches, "com10" and "con.txt" do not.
bool IsReservedDeviceName(const std::string& name)
{
    std::string n;
    for (char c : name)
        n += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (n == "con" || n == "prn" || n == "aux" || n == "nul")
        return true;
    return n.size() == 4 && (n.compare(0, 3, "com") == 0 || n.compare(0, 3, "lpt") == 0) && n[3] >= '0' &&
           n[3] <= '9';
}

}  // namespace app
