// The program's clock held still for a scope (app::HoldClock): only
// app::AdvanceClock moves it then, so a test steps across a rule of a few
// milliseconds on the test clock alone, however long the machine takes
// between two steps. Released at the scope's end, an assertion's early
// return included. Holds nest: the outermost one lets the clock run again.
#pragma once

#include "core/clock.h"

namespace zt
{

class HeldClock
{
  public:
    HeldClock()
    {
        if (Depth()++ == 0)
            app::HoldClock(true);
    }
    ~HeldClock()
    {
        if (--Depth() == 0)
            app::HoldClock(false);
    }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

  private:
    static int& Depth()
    {
        static int depth = 0;
        return depth;
    }
};

} // namespace zt
