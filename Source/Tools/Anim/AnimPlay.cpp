// qfanim play: a scene from a cooked package run for a number of fixed-length frames through the engine's
// own stages, with one object's transform, animated bones, events and audio cues printed per frame.
#include "AnimPlay.h"


#include <Quillfern/Animation/Animator.h>
#include <Quillfern/Animation/SpringBone.h>
#include <Quillfern/Animation/AnimatorStateMachine.h>
#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioModule.h>
#include <Quillfern/Audio/AudioPlayback.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Tools/ToolScenePlayer.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
const char PlayOwnerTokens[6] = {};
// The package's project settings document.
constexpr uint32_t PlayProjectSettingsDocument = 2;

struct PlayFrameContext
{
};

std::string PlayNumber(float value)
{
    std::string text = fmt::format("{:.6f}", value);
    if (text == "-0.000000")
        text = "0.000000";
    return text;
}

SceneObject* PlayFindObject(SceneObject* object, const std::string& name)
{
    if (object == nullptr || object->destroyed != 0)
        return nullptr;
    if (object->name == name)
        return object;
    for (SceneObject* child : object->children)
        if (SceneObject* found = PlayFindObject(child, name))
            return found;
    return nullptr;
}

struct PlayState
{
    std::vector<std::string> lines; // events and cues of the current frame
};

void PlayOnEvent(const AnimatorEvent* event, void* user)
{
    auto* state = static_cast<PlayState*>(user);
    std::string name = fmt::format("{:016x}", event->nameHash);
    if (const AnimationClip* clip = AnimationBinding::ResolveClip(event->clip))
        for (const AnimationTrack& track : clip->tracks)
            if (HashName(track.name) == event->nameHash)
            {
                name = std::string(track.name);
                break;
            }
    state->lines.push_back(fmt::format("  event {} t {}", name, PlayNumber(event->time)));
}

bool PlayOnCue(const AudioCue& cue, void* user)
{
    auto* state = static_cast<PlayState*>(user);
    const auto* asset = static_cast<const Asset*>(ObjectRegistry::Resolve(cue.asset));
    const SceneObject* target = SceneObject::Resolve(cue.target);
    state->lines.push_back(fmt::format("  cue {} target {}", asset != nullptr ? asset->virtualPath : std::string("?"),
                                       target != nullptr ? target->name : std::string("<none>")));
    return true;
}

// The simulated points of every spring bone on the object, named by bone (or by object in object mode).
// Bone names come from the object's own Skeleton, which the spring bones bind to whether or not an
// Animator drives it.
void PlayPrintSprings(const SceneObject& object)
{
    const SkeletonAsset* rig = nullptr;
    const Component* skeleton = Component::Resolve(object.GetComponent<Skeleton>());
    if (skeleton != nullptr && TypeRegistry::IsA(skeleton->GetType(), Skeleton::StaticType()))
    {
        const Object* asset = ObjectRegistry::Resolve(static_cast<const Skeleton*>(skeleton)->_skeleton.Value);
        if (asset != nullptr && TypeRegistry::IsA(asset->GetType(), SkeletonAsset::StaticType()))
            rig = static_cast<const SkeletonAsset*>(asset);
    }
    for (const ComponentEntry& entry : object.components)
    {
        if (entry.Instance == nullptr || !TypeRegistry::IsA(entry.Instance->GetType(), SpringBone::StaticType()))
            continue;
        const auto* spring = static_cast<const SpringBone*>(entry.Instance);
        for (const SpringNode& node : spring->nodes)
        {
            std::string name;
            if (spring->skeletonKey != 0)
                name = rig != nullptr && node.bone < rig->boneNames.size() ? std::string(rig->boneNames[node.bone])
                                                                           : fmt::format("#{}", node.bone);
            else if (const SceneObject* nodeObject = SceneObject::Resolve(node.object))
                name = nodeObject->name;
            std::printf("  spring %s %s %s %s\n", name.c_str(), PlayNumber(node.position.x).c_str(),
                        PlayNumber(node.position.y).c_str(), PlayNumber(node.position.z).c_str());
        }
    }
}

bool PlayParse(std::string_view view, double& out)
{
    const auto result = std::from_chars(view.data(), view.data() + view.size(), out);
    return result.ec == std::errc() && result.ptr == view.data() + view.size();
}

