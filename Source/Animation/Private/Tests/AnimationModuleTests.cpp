// Module registration: the settings category and its fallback, the stage callbacks, the importers and
// the up line.
#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Animation/AnimatorController.h>

#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace Quillfern
{
namespace
{
void ExpectDefaults(const AnimationSettings* settings)
{
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->defaultTransitionDuration, 0.25f);
    EXPECT_EQ(settings->evaluationBudget, 0);
    EXPECT_EQ(settings->maxThrottleInterval, 10);
    EXPECT_TRUE(settings->interpolateThrottled);
}

TEST(AnimationModule, RegistersSettingsStagesImportersAndSaysItIsUp)
{
    TypeRegistry::Start();
    const auto folder = std::filesystem::temp_directory_path() / ("qf-animation-module-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Values outside the used range are stored as written; the animation system clamps where it reads.
    std::ofstream(folder / "Project.ini") << "[Animation]\nmaxThrottleInterval=500\n";
    SettingsPaths paths;
    paths.projectPath = (folder / "Project.ini").string();
    Settings::Initialize(paths);

    static const uint8_t token = 0;
    Testing::ScopedLogCapture capture;
    capture.Take();
    Animation::RegisterPackage(&token);

    const AnimationSettings* live = AnimationSettings::Get();
    EXPECT_EQ(live, Settings::FindCategory("Animation"));
    EXPECT_EQ(live->maxThrottleInterval, 500);
    EXPECT_EQ(live->defaultTransitionDuration, 0.25f);

    EXPECT_EQ(ImporterRegistry::FindByExtension(".anim"), &AnimationClipImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByType(AnimationClip::StaticType()->Hash), &AnimationClipImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByExtension(".controller"), &AnimatorControllerImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByType(AnimatorController::StaticType()->Hash), &AnimatorControllerImporter::Instance());
    EXPECT_TRUE(Gltf::HasContributor("Animation"));

    bool up = false;
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Info && record.Category == "Animation" && record.Function == "RegisterPackage" &&
            record.Message == "Animation up: clips/layers/retargeting/controllers, no importer half in this build")
            up = true;
    EXPECT_TRUE(up);

    // Update, FixedUpdate and LateUpdate, all under the module's token.
    EXPECT_EQ(FrameStages::Unregister(&token), 3u);
    // The ".controller" and ".anim" importers.
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&token))), 2u);
    AnimationImpl::UnregisterPackage();
    EXPECT_FALSE(Gltf::HasContributor("Animation"));
    ExpectDefaults(AnimationSettings::Get());
    Settings::Terminate();
    std::filesystem::remove_all(folder);
}

TEST(AnimationModule, ARefusedCategoryLeavesTheBuiltInDefaults)
{
    TypeRegistry::Start();
    Settings::Initialize(SettingsPaths{});
    // Another type already holds the path: the declaration is refused.
    ASSERT_NE(Settings::DeclareCategory("Animation", Settings::FindCategoryRecord("Time")->type, 2, 0), nullptr);
    static const uint8_t token = 0;
    Testing::ScopedLogCapture capture;
    capture.Take();
    AnimationImpl::RegisterPackage(&token);
    bool reported = false;
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Error && record.Category == "Animation" &&
            record.Message == "couldn't register the Animation settings category")
            reported = true;
    EXPECT_TRUE(reported);
    ExpectDefaults(AnimationSettings::Get());
    FrameStages::Unregister(&token);
    ImporterRegistry::UnregisterOwner(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&token)));
    AnimationImpl::UnregisterPackage();
    Settings::Terminate();
}
} // namespace
} // namespace Quillfern
