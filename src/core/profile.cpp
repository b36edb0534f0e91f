#include "core/profile.h"

namespace app
{

ProfileRecorder g_profileRecorder = nullptr;

} // namespace app
