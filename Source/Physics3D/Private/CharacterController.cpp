#include <Quillfern/Physics3D/CharacterController.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Quillfern
{
QF_REFLECT(CharacterController)
{
    type.Creatable();
    QF_FIELD(_slopeLimit, Attr::Range(0.0f, 180.0f));
    QF_FIELD(_stepOffset);
    QF_FIELD(_skinWidth);
    QF_FIELD(_minMoveDistance);
    QF_FIELD(_center);
    QF_FIELD(_radius);
    QF_FIELD(_height);
}

namespace
{
constexpr float MoverNoLimit = 3.0e38f;
constexpr uint32_t MoverPlaneCapacity = 32;
constexpr uint32_t MoverHitCapacity = 16;

std::string_view MoverObjectName(const CharacterController& controller)
{
    const SceneObject* object = SceneObject::Resolve(controller.GetObject());
    return object != nullptr ? std::string_view(object->name) : std::string_view("<destroyed>");
}

float MoverFrameDelta()
{
    const TimeState* time = Time::GetState();
    return time != nullptr ? time->deltaTime : 0.0f;
}

Quat MoverInverse(const Quat& q)
{
    const float lengthSquared = Quat::Dot(q, q);
    if (lengthSquared <= 0.00001f)
        return Quat::Identity();
    const Quat conjugate = q.Conjugate();
    return {conjugate.x / lengthSquared, conjugate.y / lengthSquared, conjugate.z / lengthSquared,
            conjugate.w / lengthSquared};
}

const Rigidbody* MoverResolveRigidbody(uint64_t handle)
{
    const Object* object = handle != 0 ? ObjectRegistry::Resolve(handle) : nullptr;
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Rigidbody::StaticType()))
        return nullptr;
    return static_cast<const Rigidbody*>(object);
}

// A motion or velocity with a coordinate that is not finite would put the controller at not-a-number, and
// Bullet takes a body it is handed such a pose out of the simulation for good: the call is refused. So is a
// motion reaching past what the backend holds: its sweeps lose the walls on the way (a motion of 1e8 m
// walks through them), and a few of 1e38 m add up to a position that is not finite.
bool MoverRefuses(const CharacterController& controller, const char* operation, const Vec3& value, bool motion)
{
    std::string problem;
    if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z))
        problem = "is not finite";
    else if (motion && !(value.Length() <= BackendBullet::LargestShapeReach()))
        problem = fmt::format("reaches past {} m", BackendBullet::LargestShapeReach());
    if (problem.empty())
        return false;
    QF_LOG_WARN("Physics", "{}: '{}' was given ({}, {}, {}), which {}. The controller stays where it is", operation,
                MoverObjectName(controller), value.x, value.y, value.z, problem);
    return true;
}

bool MoverHasCollider(const ControllerMoveResult& result, uint64_t collider)
{
    for (uint32_t i = 0; i < result.hitCount; ++i)
        if (result.hits[i].collider == collider)
            return true;
    return false;
}

void MoverMerge(ControllerMoveResult& into, const ControllerMoveResult& pass)
{
    into.flags |= pass.flags;
    into.sideHit = into.sideHit || pass.sideHit;
    if (pass.hasGround && (!into.hasGround || pass.groundNormal.y > into.groundNormal.y))
    {
        into.hasGround = true;
        into.groundCollider = pass.groundCollider;
        into.groundNormal = pass.groundNormal;
    }
    for (uint32_t i = 0; i < pass.hitCount && into.hitCount < MoverHitCapacity; ++i)
        if (!MoverHasCollider(into, pass.hits[i].collider))
            into.hits[into.hitCount++] = pass.hits[i];
}

struct MoverConstraint
{
    Vec3 normal{};
    float offset = 0.0f;
    float push = 0.0f;
    float reportedY = 0.0f;
    bool walkable = false;
    Vec3 point{};
    uint64_t collider = 0;
};
} // namespace

CharacterController::~CharacterController()
{
    if (controllerBodyId != 0)
        PhysicsWorld::Instance().UnregisterController(*this);
}

void CharacterController::OnEnable()
{
    lastPositionValid = false;
    if (_stepOffset > _height)
        QF_LOG_WARN("Physics",
                    "'{}' has a CharacterController step offset ({}) above its height ({}). Lower the step offset",
                    MoverObjectName(*this), _stepOffset, _height);
    PhysicsWorld::Instance().RegisterController(*this);
}

