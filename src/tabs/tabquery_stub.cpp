#include "core/hooks.h"

// Until the tab engine stands, no tab exists.
namespace app
{

std::string TabUrl(const std::string&)
{
    return {};
}
bool TabIsPrivate(const std::string&)
{
    return false;
}

}  // namespace app
