// The joint half of PhysicsWorld: the joint list, Bullet joints built from the components' descriptions
// (frames, springs, clamped limits), the shared world anchor, live pushes, the reports of unusable joints
// and breaking.
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Joint.h>
#include <Quillfern/Physics3D/PhysicsListener.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
namespace
{
constexpr float JointAngleReach = 3.1101768f; // 0.99 pi
constexpr float JointReachDegrees = 178.2f;
constexpr float JointChangeTolerance = 1e-4f;
constexpr float JointShortestLength = 0.005f;
constexpr float JointRadiansToDegrees = 57.295776f;
constexpr float JointTwoPi = 6.2831855f;

std::string_view JointObjectName(uint64_t object, std::string_view missing)
{
    const SceneObject* resolved = SceneObject::Resolve(object);
    return resolved != nullptr ? std::string_view(resolved->name) : missing;
}

Vec3 JointUnit(const Vec3& v)
{
    const float length = std::sqrt(Vec3::Dot(v, v));
    return length > 1e-5f && std::isfinite(length) ? v * (1.0f / length) : Vec3{};
}

Rigidbody* ResolveJointRigidbody(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Rigidbody::StaticType()))
        return nullptr;
    auto* rigidbody = static_cast<Rigidbody*>(object);
    return rigidbody->bodyId != 0 && BackendBullet::IsBodyValid(rigidbody->bodyId) ? rigidbody : nullptr;
}

// Frequency and damping ratio of a spring of stiffness k and damper c on an effective mass m.
void JointSpringOf(float k, float c, float m, float& hertz, float& ratio)
{
    hertz = 0.0f;
    ratio = 0.0f;
    if (!(k > 0.0f) || !(m > 0.0f))
        return;
    hertz = std::sqrt(k / m) / JointTwoPi;
    const float denominator = 2.0f * std::sqrt(k * m);
    ratio = denominator > 0.0f ? c / denominator : 0.0f;
}

// Swaps a reversed pair, clamps both into the reach; true when the clamp moved either.
bool OrderAndClampAngles(float& lower, float& upper)
{
    if (lower > upper)
        std::swap(lower, upper);
    const float a = std::clamp(lower, -JointAngleReach, JointAngleReach);
    const float b = std::clamp(upper, -JointAngleReach, JointAngleReach);
    const bool moved = !(std::fabs(a - lower) <= JointChangeTolerance) || !(std::fabs(b - upper) <= JointChangeTolerance);
    lower = a;
    upper = b;
    return moved;
}

bool ClampSwing(float& s1, float& s2)
{
    const float a = std::clamp(s1, 0.0f, JointAngleReach);
    const float b = std::clamp(s2, 0.0f, JointAngleReach);
    const bool moved = !(std::fabs(a - s1) <= JointChangeTolerance) || !(std::fabs(b - s2) <= JointChangeTolerance);
    s1 = a;
    s2 = b;
    return moved;
}

// Destroys the joint's Bullet joint without waking its bodies and gives back its world-anchor reference.
void DropJointConstraint(PhysicsWorld& world, Joint& joint)
{
    BackendBullet::DestroyJoint(joint.jointId, false);
    joint.jointId = 0;
    if (joint.usesWorldAnchor != 0)
    {
        world.ReleaseWorldAnchor();
        joint.usesWorldAnchor = 0;
    }
}

void CollectJointEvent(void* context, uint64_t userData)
{
    static_cast<PhysicsWorld*>(context)->brokenJoints.push_back(userData);
}
} // namespace

void PhysicsWorld::RegisterJoint(Joint& joint)
{
    const uint64_t handle = joint.GetHandle();
    if (std::find(joints.begin(), joints.end(), handle) != joints.end())
        return;
    const Scene* scene = Scene::Resolve(joint.GetScene());
    if (SceneObject::Resolve(joint.GetObject()) == nullptr || scene == nullptr || scene->IsIsolated())
        return;
    BeginPopulation();
    joints.push_back(handle);
    AttachJoint(joint);
}

void PhysicsWorld::DetachJoint(Joint& joint)
{
    if (joint.jointId != 0)
        DropJointConstraint(*this, joint);
    const auto found = std::find(joints.begin(), joints.end(), joint.GetHandle());
    if (found != joints.end())
        joints.erase(found);
}