void CharacterController::OnDisable() { PhysicsWorld::Instance().UnregisterController(*this); }

bool CharacterController::DescribeShape(const Vec3& scale, ShapeDescription& description) const
{
    description.kind = ShapeKind::Capsule;
    description.radius = _radius * std::max(std::fabs(scale.x), std::fabs(scale.z));
    description.center = {_center.x * scale.x, _center.y * scale.y, _center.z * scale.z};
    const float half = std::max(0.0f, std::fabs(scale.y) * _height * 0.5f - description.radius);
    description.capsulePoints[0] = description.center - Vec3{0.0f, half, 0.0f};
    description.capsulePoints[1] = description.center + Vec3{0.0f, half, 0.0f};
    description.rotation = Quat::Identity();
    return description.radius > 0.0f && std::isfinite(description.radius) && std::isfinite(half);
}

void CharacterController::SetCenter(const Vec3& center)
{
    _center = center;
    PhysicsWorld& world = PhysicsWorld::Instance();
    if (shapeId != 0)
        world.RebuildColliderShape(*this);
    else
        world.AttachControllerShape(*this);
}

void CharacterController::SetRadius(float radius)
{
    _radius = radius;
    SetCenter(_center);
}

void CharacterController::SetHeight(float height)
{
    _height = height;
    SetCenter(_center);
}

void CharacterController::SetCollisionEnabled(bool enabled)
{
    collisionEnabled = enabled;
    if (!enabled && shapeId != 0)
    {
        BackendBullet::DestroyShape(shapeId);
        shapeId = 0;
        bodyId = 0;
    }
    SetCenter(_center);
}

Vec3 CharacterController::MoveAlong(const MoverContext& context, const Vec3& start, const Vec3& motion, int mode,
                                    ControllerMoveResult& result, float stepDownLimit)
{
    if (!(Vec3::Dot(motion, motion) > 0.0f))
        return start;
    PhysicsWorld& world = *context.world;
    const Vec3 target = start + motion;
    Vec3 position = start;
    float travelled = 0.0f;
    const Vec3 direction = motion * (1.0f / motion.Length());
    PhysicsWorld::MoverPlaneRecord planes[MoverPlaneCapacity];
    MoverConstraint constraints[MoverPlaneCapacity];
    for (int pass = 0;; ++pass)
    {
        const uint32_t count = world.CollideMover(*this, position, context.capsule, planes, MoverPlaneCapacity);
        for (uint32_t i = 0; i < count; ++i)
        {
            const PhysicsWorld::MoverPlaneRecord& plane = planes[i];
            const Vec3 n = plane.normal;
            bool walkable = n.y >= context.walkableCosine - 0.0001f && n.y > 0.05f;
            if (mode == 2 && plane.point.y > stepDownLimit)
                walkable = false;
            else if (mode == 2 && !walkable && n.y > 0.05f)
            {
                // Too steep here: an edge may hide a walkable top just past the point.
                Vec3 across{n.x, 0.0f, n.z};
                const float length = across.Length();
                if (length > 0.0f)
                    across = across * (1.0f / length);
                const Vec3 origin = plane.point - across * 0.01f + Vec3{0.0f, 0.02f, 0.0f};
                Vec3 below{};
                if (world.CastControllerRay(*this, origin, {0.0f, -0.04f, 0.0f}, below))
                    walkable = below.y >= context.walkableCosine - 0.0001f && below.y > 0.05f;
            }
            MoverConstraint& constraint = constraints[i];
            constraint = {};
            constraint.reportedY = n.y;
            constraint.walkable = walkable;
            constraint.point = plane.point;
            constraint.collider = plane.userData;
            const float offset = plane.offset - context.linearSlop;
            if (mode == 2 && walkable)
            {
                constraint.normal = {0.0f, 1.0f, 0.0f};
                constraint.offset = offset / n.y;
            }
            else if (mode == 1 && !walkable && n.y > 0.05f)
            {
                const float horizontal = std::sqrt(n.x * n.x + n.z * n.z);
                if (horizontal > 0.0f)
                {
                    constraint.normal = {n.x / horizontal, 0.0f, n.z / horizontal};
                    constraint.offset = offset / horizontal;
                }
                else
                {
                    constraint.normal = n;
                    constraint.offset = offset;
                }
            }
            else
            {
                constraint.normal = n;
                constraint.offset = offset;
            }
        }

        Vec3 delta = target - position;
        for (int sweep = 0; sweep < 20; ++sweep)
        {
            float change = 0.0f;
            for (uint32_t i = 0; i < count; ++i)
            {
                MoverConstraint& constraint = constraints[i];
                const float pushed =
                    std::max(0.0f, constraint.push - (Vec3::Dot(constraint.normal, delta) - constraint.offset));
                delta += constraint.normal * (pushed - constraint.push);
                change += std::fabs(pushed - constraint.push);
                constraint.push = pushed;
            }
            if (change < 0.0001f)
                break;
        }

        for (uint32_t i = 0; i < count; ++i)
        {
            const MoverConstraint& constraint = constraints[i];
            if (!(constraint.push > 0.0f) || !(Vec3::Dot(constraint.normal, direction) < -0.001f))
                continue;
            const float y = constraint.reportedY;
            result.flags |= y > 0.05f ? CollisionFlags::Below : y < -0.05f ? CollisionFlags::Above : CollisionFlags::Sides;
            if (constraint.walkable)
            {
                if (!result.hasGround || y > result.groundNormal.y)
                {
                    result.hasGround = true;
                    result.groundCollider = constraint.collider;
                    result.groundNormal = planes[i].normal;
                }
            }
            else if (y >= -0.05f)
            {
                result.sideHit = true;
            }
            if (result.hitCount < MoverHitCapacity && !MoverHasCollider(result, constraint.collider))
                result.hits[result.hitCount++] = {constraint.collider, constraint.point, planes[i].normal, direction,
                                                  travelled};
        }
        if (pass >= 5 || Vec3::Dot(delta, delta) < 0.00000001f)
            break;
        const float fraction = world.CastMover(*this, position, context.capsule, delta);
        position += delta * fraction;
        travelled += delta.Length() * fraction;
    }
    return position;
}

