#pragma once
// The benchmark's job file: what TARNHOLM_BENCH names. A key that is missing or of another JSON type keeps
// its default; views whose size is out of range are refused, and a view name that can't safely name a file
// or that an earlier view already has is replaced, so every file the run writes stays inside "out" and
// no view's files replace another's.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BenchView
{
    std::string name = "view";
    Quillfern::Vec3 position{0.0f, 0.0f, 0.0f};
    Quillfern::Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float fieldOfView = 75.0f;
    float farPlane = 600.0f;
    int32_t width = 1280;
    int32_t height = 720;
};

struct BenchJob
{
    std::vector<Quillfern::Guid> scenes;
    std::vector<Quillfern::Guid> passes;
    std::string out;
    bool capture = false;
    bool radiance = false;
    bool passive = false;
    bool uncapped = false;
    int32_t hour = 12;
    bool rain = false;
    double startSeconds = 15.0;
    double settleSeconds = 2.0;
    double measureSeconds = 5.0;
    float fieldOfView = 75.0f;
    float nearPlane = 0.04f;
    float farPlane = 600.0f;
    float terrainPixelError = -1.0f;
    float grassDistance = -1.0f;
    float grassDensity = -1.0f;
    float lodBias = 0.0f;
    float timeScale = 1.0f;
    std::vector<BenchView> views;

    // "out" given and, unless passive, at least one scene and one view.
    bool IsValid() const;
};

namespace BenchJobFile
{
inline constexpr int32_t MaxViewSide = 8192;

// Fills the job from the file's text; text that isn't a JSON object leaves every default. Logs one WARN per
// replaced view name and one ERROR per refused view size.
void Parse(std::string_view text, BenchJob& job);
// True when the name can be a file name inside the output folder and a field of the reports: not empty,
// no '/', '\\', "..", ',', '"', nor a control byte.
bool IsSafeFileName(std::string_view name);
// The rotation qy * qx * qz for angles in degrees: z is applied first, then x, then y.
Quillfern::Quat EulerDegrees(float x, float y, float z);
// The capture view's reversed-depth projection: near plane 0.1 maps to 1, the far plane to 0 (row, column;
// translation in row 3).
Quillfern::Mat4 Projection(float fieldOfViewDeg, float aspect, float farPlane);
} // namespace BenchJobFile
