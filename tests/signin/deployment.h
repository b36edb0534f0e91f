// The sign-in tests' own deployment: this program links its own
// app::Deployed() (deployment.cpp), so the servers the system talks to are
// the tests' loopback servers. Tests set the origins before they act.
#pragma once

#include "core/deploy.h"

namespace zt
{

app::Deployment& Deploy();

} // namespace zt
