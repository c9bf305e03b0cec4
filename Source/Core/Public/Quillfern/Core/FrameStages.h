#pragma once
// The six stages of a frame and the per-stage callback lists subsystems hook their work into. Each
// callback carries an order (lower first; equal orders keep registration order) and the owner token of
// the module that registered it, so a module removes all of its callbacks with one Unregister.
//
//   FrameStages::Register(FrameStage::Update, 1, &Tick, this, owner);   // at start-up
//   FrameStages::Unregister(owner);                                      // at shutdown
//
// Main thread only. Registering or unregistering from inside a callback is allowed: a callback added to
// the running stage runs later in the same run; one removed before the walk reaches it does not run.

#include <cstdint>

namespace Quillfern
{
using OwnerToken = const void*;

enum class FrameStage : uint8_t
{
    FixedUpdate = 0,
    Update = 1,
    UIUpdate = 2,
    LateUpdate = 3,
    EndFrame = 4,
    Render = 5,
};
inline constexpr uint32_t FrameStageCount = 6;

using FrameStageFunction = void (*)(void* context, void* userData);

struct ModuleApi;

namespace FrameStages
{
// "FixedUpdate" ... "Render"; "Unknown" past the last stage.
const char* GetStageName(uint8_t stage);

// False, with one warning, for a stage past Render, a null function or a null owner.
bool Register(uint8_t stage, uint8_t order, FrameStageFunction function, void* userData, OwnerToken owner);
inline bool Register(FrameStage stage, uint8_t order, FrameStageFunction function, void* userData, OwnerToken owner)
{
    return Register(static_cast<uint8_t>(stage), order, function, userData, owner);
}
// Removes every callback of the owner from all stages; returns how many. A null owner removes nothing.
uint32_t Unregister(OwnerToken owner);

// Calls the stage's callbacks in order inside the stage's time scope. A stage past Render does nothing.
void Run(uint8_t stage, void* context);
inline void Run(FrameStage stage, void* context) { Run(static_cast<uint8_t>(stage), context); }

// Applies pending removals and sorting; does nothing while a run is in progress.
void Normalize();

// The frame-stage slot of the module service table: a separately loaded module adopts the host's registry.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace FrameStages
} // namespace Quillfern
