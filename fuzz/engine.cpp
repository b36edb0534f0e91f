/*
 * Feeds seed files and then mutated inputs to a target's function inside one process, and turns a
 * failed property, a stray exception, a crash or a hang into a saved input and a nonzero exit
 * status. Main reads the options, then either shrinks a saved input through child processes or
 * installs the crash and terminate handlers, starts the watchdog thread and enters RunTarget.
 * RunTarget passes inputs to RunOne, and an outcome not seen before adds its input to the corpus
 * that Mutator draws on. RunOne publishes the running input and its start time in globals, which
 * the failure paths read, possibly from another thread. Those paths meet in Report, where an
 * atomic flag lets the first one through.
 */
#include "engine.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fz
{

namespace
{

namespace fs = std::filesystem;

// A failed property, thrown through the target back to the engine. Not a
// standard exception, so that no catch-all of the code under test swallows it.
struct Failure
{
    std::string what;
};

// splitmix64: small, fast and the same on every machine.
struct Rng
{
    std::uint64_t state;
    // The state is a plain counter stepped by an odd constant and just a copy of it is scrambled,
    // so any seed works, zero included, and a given seed yields the same sequence of draws.
    std::uint64_t Next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The upper end is exclusive: Below(4) gives 0 to 3. For n == 0 it returns 0 without a draw,
    // which avoids a division by zero.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
    // True for n of 0 as well as 1, so a target with longOneIn 0 gets nothing but long rounds.
    bool OneIn(std::size_t n) { return Below(n) == 0; }
};

struct Options
{
    // With 0 the seeds still run, but no mutated input does.
    std::uint64_t runs = 2000;
    // Zero or less means no time limit.
    double seconds = 0;
    std::uint64_t seed = 1;
    fs::path corpus;
    fs::path out = L".";
    DWORD hangMs = 10000;
    fs::path input;
    fs::path minimise;
    bool profile = false;
};

// What the crash filter, the terminate handler and the watchdog need: they
// run outside the engine's own control flow.
const char* g_name = "";
fs::path g_outDir;
// Points at the caller's string, not at a copy, so that string must stay alive and unchanged while
// its input runs.
const std::string* g_current = nullptr;
std::atomic<std::uint64_t> g_startedMs{0}; // 0 while no input runs
std::atomic<bool> g_reported{false};
HANDLE g_stdout = nullptr; // saved at start: targets may redirect the standard handles
bool g_seed = false;       // the input running now is a seed
bool g_inLane = false;     // the input running now went through the target's lane
std::function<void()> g_tearDown;
std::atomic<bool> g_tornDown{false};

// Reached from Report and from the end of Main, perhaps on different threads; the exchange lets a
// single caller through to the target's callback.
void TearDown()
{
    if (g_tearDown && !g_tornDown.exchange(true))
        g_tearDown();
}
bool g_trace = false;

// Goes past the C runtime's buffers, because several callers are followed by TerminateProcess,
// which would drop buffered output.
void Print(const std::string& text)
{
    DWORD wrote = 0;
    WriteFile(g_stdout, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

// Cuts the result at 1023 characters, so text of open length, such as an escaped input or a
// failure message, is joined on outside it.
template <typename... A> std::string Format(const char* format, A... a)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a...);
    return buffer;
}

std::uint64_t NowMs()
{
    return GetTickCount64();
}

// The name carries a hash of the content, so saving the same input again under the same kind
// writes the same file instead of adding another.
fs::path Save(const char* kind, const std::string& input)
{
    std::uint64_t h = Mix(0, input);
    char name[160];
    std::snprintf(name, sizeof name, "%s-%s-%016llx.bin", g_name, kind, static_cast<unsigned long long>(h));
    const fs::path file = g_outDir / name;
    std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    return file;
}

// Reports the current input once, whichever of the failure paths gets there
// first.
void Report(const char* kind, const std::string& what)
{
    // The watchdog and the thread running the input can get here together. The later one returns
    // at once and leaves printing and saving to the first.
    if (g_reported.exchange(true))
        return;
    // A crash in setUp comes before any input has started; an empty input is saved then.
    std::string input = g_current ? *g_current : std::string();
    const fs::path file = Save(kind, input);
    // Escape cuts the printed input at its default 200 bytes, while the saved file holds all of
    // it.
    Print(Format("fuzz %s: %s: ", g_name, kind) + what + Format("\n  input (%zu bytes): ", input.size()) +
          Escape(input) + "\n  saved to " + file.string() + "\n");
    // The crash, terminate and hang paths end the process right after this call and do not get
    // back to the tear-down in Main.
    TearDown();
}

// A crash may be a stack overflow, with hardly any stack left on the thread
// that took it: the report is written by the watchdog's thread instead.
HANDLE g_crashed = nullptr;
HANDLE g_crashReported = nullptr;
std::atomic<unsigned long> g_crashCode{0};

// Runs on the thread that crashed and does as little as it can there: it stores the code, wakes
// the watchdog and waits. The code must be stored before the event is set, since the watchdog
// reads it as soon as it wakes.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info)
{
    g_crashCode = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0UL;
    SetEvent(g_crashed);
    // The wait is bounded, so a report or tear-down that gets stuck cannot keep the crashed
    // process alive for good.
    WaitForSingleObject(g_crashReported, 10000);
    TerminateProcess(GetCurrentProcess(), 2);
    // Not reached, as TerminateProcess on the own process does not return; it satisfies the
    // signature.
    return EXCEPTION_EXECUTE_HANDLER;
}

void OnTerminate()
{
    std::string what = "std::terminate (an exception left a thread)";
    // Null when std::terminate was called with no exception in flight. Otherwise rethrowing it is
    // the way to get at its type and text; a type not derived from std::exception, Failure among
    // them, adds no text to the message.
    if (const std::exception_ptr thrown = std::current_exception())
    {
        try
        {
            std::rethrow_exception(thrown);
        }
        catch (const std::exception& e)
        {
            what += ": ";
            what += e.what();
        }
        catch (...)
        {
        }
    }
    Report("crash", what);
    TerminateProcess(GetCurrentProcess(), 2);
}

// One loop serves two jobs: the 100 ms wait for a crash is also the polling interval for hangs, so
// a hang is noticed up to about 100 ms after its limit has passed.
void Watchdog(DWORD hangMs)
{
    for (;;)
    {
        if (WaitForSingleObject(g_crashed, 100) == WAIT_OBJECT_0)
        {
            char what[64];
            std::snprintf(what, sizeof what, "exception 0x%08lx", g_crashCode.load());
            Report("crash", what);
            // Lets OnCrash go on to end the process with status 2; before this the report and the
            // tear-down must be finished.
            SetEvent(g_crashReported);
            return;
        }
        const std::uint64_t started = g_startedMs.load();
        const std::uint64_t now = NowMs();
        // The now > started test keeps the unsigned subtraction from wrapping. RunOne sets the
        // lowest bit of the start time, so it can lie 1 ms ahead: with started 5001 and now 5000
        // the difference would be huge and look like a hang.
        if (started != 0 && now > started && now - started > hangMs)
        {
            Report("hang", "one input ran longer than " + std::to_string(hangMs) + " ms");
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
}

// Leaves `out` untouched when the file cannot be opened. An empty file sets the fail bit on ss,
// but str() is then simply empty and the file counts as read.
bool ReadFileBytes(const fs::path& file, std::string& out)
{
    std::ifstream f(file, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// ---- mutations ---------------------------------------------------------------

const char kInterestingBytes[] = {0,
                                  1,
                                  0x7F,
                                  static_cast<char>(0x80),
                                  static_cast<char>(0xFF),
                                  '\n',
                                  '\r',
                                  ' ',
                                  '\t',
                                  '"',
                                  '\\',
                                  '%',
                                  ':',
                                  '/',
                                  '.',
                                  '0',
                                  '9',
                                  '[',
                                  '{',
                                  static_cast<char>(0xC3),
                                  static_cast<char>(0xED),
                                  static_cast<char>(0xF4)};

// Kept as text because they are written into the input as they stand: values on both sides of
// integer limits, exponents past the range of a double, and odd spellings such as leading zeros or
// a bare hex prefix.
const char* const kInterestingNumbers[] = {"0",
                                           "-0",
                                           "1",
                                           "-1",
                                           "255",
                                           "256",
                                           "65535",
                                           "65536",
                                           "2147483647",
                                           "2147483648",
                                           "-2147483649",
                                           "4294967295",
                                           "4294967296",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775809",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "99999999999999999999999999999999",
                                           "1e308",
                                           "1e400",
                                           "-1e400",
                                           "1.5",
                                           "0x7f",
                                           "0x",
                                           "00000000000000000001",
                                           "017",
                                           "1E2",
                                           "0.0000001"};

// Holds references, so the generator, the target and the corpus must outlive it, and entries that
// RunTarget adds to the corpus are open to splicing from the next call on. limit_ belongs to the
// current Mutate call and is what Room measures against.
class Mutator
{
  public:
    Mutator(Rng& rng, const Target& target, const std::vector<std::string>& corpus)
        : rng_(rng), target_(target), corpus_(corpus)
    {
    }

    // Mutates `s` within `limit` bytes. A mutation that grows past the limit
    // is drawn again from the same parent a few times before the result is
    // cut, so that a short round stays short without losing its tail.
    void Mutate(std::string& s, std::size_t limit)
    {
        limit_ = std::min(limit, target_.maxLength);
        // At the target's full length there is no second draw; a result that is too long is cut
        // straight away.
        if (limit_ >= target_.maxLength)
        {
            MutateOnce(s);
        }
        else
        {
            const std::string parent = s;
            // Attempts 0 to 3 make four draws at most. The generator moves on in between, so the
            // same parent gets different mutations; the fourth result is kept whatever its size
            // and cut below.
            for (int attempt = 0;; ++attempt)
            {
                MutateOnce(s);
                if (s.size() <= limit_ || attempt == 3)
                    break;
                s = parent;
            }
        }
        if (s.size() > limit_)
            s.resize(limit_);
    }

  private:
    void MutateOnce(std::string& s)
    {
        // The target's own mutation replaces the generic steps for this draw. Without one the test
        // stops before OneIn and uses no random number, so giving a target a mutate function
        // changes what a fixed seed produces.
        if (target_.mutate && rng_.OneIn(8))
        {
            target_.mutate(s, rng_.Next());
            return;
        }
        const std::size_t steps = 1 + rng_.Below(4);
        for (std::size_t i = 0; i < steps; ++i)
            Step(s);
    }

    // The end of the string is a valid result, so insertions can append, and an empty string gives
    // 0.
    std::size_t Pos(const std::string& s) { return rng_.Below(s.size() + 1); }

    char RandomByte()
    {
        return rng_.OneIn(2) ? kInterestingBytes[rng_.Below(sizeof kInterestingBytes)]
                             : static_cast<char>(rng_.Below(256));
    }

    // Returns a reference into the dictionary or to a static, never to a temporary, so callers may
    // hold it. A target without a dictionary gets a lone double quote.
    const std::string& Token()
    {
        static const std::string kNone = "\"";
        if (target_.dictionary.empty())
            return kNone;
        return target_.dictionary[rng_.Below(target_.dictionary.size())];
    }

    // Earlier steps of the same stack may already have gone past the limit; the result is then 0
    // instead of a wrapped-around subtraction.
    std::size_t Room(const std::string& s) const { return s.size() < limit_ ? limit_ - s.size() : 0; }

    void Step(std::string& s)
    {
        // Of the 14 equally likely values, 12 has no label of its own and lands in default.
        // Changing the count or the meaning of a case changes the run that a given seed stands
        // for.
        switch (rng_.Below(14))
        {
        case 13: // wrap a piece in many levels of nesting
            if (!target_.nesting.empty())
            {
                const auto& [open, close] = target_.nesting[rng_.Below(target_.nesting.size())];
                const std::size_t from = Pos(s);
                const std::size_t to = from + rng_.Below(s.size() - from + 1);
                // The combined length of a pair is the divisor, so a pair must not be empty on
                // both sides. With a limit of 4096, a 96-byte input and one-byte brackets, 4000 /
                // 2 allows 2000 levels; three times in four the draw stays within 1000. At least
                // one level is allowed even with no room left.
                const std::size_t most = std::max<std::size_t>(1, Room(s) / (open.size() + close.size()));
                const std::size_t levels = 1 + rng_.Below(rng_.OneIn(4) ? most : std::min<std::size_t>(most, 1000));
                std::string head, tail;
                head.reserve(open.size() * levels);
                tail.reserve(close.size() * levels);
                for (std::size_t n = 0; n < levels; ++n)
                {
                    head += open;
                    tail += close;
                }
                // The tail goes in first: `to` is at or after `from`, so `from` still points at
                // the right place afterwards. Wrapping the b of "abc" two deep gives "ab]]c" and
                // then "a[[b]]c".
                s.insert(to, tail);
                s.insert(from, head);
            }
            break;
        case 0: // flip one bit
            if (!s.empty())
                s[rng_.Below(s.size())] ^= static_cast<char>(1u << rng_.Below(8));
            break;
        case 1: // set one byte
            if (!s.empty())
                s[rng_.Below(s.size())] = RandomByte();
            break;
        case 2: // byte arithmetic
            // Adds between -16 and 16; a draw of 0 leaves the byte as it was.
            if (!s.empty())
                s[rng_.Below(s.size())] += static_cast<char>(static_cast<int>(rng_.Below(33)) - 16);
            break;
        case 3: // insert a few bytes
        {
            std::string bytes;
            for (std::size_t n = 1 + rng_.Below(8); n > 0; --n)
                bytes += RandomByte();
            s.insert(Pos(s), bytes);
            break;
        }
        case 4: // delete a range
            if (!s.empty())
            {
                const std::size_t at = rng_.Below(s.size());
                // Three times in four at most an eighth of the rest goes, otherwise up to all of
                // it. With 80 bytes after `at` that is 1 to 10 bytes, or 1 to 80. The lower bound
                // of 1 covers tails shorter than eight bytes.
                const std::size_t most = std::max<std::size_t>(1, (s.size() - at) / (rng_.OneIn(4) ? 1 : 8));
                s.erase(at, 1 + rng_.Below(most));
            }
            break;
        case 5: // repeat a short piece: deep nesting, long digit runs, long lines
            if (!s.empty())
            {
                const std::size_t at = rng_.Below(s.size());
                const std::string piece = s.substr(at, 1 + rng_.Below(std::min<std::size_t>(8, s.size() - at)));
                // The copies that fit the remaining room, but at least one even when nothing fits;
                // Mutate deals with the excess. One time in eight the draw may fill the room,
                // otherwise it stops at 16 copies.
                const std::size_t most = std::max<std::size_t>(1, Room(s) / piece.size());
                const std::size_t times =
                    rng_.OneIn(8) ? 1 + rng_.Below(most) : 1 + rng_.Below(std::min<std::size_t>(most, 16));
                std::string run;
                run.reserve(piece.size() * times);
                for (std::size_t n = 0; n < times; ++n)
                    run += piece;
                // Goes in ahead of the original piece, so the text then holds it times + 1 times
                // in a row.
                s.insert(at, run);
            }
            break;
        case 6: // copy a range elsewhere
            if (!s.empty())
            {
                const std::size_t from = rng_.Below(s.size());
                const std::string piece = s.substr(from, 1 + rng_.Below(std::min<std::size_t>(64, s.size() - from)));
                const std::size_t to = Pos(s);
                // replace clamps its count at the end of the string, so an overwrite near the end
                // also lengthens it: 5 bytes written at position 8 of 10 remove 2 and give 13.
                if (rng_.OneIn(2))
                    s.insert(to, piece);
                else
                    s.replace(to, piece.size(), piece);
            }
            break;
        case 7: // splice with another corpus entry
            if (!corpus_.empty())
            {
                const std::string& other = corpus_[rng_.Below(corpus_.size())];
                // The two cut points are independent, so the result can be anything from empty to
                // both entries joined whole.
                const std::size_t cut = Pos(s);
                const std::size_t from = rng_.Below(other.size() + 1);
                s = s.substr(0, cut) + other.substr(from);
            }
            break;
        case 8: // insert a token
            s.insert(Pos(s), Token());
            break;
        case 9: // overwrite with a token
        {
            const std::string& t = Token();
            s.replace(Pos(s), t.size(), t);
            break;
        }
        case 10: // an interesting number in place of a digit run, or inserted
        {
            const std::string number = kInterestingNumbers[rng_.Below(std::size(kInterestingNumbers))];
            const std::size_t at = Pos(s);
            // Widens from `at` in both directions over digits. In "a123b" with `at` 2 this gives b
            // = 1 and e = 4, and 123 is replaced; with no digit on either side b equals e and the
            // number is inserted. A sign is not part of the run, so "-5" can become "--1".
            std::size_t b = at;
            while (b > 0 && s[b - 1] >= '0' && s[b - 1] <= '9')
                --b;
            std::size_t e = at;
            while (e < s.size() && s[e] >= '0' && s[e] <= '9')
                ++e;
            s.replace(b, e - b, number);
            break;
        }
        case 11: // cut short
            s.resize(rng_.Below(s.size() + 1));
            break;
        // Also takes the value 12. Both positions may be the same, which changes nothing.
        default: // swap two bytes
            if (s.size() > 1)
                std::swap(s[rng_.Below(s.size())], s[rng_.Below(s.size())]);
            break;
        }
    }

    Rng& rng_;
    const Target& target_;
    const std::vector<std::string>& corpus_;
    std::size_t limit_ = 0;
};

// ---- running -------------------------------------------------------------------

struct Outcome
{
    bool failed = false;
    // Stays 0 when the input failed; RunTarget returns before it would use the value.
    std::uint64_t feature = 0;
    bool inLane = false;
    double seconds = 0;
};

Outcome RunOne(const Target& target, const std::string& input)
{
    if (g_trace)
        Print(Format("input of %zu bytes: ", input.size()) + Escape(input, 60) + "\n");
    g_current = &input;
    g_inLane = false;
    // Set after g_current, so that a watchdog that sees a running clock finds the matching input.
    // The | 1 keeps a start time from being 0, which stands for idle, and shifts it by 1 ms at
    // most.
    g_startedMs = NowMs() | 1;
    // A second clock, because GetTickCount64 moves in steps of several milliseconds: enough for
    // the watchdog, too coarse for timing one input.
    const auto started = std::chrono::steady_clock::now();
    Outcome o;
    // An exception on this thread is reported and comes back as a failed outcome, so the process
    // ends through Main's ordinary return. One that escapes a thread the target started goes to
    // OnTerminate instead.
    try
    {
        o.feature = target.run(input);
    }
    catch (const Failure& f)
    {
        Report("property", f.what);
        o.failed = true;
    }
    catch (const std::exception& e)
    {
        Report("exception", std::string("an exception left the target: ") + e.what());
        o.failed = true;
    }
    catch (...)
    {
        Report("exception", "a non-standard exception left the target");
        o.failed = true;
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    o.inLane = g_inLane;
    // Stops the hang clock, so mutating and floor calls between inputs are not held against the
    // limit. It still runs during Report above, so a tear-down there counts against it.
    g_startedMs = 0;
    return o;
}

std::vector<std::string> LoadCorpus(const fs::path& dir)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // With an error code, a missing folder yields an empty range instead of a throw, and the run
    // goes on without seeds.
    if (!dir.empty())
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file())
                files.push_back(e.path());
    // Directory order is unspecified, and mutations pick corpus entries by index; without the sort
    // the same seed could give a different run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files)
    {
        std::string bytes;
        if (ReadFileBytes(f, bytes))
            out.push_back(std::move(bytes));
    }
    return out;
}

// Options come strictly in pairs of name and value; a name without a value or an unknown name
// returns false, and Main prints the usage. A repeated option takes its last value, which
// ChildFails relies on when it appends its own --out after the parent's arguments.
bool ParseOptions(int argc, wchar_t** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::wstring v = argv[++i];
        if (a == L"--runs")
            o.runs = std::wcstoull(v.c_str(), nullptr, 10);
        else if (a == L"--seconds")
            o.seconds = std::wcstod(v.c_str(), nullptr);
        else if (a == L"--seed")
            o.seed = std::wcstoull(v.c_str(), nullptr, 10);
        else if (a == L"--corpus")
            o.corpus = v;
        else if (a == L"--out")
            o.out = v;
        else if (a == L"--hang-ms")
            o.hangMs = static_cast<DWORD>(std::wcstoul(v.c_str(), nullptr, 10));
        else if (a == L"--input")
            o.input = v;
        else if (a == L"--minimise")
            o.minimise = v;
        else if (a == L"--profile")
            o.profile = v == L"1";
        else if (a == L"--trace")
            g_trace = v == L"1";
        else
            return false;
    }
    return true;
}

// Runs this program on one input in a child process; true when it failed.
bool ChildFails(int argc, wchar_t** argv, const fs::path& input)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    // Passes on the parent's arguments without --minimise and its file, as a child that received
    // them would start minimising in turn.
    for (int i = 1; i < argc; ++i)
    {
        if (std::wstring(argv[i]) == L"--minimise" && i + 1 < argc)
        {
            ++i;
            continue;
        }
        line += L" \"" + std::wstring(argv[i]) + L"\"";
    }
    line += L" --input \"" + input.native() + L"\" --out \"" + (input.parent_path() / L"min-out").native() + L"\"";
    // Streams do not create missing folders, so the child's output folder must exist before the
    // child saves its failing input there.
    fs::create_directories(input.parent_path() / L"min-out");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    si.hStdOutput = nul;
    si.hStdError = nul;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to its command line, so it gets a mutable, zero-terminated copy.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    // A child that does not start counts as not failing, so Minimise keeps its previous input.
    if (!CreateProcessW(self, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    {
        CloseHandle(nul);
        return false;
    }
    // Needs no time limit for a hanging input, since the child's own watchdog ends it with status
    // 3.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(nul);
    // Any nonzero status counts: 1 for a property or exception, 2 for a crash, 3 for a hang. The
    // shrunk input may therefore fail in another way than the one it came from.
    return code != 0;
}

// Greedy shrinking: tries to remove blocks of falling size and keeps a removal when the child
// still fails. There is one pass for a block size, so a byte that became removable after a later
// one went can remain in the result.
int Minimise(int argc, wchar_t** argv, const fs::path& file)
{
    std::string best;
    if (!ReadFileBytes(file, best))
    {
        std::printf("cannot read %s\n", file.string().c_str());
        return 1;
    }
    const fs::path trial = fs::path(file.native() + L".trial");
    auto fails = [&](const std::string& candidate)
    {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the child opens it.
        std::ofstream(trial, std::ios::binary).write(candidate.data(), static_cast<std::streamsize>(candidate.size()));
        return ChildFails(argc, argv, trial);
    };
    if (!fails(best))
    {
        std::printf("the input does not fail\n");
        return 1;
    }
    int tries = 0;
    // Starts at half the original size and halves: 100 bytes give blocks of 50, 25, 12, 6, 3 and
    // 1. Each try is a whole child process, hence the cap of 3000.
    for (std::size_t chunk = std::max<std::size_t>(1, best.size() / 2); chunk >= 1 && tries < 3000; chunk /= 2)
    {
        for (std::size_t at = 0; at < best.size() && tries < 3000;)
        {
            std::string candidate = best;
            candidate.erase(at, chunk);
            ++tries;
            // After a removal `at` stays put, because the following bytes have moved into its
            // place; after a failed try the block is kept and skipped. The last block may be
            // shorter than `chunk`, as erase stops at the end.
            if (fails(candidate))
                best = std::move(candidate);
            else
                at += chunk;
        }
        if (chunk == 1)
            break;
    }
    const fs::path out = fs::path(file.native() + L".min");
    std::ofstream(out, std::ios::binary).write(best.data(), static_cast<std::streamsize>(best.size()));
    std::error_code ec;
    fs::remove(trial, ec);
    std::printf("minimised to %zu bytes in %d tries: %s\n  %s\n", best.size(), tries, out.string().c_str(),
                Escape(best).c_str());
    return 0;
}

} // namespace

// Unwinds the target's frames, destructors included, up to the handler in RunOne.
void Fail(const std::string& what)
{
    throw Failure{what};
}

bool Seed()
{
    return g_seed;
}

// Holds until RunOne clears it for the next input, so one call anywhere during the run is enough
// and further calls change nothing.
void InLane()
{
    g_inLane = true;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t v)
{
    // The added constant makes a zero value change a zero hash too, and the shifts of h make the
    // order of successive values matter.
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h * 0x100000001B3ULL;
}

std::uint64_t Mix(std::uint64_t h, const std::string& s)
{
    std::uint64_t x = 0xCBF29CE484222325ULL;
    // Read as unsigned char, so bytes from 0x80 up are not sign-extended into the upper bits. Save
    // builds file names from this hash, so a change here renames saved inputs.
    for (unsigned char c : s)
        x = (x ^ c) * 0x100000001B3ULL;
    return Mix(h, x ^ s.size());
}

std::string Escape(const std::string& bytes, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i)
    {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Doubled, so that a backslash in the input cannot be mistaken for the start of an escape.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    // The limit counts input bytes, not printed characters, of which one byte can take four. At
    // the default, 250 bytes print as the first 200 followed by "... (50 more)".
    if (bytes.size() > limit)
        out += "... (" + std::to_string(bytes.size() - limit) + " more)";
    return out;
}

int RunTarget(const Target& target, const Options& o);

// The target's per-input platform call alone, timed in between the inputs,
// so that the floor and the target's rate are measured on the same machine
// at the same time (on a shared machine the load changes by the minute): one
// call whenever the inputs have run nine times as long as the calls so far,
// which gives the calls a tenth of the run, and at least ten calls in all.
class FloorTimer
{
  public:
    explicit FloorTimer(const Target& target) : target_(target) {}
    // After an input, given the run's time spent on inputs so far.
    void Between(double inputSeconds, const std::string& input)
    {
        // The first input always brings a call. After calls of 2 ms in total, the next waits until
        // the inputs have run 18 ms. One input brings one call at most, so slow inputs can leave
        // the calls short of their tenth.
        if (target_.floor && (calls_ == 0 || inputSeconds >= 9 * seconds_))
        {
            last_ = input;
            Call();
        }
    }
    // Calls per second, after a top-up to ten calls.
    double Rate()
    {
        // Needs a target with a floor function, as calling an empty std::function throws;
        // RunTarget returns earlier when there is none.
        while (calls_ < 10)
            Call();
        return static_cast<double>(calls_) / seconds_;
    }
    double Seconds() const { return seconds_; }

  private:
    void Call()
    {
        const auto t0 = std::chrono::steady_clock::now();
        target_.floor(last_);
        seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++calls_;
    }
    const Target& target_;
    std::string last_; // the input before the latest call, for the top-up too
    std::uint64_t calls_ = 0;
    double seconds_ = 0;
};

int Main(int argc, wchar_t** argv, Target target)
{
    Options o;
    if (!ParseOptions(argc, argv, o))
    {
        std::printf("usage: %s [--runs N] [--seconds S] [--seed N] [--corpus DIR] [--out DIR] [--hang-ms N]\n"
                    "       [--input FILE] [--minimise FILE]\n",
                    target.name);
        // Status 64 marks a usage error or an unreadable --input file, apart from the 1 of a
        // failing input.
        return 64;
    }
    g_name = target.name;
    g_outDir = o.out;
    g_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
    // Comes before the handlers and the watchdog, because the minimising parent runs no input
    // itself; its children set up their own.
    if (!o.minimise.empty())
        return Minimise(argc, argv, o.minimise);

    // Without this a system error dialog could hold a crashed process open until someone closes
    // it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Both events must exist before the filter is installed and the watchdog starts, since those
    // use them at once. They are manual-reset, so a signal stays set once given.
    g_crashed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_crashReported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetUnhandledExceptionFilter(OnCrash);
    std::set_terminate(OnTerminate);
    // Not a detached std::thread, which this toolchain can lose before it runs
    // (core/thread.h).
    const HANDLE watchdog = CreateThread(
        nullptr, 0,
        [](void* ms) -> DWORD
        {
            Watchdog(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(ms)));
            return 0;
        },
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(o.hangMs)), 0, nullptr);
    if (!watchdog)
        Fail("cannot start the watchdog");
    // Closes just the handle; the thread runs on until the process ends.
    CloseHandle(watchdog);
    if (target.setUp)
        target.setUp();
    // Assigned after setUp has returned, so a crash during set-up does not call the tear-down.
    g_tearDown = target.tearDown;
    const int status = RunTarget(target, o);
    // Does nothing if Report has already torn the target down.
    TearDown();
    return status;
}

// Returns 0 when the run passed, 1 after a failing input, which RunOne has already reported, and
// 64 when the --input file cannot be read.
int RunTarget(const Target& target, const Options& o)
{

    if (!o.input.empty())
    {
        std::string bytes;
        if (!ReadFileBytes(o.input, bytes))
        {
            std::printf("cannot read %s\n", o.input.string().c_str());
            return 64;
        }
        // g_seed is still false here, so Seed() tells the target that a replayed input is no seed,
        // even if the file came from the corpus.
        const Outcome r = RunOne(target, bytes);
        if (!r.failed)
            std::printf("fuzz %s: the input passes\n", target.name);
        return r.failed ? 1 : 0;
    }

    std::vector<std::string> corpus = LoadCorpus(o.corpus);
    // Counted before the empty placeholder goes in, so that one is neither run nor reported as a
    // seed; it gives the mutations a parent to start from.
    const std::size_t seeds = corpus.size();
    if (corpus.empty())
        corpus.emplace_back();
    std::set<std::uint64_t> seen;
    constexpr std::size_t kMaxCorpus = 4096;

    FloorTimer floorTimer(target);
    const auto t0 = std::chrono::steady_clock::now();
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    // The run's time less the floor's calls in between.
    auto elapsed = [&] { return wall() - floorTimer.Seconds(); };
    std::uint64_t done = 0;
    std::uint64_t laneInputs = 0;
    double laneSeconds = 0;
    g_seed = true;
    // The seeds all run, unless one fails, whatever --runs and --seconds say, though their time
    // does count towards the time limit.
    for (std::size_t i = 0; i < seeds; ++i, ++done)
    {
        const Outcome r = RunOne(target, corpus[i]);
        if (r.failed)
            return 1;
        seen.insert(r.feature);
        if (r.inLane)
        {
            ++laneInputs;
            laneSeconds += r.seconds;
        }
        floorTimer.Between(elapsed(), corpus[i]);
    }
    g_seed = false;

    Rng rng{o.seed};
    Mutator mutator(rng, target, corpus);
    const std::size_t usual = std::min(target.usualLength, target.maxLength);
    // Indices, not pointers, because the corpus vector may move its strings when it grows.
    std::vector<std::size_t> shortEntries;
    for (std::size_t i = 0; i < corpus.size(); ++i)
        if (corpus[i].size() <= usual)
            shortEntries.push_back(i);
    std::uint64_t mutated = 0;
    std::uint64_t bytes = 0;
    struct Bucket
    {
        std::uint64_t inputs = 0;
        double seconds = 0;
    } byLength[32]; // by the power of two at or above the input's length
    // Measured by the wall clock, floor calls included, unlike the printed rate. It is checked
    // between inputs, so the last one may overrun the limit.
    while (mutated < o.runs && !(o.seconds > 0 && wall() >= o.seconds))
    {
        // Most rounds stay short; a long one now and then may grow to the
        // target's longest input, and only long rounds start from a long
        // entry of the working corpus.
        const bool longRound = usual >= target.maxLength || shortEntries.empty() || rng.OneIn(target.longOneIn);
        // A long round draws from the whole corpus, short entries included.
        const std::size_t parent = longRound ? rng.Below(corpus.size()) : shortEntries[rng.Below(shortEntries.size())];
        std::string input = corpus[parent];
        mutator.Mutate(input, longRound ? target.maxLength : usual);
        bytes += input.size();
        const Outcome r = RunOne(target, input);
        if (o.profile)
        {
            std::size_t c = 0;
            // Finds the smallest power of two not below the length: 100 bytes stop at c = 7, that
            // is 128. Lengths 0 and 1 share the first bucket, and the last one takes whatever is
            // larger.
            while (c + 1 < std::size(byLength) && (std::size_t(1) << c) < input.size())
                ++c;
            ++byLength[c].inputs;
            byLength[c].seconds += r.seconds;
        }
        if (r.inLane)
        {
            ++laneInputs;
            laneSeconds += r.seconds;
        }
        ++mutated;
        ++done;
        if (r.failed)
            return 1;
        floorTimer.Between(elapsed(), input);
        // The insert comes first, so outcome classes are still counted once the corpus is full.
        if (seen.insert(r.feature).second && corpus.size() < kMaxCorpus)
        {
            // Must come before the push_back below: the current size is the index the new entry is
            // about to get, and `input` is still whole.
            if (input.size() <= usual)
                shortEntries.push_back(corpus.size());
            corpus.push_back(std::move(input));
        }
    }

    // Taken before the floor's top-up calls, which therefore do not lower the rate.
    const double t = elapsed();
    if (o.profile)
        for (std::size_t c = 0; c < std::size(byLength); ++c)
            if (byLength[c].inputs)
                Print(Format("  inputs up to %zu bytes: %llu, %.2f s, %.1f us each\n", std::size_t(1) << c,
                             static_cast<unsigned long long>(byLength[c].inputs), byLength[c].seconds,
                             1e6 * byLength[c].seconds / static_cast<double>(byLength[c].inputs)));
    const double rate = t > 0 ? static_cast<double>(done) / t : 0.0;
    Print(Format("fuzz %s: %llu inputs (%zu seeds) in %.1f s, %.0f inputs/s; %zu outcome classes, working corpus %zu, "
                 "seed %llu; mean input %.0f bytes\n",
                 target.name, static_cast<unsigned long long>(done), seeds, t, rate, seen.size(), corpus.size(),
                 static_cast<unsigned long long>(o.seed), mutated ? static_cast<double>(bytes) / mutated : 0.0));
    if (!target.floor)
    {
        Print(Format("fuzz %s: rate %.0f/s, no floor (no per-input platform call)\n", target.name, rate));
        return 0;
    }
    const double floor = floorTimer.Rate();
    std::string line = Format("fuzz %s: rate %.0f/s, floor %.0f/s", target.name, rate, floor);
    // A rate under the floor as its share of it: the inputs that make the
    // floor's call can come near it, not past it.
    const auto share = [floor](double r) { return r < floor ? Format(" (%.2f of the floor)", r / floor) : ""; };
    line += share(rate);
    if (target.lane)
    {
        // Divides by the time inside RunOne alone, while the overall rate also bears the cost of
        // mutating and bookkeeping. The guard covers a run in which no input took the lane.
        const double laneRate = laneSeconds > 0 ? static_cast<double>(laneInputs) / laneSeconds : 0.0;
        line +=
            Format("; %s: %llu inputs, %.0f/s", target.lane, static_cast<unsigned long long>(laneInputs), laneRate) +
            share(laneRate);
    }
    Print(line + "\n  floor: " + (target.floorWhat ? target.floorWhat : "the per-input platform call") +
          ", alone, timed in between the inputs\n");
    return 0;
}

} // namespace fz
