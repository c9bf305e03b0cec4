#pragma once
// WorldLoader: switches the game between its two play places, the world (its scenes plus the player's own
// character spawned at `_spawn`) and the character editor's painter scene, and fades the mixer's exposed
// "Master" level in 0.1 s steps of real time. The game client calls LoadWorld, LoadPainter, UnloadWorld and
// UnloadPainter as the server directs; the HUD and the settings screen call FadeMasterTo.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class SceneAsset;
class PrefabAsset;
class AudioMixer;
} // namespace Quillfern

// Reflected "WorldLoader": base Behavior, creatable, ticks OnUpdate; fields _worldScenes, _painterScene,
// _player, _spawn, _loadOnStart, _mixer.
class WorldLoader : public Quillfern::Behavior
{
    QF_REFLECTED(WorldLoader, Quillfern::Behavior)
public:
    WorldLoader() = default;
    ~WorldLoader() override = default;

    void OnUpdate() override;

    // Loads the world scenes (the first becomes primary) and spawns the player; nothing while a world is
    // loaded.
    void LoadWorld();
    void LoadPainter();
    // Fades the master level out, destroys the player and unloads the world scenes.
    void UnloadWorld();
    void UnloadPainter();
    void FadeMasterTo(float db);
    // One fade step when one is due at `now` (seconds of the real-time clock); OnUpdate passes the clock.
    void StepFade(double now);

    std::pmr::vector<Quillfern::Handle<Quillfern::SceneAsset>> _worldScenes{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::SceneAsset> _painterScene;
    Quillfern::Handle<Quillfern::PrefabAsset> _player;
    Quillfern::Vec3 _spawn{0.0f, 40.0f, 0.0f};
    bool _loadOnStart = false;
    Quillfern::Handle<Quillfern::AudioMixer> _mixer;

    // Run-time state, not reflected.
    bool _started = false;
    std::pmr::vector<uint64_t> _loadedScenes{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    uint64_t _playerObject = 0;
    uint64_t _painterSceneHandle = 0;
    float _masterDb = 0.0f;
    float _targetMasterDb = 0.0f;
    bool _fading = false;
    double _nextFadeTime = 0.0;

private:
    void LeaveWorld();
};
