#include "core/app.h"
#include "support/ui.h"

#include <gtest/gtest.h>

namespace
{

// Its own process: the log switch is read once, at the first line.
TEST(Log, WithoutTheVariableNothingIsWritten)
{
    SetEnvironmentVariableW(L"ZELT_LOG", nullptr);
    app::g_root = zt::FreshDir("logoff");
    app::Log("start");
    EXPECT_FALSE(std::filesystem::exists(app::g_root / L"native.log"));
}

}  // namespace
