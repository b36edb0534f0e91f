// Common set-up for tests that need the core: this test thread becomes the UI
// thread (once per process) and the data root is a fresh folder of its own.
#pragma once

#include <filesystem>
#include <string>

namespace zt
{

void EnsureUiThread();

// A new empty folder under the prefix's temporary folder, removed by nobody:
// the prefix is private to the build.
std::filesystem::path FreshDir(const std::string& tag);

}  // namespace zt
