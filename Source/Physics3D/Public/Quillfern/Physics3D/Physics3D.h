#pragma once
// The Physics module's entry points. RegisterPackage is what the built-in module list calls; the two
// stage callbacks drive the physics world; Teardown shuts it down (the player never calls it: the world's
// process-exit destructor releases what is left).

#include <Quillfern/Core/EngineModules.h>

namespace Quillfern
{
namespace Physics3DImpl
{
void RegisterPackage(OwnerToken owner);
}

namespace Physics3D
{
// FixedUpdate, order 2: one physics step of the fixed delta. The user data is the PhysicsWorld.
void FixedUpdateCallback(void* context, void* world);
// Update, order 2: the interpolation of the frame's fixed-step alpha.
void UpdateCallback(void* context, void* world);
void Teardown();
} // namespace Physics3D
} // namespace Quillfern