void PhysicsWorld::AttachJoint(Joint& joint)
{
    if (joint.jointId != 0 || !HasWorld())
        return;
    JointParams params;
    uint8_t usesAnchor = 0;
    uint8_t reason = 0;
    if (!BuildJointParams(joint, params, usesAnchor, reason))
    {
        if (usesAnchor != 0)
            ReleaseWorldAnchor();
        if (reason != 0)
            jointReports.push_back({joint.GetHandle(), joint.jointId, reason});
        return;
    }
    uint64_t id = 0;
    if (!BackendBullet::CreateJoint(GetWorld(), params, id))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create a joint for '{}'", BackendBullet::Name(),
                     JointObjectName(joint.GetObject(), "(destroyed)"));
        if (usesAnchor != 0)
            ReleaseWorldAnchor();
        return;
    }
    joint.jointId = id;
    joint.usesWorldAnchor = usesAnchor;
    if (reason != 0)
        jointReports.push_back({joint.GetHandle(), id, reason});
}

bool PhysicsWorld::BuildJointParams(Joint& joint, JointParams& params, uint8_t& usesAnchor, uint8_t& reason)
{
    usesAnchor = 0;
    reason = 0;
    const SceneObject* jointObject = SceneObject::Resolve(joint.GetObject());
    if (jointObject == nullptr)
        return false;
    const Rigidbody* own = FindRigidbodyFor(joint);
    if (own == nullptr)
    {
        reason = static_cast<uint8_t>(JointReportReason::NoBody);
        return false;
    }
    const SceneObject* objectB = SceneObject::Resolve(own->GetObject());
    if (objectB == nullptr)
        return false;
    JointDesc desc;
    if (!joint.Describe(desc))
        return false;

    const Rigidbody* connected = ResolveJointRigidbody(joint._connectedBody.Value);
    const SceneObject* objectA = nullptr;
    uint64_t bodyA = 0;
    if (connected != nullptr)
    {
        objectA = SceneObject::Resolve(connected->GetObject());
        if (objectA == nullptr)
            return false;
        bodyA = connected->bodyId;
    }
    else
    {
        bodyA = AcquireWorldAnchor();
        if (bodyA == 0)
            return false;
        usesAnchor = 1;
    }

    params.kind = desc.kind;
    params.bodyA = bodyA;
    params.bodyB = own->bodyId;
    params.collideConnected = joint._enableCollision;
    params.userData = joint.GetHandle();

    // Anchor B and the world point W.
    const Quat qB = objectB->GetWorldRotation();
    const Quat qJ = jointObject->GetWorldRotation();
    const Vec3 pB = objectB->GetWorldPosition();
    const Vec3 pJ = jointObject->GetWorldPosition();
    const Quat invB = qB.Inverse();
    const Quat relative = invB * qJ;
    params.anchorB = invB * (pJ - pB) + relative * joint._anchor;
    const Vec3 w = qB * params.anchorB + pB;

    // The frame: the native axis laid onto the joint axis, then the native swing axis onto the swing axis.
    const Vec3 worldAxis = JointUnit(qB * (relative * desc.axis));
    Quat frame = Quat::FromTo(desc.nativeAxis, worldAxis);
    if (!(desc.swingAxis == Vec3{}))
    {
        Vec3 s = JointUnit(qB * (relative * desc.swingAxis));
        s = s - worldAxis * Vec3::Dot(s, worldAxis);
        if (Vec3::Dot(s, s) <= 1e-6f)
        {
            if (desc.coneEnabled && desc.swing1 != desc.swing2)
                QF_LOG_WARN("Physics", "'{}' has a joint swing axis parallel to its twist axis (swing limits follow the twist axis only)",
                            jointObject->name);
        }
        else
        {
            frame = Quat::FromTo(frame * desc.nativeSwingAxis, JointUnit(s)) * frame;
        }
    }

    // Anchor A.
    Quat qA = Quat::Identity();
    Vec3 pA{};
    if (objectA == nullptr)
    {
        params.anchorA = joint._autoConfigureConnectedAnchor ? w : joint._connectedAnchor;
    }
    else
    {
        qA = objectA->GetWorldRotation();
        pA = objectA->GetWorldPosition();
        params.anchorA = joint._autoConfigureConnectedAnchor ? qA.Inverse() * (w - pA) : joint._connectedAnchor;
    }
    params.rotationB = invB * frame;
    params.rotationA = objectA != nullptr ? qA.Inverse() * frame : frame;

    params.springEnabled = desc.springEnabled;
    params.springTarget = desc.springTarget;
    params.targetRotation = desc.targetRotation;

    const auto inverseInertia = [&] {
        return BackendBullet::GetBodyInverseInertiaAbout(bodyA, worldAxis) +
               BackendBullet::GetBodyInverseInertiaAbout(params.bodyB, worldAxis);
    };
    const uint8_t kind = desc.kind;
    if (kind != static_cast<uint8_t>(JointKind::Character) && kind != static_cast<uint8_t>(JointKind::Fixed))
    {
        const float inverse = desc.angular ? inverseInertia()
                                           : BackendBullet::GetBodyInverseMass(bodyA) + BackendBullet::GetBodyInverseMass(params.bodyB);
        const float m = inverse > 0.0f ? 1.0f / inverse : 0.0f;
        joint.effectiveMass = m;
        if (desc.springEnabled)
            JointSpringOf(desc.springStiffness, desc.springDamper, m, params.springHertz, params.springDampingRatio);
    }
    if (kind == static_cast<uint8_t>(JointKind::Character))
    {
        params.driveHertz = desc.springStiffness;
        params.driveDampingRatio = desc.springDamper;
    }

    params.limitEnabled = desc.limitEnabled;
    if (desc.limitEnabled)
    {
        params.lowerLimit = desc.lowerLimit;
        params.upperLimit = desc.upperLimit;
        if (desc.angularLimits && OrderAndClampAngles(params.lowerLimit, params.upperLimit))
            QF_LOG_WARN("Physics", "'{}' has a joint angle limit outside ±{:.1f}° (the simulation's reach) -> now {:.1f}° to {:.1f}°",
                        jointObject->name, JointReachDegrees, params.lowerLimit * JointRadiansToDegrees,
                        params.upperLimit * JointRadiansToDegrees);
    }
    params.coneEnabled = desc.coneEnabled;
    if (desc.coneEnabled)
    {
        params.swing1 = desc.swing1;
        params.swing2 = desc.swing2;
        if (ClampSwing(params.swing1, params.swing2))
            QF_LOG_WARN("Physics", "'{}' has a joint swing limit outside 0°..{:.1f}° (the simulation's reach) -> now {:.1f}° and {:.1f}°",
                        jointObject->name, JointReachDegrees, params.swing1 * JointRadiansToDegrees,
                        params.swing2 * JointRadiansToDegrees);
    }
    if ((desc.springEnabled || desc.motorEnabled || desc.limitEnabled || desc.coneEnabled) && !(inverseInertia() > 0.0f))
        reason = static_cast<uint8_t>(JointReportReason::NoInertia);

    params.motorEnabled = desc.motorEnabled;
    params.motorSpeed = desc.motorSpeed;
    params.maxMotorForce = desc.maxMotorForce;
    params.weldLinearHertz = desc.weldLinearHertz;
    params.weldLinearDampingRatio = desc.weldLinearDampingRatio;
    params.weldAngularHertz = desc.weldAngularHertz;
    params.weldAngularDampingRatio = desc.weldAngularDampingRatio;

    if (desc.measureRestLength)
    {
        const Vec3 second = objectA == nullptr ? params.anchorA : pA + qA * params.anchorA;
        const Vec3 line = w - second;
        params.springTarget = std::max(std::sqrt(Vec3::Dot(line, line)), JointShortestLength);
        if (!std::isfinite(params.springTarget))
            params.springTarget = JointShortestLength;
    }
    const float rest = params.springTarget;
    params.limitEnabled = params.limitEnabled || desc.distanceRangeEnabled;
    if (desc.distanceRangeEnabled)
    {
        params.minLength = std::max(JointShortestLength, desc.minDistanceOffset + rest);
        params.maxLength = std::max(params.minLength, desc.maxDistanceOffset + rest);
    }
    else if (kind >= static_cast<uint8_t>(JointKind::Spring))
    {
        params.minLength = JointShortestLength;
        params.maxLength = std::max(JointShortestLength, rest);
    }
    params.forceThreshold = joint._breakForce < 0.0f ? 0.0f : joint._breakForce;
    params.torqueThreshold = joint._breakTorque < 0.0f ? 0.0f : joint._breakTorque;
    return true;
}

