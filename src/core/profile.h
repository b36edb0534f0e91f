// Milestones of the paths a user waits on (a new tab, an extraction), marked
// where they pass so that a benchmark can print where the time goes. Nothing
// is recorded unless a benchmark installs a recorder: a mark is then one test
// of a null pointer. UI thread.
#pragma once

namespace app
{

using ProfileRecorder = void (*)(const char* milestone);
extern ProfileRecorder g_profileRecorder;

inline void ProfileMark(const char* milestone)
{
    if (g_profileRecorder)
        g_profileRecorder(milestone);
}

} // namespace app
