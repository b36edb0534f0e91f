// Precompiled for the test, fuzz and benchmark programs and their support
// library: the system's common headers and GoogleTest's, which every test
// source parses again otherwise. (GoogleMock stays out: one source uses it.)
#pragma once

#include "system.h"

#include <gtest/gtest.h>
