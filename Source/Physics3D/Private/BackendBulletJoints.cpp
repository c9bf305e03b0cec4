// The joint half of the Bullet bridge. How Bullet stands in for the joints the engine was designed around:
//
// - Hinge (rotation about the frame's Z axis) and prismatic (sliding along the frame's X axis) joints are
//   btGeneric6DofSpring2Constraints with every other axis locked: that one constraint gives the free axis
//   its spring, motor and limits. A rigid fixed joint is a btFixedConstraint.
// - Character joints are btConeTwistConstraints. Bullet twists about the frame's X axis, so the frame is
//   remapped (Bullet X = our Z, the twist axis; Bullet Y = our X, the swing axis). Its twist span is
//   symmetric: frame A turns by the middle of the lower and upper limits and the span is half their
//   difference. The drive or the motor turns on its motor towards the target rotation (in the remapped
//   frame): the drive with no bound, the motor with the largest impulse its torque gives over one substep,
//   so a motorised joint turns its body at the pace that torque allows. The drive frequency and damping
//   ratio are kept in the mirror. The spherical option the engine sets to 1 has no Bullet meaning.
// - A fixed joint with weld softness is a btGeneric6DofSpring2Constraint whose soft axes are free and
//   sprung towards the weld (linear frequency on the three linear axes, angular on the three angular
//   ones, through the effective mass about each); an axis of frequency 0 stays locked.
// - Spring joints: Bullet has no distance joint. BulletDistanceConstraint keeps the anchors between the
//   minimum and maximum lengths with one unilateral row along the anchor line (rotation stays free); the
//   spring itself is a force applied before each substep, F = k (length - rest) + c (rate of change),
//   with k = m (2 pi f)^2 and c = 2 zeta m (2 pi f) from the joint's effective mass.
// - Springs are given as frequency and damping ratio and handed to Bullet as stiffness and damping through
//   the effective mass: inverse inertia about the axis (hinge) or inverse masses (prismatic, spring) of
//   both bodies.
// - Break thresholds: Bullet breaks on one impulse only. Every joint reads btJointFeedback after each
//   substep; the force is the constraint force on body B (plus the spring force for spring joints) and the
//   torque is taken about the joint point. A joint over either threshold raises one event per step.
// - Bullet cannot read most parameters back: each joint keeps a mirror of codes 0-18 and every change is
//   applied from it. A collide-connected change re-adds the constraint, since Bullet fixes it when adding.
#include "BulletInternal.h"

