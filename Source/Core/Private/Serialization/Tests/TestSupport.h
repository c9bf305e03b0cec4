#pragma once
// Shared by the reflection tests: a running log with a capturing sink, and the registry started once.

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

namespace Quillfern::Testing
{
using LogCapture = ScopedLogCapture;
} // namespace Quillfern::Testing
