#pragma once
// What the tools that run a scene from a cooked package share: finding the scene by guid, virtual path or
// the package's boot manifest, and one frame through the engine's stages. Tools that include this link
// PlayerLogic (the boot manifest reader).
#include "BootManifest.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace Quillfern::Tools
{
// Equal, or equal once a "project://" prefix is taken off either side.
inline bool SameProjectPath(std::string_view a, std::string_view b)
{
    constexpr std::string_view scheme = "project://";
    if (a.substr(0, scheme.size()) == scheme)
        a.remove_prefix(scheme.size());
    if (b.substr(0, scheme.size()) == scheme)
        b.remove_prefix(scheme.size());
    return a == b;
}

// The scene's guid: SCENE as a guid, as a path the mounted package knows, or as a staged scene of its
// boot manifest; zero when none matches.
inline Guid FindPackageScene(const std::string& scene)
{
    Guid guid = Guid::Parse(scene);
    if (guid.IsZero())
        guid = AssetDatabase::FindGuidByPath(scene);
    if (guid.IsZero())
    {
        BootManifest manifest;
        std::string error;
        if (manifest.Read(error))
            for (const BootScene& staged : manifest.scenes)
                if (SameProjectPath(staged.path, scene))
                    guid = staged.guid;
    }
    return guid;
}

// One frame of dt seconds: scene loads, the fixed steps, Update, UIUpdate, LateUpdate, EndFrame and the
// asset database's pump, as the player runs them.
inline void RunToolFrame(FixedStepper& stepper, double dt, void* context)
{
    const TimeState* time = Time::GetState();
    Time::BeginFrame(dt);
    SceneSystem::PumpSceneLoads();
    stepper.Configure(time->fixedDeltaTime, time->maximumDeltaTime);
    const uint32_t steps =
        stepper.Advance(std::min(double(time->unscaledDeltaTime) * time->timeScale, double(time->maximumDeltaTime)));
    for (uint32_t step = 0; step < steps; ++step)
        FrameStages::Run(FrameStage::FixedUpdate, context);
    FrameStages::Run(FrameStage::Update, context);
    FrameStages::Run(FrameStage::UIUpdate, context);
    FrameStages::Run(FrameStage::LateUpdate, context);
    FrameStages::Run(FrameStage::EndFrame, context);
    AssetDatabase::Pump();
}
} // namespace Quillfern::Tools