uint8_t CharacterController::Move(const Vec3& motion)
{
    if (MoverRefuses(*this, "Move", motion, true))
        return CollisionFlags::None;
    PhysicsWorld& world = PhysicsWorld::Instance();
    if (controllerBodyId == 0)
    {
        if (!warnedOutside)
            QF_LOG_WARN("Physics", "'{}' called Move on a CharacterController outside the simulation (ignored)",
                        MoverObjectName(*this));
        warnedOutside = true;
        return CollisionFlags::None;
    }
    SceneObject* object = SceneObject::Resolve(GetObject());
    if (object == nullptr)
        return CollisionFlags::None;
    ShapeDescription shape;
    const Vec3 scale = object->GetWorldScale();
    if (!DescribeShape(scale, shape) || !BackendBullet::HoldsShape(shape))
        return CollisionFlags::None;
    const Vec3 start = object->GetWorldPosition();
    if (lastPositionValid && !(lastPosition == start))
        platform = 0;
    world.SyncControllerBody(*this);

    // The platform's motion since the last move.
    Vec3 carry{};
    Quat turn{};
    bool turned = false;
    const Rigidbody* carrier = MoverResolveRigidbody(platform);
    const SceneObject* carrierObject = carrier != nullptr ? SceneObject::Resolve(carrier->GetObject()) : nullptr;
    if (carrierObject != nullptr)
    {
        const Vec3 platformPosition = carrierObject->GetWorldPosition();
        const Quat platformRotationNow = carrierObject->GetWorldRotation();
        carry = platformPosition + Quat::Rotate(platformRotationNow, platformLocal) - start;
        const Quat change = platformRotationNow * MoverInverse(platformRotation);
        const float length = std::sqrt(change.y * change.y + change.w * change.w);
        if (length >= 0.000001f)
        {
            turn = {0.0f, change.y / length, 0.0f, change.w / length};
            turned = true;
        }
    }

    Vec3 request = motion;
    if (request.Length() < _minMoveDistance)
        request = {};
    const float vertical = request.y + carry.y;
    const Vec3 horizontal{request.x + carry.x, 0.0f, request.z + carry.z};
    const float stepHeight = std::clamp(_stepOffset, 0.0f, std::fabs(scale.y) * _height);

    MoverContext context;
    context.world = &world;
    context.controller = this;
    context.capsule.points[0] = shape.capsulePoints[0];
    context.capsule.points[1] = shape.capsulePoints[1];
    context.capsule.radius = shape.radius + std::max(0.0f, _skinWidth);
    context.walkableCosine = std::cos(std::clamp(_slopeLimit, 0.0f, 180.0f) * std::numbers::pi_v<float> / 180.0f);
    context.linearSlop = BackendBullet::LinearSlop();

    ControllerMoveResult merged;
    Vec3 position = start;
    if (vertical > 0.0f)
    {
        ControllerMoveResult up;
        position = MoveAlong(context, position, {0.0f, vertical, 0.0f}, 0, up, MoverNoLimit);
        MoverMerge(merged, up);
    }
    if (!(horizontal == Vec3{}))
    {
        ControllerMoveResult plain;
        const Vec3 plainEnd = MoveAlong(context, position, horizontal, 1, plain, MoverNoLimit);
        const float wanted = horizontal.Length();
        const Vec3 d = horizontal * (1.0f / wanted);
        const float plainProgress = Vec3::Dot(plainEnd - position, d);
        bool stepped = false;
        if (vertical <= 0.0f && (collisionFlags & CollisionFlags::Below) != 0 && stepHeight > 0.0f && plain.sideHit &&
            plainProgress < wanted - 0.001f)
        {
            ControllerMoveResult raise;
            const Vec3 raised = MoveAlong(context, position, {0.0f, stepHeight, 0.0f}, 0, raise, MoverNoLimit);
            const float rise = raised.y - position.y;
            if (rise > 0.001f)
            {
                ControllerMoveResult across;
                const Vec3 over = MoveAlong(context, raised, horizontal, 1, across, MoverNoLimit);
                ControllerMoveResult down;
                const float limit = start.y + shape.capsulePoints[0].y - context.capsule.radius + stepHeight + 0.001f;
                const Vec3 landed = MoveAlong(context, over, {0.0f, -(rise + 0.01f), 0.0f}, 2, down, limit);
                if (down.hasGround && Vec3::Dot(landed - position, d) > plainProgress + 0.001f)
                {
                    position = landed;
                    MoverMerge(merged, across);
                    MoverMerge(merged, down);
                    stepped = true;
                }
            }
        }
        if (!stepped)
        {
            position = plainEnd;
            MoverMerge(merged, plain);
        }
    }
    if (vertical < 0.0f)
    {
        ControllerMoveResult down;
        position = MoveAlong(context, position, {0.0f, vertical, 0.0f}, 2, down, MoverNoLimit);
        MoverMerge(merged, down);
    }

    const float dt = MoverFrameDelta();
    velocity = dt > 0.0f ? (position - start - carry) * (1.0f / dt) : Vec3{};
    collisionFlags = merged.flags;
    if (!(position == start))
        object->SetWorldPosition(position);
    if (turned)
    {
        const Quat rotated = turn * object->GetWorldRotation();
        const float length = rotated.Length();
        object->SetWorldRotation(length > 0.00001f ? rotated.Normalized() : Quat::Identity());
    }
    world.SyncControllerBody(*this);

    platform = 0;
    if (merged.hasGround)
    {
        const uint64_t found = world.FindPlatform(merged.groundCollider, merged.groundNormal);
        const Rigidbody* resolved = MoverResolveRigidbody(found);
        const SceneObject* foundObject = resolved != nullptr ? SceneObject::Resolve(resolved->GetObject()) : nullptr;
        if (foundObject != nullptr)
        {
            platform = found;
            platformRotation = foundObject->GetWorldRotation();
            platformLocal = Quat::Rotate(MoverInverse(platformRotation), position - foundObject->GetWorldPosition());
        }
    }
    lastPosition = object->GetWorldPosition();
    lastPositionValid = true;
    if (merged.hitCount > 0)
        world.DeliverControllerHits(*this, merged.hits, merged.hitCount);
    return merged.flags;
}

bool CharacterController::SimpleMove(const Vec3& requested)
{
    if (MoverRefuses(*this, "SimpleMove", requested, false))
        return false;
    const PhysicsSettings* settings = PhysicsWorld::Instance().settings;
    const Vec3 gravity = settings != nullptr ? Vec3{settings->gravityX, settings->gravityY, settings->gravityZ}
                                             : Vec3{0.0f, -9.81f, 0.0f};
    const float dt = MoverFrameDelta();
    if ((collisionFlags & CollisionFlags::Below) != 0)
        fallVelocity = {};
    fallVelocity += gravity * dt;
    const Vec3 motion = Vec3{requested.x + fallVelocity.x, fallVelocity.y, requested.z + fallVelocity.z} * dt;
    return (Move(motion) & CollisionFlags::Below) != 0;
}
} // namespace Quillfern
