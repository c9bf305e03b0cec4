#include "WorldLoader.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>

#include <cmath>

using namespace Quillfern;

QF_REFLECT(WorldLoader)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_worldScenes);
    QF_FIELD(_painterScene);
    QF_FIELD(_player);
    QF_FIELD(_spawn);
    QF_FIELD(_loadOnStart);
    QF_FIELD(_mixer);
}

namespace
{
bool LoaderSceneResolves(uint64_t handle) { return handle != 0 && ObjectRegistry::Resolve(handle) != nullptr; }
} // namespace

void WorldLoader::OnUpdate()
{
    if (!_started)
    {
        _started = true;
        if (_loadOnStart)
            LoadWorld();
    }
    StepFade(Time::GetRealtime());
}

void WorldLoader::StepFade(double now)
{
    if (!_fading || now < _nextFadeTime)
        return;
    _nextFadeTime = now + 0.1;
    // Fading out goes fast (three quarters of the way per step), fading in gently.
    const float k = _targetMasterDb < -40.0f ? 0.75f : 0.25f;
    _masterDb = (_targetMasterDb - _masterDb) * k + _masterDb;
    if (std::fabs(_masterDb - _targetMasterDb) < 2.0f)
    {
        _masterDb = _targetMasterDb;
        _fading = false;
    }
    AudioMixer* mixer = _mixer.Resolve();
    if (mixer != nullptr && !mixer->SetExposedParameter("Master", _masterDb))
    {
        QF_LOG_WARN("Audio", "the mixer has no exposed Master volume");
        _fading = false;
    }
}

void WorldLoader::FadeMasterTo(float db)
{
    _targetMasterDb = db;
    _fading = true;
    _nextFadeTime = 0.0;
}

void WorldLoader::LoadWorld()
{
    if (!_loadedScenes.empty())
        return;
    if (LoaderSceneResolves(_painterSceneHandle))
        SceneSystem::UnloadScene(_painterSceneHandle);
    _painterSceneHandle = 0;
    for (const Handle<SceneAsset>& entry : _worldScenes)
    {
        const SceneAsset* asset = entry.Resolve();
        if (asset == nullptr)
        {
            QF_LOG_ERROR("World", "a world scene is missing. Set the loader's world scenes");
            continue;
        }
        const uint64_t scene = SceneSerializer::LoadSceneByGuid(asset->assetId);
        if (LoaderSceneResolves(scene))
            _loadedScenes.push_back(scene);
        else
            QF_LOG_ERROR("World", "couldn't load world scene {:016x}-{:016x}", asset->assetId.A, asset->assetId.B);
    }
    if (_loadedScenes.empty())
        return;
    SceneSystem::SetPrimaryScene(_loadedScenes.front());
    if (const PrefabAsset* player = _player.Resolve())
        _playerObject = PrefabCompose::Instantiate(player->assetId, _loadedScenes.front(), 0, _spawn, Quat::Identity());
}

void WorldLoader::LeaveWorld()
{
    if (!_loadedScenes.empty())
    {
        _targetMasterDb = -80.0f;
        _fading = true;
        _nextFadeTime = 0.0;
    }
    // Destroyed at the end of the frame; a stale handle does nothing.
    SceneSystem::DestroyObject(_playerObject);
    _playerObject = 0;
    for (uint64_t scene : _loadedScenes)
        SceneSystem::UnloadScene(scene);
    _loadedScenes.clear();
}

void WorldLoader::LoadPainter()
{
    if (LoaderSceneResolves(_painterSceneHandle))
        return;
    LeaveWorld();
    const SceneAsset* asset = _painterScene.Resolve();
    if (asset == nullptr)
    {
        QF_LOG_ERROR("World", "the painter scene is missing. Set the loader's painter scene");
        return;
    }
    const uint64_t scene = SceneSerializer::LoadSceneByGuid(asset->assetId);
    if (!LoaderSceneResolves(scene))
    {
        QF_LOG_ERROR("World", "couldn't load the painter scene {:016x}-{:016x}", asset->assetId.A, asset->assetId.B);
        return;
    }
    _painterSceneHandle = scene;
    SceneSystem::SetPrimaryScene(scene);
}

void WorldLoader::UnloadWorld() { LeaveWorld(); }

void WorldLoader::UnloadPainter()
{
    if (LoaderSceneResolves(_painterSceneHandle))
        SceneSystem::UnloadScene(_painterSceneHandle);
    _painterSceneHandle = 0;
}
