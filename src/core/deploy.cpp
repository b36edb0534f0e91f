/*
 * Fills one Deployment on the first call and returns that same object ever after. Initialising a
 * local static is thread-safe, and the designators must keep the struct's declaration order.
 */
#include "core/deploy.h"

namespace app
{

const Deployment& Deployed()
{
    static const Deployment deployment{
        .accountIssuer = "https://auth.lasven.com",
        .accountClient = "app-7c3e91a0d54f2b68",
        .platformCloud = "https://cloud.lasven.com",
        .platformSite = "https://www.lasven.com",
        .platformMap = "https://map.lasven.com",
        .chatgptApi = "https://api.openai.com",
        .openaiAuth = "https://auth.openai.com",
        .dataPortal = "https://apis.data.go.kr",
        .videoSite = "https://youtube.com",
    };
    return deployment;
}

} // namespace app
