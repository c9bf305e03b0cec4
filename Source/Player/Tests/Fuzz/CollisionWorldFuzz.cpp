// CollisionWorld::Read on arbitrary bytes; a world it accepts is written back (the same bytes must come out),
// queried with a ray and a gather, and walked on for a few movement steps from above its first geometry.
// Nothing may read outside the input, size storage from an unchecked count, or crash on what it refuses.
#include "Player/CollisionWorld.h"
#include "Player/MovementSim.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using Quillfern::Vec3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CollisionWorld world;
    if (!world.Read(data, size))
        return 0;
    std::vector<uint8_t> written;
    world.Write(written);
    if (written.size() != size || std::memcmp(written.data(), data, size) != 0)
        std::abort();

    Vec3 start{0, 2, 0};
    if (!world.triangles.empty())
        start = {world.triangles[0].v0.x, world.triangles[0].v0.y + 1.0f, world.triangles[0].v0.z};
    else if (!world.heightfields.empty())
    {
        const CollisionHeightfield& field = world.heightfields[0];
        start = {field.origin.x + field.size * 0.5f, field.origin.y + 1.0f, field.origin.z + field.size * 0.5f};
    }
    CollisionRayHit hit;
    world.Raycast(start, {0, -1, 0}, 10.0f, 7, hit);
    std::vector<CollisionTriangle> list;
    world.GatherTriangles({start.x - 1, start.y - 3, start.z - 1}, {start.x + 1, start.y + 1, start.z + 1}, 0xFF, list);

    MovementSim::MoveSettings settings;
    MovementSim::DefaultSettings(settings);
    settings.flyAllowed = uint8_t(size & 1);
    MovementSim::MoveState state;
    MovementSim::Init(state, settings, start, 0.0f, uint32_t(size));
    const uint8_t flags[] = {0, MovementSim::InputJump, MovementSim::InputSprint, MovementSim::InputToggleFlight,
                             MovementSim::InputClimb, MovementSim::InputBackward};
    for (int i = 0; i < 6; ++i)
    {
        MovementSim::MoveInput input;
        input.moveX = i % 2 == 0 ? 0.7f : -0.3f;
        input.moveY = 1.0f;
        input.cameraYaw = float(i) * 61.0f;
        input.flags = flags[i];
        MovementSim::QuantizeInput(input);
        MovementSim::Step(world, settings, input, state);
    }
    const MovementSim::MoveStateWire wire = MovementSim::WriteStateWire(state);
    if (!MovementSim::SameState(MovementSim::ReadStateWire(wire), state))
        std::abort();
    return 0;
}
