#include "World/Weather.h"

#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/CameraZones.h"
#include "World/WorldAudio.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(Weather)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_hour);
    QF_FIELD(_rain);
    QF_FIELD(_ambientColors);
    QF_FIELD(_rainAmbientColors);
    QF_FIELD(_cloudColors);
    QF_FIELD(_rainCloudColors);
    QF_FIELD(_fogColors);
    QF_FIELD(_rainFogColors);
    QF_FIELD(_cloudMaterial);
    QF_FIELD(_houseMaterial);
    QF_FIELD(_houseEmission);
    QF_FIELD(_sun);
    QF_FIELD(_moon);
    QF_FIELD(_sunSprite);
    QF_FIELD(_moonSprite);
    QF_FIELD(_lightRoot);
    QF_FIELD(_effectsRoot);
    QF_FIELD(_rainParticles);
    QF_FIELD(_worldLights);
    QF_FIELD(_rainEffects);
    QF_FIELD(_environment);
}

namespace
{
constexpr float ApplyInterval = 0.1f;

template <typename Visit> void ForEachWeather(Visit visit)
{
    for (const uint64_t sceneHandle : SceneSystem::GetWorldScenes())
    {
        const Scene* scene = Scene::Resolve(sceneHandle);
        if (scene == nullptr)
            continue;
        scene->ForEachObject(
            [](SceneObject* object, void* user) {
                if (auto* weather = static_cast<Weather*>(Component::Resolve(object->GetComponent<Weather>())))
                    (*static_cast<Visit*>(user))(*weather);
            },
            &visit);
    }
}

// The local character's scene object, or null without a game client or a local player.
SceneObject* FindLocalPlayerObject()
{
    const GameClient* client = GameClient::Instance();
    if (client == nullptr)
        return nullptr;
    const Component* player = Component::Resolve(client->GetLocalPlayer());
    return player != nullptr ? player->GetOwner() : nullptr;
}

CameraZones* FindCameraZones()
{
    const SceneObject* player = FindLocalPlayerObject();
    return player != nullptr ? static_cast<CameraZones*>(Component::Resolve(player->GetComponentInChildren<CameraZones>(false)))
                             : nullptr;
}

Color MixByRain(const Color& a, const Color& b, float r)
{
    return {a.r + (b.r - a.r) * r, a.g + (b.g - a.g) * r, a.b + (b.b - a.b) * r, a.a + (b.a - a.a) * r};
}

void SetLiveObjectActive(const Handle<SceneObject>& handle, bool active)
{
    if (SceneObject* object = handle.Resolve())
        object->SetActive(active);
}
} // namespace

void Weather::SetAll(int32_t hour, bool rain, bool snap)
{
    ForEachWeather([&](Weather& weather) {
        weather._hour = hour;
        weather._rain = rain;
        weather._snap = snap;
    });
}

void Weather::SetAllTime(int32_t hour, bool rain)
{
    ForEachWeather([&](Weather& weather) { weather.SetTime(hour, rain); });
}

void Weather::SetTime(int32_t hour, bool rain)
{
    _hour = hour;
    _rain = rain;
    // The opposite of the new value, so the next apply switches every lamp even if one was changed by hand.
    _lampsNight = !IsNight(hour);
    for (int i = 0; i < 3; ++i)
    {
        _snap = true;
        Apply();
    }
}

void Weather::OnEnable()
{
    _lampsNight = !IsNight(_hour);
    _updateTimer = ApplyInterval; // the first update applies at once
}

void Weather::OnUpdate()
{
    FollowCamera();
    const TimeState* time = Time::GetState();
    _updateTimer += time != nullptr ? time->deltaTime : 0.0f;
    if (_updateTimer >= ApplyInterval)
    {
        _updateTimer = 0.0f;
        Apply();
    }
}

// The camera object of the local character's camera rig, or null when any step of the way is missing.
SceneObject* Weather::FindLocalCamera()
{
    const SceneObject* player = FindLocalPlayerObject();
    if (player == nullptr)
        return nullptr;
    const auto* rig = static_cast<CameraRig*>(Component::Resolve(player->GetComponentInChildren<CameraRig>(false)));
    return rig != nullptr ? rig->_camera.Resolve() : nullptr;
}

// The rain effects stay two units in front of the camera, wherever the character takes it.
void Weather::FollowCamera()
{
    SceneObject* camera = FindLocalCamera();
    SceneObject* root = _effectsRoot.Resolve();
    if (camera == nullptr || root == nullptr)
        return;
    const Vec3 forward = camera->GetWorldRotation() * Vec3{0, 0, 1};
    root->SetWorldPosition(camera->GetWorldPosition() + 2.0f * forward);
}