#include <Quillfern/Physics3D/BackendBullet.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern::BackendBullet
{
namespace
{
// Keeps two anchors between a minimum and a maximum distance with one row along the line between them.
class BulletDistanceConstraint final : public btTypedConstraint
{
public:
    BulletDistanceConstraint(btRigidBody& a, btRigidBody& b, const btVector3& pivotA, const btVector3& pivotB)
        : btTypedConstraint(POINT2POINT_CONSTRAINT_TYPE, a, b), pivotInA(pivotA), pivotInB(pivotB)
    {
    }

    void buildJacobian() override {}

    void getInfo1(btConstraintInfo1* info) override
    {
        info->m_numConstraintRows = ActiveSide() != 0 ? 1 : 0;
        info->nub = 6 - info->m_numConstraintRows;
    }

    void getInfo2(btConstraintInfo2* info) override
    {
        const int side = ActiveSide();
        if (side == 0)
            return;
        const btVector3 a = getRigidBodyA().getCenterOfMassTransform() * pivotInA;
        const btVector3 b = getRigidBodyB().getCenterOfMassTransform() * pivotInB;
        btVector3 line = b - a;
        const btScalar length = line.length();
        const btVector3 n = length > btScalar(1e-6) ? line / length : btVector3(1, 0, 0);
        const btVector3 rA = a - getRigidBodyA().getCenterOfMassPosition();
        const btVector3 rB = b - getRigidBodyB().getCenterOfMassPosition();
        const btVector3 angularA = rA.cross(n);
        const btVector3 angularB = rB.cross(n);
        for (int i = 0; i < 3; ++i)
        {
            info->m_J1linearAxis[i] = -n[i];
            info->m_J1angularAxis[i] = -angularA[i];
            info->m_J2linearAxis[i] = n[i];
            info->m_J2angularAxis[i] = angularB[i];
        }
        // Too long (side 1): only pulling impulses; too short (-1): only pushing ones.
        const btScalar bound = side > 0 ? maxLength : minLength;
        info->m_constraintError[0] = -info->erp * info->fps * (length - bound);
        info->m_lowerLimit[0] = side > 0 ? -SIMD_INFINITY : 0;
        info->m_upperLimit[0] = side > 0 ? 0 : SIMD_INFINITY;
    }

    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

    btScalar CurrentLength() const
    {
        const btVector3 a = getRigidBodyA().getCenterOfMassTransform() * pivotInA;
        const btVector3 b = getRigidBodyB().getCenterOfMassTransform() * pivotInB;
        return (b - a).length();
    }

    // 1 over the maximum, -1 under the minimum, 0 inside, without a range, or at a length beyond what a
    // float holds (its row would only turn the bodies into not-a-number).
    int ActiveSide() const
    {
        if (!limited)
            return 0;
        const btScalar length = CurrentLength();
        if (!std::isfinite(length))
            return 0;
        if (length > maxLength)
            return 1;
        if (length < minLength)
            return -1;
        return 0;
    }

    btVector3 pivotInA;
    btVector3 pivotInB;
    bool limited = false;
    btScalar minLength = 0;
    btScalar maxLength = 0;
};

// How much of a locked axis's drift each substep corrects (Bullet's default of 0.2 lets a swinging
// pendulum stretch by a few per cent).
constexpr btScalar BulletJointStopErp = btScalar(0.8);

struct BulletJoint
{
    uint32_t generation = 1; // never 0
    uint32_t world = 0;      // 0 for a free slot
    uint64_t bodyA = 0;
    uint64_t bodyB = 0;
    uint8_t kind = 3;
    std::unique_ptr<btTypedConstraint> constraint;
    std::unique_ptr<btJointFeedback> feedback;
    // The joint frames in each Bullet body's frame (centre of mass), before the character remap.
    btTransform frameA = btTransform::getIdentity();
    btTransform frameB = btTransform::getIdentity();
    std::array<std::array<float, 4>, JointParamCount> mirror{};
    float force = 0.0f;  // largest constraint force of the last step
    float torque = 0.0f; // largest torque about the joint point of the last step
    float springForce = 0.0f;
    bool over = false;   // over a threshold during the current step
    uint64_t userData = 0;
    btScalar substep = btScalar(1.0 / 240.0); // of the step under way: a motor's torque per impulse
    std::array<float, 4> weld{}; // linear hertz, linear damping ratio, angular hertz, angular damping ratio
};

// Never destroyed, like the body and world tables: the physics world's process-exit destructor destroys
// its world, and with it its joints, through them. Slot 0 is never used.
std::vector<BulletJoint>& BulletJoints()
{
    static auto* const joints = new std::vector<BulletJoint>(1);
    return *joints;
}

std::vector<std::vector<uint64_t>>& BulletJointEvents()
{
    static auto* const events = new std::vector<std::vector<uint64_t>>();
    return *events;
}

std::vector<uint64_t>& JointEventsOf(uint32_t world)
{
    std::vector<std::vector<uint64_t>>& events = BulletJointEvents();
    const uint32_t slot = world & 0xFFFFu;
    if (events.size() <= slot)
        events.resize(slot + 1);
    return events[slot];
}

uint64_t JointIdOf(uint32_t slot, const BulletJoint& joint) { return slot | (static_cast<uint64_t>(joint.generation) << 32); }

BulletJoint* FindJoint(uint64_t joint)
{
    const uint32_t slot = static_cast<uint32_t>(joint);
    const uint32_t generation = static_cast<uint32_t>(joint >> 32);
    std::vector<BulletJoint>& joints = BulletJoints();
    if (slot == 0 || slot >= joints.size() || joints[slot].world == 0 || joints[slot].generation != generation)
        return nullptr;
    if (FindBody(joints[slot].bodyA) == nullptr || FindBody(joints[slot].bodyB) == nullptr)
        return nullptr;
    return &joints[slot];
}

// Which kinds accept each code: bit k for JointKind k (hinge 1, prismatic 2, character 4, fixed 8, spring 16).
constexpr uint8_t JointCodeKinds[JointParamCount] = {
    31, 31, 31,      // thresholds, collide connected
    1 | 2 | 4 | 16,  // SpringEnabled
    1 | 2 | 16,      // SpringHertz
    1 | 2 | 16,      // SpringDampingRatio
    1 | 2 | 16,      // SpringTarget
    4,               // TargetRotation
    4,               // DriveSpring
    1 | 2 | 4,       // MotorEnabled
    1 | 2,           // MotorSpeed
    1 | 2 | 4,       // MaxMotorForce
    1 | 2 | 16,      // LimitEnabled
    1 | 2,           // Limits
    4, 4, 4, 4,      // cone and twist
    16,              // LengthRange
};

uint8_t MappedJointKind(uint8_t kind) { return kind >= 4 ? 4 : kind; }

bool JointCodeApplies(const BulletJoint& joint, uint8_t code)
{
    return code < JointParamCount && (JointCodeKinds[code] & (1u << joint.kind)) != 0;
}

float JointValue(const BulletJoint& joint, JointParam code, int index = 0)
{
    return joint.mirror[static_cast<size_t>(code)][static_cast<size_t>(index)];
}
bool JointFlag(const BulletJoint& joint, JointParam code) { return JointValue(joint, code) != 0.0f; }

btScalar FiniteOr(float value, btScalar fallback) { return std::isfinite(value) ? value : fallback; }

// The joint axis in world space: frame A's Z (hinge, character twist before the remap) or X (prismatic).
btVector3 JointWorldAxis(const BulletJoint& joint, int column)
{
    const BulletBody* a = FindBody(joint.bodyA);
    if (a == nullptr)
        return {0, 0, 1};
    const btTransform frame = a->rigid->getCenterOfMassTransform() * joint.frameA;
    return frame.getBasis().getColumn(column);
}

float InverseInertiaAbout(const BulletBody& body, const btVector3& axis)
{
    if (!IsDynamicBulletBody(body))
        return 0.0f;
    return static_cast<float>(axis.dot(body.rigid->getInvInertiaTensorWorld() * axis));
}

// The mass the joint's spring acts on: 1 / (sum of inverse inertias about the axis, or inverse masses).
btScalar JointEffectiveMass(const BulletJoint& joint)
{
    const BulletBody* a = FindBody(joint.bodyA);
    const BulletBody* b = FindBody(joint.bodyB);
    if (a == nullptr || b == nullptr)
        return 0;
    btScalar inverse = 0;
    if (joint.kind == 0)
    {
        const btVector3 axis = JointWorldAxis(joint, 2);
        inverse = InverseInertiaAbout(*a, axis) + InverseInertiaAbout(*b, axis);
    }
    else
    {
        inverse = a->rigid->getInvMass() + b->rigid->getInvMass();
    }
    return inverse > 0 ? 1 / inverse : 0;
}

void JointSpringConstants(const BulletJoint& joint, btScalar& stiffness, btScalar& damping)
{
    const btScalar mass = JointEffectiveMass(joint);
    const btScalar omega = btScalar(6.2831855) * std::max(btScalar(0), FiniteOr(JointValue(joint, JointParam::SpringHertz), 0));
    stiffness = mass * omega * omega;
    damping = 2 * std::max(btScalar(0), FiniteOr(JointValue(joint, JointParam::SpringDampingRatio), 0)) * mass * omega;
    // Beyond what a float holds the spring is left off rather than turning the bodies into not-a-number.
    if (!std::isfinite(stiffness) || !std::isfinite(damping))
        stiffness = damping = 0;
}

// Bullet X = our Z, Bullet Y = our X, Bullet Z = our Y.
const btMatrix3x3& ConeTwistRemap()
{
    static const btMatrix3x3 remap(0, 1, 0, 0, 0, 1, 1, 0, 0);
    return remap;
}

void ApplyAxisSettings(BulletJoint& joint, btGeneric6DofSpring2Constraint& constraint, int index)
{
    constexpr btScalar reach = btScalar(3.1101768);
    const bool angular = index >= 3;
    if (JointFlag(joint, JointParam::LimitEnabled))
    {
        btScalar lower = FiniteOr(JointValue(joint, JointParam::Limits, 0), 0);
        btScalar upper = FiniteOr(JointValue(joint, JointParam::Limits, 1), 0);
        if (angular)
        {
            lower = btClamped(lower, -reach, reach);
            upper = btClamped(upper, -reach, reach);
        }
        // Bullet frees an axis whose lower limit is above its upper one; a reversed pair holds at its middle.
        if (lower > upper)
            lower = upper = (lower + upper) / 2;
        constraint.setLimit(index, lower, upper);
    }
    else
    {
        constraint.setLimit(index, 1, -1);
    }
    const bool spring = JointFlag(joint, JointParam::SpringEnabled);
    constraint.enableSpring(index, spring);
    if (spring)
    {
        btScalar stiffness = 0;
        btScalar damping = 0;
        JointSpringConstants(joint, stiffness, damping);
        constraint.setStiffness(index, stiffness);
        constraint.setDamping(index, damping);
        constraint.setEquilibriumPoint(index, FiniteOr(JointValue(joint, JointParam::SpringTarget), 0));
    }
    const bool motor = JointFlag(joint, JointParam::MotorEnabled);
    constraint.enableMotor(index, motor);
    constraint.setTargetVelocity(index, FiniteOr(JointValue(joint, JointParam::MotorSpeed), 0));
    constraint.setMaxMotorForce(index, std::max(btScalar(0), FiniteOr(JointValue(joint, JointParam::MaxMotorForce), 0)));
}

// A character motor's bound for one substep: its largest torque over the substep's length.
btScalar ConeTwistMotorImpulse(const BulletJoint& joint)
{
    const btScalar torque = std::max(btScalar(0), FiniteOr(JointValue(joint, JointParam::MaxMotorForce), 0));
    return torque * joint.substep;
}

void ApplyConeTwist(BulletJoint& joint, btConeTwistConstraint& constraint)
{
    constexpr btScalar reach = btScalar(3.1101768);
    btScalar middle = 0;
    btScalar twistSpan = SIMD_PI;
    if (JointFlag(joint, JointParam::TwistEnabled))
    {
        btScalar lower = btClamped(FiniteOr(JointValue(joint, JointParam::TwistLimits, 0), 0), -reach, reach);
        btScalar upper = btClamped(FiniteOr(JointValue(joint, JointParam::TwistLimits, 1), 0), -reach, reach);
        if (lower > upper)
            std::swap(lower, upper);
        middle = (lower + upper) / 2;
        twistSpan = std::max((upper - lower) / 2, btScalar(0.001));
    }
    btScalar swing1 = btScalar(3.1);
    btScalar swing2 = btScalar(3.1);
    if (JointFlag(joint, JointParam::ConeEnabled))
    {
        swing1 = std::max(btClamped(FiniteOr(JointValue(joint, JointParam::ConeAngles, 0), 0), btScalar(0), reach), btScalar(0.001));
        swing2 = std::max(btClamped(FiniteOr(JointValue(joint, JointParam::ConeAngles, 1), 0), btScalar(0), reach), btScalar(0.001));
    }
    btTransform a = joint.frameA;
    a.setBasis(a.getBasis() * ConeTwistRemap() * btMatrix3x3(btQuaternion(btVector3(1, 0, 0), middle)));
    btTransform b = joint.frameB;
    b.setBasis(b.getBasis() * ConeTwistRemap());
    constraint.setFrames(a, b);
    constraint.setLimit(swing1, swing2, twistSpan);
    const bool drive = JointFlag(joint, JointParam::SpringEnabled);
    const bool motor = JointFlag(joint, JointParam::MotorEnabled);
    constraint.enableMotor(drive || motor);
    if (drive || motor)
    {
        const auto& q = joint.mirror[static_cast<size_t>(JointParam::TargetRotation)];
        const btQuaternion target = UsableRotation(Quat{q[0], q[1], q[2], q[3]});
        btQuaternion remap;
        ConeTwistRemap().getRotation(remap);
        const btQuaternion offset(btVector3(1, 0, 0), middle);
        constraint.setMaxMotorImpulse(motor ? ConeTwistMotorImpulse(joint) : SIMD_INFINITY);
        constraint.setMotorTargetInConstraintSpace(offset.inverse() * remap.inverse() * target * remap);
    }
}

// The soft weld's axes: locked where its frequency is 0, else free and sprung back to the weld.
void ApplyWeldSoftness(BulletJoint& joint, btGeneric6DofSpring2Constraint& constraint)
{
    const BulletBody* a = FindBody(joint.bodyA);
    const BulletBody* b = FindBody(joint.bodyB);
    for (int axis = 0; axis < 6; ++axis)
    {
        const bool angular = axis >= 3;
        const btScalar hertz = std::max(btScalar(0), FiniteOr(joint.weld[angular ? 2 : 0], 0));
        const btScalar ratio = std::max(btScalar(0), FiniteOr(joint.weld[angular ? 3 : 1], 0));
        btScalar inverse = 0;
        if (a != nullptr && b != nullptr)
        {
            if (angular)
            {
                const btVector3 along = (a->rigid->getCenterOfMassTransform() * joint.frameA).getBasis().getColumn(axis - 3);
                inverse = InverseInertiaAbout(*a, along) + InverseInertiaAbout(*b, along);
            }
            else
            {
                inverse = a->rigid->getInvMass() + b->rigid->getInvMass();
            }
        }
        const btScalar mass = inverse > 0 ? 1 / inverse : 0;
        const btScalar omega = btScalar(6.2831855) * hertz;
        const btScalar stiffness = mass * omega * omega;
        const btScalar damping = 2 * ratio * mass * omega;
        const bool soft = stiffness > 0 && std::isfinite(stiffness) && std::isfinite(damping);
        constraint.setLimit(axis, soft ? 1 : 0, soft ? -1 : 0);
        constraint.enableSpring(axis, soft);
        if (soft)
        {
            constraint.setStiffness(axis, stiffness);
            constraint.setDamping(axis, damping);
            constraint.setEquilibriumPoint(axis, 0);
        }
    }
}

// Hands the whole mirror to the Bullet constraint.
void ApplyJointMirror(BulletJoint& joint)
{
    switch (joint.kind)
    {
    case 0:
        ApplyAxisSettings(joint, static_cast<btGeneric6DofSpring2Constraint&>(*joint.constraint), 5);
        break;
    case 1:
        ApplyAxisSettings(joint, static_cast<btGeneric6DofSpring2Constraint&>(*joint.constraint), 0);
        break;
    case 2:
        ApplyConeTwist(joint, static_cast<btConeTwistConstraint&>(*joint.constraint));
        break;
    case 4:
    {
        auto& distance = static_cast<BulletDistanceConstraint&>(*joint.constraint);
        distance.limited = JointFlag(joint, JointParam::LimitEnabled);
        distance.minLength = FiniteOr(JointValue(joint, JointParam::LengthRange, 0), 0);
        distance.maxLength = std::max(distance.minLength, FiniteOr(JointValue(joint, JointParam::LengthRange, 1), 0));
        break;
    }
    default:
        break;
    }
}

void WakeJointBodies(const BulletJoint& joint)
{
    for (const uint64_t id : {joint.bodyA, joint.bodyB})
        if (BulletBody* body = FindBody(id); body != nullptr && !IsStaticType(body->type))
            body->rigid->activate(true);
}

void RemoveJointConstraint(BulletJoint& joint)
{
    if (BulletWorld* world = FindWorld(joint.world); world != nullptr && joint.constraint)
        world->world->removeConstraint(joint.constraint.get());
}

void AddJointConstraint(BulletJoint& joint)
{
    if (BulletWorld* world = FindWorld(joint.world); world != nullptr && joint.constraint)
        world->world->addConstraint(joint.constraint.get(), !JointFlag(joint, JointParam::CollideConnected));
}

void FreeJointSlot(uint32_t slot, bool wake)
{
    BulletJoint& joint = BulletJoints()[slot];
    if (wake)
        WakeJointBodies(joint);
    RemoveJointConstraint(joint);
    joint.constraint.reset();
    joint.feedback.reset();
    joint.world = 0;
    joint.bodyA = 0;
    joint.bodyB = 0;
    joint.userData = 0;
    joint.generation = joint.generation == 0xFFFFFFFFu ? 1 : joint.generation + 1;
}

// 1 / (inverse mass plus inverse inertia about the arm) of a body pushed at arm along n; 0 when it does not move.
btScalar InverseMassAlong(const BulletBody& body, const btVector3& arm, const btVector3& n)
{
    if (!IsDynamicBulletBody(body))
        return 0;
    const btVector3 turn = arm.cross(n);
    return body.rigid->getInvMass() + turn.dot(body.rigid->getInvInertiaTensorWorld() * turn);
}

// The spring joint's force along its anchor line, applied to both bodies before a substep of length h.
// The force is explicit: a stiffness above m / h^2 or a damping above m / h (m the mass the line moves)
// would overshoot further every substep, so both are held there, as Bullet does for its own springs.
void ApplyDistanceSpring(BulletJoint& joint, btScalar h)
{
    joint.springForce = 0.0f;
    if (!JointFlag(joint, JointParam::SpringEnabled))
        return;
    BulletBody* a = FindBody(joint.bodyA);
    BulletBody* b = FindBody(joint.bodyB);
    if (a == nullptr || b == nullptr)
        return;
    btScalar stiffness = 0;
    btScalar damping = 0;
    JointSpringConstants(joint, stiffness, damping);
    const btVector3 pa = a->rigid->getCenterOfMassTransform() * joint.frameA.getOrigin();
    const btVector3 pb = b->rigid->getCenterOfMassTransform() * joint.frameB.getOrigin();
    const btVector3 line = pb - pa;
    const btScalar length = line.length();
    if (length <= btScalar(1e-6))
        return;
    const btVector3 n = line / length;
    const btVector3 ra = pa - a->rigid->getCenterOfMassPosition();
    const btVector3 rb = pb - b->rigid->getCenterOfMassPosition();
    const btScalar rate = n.dot(b->rigid->getVelocityInLocalPoint(rb) - a->rigid->getVelocityInLocalPoint(ra));
    const btScalar inverse = InverseMassAlong(*a, ra, n) + InverseMassAlong(*b, rb, n);
    if (inverse > 0 && h > 0)
    {
        const btScalar mass = 1 / inverse;
        stiffness = std::min(stiffness, mass / (h * h));
        damping = std::min(damping, mass / h);
    }
    const btScalar rest = FiniteOr(JointValue(joint, JointParam::SpringTarget), 0);
    const btScalar magnitude = stiffness * (length - rest) + damping * rate;
    if (!std::isfinite(magnitude))
        return;
    // Pulls B towards A when stretched.
    const btVector3 force = n * -magnitude;
    if (IsDynamicBulletBody(*b))
    {
        b->rigid->activate();
        b->rigid->applyForce(force, rb);
    }
    if (IsDynamicBulletBody(*a))
    {
        a->rigid->activate();
        a->rigid->applyForce(-force, ra);
    }
    joint.springForce = static_cast<float>(std::fabs(magnitude));
}
} // namespace

void ReleaseBodyJoints(uint64_t body)
{
    std::vector<BulletJoint>& joints = BulletJoints();
    for (uint32_t slot = 1; slot < joints.size(); ++slot)
        if (joints[slot].world != 0 && (joints[slot].bodyA == body || joints[slot].bodyB == body))
            FreeJointSlot(slot, true);
}

void ReleaseWorldJoints(uint32_t world)
{
    std::vector<BulletJoint>& joints = BulletJoints();
    for (uint32_t slot = 1; slot < joints.size(); ++slot)
        if (joints[slot].world == world)
            FreeJointSlot(slot, false);
    JointEventsOf(world).clear();
}

void BeginJointStep(uint32_t world, float substep)
{
    JointEventsOf(world).clear();
    for (BulletJoint& joint : BulletJoints())
        if (joint.world == world)
        {
            joint.force = 0.0f;
            joint.torque = 0.0f;
            joint.over = false;
            if (joint.kind == 4)
                ApplyDistanceSpring(joint, substep);
            if (joint.kind == 2 && joint.substep != substep)
            {
                joint.substep = substep;
                auto& constraint = static_cast<btConeTwistConstraint&>(*joint.constraint);
                if (JointFlag(joint, JointParam::MotorEnabled))
                    constraint.setMaxMotorImpulse(ConeTwistMotorImpulse(joint));
            }
        }
}

void SampleJointForces(uint32_t world, float substep)
{
    std::vector<BulletJoint>& joints = BulletJoints();
    for (uint32_t slot = 1; slot < joints.size(); ++slot)
    {
        BulletJoint& joint = joints[slot];
        if (joint.world != world || !joint.feedback)
            continue;
        const BulletBody* b = FindBody(joint.bodyB);
        if (b == nullptr)
            continue;
        const btVector3 force = joint.feedback->m_appliedForceBodyB;
        const btVector3 point = b->rigid->getCenterOfMassTransform() * joint.frameB.getOrigin();
        const btVector3 arm = point - b->rigid->getCenterOfMassPosition();
        const btVector3 torque = joint.feedback->m_appliedTorqueBodyB - arm.cross(force);
        joint.force = std::max(joint.force, static_cast<float>(force.length()) + joint.springForce);
        joint.torque = std::max(joint.torque, static_cast<float>(torque.length()));
        if (joint.kind == 4)
            ApplyDistanceSpring(joint, substep); // for the next substep; Bullet cleared the forces
    }
}

void FinishJointStep(uint32_t world)
{
    std::vector<BulletJoint>& joints = BulletJoints();
    std::vector<uint64_t>& events = JointEventsOf(world);
    for (uint32_t slot = 1; slot < joints.size(); ++slot)
    {
        BulletJoint& joint = joints[slot];
        if (joint.world != world)
            continue;
        // Forces applied for a substep that does not come are taken back.
        if (joint.kind == 4)
            for (const uint64_t id : {joint.bodyA, joint.bodyB})
                if (BulletBody* body = FindBody(id))
                    body->rigid->clearForces();
        const float forceLimit = JointValue(joint, JointParam::BreakForce);
        const float torqueLimit = JointValue(joint, JointParam::BreakTorque);
        if (joint.force > forceLimit || joint.torque > torqueLimit)
            events.push_back(joint.userData);
    }
}

bool CreateJoint(uint32_t world, const JointParams& params, uint64_t& joint)
{
    joint = 0;
    BulletWorld* worldRecord = FindWorld(world);
    BulletBody* a = FindBody(params.bodyA);
    BulletBody* b = FindBody(params.bodyB);
    if (worldRecord == nullptr || a == nullptr || b == nullptr || params.bodyA == params.bodyB || a->world != world ||
        b->world != world)
        return false;

    BulletJoint record;
    record.world = world;
    record.bodyA = params.bodyA;
    record.bodyB = params.bodyB;
    record.kind = MappedJointKind(params.kind);
    record.userData = params.userData;
    // Object frame -> Bullet's body frame (centre of mass).
    const auto frameIn = [](const BulletBody& body, const Vec3& anchor, const Quat& rotation) {
        btVector3 origin = ToBullet(anchor);
        if (!origin.fuzzyZero() && !std::isfinite(origin.length2()))
            origin.setZero();
        return body.principal.inverse() * btTransform(UsableRotation(rotation), origin);
    };
    record.frameA = frameIn(*a, params.anchorA, params.rotationA);
    record.frameB = frameIn(*b, params.anchorB, params.rotationB);

    auto set = [&record](JointParam code, float v0, float v1 = 0.0f, float v2 = 0.0f, float v3 = 0.0f) {
        record.mirror[static_cast<size_t>(code)] = {v0, v1, v2, v3};
    };
    const auto flag = [](bool on) { return on ? 1.0f : 0.0f; };
    set(JointParam::BreakForce, std::max(params.forceThreshold, 0.0f));
    set(JointParam::BreakTorque, std::max(params.torqueThreshold, 0.0f));
    set(JointParam::CollideConnected, flag(params.collideConnected));
    set(JointParam::SpringEnabled, flag(params.springEnabled));
    set(JointParam::SpringHertz, params.springHertz);
    set(JointParam::SpringDampingRatio, params.springDampingRatio);
    set(JointParam::SpringTarget, params.springTarget);
    set(JointParam::TargetRotation, params.targetRotation.x, params.targetRotation.y, params.targetRotation.z,
        params.targetRotation.w);
    set(JointParam::DriveSpring, params.driveHertz, params.driveDampingRatio);
    set(JointParam::MotorEnabled, flag(params.motorEnabled));
    set(JointParam::MotorSpeed, params.motorSpeed);
    set(JointParam::MaxMotorForce, params.maxMotorForce);
    set(JointParam::LimitEnabled, flag(params.limitEnabled));
    set(JointParam::Limits, params.lowerLimit, params.upperLimit);
    set(JointParam::ConeEnabled, flag(params.coneEnabled));
    set(JointParam::ConeAngles, params.swing1, params.swing2);
    set(JointParam::TwistEnabled, flag(params.limitEnabled));
    set(JointParam::TwistLimits, params.lowerLimit, params.upperLimit);
    set(JointParam::LengthRange, params.minLength, params.maxLength);

    btRigidBody& rigidA = *a->rigid;
    btRigidBody& rigidB = *b->rigid;
    switch (record.kind)
    {
    case 0:
    case 1:
    {
        auto constraint = std::make_unique<btGeneric6DofSpring2Constraint>(rigidA, rigidB, record.frameA, record.frameB);
        for (int axis = 0; axis < 6; ++axis)
        {
            constraint->setLimit(axis, 0, 0);
            constraint->setParam(BT_CONSTRAINT_STOP_ERP, BulletJointStopErp, axis);
        }
        record.constraint = std::move(constraint);
        break;
    }
    case 2:
        record.constraint = std::make_unique<btConeTwistConstraint>(rigidA, rigidB, record.frameA, record.frameB);
        break;
    case 3:
    {
        record.weld = {params.weldLinearHertz, params.weldLinearDampingRatio, params.weldAngularHertz,
                       params.weldAngularDampingRatio};
        if (!(record.weld[0] > 0.0f) && !(record.weld[2] > 0.0f))
        {
            auto constraint = std::make_unique<btFixedConstraint>(rigidA, rigidB, record.frameA, record.frameB);
            for (int axis = 0; axis < 6; ++axis)
                constraint->setParam(BT_CONSTRAINT_STOP_ERP, BulletJointStopErp, axis);
            record.constraint = std::move(constraint);
            break;
        }
        auto constraint = std::make_unique<btGeneric6DofSpring2Constraint>(rigidA, rigidB, record.frameA, record.frameB);
        for (int axis = 0; axis < 6; ++axis)
            constraint->setParam(BT_CONSTRAINT_STOP_ERP, BulletJointStopErp, axis);
        ApplyWeldSoftness(record, *constraint);
        record.constraint = std::move(constraint);
        break;
    }
    default:
        record.constraint = std::make_unique<BulletDistanceConstraint>(rigidA, rigidB, record.frameA.getOrigin(),
                                                                       record.frameB.getOrigin());
        break;
    }
    record.feedback = std::make_unique<btJointFeedback>();
    record.constraint->setJointFeedback(record.feedback.get());
    record.constraint->enableFeedback(true);
    ApplyJointMirror(record);

    std::vector<BulletJoint>& joints = BulletJoints();
    uint32_t slot = 0;
    for (uint32_t i = 1; i < joints.size(); ++i)
        if (joints[i].world == 0)
        {
            slot = i;
            break;
        }
    if (slot == 0)
    {
        joints.emplace_back();
        slot = static_cast<uint32_t>(joints.size() - 1);
    }
    record.generation = joints[slot].generation;
    joints[slot] = std::move(record);
    AddJointConstraint(joints[slot]);
    joint = JointIdOf(slot, joints[slot]);
    return true;
}

void DestroyJoint(uint64_t joint, bool wakeBodies)
{
    if (FindJoint(joint) == nullptr)
    {
        // A joint whose body went first was already freed with it; a slot with a stale body is freed here.
        const uint32_t slot = static_cast<uint32_t>(joint);
        std::vector<BulletJoint>& joints = BulletJoints();
        if (slot != 0 && slot < joints.size() && joints[slot].world != 0 &&
            joints[slot].generation == static_cast<uint32_t>(joint >> 32))
            FreeJointSlot(slot, false);
        return;
    }
    FreeJointSlot(static_cast<uint32_t>(joint), wakeBodies);
}

bool IsJointValid(uint64_t joint) { return FindJoint(joint) != nullptr; }

float GetJointForceMagnitude(uint64_t joint)
{
    const BulletJoint* record = FindJoint(joint);
    return record != nullptr ? record->force : 0.0f;
}

uint8_t GetJointKind(uint64_t joint)
{
    const BulletJoint* record = FindJoint(joint);
    return record != nullptr ? record->kind : 3;
}

float GetJointPosition(uint64_t joint)
{
    BulletJoint* record = FindJoint(joint);
    if (record == nullptr)
        return 0.0f;
    if (record->kind == 0 || record->kind == 1)
    {
        auto& constraint = static_cast<btGeneric6DofSpring2Constraint&>(*record->constraint);
        constraint.calculateTransforms();
        return static_cast<float>(record->kind == 0 ? constraint.getAngle(2) : constraint.getRelativePivotPosition(0));
    }
    if (record->kind == 4)
        return static_cast<float>(static_cast<BulletDistanceConstraint&>(*record->constraint).CurrentLength());
    return 0.0f;
}

void SetJointParam(uint64_t joint, uint8_t code, const std::array<float, 4>& value)
{
    BulletJoint* record = FindJoint(joint);
    if (record == nullptr || !JointCodeApplies(*record, code))
        return;
    auto& slot = record->mirror[code];
    switch (static_cast<JointParam>(code))
    {
    case JointParam::BreakForce:
    case JointParam::BreakTorque:
        slot[0] = std::max(value[0], 0.0f);
        return;
    case JointParam::CollideConnected:
        RemoveJointConstraint(*record);
        slot[0] = value[0] != 0.0f ? 1.0f : 0.0f;
        AddJointConstraint(*record);
        return;
    default:
        break;
    }
    WakeJointBodies(*record);
    const bool isFlag = code == 3 || code == 9 || code == 12 || code == 14 || code == 16;
    if (isFlag)
        slot = {value[0] != 0.0f ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    else
        slot = value;
    if (static_cast<JointParam>(code) == JointParam::DriveSpring)
        slot[2] = slot[3] = 0.0f;
    ApplyJointMirror(*record);
}

std::array<float, 4> GetJointParam(uint64_t joint, uint8_t code)
{
    const BulletJoint* record = FindJoint(joint);
    if (record == nullptr || !JointCodeApplies(*record, code))
        return {};
    return record->mirror[code];
}

float GetBodyInverseInertiaAbout(uint64_t body, const Vec3& axis)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? InverseInertiaAbout(*record, ToBullet(axis)) : 0.0f;
}

void ForEachJointEvent(uint32_t world, JointEventCallback callback, void* context)
{
    if (FindWorld(world) == nullptr || callback == nullptr)
        return;
    // A copy: the callback may destroy joints.
    const std::vector<uint64_t> events = JointEventsOf(world);
    for (const uint64_t userData : events)
        callback(context, userData);
}
} // namespace Quillfern::BackendBullet
