// Data folders and whole-file helpers of the targets that write files. Each save of the system
// flushes its file to the disk, which is most of an input's time on a disk;
// where the machine has a folder in memory (seen by Wine as Z:\dev\shm) the
// data folder goes there, else into the temporary folder. The target removes
// it in its tear-down, which also runs after a crash or a hang.
#pragma once

#include "engine.h"

#include "core/app.h"
#include "support/ui.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fz
{

inline std::filesystem::path ScratchDir(const std::string& tag)
{
    const std::filesystem::path memory = L"Z:\\dev\\shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(memory, ec))
        return zt::FreshDir(tag);
    const std::filesystem::path dir =
        memory / (L"zelt-fuzz-" + app::W(tag) + L"-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void RemoveScratchDir(const std::filesystem::path& dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The whole file, or "<unreadable>".
inline std::string ReadBytes(const std::filesystem::path& p)
{
    std::string bytes;
    return app::ReadAll(p, bytes) ? bytes : "<unreadable>";
}

// Replaces the file with the bytes; a failure ends the run.
inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    Check(out.good(), "cannot write " + p.string());
}

// Replaces the file as a save of the system does, with the platform's calls
// alone: a temporary file written and flushed to the disk, then moved over
// the file; a failure ends the run.
inline void ReplaceFlushed(const std::filesystem::path& p, const std::string& bytes)
{
    const std::wstring temp = p.wstring() + L".tmp";
    const HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(h != INVALID_HANDLE_VALUE, "cannot make " + app::U(temp));
    DWORD wrote = 0;
    const bool written = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
                         wrote == bytes.size() && FlushFileBuffers(h);
    CloseHandle(h);
    Check(written && MoveFileExW(temp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
          "cannot replace " + p.string());
}

} // namespace fz
