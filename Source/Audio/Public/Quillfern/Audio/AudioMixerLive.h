#pragma once
// The run-time form of an applied AudioMixer: one engine bus per group, routed parent first, unit chains
// with effect instances, and the parameter bindings through which snapshots and exposed parameters reach
// the buses. Built in one command batch whenever the asset, the registered effects or the device change;
// values are pushed only when they differ from what was pushed last. Main thread only.

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Audio/AudioModule.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
// One adjustable value of a live mixer.
struct ParameterBinding
{
    MixerParameterKey ref; // owned: bindings outlive a change of the mixer's data
    BusHandle bus = 0;
    uint32_t unit = 0;
    int32_t effectParameter = -1; // index in the effect definition; -1: nothing to push to
    bool lacksParameter = false;  // the registered effect has no parameter of that name
    float minimum = 0.0f;
    float maximum = 0.0f;
    float from = 0.0f;
    float to = 0.0f;
    float current = 0.0f;
    MixerTransitionType type = MixerTransitionType::Lerp;
    float overrideValue = 0.0f;
    bool overridden = false;
    float lastPushed = 0.0f;
    bool pushed = false;

    float Value() const { return overridden ? overrideValue : current; }
};

struct LiveUnit
{
    MixerUnitKind kind = MixerUnitKind::Attenuation;
    std::string target;
    std::string targetUnit;
    uint8_t resolvedTargetUnit = 255;
    std::string id;
    std::string effect;
    bool bypass = false;
    bool wetMixing = false;
    bool fedBySend = false;
    IAudioEffectDefinition* definition = nullptr;
    IAudioEffectInstance* instance = nullptr;
};

struct LiveGroup
{
    std::string id;
    BusHandle bus = 0;
    std::string routedParent;
    bool routingPending = false;
    MixerClock clock = MixerClock::Wall;
    bool followTimeScale = false;
    bool mute = false;
    bool solo = false;
    bool bypassEffects = false;
    std::vector<LiveUnit> units;
};

// The live state an applied AudioMixer owns (AudioMixer::liveMixer).
struct AudioMixerLiveState
{
    bool applied = false;
    bool built = false;
    int32_t generation = 1;
    std::vector<LiveGroup> groups;
    std::vector<ParameterBinding> bindings;
    std::vector<uint32_t> snapshotIndices;
    std::vector<float> snapshotWeights;
    float elapsed = 0.0f;
    float duration = 0.0f;
    bool active = false;
    uint64_t outputMixer = 0; // held with one asset reference
    BusHandle outputBus = 0;
    bool outputWarned = false;
    struct HeldSubAsset
    {
        uint64_t asset = 0;
        bool holding = false;
    };
    std::vector<HeldSubAsset> held;
    bool holdsSelf = false; // one extra reference on its own mixer while a sub-asset is used elsewhere
};

namespace AudioMixerLive
{
// Validates and (re)builds; ERROR "the mixer '{}' can't be applied: {}" and false when invalid, the
// running live mixer left as it was.
bool ApplyChanges(AudioMixer& mixer);
// One batch bringing the buses, routes, chains and flags up to date; nothing while the audio system is down.
void Build(AudioMixer& mixer, AudioMixerLiveState& live);
// The bus the top group feeds (0: the listener).
BusHandle ResolveOutput(AudioMixer& mixer, AudioMixerLiveState& live);
// Sends every binding whose value in effect changed since it was last pushed.
void PushParameters(AudioMixerLiveState& live, uint32_t rampSamples);
// Every live mixer back to its start snapshot, overrides dropped.
void ResetToStartSnapshot();
// After an effect definition was registered: builds again every built mixer with a unit naming it.
void RebuildUsersOfEffect(std::string_view effect);
// Before a definition goes away: takes its instances off every live unit into the collection.
void DetachEffectInstances(const IAudioEffectDefinition* definition, std::vector<IAudioEffectInstance*>& collection);
// After the device was opened again: remakes instances when the format changed, then builds again.
void RebuildAll();
// The per-frame pass with explicit clocks (the parameterless one reads the frame's time).
void UpdateAll(float unscaledDelta, float scaledDelta, bool gameplayRan);
// The gameplay stages ran this frame (the module's Update callback says so).
void MarkGameplayFrame();
// Registered live mixers that resolve.
uint32_t LiveMixerCount();
std::vector<AudioMixer*> LiveMixers();
// Tears the live mixer down and frees it.
void Destroy(AudioMixer& mixer);
// What a bus call takes for a parameter value: gains for levels, clamped pitch, wet fraction.
float ParameterValueToEngine(MixerParameterKind kind, float value);
// Gain of a level in decibels: 0 at or below -80 dB, held at +20 dB.
float GainOf(float decibels);
// The live state of an applied mixer, else null.
AudioMixerLiveState* Of(const AudioMixer& mixer);
} // namespace AudioMixerLive
} // namespace Quillfern
