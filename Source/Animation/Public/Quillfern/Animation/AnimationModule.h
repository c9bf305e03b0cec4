#pragma once
// The Animation module's registration, its settings category "Animation" and the stage hooks of the
// animation system. The player's module list calls Animation::RegisterPackage once at start-up;
// qfcook calls AnimationImpl::RegisterImporters alone, so what cooks is what the player loads.

#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
using OwnerToken = const void*;

// The live fields of the "Animation" settings category (Project scope).
struct AnimationSettings
{
    QF_REFLECTED_STRUCT(AnimationSettings)

    float defaultTransitionDuration = 0.25f; // seconds; PlayBlend with a negative duration uses it
    int32_t evaluationBudget = 0;            // 0 or less: every animator evaluates in every pass
    int32_t maxThrottleInterval = 10;        // stored as read; clamped into 2..60 where it is used
    bool interpolateThrottled = true;

    // The live category, or the built-in defaults when the category was refused; never null. Read it at
    // each use: a change applies from the next pass.
    static const AnimationSettings* Get();
};

namespace AnimationSystem
{
// The live settings pointer handed out by AnimationSettings::Get; null clears it.
void SetSettings(AnimationSettings* settings);
// Update (order 1) and FixedUpdate (order 0) under the module's owner token.
void RegisterStages(OwnerToken owner);
void Shutdown();
} // namespace AnimationSystem

namespace AnimationImpl
{
// Settings, stage callbacks, reflected types, importers and the up line, in that order.
void RegisterPackage(OwnerToken owner);
// The reverse of RegisterPackage for what the owner token does not take away by itself: the settings
// pointer, the animator registry, the spring-bone list and the glTF contributor.
void UnregisterPackage();
// The ".anim" importer under the owner token and the "Animation" glTF contributor (skeletons and clips
// of .gltf/.glb sources).
void RegisterImporters(OwnerToken owner);
// Removes the glTF contributor; the owner token's importers go with ImporterRegistry::UnregisterOwner.
void UnregisterImporters();
} // namespace AnimationImpl
} // namespace Quillfern
