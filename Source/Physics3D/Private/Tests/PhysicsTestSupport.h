#pragma once
// A scene system, a world scene and the physics world over default settings, for the physics tests.

#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillfern::PhysicsTesting
{
class PhysicsSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        Level = SceneSystem::CreateScene("Level");
        PhysicsWorld::Instance().Shutdown();
        ASSERT_TRUE(PhysicsWorld::Instance().Initialize(&Settings));
    }
    void TearDown() override
    {
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        PhysicsWorld::Instance().Shutdown();
    }

    SceneObject& MakeObject(const char* name, const Vec3& position = {}, uint64_t scene = 0)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene != 0 ? scene : Level, 0));
        EXPECT_NE(object, nullptr);
        object->SetLocalPosition(position);
        return *object;
    }
    // A component of type T added to the object.
    template <typename T> T& Add(SceneObject& object)
    {
        T* component = static_cast<T*>(Component::Resolve(object.AddComponent(T::StaticType())));
        EXPECT_NE(component, nullptr);
        return *component;
    }
    Rigidbody& AddRigidbody(SceneObject& object)
    {
        Rigidbody* rigidbody = static_cast<Rigidbody*>(Component::Resolve(object.AddComponent(Rigidbody::StaticType())));
        EXPECT_NE(rigidbody, nullptr);
        return *rigidbody;
    }
    void Steps(int count)
    {
        for (int i = 0; i < count; ++i)
            PhysicsWorld::Instance().Step(1.0f / 60.0f);
    }

    PhysicsSettings Settings;
    uint64_t Level = 0;
};

// The "Physics" lines of one level the capture holds (taken from it).
inline std::vector<std::string> PhysicsLines(Testing::ScopedLogCapture& capture, LogLevel level)
{
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Category == "Physics" && record.Level == level)
            lines.push_back(record.Message);
    return lines;
}

inline void ExpectNearVec(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Where semi-implicit Euler puts a body dropped from rest after n substeps of h.
inline float EulerDropAfter(float start, float gravity, int n, float h)
{
    return start + gravity * h * h * static_cast<float>(n) * static_cast<float>(n + 1) * 0.5f;
}
} // namespace Quillfern::PhysicsTesting
