#pragma once

#include <cstdint>
#include <string>

namespace Quillfern::GpuTool
{
struct TriangleOptions
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t msaa = 1;
    uint32_t frames = 1;
    std::string out;
    bool dumpGraph = false;
};

int Triangle(const TriangleOptions& options);
} // namespace Quillfern::GpuTool
