// Freed memory searched for secrets: while a FreedWatch stands, every block
// that the program frees through the global operator delete is searched for
// the watch's needles before it goes, so a test sees a copy of a token,
// code or key that was freed without being zeroed. A program that uses it
// links zelt_test_freed, which replaces the global operators new and delete.
// Every block is handed out cleared, so what a free is searched for is only
// what the program wrote into that block since.
//
// A needle longer than a string's inline buffer (15 bytes) is seen in every
// heap copy; a shorter one only where its string lives inside a heap block
// (a JSON value's string, a vector's element, a captured copy), which is
// what a test of a short secret looks for. The test's own copies must
// outlive the watch, and the test's servers mark their threads
// (t_testSide): what they received is theirs to free.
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
    // At most four needles of at most 255 bytes each; arms at once.
    explicit FreedWatch(std::initializer_list<std::string_view> needles);
    ~FreedWatch();
    FreedWatch(const FreedWatch&) = delete;
    FreedWatch& operator=(const FreedWatch&) = delete;

    // Freed blocks that held a needle whole, over all needles.
    int Hits() const;
    // "needle #i: n" for each needle seen; "" when none was.
    std::string Report() const;
};

// What a watch saw while `fn` ran: the hits and the report.
struct Freed
{
    int hits = 0;
    std::string report;
};
template <class Fn> Freed FreedWhile(std::initializer_list<std::string_view> needles, Fn&& fn)
{
    FreedWatch watch(needles);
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
