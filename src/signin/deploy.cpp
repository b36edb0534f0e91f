/*
 * Hands out one constant record of server addresses and an identifier, built on the first call and
 * shared by reference afterwards.
 */
#include "signin/deploy.h"

namespace app
{

const Deployment& Deployed()
{
    static const Deployment deployment{
        "https://auth.lasven.com", "app-7c3e91a0d54f2b68",    "https://cloud.lasven.com",
        "https://www.lasven.com",  "https://map.lasven.com",  "https://api.openai.com",
        "https://auth.openai.com", "https://apis.data.go.kr", "https://youtube.com",
    };
    return deployment;
}

} // namespace app
