#pragma once
// The Audio module's registration and shutdown. The player's module list calls Audio::RegisterPackage
// once at start-up; qfcook calls AudioImpl::RegisterImporters alone (no engine start), so what cooks is
// what the player loads.

#include <cstdint>

namespace Quillfern
{
using OwnerToken = const void*;

namespace AudioImpl
{
// The "Audio" settings, the engine start, the built-in effects, live mixers, the four stage callbacks,
// the cue handler, the module's types and its importers, then the up line; in that order.
void RegisterPackage(OwnerToken owner);
// Live mixers down, engine down, settings pointer cleared, audio scene and registries freed. Stage
// callbacks, importers and types stay: they go with the owner token.
void UnregisterPackage();
// The ".concurrency" importer and the three container importers under the owner token.
void RegisterImporters(OwnerToken owner);
// Takes those importers out of the registry again.
void UnregisterImporters();
// The reflected types of the module in their fixed order (each built once).
void BuildTypes();

// Stage callbacks, each with the AudioSystem as user data.
void OnFixedUpdate(void* context, void* userData); // FixedUpdate, order 0
void OnUpdate(void* context, void* userData);      // Update, order 0
void OnEndFrame(void* context, void* userData);    // EndFrame, order 2
} // namespace AudioImpl

// The live mixers' side of registration, the frame and shutdown (the rest is in AudioMixerLive.h).
namespace AudioMixerLive
{
void RebuildRegistered();
// The per-frame pass: held sub-assets, builds, output routes, transitions and the push.
void UpdateAll();
void MarkGameplayFrame();
void ShutdownAll();
void ReleaseAll();
// The engine's names for the same operations.
inline void BuildAll() { RebuildRegistered(); }
inline void Update() { UpdateAll(); }
} // namespace AudioMixerLive
} // namespace Quillfern