uint64_t PhysicsWorld::AcquireWorldAnchor()
{
    if (!HasWorld())
        return 0;
    if (worldAnchorReferences > 0 && BackendBullet::IsBodyValid(worldAnchor))
    {
        ++worldAnchorReferences;
        return worldAnchor;
    }
    BodyDescription description;
    description.mass = 1.0f;
    description.angularDamping = 0.05f;
    description.sleepThreshold = 0.05f;
    description.type = BodyTypeStatic;
    uint64_t body = 0;
    if (!BackendBullet::CreateBody(GetWorld(), description, body))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create the world anchor body", BackendBullet::Name());
        worldAnchor = 0;
        worldAnchorReferences = 0;
        return 0;
    }
    worldAnchor = body;
    worldAnchorReferences = 1;
    return body;
}

void PhysicsWorld::ReleaseWorldAnchor()
{
    if (worldAnchorReferences <= 0)
        return;
    if (--worldAnchorReferences == 0)
    {
        BackendBullet::DestroyBody(worldAnchor);
        worldAnchor = 0;
    }
}

void PhysicsWorld::ReattachJoints()
{
    // Attaching can add the world anchor, which never re-enters here; the list is walked by index anyway.
    for (size_t i = 0; i < joints.size(); ++i)
    {
        Joint* joint = ResolveJointHandle(joints[i]);
        if (joint == nullptr)
            continue;
        // Gone with its body, or held by the world anchor while the connected body it names has a body
        // by now (a joint enabled before its connected body, as a scene loads).
        if (joint->jointId != 0 && (!BackendBullet::IsJointValid(joint->jointId) ||
                                    (joint->usesWorldAnchor != 0 && ResolveJointRigidbody(joint->_connectedBody.Value) != nullptr)))
            DropJointConstraint(*this, *joint);
        if (joint->jointId == 0)
            AttachJoint(*joint);
    }
}

