#pragma once
// WorldAudio: switches the world's looping ambience between day and night. Each of the four beds is a
// scene object whose AudioSource components (on it and anywhere below it) play one ambience; a switch
// fades every source of the new time of day toward its bed's volume and every other source toward 0, one
// step per 0.1 s of game time, then switches the other time of day's bed objects off. Nothing happens
// until the weather reports the time of day through SetDayAll.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>

#include <memory_resource>
#include <vector>

namespace Quillfern
{
class AudioSource;
class SceneObject;
} // namespace Quillfern

// Reflected "WorldAudio": base Behavior, creatable, ticks OnUpdate; fields _dayForest, _dayLandscape,
// _nightForest, _nightLandscape and their four volumes.
class WorldAudio : public Quillfern::Behavior
{
    QF_REFLECTED(WorldAudio, Quillfern::Behavior)
public:
    WorldAudio() = default;
    ~WorldAudio() override = default;

    // Every enabled WorldAudio of the process.
    static void SetDayAll(bool day);
    void SetDay(bool day);

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    struct Bed
    {
        Quillfern::Handle<Quillfern::SceneObject> object;
        float volume = 0.0f;
        bool day = false;
        std::pmr::vector<Quillfern::Handle<Quillfern::AudioSource>> sources{
            Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    };

    Quillfern::Handle<Quillfern::SceneObject> _dayForest;
    Quillfern::Handle<Quillfern::SceneObject> _dayLandscape;
    Quillfern::Handle<Quillfern::SceneObject> _nightForest;
    Quillfern::Handle<Quillfern::SceneObject> _nightLandscape;
    float _dayForestVolume = 0.2f;
    float _dayLandscapeVolume = 0.1f;
    float _nightForestVolume = 0.03f;
    float _nightLandscapeVolume = 0.03f;

    // Run-time state, not reflected.
    std::pmr::vector<Bed> _beds{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    bool _fading = false;
    bool _isDay = true;
    float _fadeTimer = 0.0f;

private:
    void RebuildBeds();
    void FadeStep();
    void FinishFade();
};
