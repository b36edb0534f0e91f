// The system's random source, replaced in this program's import table while
// a FixedRandom stands: a draw of `fixed` bytes gets a fixed sequence that the
// test knows (Bytes), so that a watch armed before a secret is drawn knows
// what it looks for; a draw of `fails` bytes fails; every other draw gets
// bytes that differ per process and per call (names of pipes and files stay
// apart between programs). Only on the test's own UI thread, as ImportHook.
#pragma once

#include "support/imports.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace zt
{

class FixedRandom
{
  public:
    explicit FixedRandom(unsigned long fixed, unsigned long fails = 0)
        : hook_("bcrypt.dll", "BCryptGenRandom", reinterpret_cast<void*>(&Draw))
    {
        Sizes() = {fixed, fails};
    }
    ~FixedRandom() { Sizes() = {}; }
    FixedRandom(const FixedRandom&) = delete;
    FixedRandom& operator=(const FixedRandom&) = delete;

    bool found() const { return hook_.found(); }
    // The bytes every draw of the fixed size gets.
    std::string Bytes() const
    {
        std::string out(Sizes().fixed, '\0');
        Fill(kSeed, reinterpret_cast<unsigned char*>(out.data()), Sizes().fixed);
        return out;
    }

  private:
    struct Two
    {
        unsigned long fixed = 0;
        unsigned long fails = 0;
    };
    static constexpr unsigned kSeed = 0x70c3u;

    static Two& Sizes()
    {
        static Two sizes;
        return sizes;
    }
    static void Fill(unsigned seed, unsigned char* out, unsigned long n)
    {
        for (unsigned long i = 0; i < n; ++i)
        {
            seed = seed * 1103515245u + 12345u;
            out[i] = static_cast<unsigned char>(seed >> 16);
        }
    }
    static long WINAPI Draw(void*, unsigned char* out, unsigned long n, unsigned long)
    {
        static std::atomic<unsigned> calls{0};
        if (n == Sizes().fails)
            return static_cast<long>(0xC0000001L); // STATUS_UNSUCCESSFUL
        Fill(n == Sizes().fixed ? kSeed : GetCurrentProcessId() * 7919u + ++calls, out, n);
        return 0;
    }

    ImportHook hook_;
};

} // namespace zt
