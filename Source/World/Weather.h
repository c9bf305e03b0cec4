#pragma once
// Weather: turns the hour of the day and whether it rains into the look and sound of the world. Every
// 0.1 s of game time it turns the light root toward the hour (2 degrees per second), sets the sun and the
// moon from where the root points, colours the environment, the clouds and the house windows, switches the
// lamps, the rain effects and the rain particles, and tells the world audio whether it is day. The rain
// fades in and out by 2 % of the remaining way per step; a change marked to snap lands at once.
//
//   Weather::SetAll(hour, rain, snap);   // the server's weather frame, applied within 0.1 s
//   Weather::SetAllTime(hour, rain);     // at once (a fixed hour for a measurement or a capture)
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class Environment;
class Light;
class MaterialAsset;
class SceneObject;
class VisualEffect;
} // namespace Quillfern

// Reflected "Weather": base Behavior, creatable, ticks OnUpdate; twenty-one fields from _hour to
// _environment.
class Weather : public Quillfern::Behavior
{
    QF_REFLECTED(Weather, Quillfern::Behavior)
public:
    Weather() = default;
    ~Weather() override = default;

    // Every Weather of every world scene takes the values at its next apply.
    static void SetAll(int32_t hour, bool rain, bool snap);
    // Every Weather of every world scene: SetTime.
    static void SetAllTime(int32_t hour, bool rain);
    // Takes the values and applies three times at once, so the root, the day value read back from it,
    // the colours and the rain all reach their targets now.
    void SetTime(int32_t hour, bool rain);
    // Hours 6 to 18 inclusive are day.
    static bool IsNight(int32_t hour) { return hour < 6 || hour > 18; }

    void OnEnable() override;
    void OnUpdate() override;
    void Apply();

    int32_t _hour = 12;
    bool _rain = false;
    Quillfern::Gradient _ambientColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Gradient _rainAmbientColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Gradient _cloudColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Gradient _rainCloudColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Gradient _fogColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Gradient _rainFogColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::MaterialAsset> _cloudMaterial;
    Quillfern::Handle<Quillfern::MaterialAsset> _houseMaterial;
    Quillfern::Vec3 _houseEmission{0, 0, 0};
    Quillfern::Handle<Quillfern::Light> _sun;
    Quillfern::Handle<Quillfern::Light> _moon;
    Quillfern::Handle<Quillfern::SceneObject> _sunSprite;
    Quillfern::Handle<Quillfern::SceneObject> _moonSprite;
    Quillfern::Handle<Quillfern::SceneObject> _lightRoot;
    Quillfern::Handle<Quillfern::SceneObject> _effectsRoot;
    Quillfern::Handle<Quillfern::VisualEffect> _rainParticles;
    std::pmr::vector<Quillfern::Handle<Quillfern::SceneObject>> _worldLights{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<Quillfern::Handle<Quillfern::SceneObject>> _rainEffects{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::Environment> _environment;

    // Run-time state, not reflected.
    bool _snap = false;
    bool _lampsNight = false; // the night value last applied to the lamps
    bool _audioNight = false; // the night value last sent to the world audio
    float _rainAmount = 0.0f;
    float _updateTimer = 0.0f;
    bool _rainParticlesPlaying = false;

private:
    void FollowCamera();
    static Quillfern::SceneObject* FindLocalCamera();
};
