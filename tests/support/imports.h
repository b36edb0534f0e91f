// Watching the system's calls into Windows from a test: the test program links
// every object of the system, so the system's calls to a DLL function go
// through this program's import table, where a test can put a function of its
// own for a while.
#pragma once

#include <windows.h>

namespace zt
{

// Replaces this program's import of `function` from `dll` (for example
// "kernel32.dll") with `replacement` while the object lives; original() is
// the real function. Fails the test when the import is not found. Only for
// the test's own UI thread set-up: the swap itself is not synchronised with
// calls on other threads.
class ImportHook
{
  public:
    ImportHook(const char* dll, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    template <typename F>
    F original() const
    {
        return reinterpret_cast<F>(original_);
    }
    bool found() const { return slot_ != nullptr; }

  private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace zt
