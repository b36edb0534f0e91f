// Precompiled for every C++ source of the system and the stand-ins: the
// headers that nearly all of them include and that cost the most to parse
// (windows.h, the JSON library, the standard library's containers, threads
// and files). Only headers whose meaning no source changes with a macro of
// its own belong here: a source that defines such a macro first (INITGUID
// through initguid.h, for one) still gets what it asked for, since nothing
// here declares a GUID that it would define.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
