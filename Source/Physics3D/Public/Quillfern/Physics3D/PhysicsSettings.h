#pragma once
// The "Physics" settings category: world-level tuning the physics world reads at every fixed step and
// every query, so a changed value takes effect without an event.

#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string>

namespace Quillfern
{
struct PhysicsSettings
{
    QF_REFLECTED_STRUCT(PhysicsSettings)

    float gravityX = 0.0f;
    float gravityY = -9.81f; // up is +Y
    float gravityZ = 0.0f;
    float bounceThreshold = 1.0f;   // relative normal speed below which contacts do not bounce
    float hitEventThreshold = 1.0f; // kept for the library; nothing reads hit events
    float contactHertz = 30.0f;
    float contactDampingRatio = 10.0f;
    float contactSpeed = 3.0f;
    float maxLinearSpeed = 400.0f;
    bool enableSleeping = true;
    bool enableContinuous = true;
    int32_t substeps = 4;    // below 1 counts as 1
    int32_t workerCount = 0; // 0 or negative: automatic; read when the world is created
    bool queriesHitTriggers = true;
    std::string categories = "Default"; // collision category names, separated by commas
};

// The defaults, for when the category cannot be declared.
PhysicsSettings& DefaultPhysicsSettings();
} // namespace Quillfern
