#pragma once
// AmbientMusic: the world's background music. From time to time it picks a clip at random and plays it on
// one source, then waits for the clip's length plus a pause of one to two minutes. The schedule runs on
// the real-time clock, so pausing the game does not hold the music. The enabled one is a process-wide
// instance, through which the death screen stops the music.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <random>
#include <vector>

namespace Quillfern
{
class AudioClip;
class AudioSource;
} // namespace Quillfern

// Reflected "AmbientMusic": base Behavior, creatable, ticks OnUpdate; fields _source, _clips.
class AmbientMusic : public Quillfern::Behavior
{
    QF_REFLECTED(AmbientMusic, Quillfern::Behavior)
public:
    AmbientMusic();
    ~AmbientMusic() override = default;

    // The enabled AmbientMusic, or null.
    static AmbientMusic* Instance();
    // Stops the music now without touching the schedule: the next clip still comes at its planned time.
    void Stop();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;
    // One update at `now` (seconds of the real-time clock); OnUpdate passes the clock.
    void Tick(double now);

    Quillfern::Handle<Quillfern::AudioSource> _source;
    // The pick skips index 0, so the first entry never plays and a list of fewer than two plays nothing.
    std::pmr::vector<Quillfern::Handle<Quillfern::AudioClip>> _clips{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};

    // Run-time state, not reflected.
    double _nextPlayTime = 0.0;
    std::mt19937 _random;
};
