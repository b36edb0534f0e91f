// The project's own small mutation fuzzer. Each program under fuzz/ is one
// target: it describes the target (name, dictionary of its format's tokens,
// the function that runs one input and checks its properties) and hands it to
// fz::Main, which owns everything else:
//
//   - the seed corpus: every file of the corpus folder, run first as it is;
//   - mutations stacked one to four at a time: bit flips, byte sets and
//     arithmetic, inserts, deletions, repeats of a piece (long digit runs and
//     lines), wrapping a piece in many levels of the format's nesting, copies,
//     splices of two corpus entries, dictionary tokens and interesting
//     numbers;
//   - short rounds: most inputs stay within a few KiB, and one round in a
//     few dozen may grow to the target's longest input;
//   - a fixed seed by default, so that a run is the same run every time;
//   - a count and a time limit, and after a run the inputs per second as
//     "rate N/s" (with "floor M/s", the rate of the target's per-input
//     platform call alone, if it names one, and the rate of the inputs of its
//     slow lane, if it has one);
//   - crashes (an unhandled exception), hangs (an input that runs longer than
//     the hang limit) and property failures (fz::Check) save the input,
//     print it and end the run with a failing status;
//   - minimising a saved input in child processes (--minimise).
//
// An input whose outcome class (the value a target returns) has not been
// seen before joins the working corpus, a cheap stand-in for coverage that
// lets mutations build on inputs that reached further.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fz
{

struct Target
{
    const char* name = "";
    // Tokens of the input format, inserted and overwritten by mutations.
    std::vector<std::string> dictionary;
    // Opening and closing texts of the format's nesting ("[" and "]"): a
    // mutation wraps a piece of the input in many levels of one pair.
    std::vector<std::pair<std::string, std::string>> nesting;
    // A mutation of the target's own, given a random number; used now and
    // then in place of the generic ones.
    std::function<void(std::string& input, std::uint64_t random)> mutate;
    // Longest input the mutations may build.
    std::size_t maxLength = 65536;
    // Longest input of an ordinary round. The cost of most targets grows
    // with the input (and faster than it for deep nesting), so one round in
    // longOneIn may grow to maxLength and the others stay within this.
    std::size_t usualLength = 4096;
    std::size_t longOneIn = 64;
    // Once, before the first input.
    std::function<void()> setUp;
    // Once at the end, also after a failure, a crash or a hang (then on
    // another thread, with the failing input stopped where it was).
    std::function<void()> tearDown;
    // Runs one input and checks its properties with Check; returns an outcome
    // class (any value; new values grow the working corpus).
    std::function<std::uint64_t(const std::string& input)> run;
    // The platform call that every input must make (a pipe connection, a
    // protection round trip), timed alone in between the inputs so that its
    // rate is printed beside the target's ("rate N/s, floor M/s"): the floor
    // under what the target can reach. It is given the input that ran last,
    // for a call whose cost grows with what it carries.
    const char* floorWhat = nullptr;
    std::function<void(const std::string& lastInput)> floor;
    // A target that makes that call for some of its inputs only (a lane of
    // the slow path beside a fast one) names the lane here and calls InLane
    // while it runs one of them: the lane's inputs are counted and timed
    // apart and printed beside the floor, which they come near at best.
    const char* lane = nullptr;
};

// Whether the input running now is one of the seed corpus, run as it is
// (a lane may take every seed).
bool Seed();
// Marks the input running now as one of the target's lane.
void InLane();

// A property that failed: ends the run with the current input saved.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool holds, const std::string& what)
{
    if (!holds)
        Fail(what);
}

// A small hash for outcome classes.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v);
std::uint64_t Mix(std::uint64_t h, const std::string& s);

// Printable form of bytes for messages: C escapes, cut after `limit` bytes.
std::string Escape(const std::string& bytes, std::size_t limit = 200);

// Options (all optional):
//   --runs N         mutated inputs after the seeds (default 2000)
//   --seconds S      stop after S seconds, whatever the count (default none)
//   --seed N         random seed (default 1)
//   --corpus DIR     seed corpus folder (default: none, an empty input only)
//   --out DIR        where failing inputs are written (default: current folder)
//   --hang-ms N      an input running longer is a hang (default 10000)
//   --input FILE     run this one input and stop
//   --minimise FILE  shrink a failing input; writes FILE.min
//   --profile 1      print the time of the mutated inputs by their length
int Main(int argc, wchar_t** argv, Target target);

} // namespace fz