void PhysicsWorld::ReattachJointsOf(const Rigidbody& rigidbody)
{
    const uint64_t handle = rigidbody.GetHandle();
    for (size_t i = 0; i < joints.size(); ++i)
    {
        Joint* joint = ResolveJointHandle(joints[i]);
        if (joint == nullptr || joint->jointId == 0)
            continue;
        const Rigidbody* own = FindRigidbodyFor(*joint);
        const bool ownBody = own != nullptr && own->GetHandle() == handle;
        if (!ownBody && joint->_connectedBody.Value != handle)
            continue;
        DropJointConstraint(*this, *joint);
        AttachJoint(*joint);
    }
}

void PhysicsWorld::SetJointParam(Joint& joint, uint8_t code, const std::array<float, 4>& value)
{
    if (joint.jointId != 0)
        BackendBullet::SetJointParam(joint.jointId, code, value);
}

std::array<float, 4> PhysicsWorld::GetJointParam(const Joint& joint, uint8_t code) const
{
    if (joint.jointId == 0)
        return {};
    return BackendBullet::GetJointParam(joint.jointId, code);
}

void PhysicsWorld::PushJointSpring(Joint& joint, bool enabled, float stiffness, float damper)
{
    if (joint.jointId == 0)
        return;
    float hertz = 0.0f;
    float ratio = 0.0f;
    JointSpringOf(stiffness, damper, joint.effectiveMass, hertz, ratio);
    SetJointParam(joint, static_cast<uint8_t>(JointParam::SpringEnabled), {enabled ? 1.0f : 0.0f, 0, 0, 0});
    SetJointParam(joint, static_cast<uint8_t>(JointParam::SpringHertz), {hertz, 0, 0, 0});
    SetJointParam(joint, static_cast<uint8_t>(JointParam::SpringDampingRatio), {ratio, 0, 0, 0});
}

void PhysicsWorld::PushJointDrive(Joint& joint, bool enabled, float frequency, float dampingRatio)
{
    if (joint.jointId == 0)
        return;
    SetJointParam(joint, static_cast<uint8_t>(JointParam::SpringEnabled), {enabled ? 1.0f : 0.0f, 0, 0, 0});
    SetJointParam(joint, static_cast<uint8_t>(JointParam::DriveSpring), {frequency, dampingRatio, 0, 0});
}

