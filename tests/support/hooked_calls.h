// Two calls into Windows a test can make go wrong for a while, through the
// program's import table (support/imports.h): the tick count as some threads
// read it, and thread starts that fail as when the process is out of
// resources. One of each may live at a time; install it on the test's UI
// thread before the threads it concerns run.
#pragma once

#include "support/imports.h"

#include <atomic>
#include <chrono>
#include <climits>

namespace zt
{

// GetTickCount64 as it is: a thread that called MoveThisThreadsTickCount
// reads it that much later from then on, while every other thread (and
// the steady clock) reads the real one.
class TickCountAhead
{
  public:
    TickCountAhead();
    ~TickCountAhead();
    TickCountAhead(const TickCountAhead&) = delete;
    TickCountAhead& operator=(const TickCountAhead&) = delete;

    bool found() const { return hook_.found(); }
    // For the calling thread only, any thread; it adds up.
    static void MoveThisThreadsTickCount(std::chrono::milliseconds by);

  private:
    ImportHook hook_;
};

// _beginthreadex as it is, except that the next starts asked for on the
// thread that armed them fail (0, errno EAGAIN). Starts on other threads
// (a test server's own, a worker's) go through untouched.
class FailingThreadStarts
{
  public:
    // Armed for `failures` starts from the constructing thread: by default
    // every start until the object goes.
    explicit FailingThreadStarts(int failures = INT_MAX);
    ~FailingThreadStarts();
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

    bool found() const { return hook_.found(); }
    // The next `failures` starts from the calling thread fail; 0 disarms.
    void FailNext(int failures);
    // How many starts failed so far.
    int failed() const;

  private:
    ImportHook hook_;
};

} // namespace zt
