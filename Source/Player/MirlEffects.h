#pragma once
// MirlEffects: a character's sounds and particles (footfall loops by locomotion mode, wind at speed, dust
// while running, a trail on the ground, take-off and landing, the horn magic, leaves and water). It has no
// update slot: the local and remote characters call Update once a frame with what they know of the move.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class AudioSource;
class SceneObject;
class TrailRenderer;
class VisualEffect;
} // namespace Quillfern
class MirlCustomization;

struct MirlEffectsInput
{
    float speed = 0;            // units per second
    float movementLevel = 0;    // 0..1
    float groundDistance = 0;   // to the ground below
    uint8_t mode = 0;           // locomotion mode
    float moveAmount = 0;
};

// Reflected "MirlEffects": base Component, creatable; the sources, effects and footfall lists below.
class MirlEffects : public Quillfern::Component
{
    QF_REFLECTED(MirlEffects, Quillfern::Component)
public:
    template <typename T> using Ref = Quillfern::Handle<T>;
    template <typename T> using List = std::pmr::vector<T>;

    MirlEffects() = default;
    ~MirlEffects() override = default;

    void Update(const MirlEffectsInput& input, float dt);
    void SetMagic(bool on);
    void PlayLegsHit();
    void PlayGravityHit();

    Ref<MirlCustomization> _customization;
    Ref<Quillfern::AudioSource> _air;
    Ref<Quillfern::AudioSource> _hoof;
    Ref<Quillfern::AudioSource> _gallop;
    Ref<Quillfern::AudioSource> _foodEating;
    Ref<Quillfern::AudioSource> _leaves;
    Ref<Quillfern::AudioSource> _stepUp;
    Ref<Quillfern::AudioSource> _stepDown;
    Ref<Quillfern::AudioSource> _river;
    Ref<Quillfern::AudioSource> _gravityHit;
    Ref<Quillfern::AudioSource> _legsHit;
    Ref<Quillfern::AudioSource> _magicStart;
    Ref<Quillfern::AudioSource> _magicUpdate;
    Ref<Quillfern::AudioSource> _magicEnd;
    Ref<Quillfern::SceneObject> _hornLight;
    Ref<Quillfern::TrailRenderer> _trail;
    List<Ref<Quillfern::VisualEffect>> _dust{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    List<Ref<Quillfern::VisualEffect>> _dustBurst{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Ref<Quillfern::VisualEffect> _hornBurst;
    Ref<Quillfern::VisualEffect> _waterParticles;
    Ref<Quillfern::VisualEffect> _waterBurst;
    Ref<Quillfern::VisualEffect> _leavesParticles;
    List<float> _pitch{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    List<float> _volume{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};

    // Run-time state, not reflected.
    bool _dustActive = false;
    std::vector<uint64_t> _touching;
    bool _splashing = false;
    double _waterBurstTime = 0;
    double _trailTime = 0;
    bool _started = false;
    float _startDelay = 2.0f; // seconds of silence after the first update
    bool _onGround = true;
    float _riverTarget = 0;
    bool _magicOn = false;
    float _magicTimer = -1.0f; // negative: no fade running
    float _hornDelay = 0;
    float _magicGlow = 0;
    float _magicLight = 0;

private:
    void StopAll();
    void UpdateMagic(float dt);
    void UpdateTriggers(const MirlEffectsInput& input);
    void SendHornGlow();
};