void Weather::Apply()
{
    const float a = _snap ? 10000.0f : 0.0f;
    _snap = false;

    SceneObject* root = _lightRoot.Resolve();
    float d = 1.0f;
    if (root != nullptr)
    {
        const Quat q = root->GetWorldRotation();
        d = 1.0f - 2.0f * q.x * q.x - 2.0f * q.y * q.y;
    }
    const float theta = float(_hour) * 15.0f + 180.0f;
    const bool night = IsNight(_hour);

    if (night != _lampsNight)
    {
        _lampsNight = night;
        for (const Handle<SceneObject>& lamp : _worldLights)
            SetLiveObjectActive(lamp, night);
    }
    if (night != _audioNight)
    {
        _audioNight = night;
        WorldAudio::SetDayAll(!night);
    }

    CameraZones* zones = FindCameraZones();
    const bool indoors = zones != nullptr && zones->IsInside();

    if (VisualEffect* particles = _rainParticles.Resolve())
    {
        const bool playing = _rainAmount >= 0.2f && !indoors;
        if (playing != _rainParticlesPlaying)
        {
            _rainParticlesPlaying = playing;
            if (playing)
                particles->Play();
            else
                particles->Stop();
        }
    }
    for (const Handle<SceneObject>& effect : _rainEffects)
        SetLiveObjectActive(effect, _rainAmount > 0.5f);

    const float t = std::clamp((d + 1.0f) * 0.5f, 0.0f, 1.0f);
    const float r = std::clamp(_rainAmount, 0.0f, 1.0f);
    if (Environment* environment = _environment.Resolve())
    {
        const Color fog = MixByRain(_fogColors.Evaluate(t), _rainFogColors.Evaluate(t), r);
        environment->_ambientColor = MixByRain(_ambientColors.Evaluate(t), _rainAmbientColors.Evaluate(t), r);
        environment->_fogColor = fog;
        environment->_skyColor = fog;
    }
    if (MaterialAsset* clouds = _cloudMaterial.Resolve())
    {
        const Color cloud = MixByRain(_cloudColors.Evaluate(t), _rainCloudColors.Evaluate(t), r);
        clouds->SetFloat("value", std::clamp(1.0f - _rainAmount, 0.0f, 1.0f));
        clouds->SetVector4("cloudColor", cloud.r, cloud.g, cloud.b, cloud.a);
    }

    if (root != nullptr)
    {
        const float halfAngle = theta / Math::DegreesPerRadian * 0.5f;
        const Quat target{0.0f, std::sin(halfAngle), 0.0f, std::cos(halfAngle)};
        const Quat current = root->GetWorldRotation();
        const float c = std::min(std::fabs(Quat::Dot(current, target)), 1.0f);
        const float angle = 2.0f * std::acos(c) * Math::DegreesPerRadian;
        if (c > 0.999999f || !(angle > 0.0f))
            root->SetWorldRotation(target);
        else
            root->SetWorldRotation(Quat::Slerp(current, target, std::min(1.0f, (0.2f + a) / angle)));
    }

    const float sunIntensity = std::clamp(0.1f + d, 0.0f, 1.0f);
    const float moonIntensity = std::clamp(-d, 0.0f, 1.0f);
    const bool sunUp = d >= -0.01f;
    if (Light* sun = _sun.Resolve())
    {
        if (SceneObject* object = sun->GetOwner())
            object->SetLocalRotation(Quat{0, 1, 0, 0} * Quat::AngleAxis(45.0f * d, Vec3{1, 0, 0}));
        sun->_intensity = sunIntensity;
        sun->SetEnabled(sunUp);
    }
    if (Light* moon = _moon.Resolve())
    {
        if (SceneObject* object = moon->GetOwner())
            object->SetLocalRotation(Quat::AngleAxis(-45.0f * d, Vec3{1, 0, 0}));
        moon->_intensity = moonIntensity;
        moon->SetEnabled(!sunUp);
    }
    SetLiveObjectActive(_sunSprite, sunUp);
    SetLiveObjectActive(_moonSprite, !sunUp);
    if (MaterialAsset* houses = _houseMaterial.Resolve())
    {
        const bool lit = sunIntensity < 0.1f || moonIntensity > 0.02f;
        const Vec3 emission = lit ? _houseEmission : Vec3{0, 0, 0};
        houses->SetVector3("emissionColor", emission.x, emission.y, emission.z);
    }

    _rainAmount += std::min(1.0f, a + 0.02f) * ((_rain ? 1.0f : 0.0f) - _rainAmount);

    if (zones != nullptr)
        if (AudioSource* rainSound = zones->_rainSound.Resolve())
        {
            const float target = indoors ? 0.0f : _rainAmount * 0.15f;
            rainSound->_volume += (target - rainSound->_volume) * 0.5f;
        }
}
