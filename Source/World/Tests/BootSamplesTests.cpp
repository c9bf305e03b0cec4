// BootSamples: the boot scene's samples hide while another world scene is loaded and come back, as they were
// authored, when the boot scene is alone again.
#include "World/BootSamples.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <gtest/gtest.h>

using namespace Quillfern;

namespace
{
struct BootSamplesFixture : ::testing::Test
{
    uint64_t boot = 0;
    SceneObject* samples = nullptr;
    SceneObject* plinth = nullptr;  // active sample with a child
    SceneObject* lantern = nullptr; // the plinth's child
    SceneObject* spare = nullptr;   // a sample authored inactive
    SceneObject* loader = nullptr;  // a game object beside the samples

    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        boot = SceneSystem::CreateScene("Boot");
        samples = SceneObject::Resolve(SceneSystem::CreateObject("Samples", boot, 0));
        ASSERT_NE(samples, nullptr);
        ASSERT_NE(samples->AddComponent(BootSamples::StaticType()), 0u);
        plinth = SceneObject::Resolve(SceneSystem::CreateObject("Plinth", boot, samples->GetHandle()));
        lantern = SceneObject::Resolve(SceneSystem::CreateObject("Lantern", boot, plinth->GetHandle()));
        spare = SceneObject::Resolve(SceneSystem::CreateObject("Spare", boot, samples->GetHandle()));
        loader = SceneObject::Resolve(SceneSystem::CreateObject("World Loader", boot, 0));
        ASSERT_TRUE(plinth && lantern && spare && loader);
        spare->SetActive(false);
    }
    void TearDown() override { SceneSystem::Terminate(); }

    // One frame's late update and end of frame, as the player runs them.
    static void Frame()
    {
        SceneSystem::RunLateUpdate();
        SceneSystem::RunEndFrame();
    }
    void ExpectShown(bool shown, const char* when) const
    {
        EXPECT_EQ(plinth->IsActiveInHierarchy(), shown) << when;
        EXPECT_EQ(lantern->IsActiveInHierarchy(), shown) << when;
        EXPECT_TRUE(lantern->IsActiveSelf()) << when; // only the samples' direct children are switched
        EXPECT_FALSE(spare->IsActiveSelf()) << when;  // authored off, stays off
        EXPECT_TRUE(samples->IsActiveInHierarchy()) << when;
        EXPECT_TRUE(loader->IsActiveInHierarchy()) << when;
    }
};
} // namespace

TEST_F(BootSamplesFixture, HiddenWhileAGameSceneIsLoadedAndShownWhenItUnloads)
{
    Frame();
    ExpectShown(true, "boot scene alone");

    // The game's world (or editor) scene loads: the samples go in the same frame and stay gone.
    const uint64_t world = SceneSystem::CreateScene("World");
    Frame();
    ExpectShown(false, "world loaded");
    Frame();
    ExpectShown(false, "world still loaded");

    // Swapping to the editor's scene keeps them hidden throughout.
    const uint64_t painter = SceneSystem::CreateScene("Painter");
    SceneSystem::UnloadScene(world);
    Frame();
    ExpectShown(false, "world swapped for the painter");

    // Back to the boot scene alone: the samples return in the frame the last scene starts unloading.
    SceneSystem::UnloadScene(painter);
    SceneSystem::RunLateUpdate();
    ExpectShown(true, "painter unloading");
    SceneSystem::RunEndFrame();
    Frame();
    ExpectShown(true, "boot scene alone again");

    // And again on the next load.
    SceneSystem::CreateScene("World");
    Frame();
    ExpectShown(false, "world loaded a second time");
}

TEST_F(BootSamplesFixture, IsolatedScenesDontCountAndADestroyedSampleIsPassedOver)
{
    // An isolated scene (a preview, a tool's own scene) is not part of the shown world.
    SceneSystem::CreateIsolatedScene("Preview");
    Frame();
    ExpectShown(true, "isolated scene loaded");
    EXPECT_TRUE(BootSamples::IsAlone(boot));

    const uint64_t world = SceneSystem::CreateScene("World");
    EXPECT_FALSE(BootSamples::IsAlone(boot));
    Frame();
    ExpectShown(false, "world loaded");

    // A hidden sample destroyed meanwhile: showing the rest again neither fails nor resurrects it.
    const uint64_t destroyed = plinth->GetHandle();
    SceneSystem::DestroyObject(destroyed);
    SceneSystem::FlushDestroyQueue();
    ASSERT_EQ(SceneObject::Resolve(destroyed), nullptr);
    SceneObject* late = SceneObject::Resolve(SceneSystem::CreateObject("Late", boot, samples->GetHandle()));
    ASSERT_NE(late, nullptr);
    SceneSystem::UnloadScene(world);
    Frame();
    EXPECT_EQ(SceneObject::Resolve(destroyed), nullptr);
    EXPECT_TRUE(late->IsActiveInHierarchy()); // added while hidden, never switched off
    EXPECT_FALSE(spare->IsActiveSelf());
    EXPECT_EQ(samples->GetChildCount(), 2u);
}
