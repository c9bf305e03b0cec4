// Module registration: the "Animation" settings category, the animation system's and the spring bones'
// stage callbacks, the module's reflected types, its importers and its up line.
#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Animation/Animator.h>
#include <Quillfern/Animation/AnimatorController.h>
#include <Quillfern/Animation/AnimatorStateMachine.h>
#include <Quillfern/Animation/GltfAnimation.h>
#include <Quillfern/Animation/Retarget.h>
#include <Quillfern/Animation/SpringBone.h>

#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Settings.h>

#include <cstdint>

namespace Quillfern
{
QF_REFLECT(AnimationSettings)
{
    type.Constructible();
    QF_FIELD(defaultTransitionDuration);
    QF_FIELD(evaluationBudget);
    QF_FIELD(maxThrottleInterval, Attr::Range(2.0f, 60.0f));
    QF_FIELD(interpolateThrottled);
}

#define QF_ANIMATION_MODULE_LOG(level, function, ...)                                                              \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/Animation", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr const char* AnimationCategoryName = "Animation";
constexpr const char* AnimationContributorName = "Animation";

AnimationSettings* g_liveAnimationSettings = nullptr;

} // namespace

const AnimationSettings* AnimationSettings::Get()
{
    static const AnimationSettings defaults;
    return g_liveAnimationSettings != nullptr ? g_liveAnimationSettings : &defaults;
}

namespace AnimationSystem
{
void SetSettings(AnimationSettings* settings)
{
    g_liveAnimationSettings = settings;
}
} // namespace AnimationSystem

namespace AnimationImpl
{
void RegisterImporters(OwnerToken owner)
{
    AnimatorControllerImporter::Register(owner);
    ImporterRegistry::Register(AnimationClip::StaticType()->Hash, &AnimationClipImporter::Instance(), {".anim"},
                               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
    Gltf::AddContributor(AnimationContributorName, &GltfAnimation::Contribute);
}

void UnregisterImporters()
{
    Gltf::RemoveContributor(AnimationContributorName);
}

void RegisterPackage(OwnerToken owner)
{
    auto* settings = static_cast<AnimationSettings*>(Settings::DeclareCategory(
        AnimationCategoryName, AnimationSettings::StaticType(), static_cast<uint8_t>(SettingsScope::Project), 0));
    if (settings == nullptr)
        QF_ANIMATION_MODULE_LOG(LogLevel::Error, "RegisterPackage", "couldn't register the {} settings category",
                                AnimationCategoryName);
    AnimationSystem::SetSettings(settings);
    AnimationSystem::RegisterStages(owner);
    SpringBoneSystem::Register(owner);

    // The module's types in their fixed order; each getter builds its type once.
    AnimationClip::StaticType();
    Animator::StaticType();
    RetargetProfile::StaticType();
    SpringBone::StaticType();
    SpringBoneCollider::StaticType();
    AnimatorController::StaticType();
    AnimatorStateMachine::StaticType();

    RegisterImporters(owner);
    QF_ANIMATION_MODULE_LOG(LogLevel::Info, "RegisterPackage", "{} up: clips/layers/retargeting/controllers, {}",
                            "Animation", "no importer half in this build");
}

void UnregisterPackage()
{
    AnimationSystem::SetSettings(nullptr);
    AnimationSystem::Shutdown();
    SpringBoneSystem::Shutdown();
    UnregisterImporters();
}
} // namespace AnimationImpl

namespace Animation
{
void RegisterPackage(OwnerToken owner)
{
    AnimationImpl::RegisterPackage(owner);
}
} // namespace Animation
} // namespace Quillfern
