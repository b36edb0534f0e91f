// Freed memory searched for secrets: while a FreedWatch stands, every block
// that the program's own code frees is searched for pieces of the watch's
// secrets before it goes, so a test sees a copy of a token, code, key or
// password that was freed without being zeroed, or any part of one.
//
// What it sees: the program's own module (the system and the test, linked
// statically into one executable) frees through the global operator delete,
// which this equipment replaces, and through the imports it calls: free and
// realloc, CoTaskMemFree and CoTaskMemRealloc, LocalFree and GlobalFree,
// HeapFree and HeapReAlloc, SysFreeString and SysReAllocString(Len). The
// imports are redirected in the program's own import address table, so a
// block that a system DLL frees on the program's behalf (a string the program
// hands to the runtime, a request body WinHTTP copies, the buffers of COM's
// own marshalling) is not seen: a test of such a path says so.
//
// What counts: any 8 consecutive bytes of a secret's UTF-8 form, or any 8
// consecutive UTF-16 units of its wide form (a secret shorter than that:
// the whole of it). A grown buffer that kept the secret's first half, or the
// tail a parser split off, is a hit. Each hit is recorded with its block, the
// way it was freed and the stack of the free (module+offset).
//
// Every block the program's module allocates is handed out cleared, and every
// block it frees is zeroed after the search, so what a free is searched for
// is only what the program wrote into that block since. Arm the watch before
// the secret first enters the process (the file it is read from, the pipe,
// the bridge message, the response); the test's own copies must outlive the
// watch, and the test's servers mark their threads (t_testSide): what they
// received is theirs to free. A program that uses it links zelt_test_freed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zt
{

// Set on threads whose frees are the test's own business (loopback servers).
inline thread_local bool t_testSide = false;

class FreedWatch
{
  public:
    // At most eight secrets of at most 2048 bytes each, in UTF-8 (each is also
    // watched in its UTF-16 form); arms at once.
    explicit FreedWatch(std::initializer_list<std::string_view> secrets);
    ~FreedWatch();
    FreedWatch(const FreedWatch&) = delete;
    FreedWatch& operator=(const FreedWatch&) = delete;

    // Freed blocks that held a piece of a secret, counted once per secret.
    int Hits() const;
    // Each block seen: which secret, which piece, the block, how it was freed
    // and from where; "" when none was.
    std::string Report() const;
};

// What a watch saw while `fn` ran: the hits and the report.
struct Freed
{
    int hits = 0;
    std::string report;
};
template <class Fn> Freed FreedWhile(std::initializer_list<std::string_view> secrets, Fn&& fn)
{
    FreedWatch watch(secrets);
    fn();
    return {watch.Hits(), watch.Report()};
}

// Holds one thread inside a free, to order a race: the first block that
// `thread` frees holding `mark` (compared byte for byte) stops it there until
// Resume or the pause goes. A block holding the mark freed by any other
// thread (not the test's own) is noted: the moment another thread reached
// the same code. One pause at a time; it works beside a FreedWatch.
class FreedPause
{
  public:
    // `thread` 0 holds whichever thread gets there first (work that runs on
    // a thread the test does not know).
    FreedPause(unsigned long thread, std::string_view mark);
    ~FreedPause(); // resumes
    FreedPause(const FreedPause&) = delete;
    FreedPause& operator=(const FreedPause&) = delete;

    // The thread stopped in a free within `ms`.
    bool Held(unsigned ms) const;
    // Another thread freed the mark within `ms`.
    bool OtherFreed(unsigned ms) const;
    void Resume();
};

} // namespace zt
