#include "signin/deployment.h"

namespace zt
{

app::Deployment& Deploy()
{
    // The same object from static initialisation on: the system binds its
    // origin constants to these members.
    static app::Deployment deployment{"https://issuer.invalid", "app-0123456789abcdef",   "https://cloud.invalid",
                                      "https://site.invalid",   "https://map.invalid",    "https://api.invalid",
                                      "https://auth.invalid",   "https://portal.invalid", "https://video.invalid"};
    return deployment;
}

} // namespace zt

const app::Deployment& app::Deployed()
{
    return zt::Deploy();
}
