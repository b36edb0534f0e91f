#include "core/thread.h"

#include <process.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace app
{

namespace
{

// noexcept: an exception must not unwind into the C runtime's thread start.
unsigned __stdcall ThreadMain(void* arg) noexcept
{
    const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return 0;
}

} // namespace

UniqueHandle StartThread(std::function<void()> fn)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, ThreadMain, owned.get(), 0, nullptr);
    if (thread == 0)
        throw std::system_error(errno, std::generic_category(), "thread");
    owned.release(); // the thread's own now
    return UniqueHandle(reinterpret_cast<HANDLE>(thread));
}

void StartDetached(std::function<void()> fn)
{
    (void)StartThread(std::move(fn));
}

} // namespace app