// One --set: NAME=VALUE@F stores VALUE, NAME@F fires the trigger NAME, before frame F.
struct PlaySetting
{
    std::string name;
    double value = 0.0;
    bool trigger = false;
    uint32_t frame = 0;
};

bool PlayParseSetting(std::string_view text, PlaySetting& out)
{
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return false;
    double frame = 0.0;
    if (!PlayParse(text.substr(at + 1), frame) || frame < 1 || frame > 1000000 || frame != double(uint32_t(frame)))
        return false;
    out.frame = uint32_t(frame);
    const std::string_view assignment = text.substr(0, at);
    const size_t equals = assignment.find('=');
    out.trigger = equals == std::string_view::npos;
    out.name = std::string(assignment.substr(0, equals));
    if (!out.trigger && !PlayParse(assignment.substr(equals + 1), out.value))
        return false;
    return !out.name.empty();
}

AnimatorStateMachine* PlayStateMachine(const SceneObject* object)
{
    return object != nullptr ? static_cast<AnimatorStateMachine*>(Component::Resolve(object->GetComponent<AnimatorStateMachine>()))
                             : nullptr;
}
} // namespace

int AnimPlay(int argc, char** argv)
{
    // argv: qfanim play PACKAGE SCENE --frames N --dt S --print OBJECT [--set NAME=VALUE@F | --set NAME@F]...
    if (argc < 4)
        return -1;
    const std::string package = argv[2];
    const std::string scenePath = argv[3];
    double frames = 1;
    double dt = 1.0 / 60.0;
    std::string printName;
    std::vector<PlaySetting> settings;
    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return -1;
        if (option == "--frames" && PlayParse(argv[i + 1], frames) && frames >= 0 && frames <= 1000000)
            ++i;
        else if (option == "--dt" && PlayParse(argv[i + 1], dt) && dt > 0 && dt <= 10)
            ++i;
        else if (option == "--print")
            printName = argv[++i];
        else if (PlaySetting setting; option == "--set" && PlayParseSetting(argv[i + 1], setting))
        {
            settings.push_back(std::move(setting));
            ++i;
        }
        else
            return -1;
    }

    JobSystem::Initialize(JobSystemConfig{});
    const std::string root = Path::Normalize(std::filesystem::absolute(package).parent_path().string());
    PathSchemes::Register("project", root);
    AssetDatabase::Initialize();
    std::string error;
    int code = 0;
    if (!AssetDatabase::MountPackage(std::filesystem::absolute(package).string(), error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        code = 1;
    }
    else
    {
        SettingsPaths paths = Settings::GetDefaultPaths();
        paths.userPath.clear();
        paths.userProjectPath.clear();
        paths.projectPath.clear();
        if (!AssetDatabase::GetPackageDocument(PlayProjectSettingsDocument, paths.projectText))
            paths.projectText.clear();
        // Cues are printed, never heard: the mix runs on the null device whatever the project asks for, so no
        // sound system is opened (nor complains on a machine without one).
        paths.projectText += "\n[Audio]\ndevice = None\n";
        Settings::Initialize(paths);
        SceneSystem::Initialize();
        RegisterEngineModules(PlayOwnerTokens);

        PlayState state;
        AudioPlayback::RegisterCueHandler(AudioResource::StaticType(), &PlayOnCue, &state);
        const Guid guid = Tools::FindPackageScene(scenePath);
        Scene* scene = guid.IsZero() ? nullptr : Scene::Resolve(SceneSerializer::LoadSceneByGuid(guid));
        if (scene == nullptr)
        {
            std::fprintf(stderr, "the scene '%s' didn't load\n", scenePath.c_str());
            code = 1;
        }
        else
        {
            uint64_t printed = 0;
            for (SceneObject* rootObject : scene->roots)
                if (SceneObject* found = PlayFindObject(rootObject, printName))
                {
                    printed = found->GetHandle();
                    break;
                }
            if (!printName.empty() && printed == 0)
            {
                std::fprintf(stderr, "no object '%s' in the scene\n", printName.c_str());
                code = 1;
            }
            uint64_t listenedAnimator = 0;
            const TimeState* time = Time::GetState();
            FixedStepper stepper(time->fixedDeltaTime, time->maximumDeltaTime);
            PlayFrameContext context;
            for (uint32_t frame = 1; code == 0 && frame <= uint32_t(frames); ++frame)
            {
                SceneObject* object = SceneObject::Resolve(printed);
                Animator* animator = object != nullptr
                                         ? static_cast<Animator*>(Component::Resolve(object->GetComponent<Animator>()))
                                         : nullptr;
                if (animator != nullptr && animator->GetHandle() != listenedAnimator)
                {
                    animator->AddEventListener(&PlayOnEvent, &state);
                    listenedAnimator = animator->GetHandle();
                }
                state.lines.clear();
                for (const PlaySetting& setting : settings)
                {
                    if (setting.frame != frame)
                        continue;
                    AnimatorStateMachine* machine = PlayStateMachine(object);
                    const bool stored = machine != nullptr && (setting.trigger ? machine->SetTrigger(setting.name)
                                                                               : machine->SetFloat(setting.name, float(setting.value)));
                    if (!stored)
                        std::fprintf(stderr, "frame %u: '%s' has no state machine parameter '%s'\n", frame, printName.c_str(),
                                     setting.name.c_str());
                }
                Tools::RunToolFrame(stepper, dt, &context);

                object = SceneObject::Resolve(printed);
                if (object == nullptr)
                    continue;
                const Vec3 p = object->GetLocalPosition();
                const Quat r = object->GetLocalRotation();
                std::printf("frame %u %s pos %s %s %s rot %s %s %s %s\n", frame, object->name.c_str(), PlayNumber(p.x).c_str(),
                            PlayNumber(p.y).c_str(), PlayNumber(p.z).c_str(), PlayNumber(r.x).c_str(), PlayNumber(r.y).c_str(),
                            PlayNumber(r.z).c_str(), PlayNumber(r.w).c_str());
                animator = static_cast<Animator*>(Component::Resolve(object->GetComponent<Animator>()));
                auto* skeleton = animator != nullptr ? static_cast<Skeleton*>(Component::Resolve(animator->GetSkeleton())) : nullptr;
                const auto* rig = skeleton != nullptr ? static_cast<const SkeletonAsset*>(ObjectRegistry::Resolve(skeleton->_skeleton.Value)) : nullptr;
                if (rig != nullptr && TypeRegistry::IsA(rig->GetType(), SkeletonAsset::StaticType()))
                {
                    for (const int16_t bone : animator->animatedBones)
                    {
                        if (bone < 0 || size_t(bone) >= skeleton->localPoses.size())
                            continue;
                        const BonePose& pose = skeleton->localPoses[size_t(bone)];
                        std::printf("  bone %s pos %s %s %s rot %s %s %s %s scale %s %s %s\n", (size_t(bone) < rig->boneNames.size() ? std::string(rig->boneNames[size_t(bone)]) : fmt::format("#{}", bone)).c_str(),
                                    PlayNumber(pose.position.x).c_str(), PlayNumber(pose.position.y).c_str(),
                                    PlayNumber(pose.position.z).c_str(), PlayNumber(pose.rotation.x).c_str(),
                                    PlayNumber(pose.rotation.y).c_str(), PlayNumber(pose.rotation.z).c_str(),
                                    PlayNumber(pose.rotation.w).c_str(), PlayNumber(pose.scale.x).c_str(),
                                    PlayNumber(pose.scale.y).c_str(), PlayNumber(pose.scale.z).c_str());
                    }
                }
                if (AnimatorStateMachine* machine = PlayStateMachine(object))
                {
                    const auto* controller = static_cast<const AnimatorController*>(ObjectRegistry::Resolve(machine->boundController));
                    for (size_t layer = 0; controller != nullptr && layer < machine->layerStates.size(); ++layer)
                    {
                        const int32_t current = machine->GetCurrentState(int32_t(layer));
                        const bool named = current >= 0 && size_t(current) < controller->states.size();
                        std::printf("  state %zu %s\n", layer, named ? controller->states[size_t(current)].name.c_str() : "-");
                    }
                }
                for (const std::string& line : state.lines)
                    std::printf("%s\n", line.c_str());
                PlayPrintSprings(*object);
            }
        }
        AudioPlayback::UnregisterCueHandler(AudioResource::StaticType());
        SceneSystem::Terminate();
        // As the player does: live mixers torn down, their effect instances and the device's buffers released.
        AudioImpl::UnregisterPackage();
        Settings::Terminate();
    }
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    JobSystem::Terminate();
    return code;
}
} // namespace Quillfern
