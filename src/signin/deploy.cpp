#include "signin/deploy.h"

namespace app
{

const Deployment& Deployed()
{
    static const Deployment deployment{
        "https://accounts.zelt.app",
        "app-7c3e91a0d54f2b68",
        "https://zelt.cloud",
        "https://www.zelt.app",
        "https://map.zelt.app",
        "https://api.openai.com",
        "https://auth.openai.com",
        "https://apis.data.go.kr",
    };
    return deployment;
}

}  // namespace app
