// Text and pipe helpers shared by the Claude Code test programs (each program
// is a small executable of its own, so these are header-only).
#pragma once

#include <windows.h>

#include <string>

namespace
{

inline std::string U8(const std::wstring& w)
{
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

// Writes every byte, or stops at the first write that fails or writes none.
inline void WriteAll(HANDLE h, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, (DWORD)(bytes.size() - done), &n, nullptr) || n == 0)
            return;
        done += n;
    }
}

// Reads until the end of the stream (or a failed read).
inline std::string ReadAll(HANDLE h)
{
    std::string out;
    char piece[65536];
    DWORD n = 0;
    while (ReadFile(h, piece, sizeof piece, &n, nullptr) && n > 0)
        out.append(piece, n);
    return out;
}

}  // namespace
