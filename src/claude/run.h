// Prompt runs of the Claude Code tool: the table of running runs and the relay
// that streams a run's output lines to the asking window's UI and ends every
// run with exactly one final event.
#pragma once

#include "claude/launcher.h"
#include "core/app.h"
#include "core/handle.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app
{

constexpr std::uint64_t kRunOutputCap = 33554432;  // 32 MiB of standard output
constexpr std::chrono::milliseconds kRunLimit{600000};
constexpr size_t kErrTailBytes = 4096;

// One running prompt run, shared by its table entry, by claude.ask until the
// relay has started and by the relay's threads.
struct Run
{
    std::string reqId;
    int window = 0;
    UniqueHandle abort{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set by claude.abort
    std::atomic<bool> stopped{false};                                  // claude.abort asked
    std::atomic<bool> killed{false};                                   // the watcher ended the run
};

// Request ids are unique in the whole process, not per window.
extern std::map<std::string, std::shared_ptr<Run>> g_runs;
extern std::mutex g_runsGate;

// Splits a byte stream into lines at LF; carriage returns at a line's end are
// dropped and lines that end up empty are skipped.
class LineSplitter
{
public:
    // The complete lines that this piece finished, in order, without their LF.
    std::vector<std::string> Feed(std::string_view piece);
    // What is left after the last LF, trailing carriage returns removed.
    std::string TakeRest();

private:
    std::string buffer_;
};

// The last kErrTailBytes bytes of a stream.
class ErrTail
{
public:
    void Append(std::string_view piece);
    // The tail without the partial UTF-8 sequence its cut may have left at the
    // front, white space stripped at both ends.
    std::string Text() const;

private:
    std::string tail_;
};

// Sends a run's event to its window, with "reqId" set.
void Emit(const Run& run, const std::string& event, json data);

// Body of a run's relay thread: owns proc from here on, writes input to the
// child, relays its output, ends the run and deletes systemFile.
void Pump(std::shared_ptr<Run> run, Proc proc, std::string input, std::filesystem::path systemFile);

}  // namespace app