void PhysicsWorld::PushJointDistanceRange(Joint& joint, float minOffset, float maxOffset)
{
    if (joint.jointId == 0)
        return;
    const float rest = GetJointParam(joint, static_cast<uint8_t>(JointParam::SpringTarget))[0];
    float minimum = JointShortestLength;
    float maximum = std::max(JointShortestLength, rest);
    const bool limited = minOffset != 0.0f || maxOffset != 0.0f;
    if (limited)
    {
        minimum = std::max(JointShortestLength, minOffset + rest);
        maximum = std::max(minimum, maxOffset + rest);
    }
    SetJointParam(joint, static_cast<uint8_t>(JointParam::LengthRange), {minimum, maximum, 0, 0});
    SetJointParam(joint, static_cast<uint8_t>(JointParam::LimitEnabled), {limited ? 1.0f : 0.0f, 0, 0, 0});
}

void PhysicsWorld::PushJointAngularLimits(Joint& joint, uint8_t code, float lower, float upper)
{
    if (joint.jointId == 0)
        return;
    float a = std::min(lower, upper);
    float b = std::max(lower, upper);
    if (OrderAndClampAngles(a, b))
        QF_LOG_WARN("Physics", "'{}' wrote a joint angle limit outside ±{:.1f}° (the simulation's reach) -> now {:.1f}° to {:.1f}°",
                    JointObjectName(joint.GetObject(), "<destroyed>"), JointReachDegrees, a * JointRadiansToDegrees,
                    b * JointRadiansToDegrees);
    SetJointParam(joint, code, {a, b, 0, 0});
}

void PhysicsWorld::PushJointConeAngles(Joint& joint, float swing1, float swing2)
{
    if (joint.jointId == 0)
        return;
    if (ClampSwing(swing1, swing2))
        QF_LOG_WARN("Physics", "'{}' wrote a joint swing limit outside 0°..{:.1f}° (the simulation's reach) -> now {:.1f}° and {:.1f}°",
                    JointObjectName(joint.GetObject(), "<destroyed>"), JointReachDegrees, swing1 * JointRadiansToDegrees,
                    swing2 * JointRadiansToDegrees);
    SetJointParam(joint, static_cast<uint8_t>(JointParam::ConeAngles), {swing1, swing2, 0, 0});
}

void PhysicsWorld::DrainJointReports()
{
    for (const JointReport& report : jointReports)
    {
        const Joint* joint = ResolveJointHandle(report.joint);
        if (joint == nullptr || joint->jointId != report.jointId)
            continue;
        const std::string_view name = JointObjectName(joint->GetObject(), "(destroyed)");
        if (report.reason == static_cast<uint8_t>(JointReportReason::NoInertia))
            QF_LOG_WARN("Physics",
                        "'{}' has a joint with a spring, motor or limit and neither body has rotational inertia. Add a collider to 1 of them",
                        name);
        else if (report.reason == static_cast<uint8_t>(JointReportReason::NoBody))
            QF_LOG_WARN("Physics", "'{}' has a joint with no Rigidbody on it or an ancestor", name);
    }
    jointReports.clear();
}

void PhysicsWorld::ProcessJointBreaks()
{
    brokenJoints.clear();
    if (HasWorld())
        BackendBullet::ForEachJointEvent(GetWorld(), &CollectJointEvent, this);
    for (size_t i = 0; i < brokenJoints.size(); ++i)
    {
        Joint* joint = ResolveJointHandle(brokenJoints[i]);
        if (joint == nullptr || joint->jointId == 0)
            continue;
        const float force = BackendBullet::GetJointForceMagnitude(joint->jointId);
        BackendBullet::DestroyJoint(joint->jointId, true);
        joint->jointId = 0;
        if (joint->usesWorldAnchor != 0)
        {
            ReleaseWorldAnchor();
            joint->usesWorldAnchor = 0;
        }
        const uint64_t handle = joint->GetHandle();
        const uint64_t object = joint->GetObject();
        if (SceneObject::Resolve(object) != nullptr)
        {
            // A copy: a listener may start another walk over the scratch list.
            const uint32_t count = CollectListeners(object);
            const std::vector<uint64_t> listeners(listenerScratch.begin(), listenerScratch.begin() + count);
            for (const uint64_t listenerHandle : listeners)
            {
                Component* component = Component::Resolve(listenerHandle);
                if (auto* listener = component != nullptr ? dynamic_cast<PhysicsListener*>(component) : nullptr)
                    listener->OnJointBreak(force);
            }
        }
        if (ResolveJointHandle(handle) != nullptr)
            SceneSystem::DestroyComponent(handle);
    }
}
} // namespace Quillfern
