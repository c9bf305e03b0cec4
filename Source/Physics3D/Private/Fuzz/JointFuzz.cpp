// Joints built from arbitrary component values (not-a-number axes and anchors, huge or reversed limits,
// negative springs and thresholds) between two bodies, or one body and the world anchor, and stepped a
// few times: every value is clamped or refused before Bullet, and nothing reads out of bounds.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Joint.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Quillfern;

namespace
{
PhysicsSettings JointFuzzSettings;
uint64_t JointFuzzScene = 0;

// Reads floats from the input, zeros once it runs out.
struct JointFuzzReader
{
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
    float Next()
    {
        float value = 0.0f;
        if (offset + 4 <= size)
            std::memcpy(&value, data + offset, 4);
        offset += 4;
        return value;
    }
    Vec3 NextVec() { return {Next(), Next(), Next()}; }
};

SceneObject& JointFuzzBody(const char* name, const Vec3& position)
{
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, JointFuzzScene, 0));
    object->SetLocalPosition(position);
    object->AddComponent(Rigidbody::StaticType());
    static_cast<SphereCollider*>(Component::Resolve(object->AddComponent(SphereCollider::StaticType())))->SetRadius(0.3f);
    return *object;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    BackendBullet::InstallHooks();
    SceneSystem::Initialize();
    JointFuzzScene = SceneSystem::CreateScene("Fuzz");
    PhysicsWorld::Instance().Initialize(&JointFuzzSettings);
    // The scene goes before the process ends, so the leak check sees only what inputs leave behind.
    std::atexit([] {
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        PhysicsWorld::Instance().Shutdown();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t kind = data[0] % 5;
    const uint8_t flags = data[1];
    JointFuzzReader reader{data + 2, size - 2};
    SceneObject& a = JointFuzzBody("A", {0, 2, 0});
    SceneObject& b = JointFuzzBody("B", {1, 2, 0});
    const TypeInfo* types[] = {HingeJoint::StaticType(), PrismaticJoint::StaticType(), CharacterJoint::StaticType(),
                               FixedJoint::StaticType(), SpringJoint::StaticType()};
    auto* joint = static_cast<Joint*>(Component::Resolve(b.AddComponent(types[kind])));
    joint->SetEnabled(false);
    if ((flags & 1) != 0)
        joint->_connectedBody.Value = a.GetComponent<Rigidbody>();
    joint->_anchor = reader.NextVec();
    joint->_autoConfigureConnectedAnchor = (flags & 2) != 0;
    joint->_connectedAnchor = reader.NextVec();
    joint->_breakForce = reader.Next();
    joint->_breakTorque = reader.Next();
    joint->_enableCollision = (flags & 4) != 0;
    const bool on = (flags & 8) != 0;
    if (auto* hinge = dynamic_cast<HingeJoint*>(joint))
    {
        hinge->_axis = reader.NextVec();
        hinge->_useSpring = hinge->_useMotor = hinge->_useLimits = on;
        hinge->_spring = reader.Next();
        hinge->_damper = reader.Next();
        hinge->_limitMin = reader.Next();
        hinge->_limitMax = reader.Next();
        hinge->_motorTargetVelocity = reader.Next();
        hinge->_motorForce = reader.Next();
    }
    else if (auto* slide = dynamic_cast<PrismaticJoint*>(joint))
    {
        slide->_axis = reader.NextVec();
        slide->_useSpring = slide->_useMotor = slide->_useLimits = on;
        slide->_spring = reader.Next();
        slide->_damper = reader.Next();
        slide->_limitMin = reader.Next();
        slide->_limitMax = reader.Next();
        slide->_motorTargetVelocity = reader.Next();
        slide->_motorForce = reader.Next();
    }
    else if (auto* character = dynamic_cast<CharacterJoint*>(joint))
    {
        character->_axis = reader.NextVec();
        character->_swingAxis = reader.NextVec();
        character->_useSwingLimit = character->_useTwistLimit = character->_useDrive = on;
        character->_swing1Limit = reader.Next();
        character->_swing2Limit = reader.Next();
        character->_lowTwistLimit = reader.Next();
        character->_highTwistLimit = reader.Next();
        character->_driveSpring = reader.Next();
        character->_driveDamper = reader.Next();
        character->_targetRotation = {reader.Next(), reader.Next(), reader.Next(), reader.Next()};
    }
    else if (auto* spring = dynamic_cast<SpringJoint*>(joint))
    {
        spring->_spring = reader.Next();
        spring->_damper = reader.Next();
        spring->_minDistance = reader.Next();
        spring->_maxDistance = reader.Next();
    }
    joint->SetEnabled(true);
    for (int i = 0; i < 3; ++i)
        PhysicsWorld::Instance().Step(1.0f / 60.0f);
    if (auto* hinge = ResolveJointHandle(joint->GetHandle()) != nullptr ? dynamic_cast<HingeJoint*>(joint) : nullptr)
    {
        hinge->SetLimitMin(reader.Next());
        hinge->SetSpring(reader.Next());
        PhysicsWorld::Instance().Step(1.0f / 60.0f);
    }
    SceneSystem::DestroyObject(a.GetHandle());
    SceneSystem::DestroyObject(b.GetHandle());
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    return 0;
}
