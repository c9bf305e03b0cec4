#include "Player/MirlEffects.h"
#include "Player/MirlCustomization.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Physics.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <algorithm>
#include <random>

using namespace Quillfern;

QF_REFLECT(MirlEffects)
{
    type.Creatable();
    QF_FIELD(_customization);
    QF_FIELD(_air);
    QF_FIELD(_hoof);
    QF_FIELD(_gallop);
    QF_FIELD(_foodEating);
    QF_FIELD(_leaves);
    QF_FIELD(_stepUp);
    QF_FIELD(_stepDown);
    QF_FIELD(_river);
    QF_FIELD(_gravityHit);
    QF_FIELD(_legsHit);
    QF_FIELD(_magicStart);
    QF_FIELD(_magicUpdate);
    QF_FIELD(_magicEnd);
    QF_FIELD(_hornLight);
    QF_FIELD(_trail);
    QF_FIELD(_dust);
    QF_FIELD(_dustBurst);
    QF_FIELD(_hornBurst);
    QF_FIELD(_waterParticles);
    QF_FIELD(_waterBurst);
    QF_FIELD(_leavesParticles);
    QF_FIELD(_pitch);
    QF_FIELD(_volume);
}

namespace
{
float Lerp(float from, float to, float t) { return from + (to - from) * t; }

template <typename T> void PlaySource(const Handle<T>& handle)
{
    if (T* target = handle.Resolve())
        target->Play();
}
template <typename T> void StopSource(const Handle<T>& handle)
{
    if (T* target = handle.Resolve())
        target->Stop();
}
void PlayUnlessPlaying(const Handle<AudioSource>& handle)
{
    if (AudioSource* source = handle.Resolve(); source != nullptr && !source->IsPlaying())
        source->Play();
}
void StopIfPlaying(const Handle<AudioSource>& handle)
{
    if (AudioSource* source = handle.Resolve(); source != nullptr && source->IsPlaying())
        source->Stop();
}
void SetVolume(const Handle<AudioSource>& handle, float volume)
{
    if (AudioSource* source = handle.Resolve())
        source->_volume = volume;
}
void SetActive(const Handle<SceneObject>& handle, bool active)
{
    if (SceneObject* object = handle.Resolve(); object != nullptr && object->IsActiveSelf() != active)
        object->SetActive(active);
}

// The leaves' pitch: a minimal-standard generator, seeded once per process.
float LeavesPitch()
{
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::random_device{}()));
    const double u = static_cast<double>(generator() - 1) * (1.0 / 2147483648.0);
    return 0.9f + 0.70000005f * static_cast<float>(u);
}

double Now()
{
    const TimeState* time = Time::GetState();
    return time != nullptr ? time->time : 0.0;
}
} // namespace

void MirlEffects::Update(const MirlEffectsInput& input, float dt)
{
    if (!_started)
    {
        _started = true;
        SetActive(_hornLight, false);
        StopAll();
    }
    UpdateMagic(dt);
    if (_startDelay > 0)
    {
        _startDelay -= dt;
        return;
    }

    // Footfalls. The entry is the mode's, capped at the last entry both lists hold; without volumes only the
    // pitch list bounds it (the footfall is then silent), so no mode ever reads outside either list.
    const size_t common = std::min(_pitch.size(), _volume.size());
    const size_t last = common > 0 ? common - 1 : (_pitch.empty() ? 0 : _pitch.size() - 1);
    const size_t entry = std::min<size_t>(input.mode, last);
    const float volume = input.groundDistance < 0.1f && entry < _volume.size()
                             ? input.moveAmount * _volume[entry] * input.movementLevel
                             : 0.0f;
    const bool galloping = input.mode >= 2;
    SetVolume(galloping ? _hoof : _gallop, 0.0f);
    if (!_pitch.empty())
        if (AudioSource* active = (galloping ? _gallop : _hoof).Resolve())
        {
            active->_pitch = _pitch[entry];
            active->_volume = volume;
        }

    const bool dust = input.speed > 2.3f && input.groundDistance < 0.2f;
    if (dust != _dustActive)
    {
        _dustActive = dust;
        for (const Handle<VisualEffect>& effect : _dust)
            dust ? PlaySource(effect) : StopSource(effect);
    }

    const double now = Now();
    TrailRenderer* trail = _trail.Resolve();
    if (input.speed <= 0.1f || input.groundDistance >= 0.04f)
    {
        _trailTime = now + 0.4;
        if (trail != nullptr)
            trail->emitting = false;
    }
    else if (now > _trailTime && trail != nullptr)
        trail->emitting = true;

    UpdateTriggers(input);

    const float follow = Math::Clamp01(8.0f * dt);
    if (AudioSource* air = _air.Resolve())
        air->_volume = Lerp(air->_volume, (input.speed * 0.06f) * (input.speed * 0.06f), follow);
    if (AudioSource* river = _river.Resolve())
        river->_volume = Lerp(river->_volume, _riverTarget, follow);

    if (input.groundDistance < 0.04f && !_onGround)
    {
        _onGround = true;
        PlaySource(_stepDown);
        for (const Handle<VisualEffect>& effect : _dustBurst)
            PlaySource(effect);
    }
    else if (input.groundDistance >= 0.04f && _onGround)
    {
        _onGround = false;
        PlaySource(_stepUp);
    }
}

void MirlEffects::StopAll()
{
    SetVolume(_hoof, 0.0f);
    SetVolume(_gallop, 0.0f);
    SetVolume(_air, 0.0f);
    StopIfPlaying(_leaves);
    StopSource(_waterParticles);
    StopSource(_waterBurst);
    StopSource(_leavesParticles);
    if (TrailRenderer* trail = _trail.Resolve())
    {
        trail->time = 40.0f;
        trail->emitting = false;
    }
}

void MirlEffects::SetMagic(bool on)
{
    if (on == _magicOn)
        return;
    _magicOn = on;
    _magicTimer = 0.6f;
    PlayUnlessPlaying(on ? _magicStart : _magicEnd);
    _hornDelay = on ? 0.1f : 0.0f;
    _magicGlow = on ? 0.0f : 1.0f;
}

void MirlEffects::SendHornGlow()
{
    if (MirlCustomization* customization = _customization.Resolve())
        customization->SetHornGlow(_magicGlow, _magicLight);
}

void MirlEffects::UpdateMagic(float dt)
{
    if (_magicTimer < 0)
        return;
    if (_hornDelay > 0)
    {
        _hornDelay -= dt;
        if (_hornDelay > 0)
            return;
        SetActive(_hornLight, true);
        PlaySource(_hornBurst);
    }
    _magicTimer -= dt;
    if (_magicTimer > 0)
    {
        _magicGlow = Lerp(_magicGlow, _magicOn ? 1.0f : 0.0f, Math::Clamp01(5.0f * dt));
        _magicLight = Lerp(_magicLight, _magicOn ? 1.5f : 0.0f, Math::Clamp01(8.0f * dt));
        SendHornGlow();
        return;
    }
    _magicTimer = -1.0f;
    _magicGlow = _magicOn ? 1.0f : 0.0f;
    _magicLight = _magicOn ? 1.5f : 0.0f;
    SendHornGlow();
    if (_magicOn)
        PlayUnlessPlaying(_magicUpdate);
    else
    {
        SetActive(_hornLight, false);
        StopIfPlaying(_magicUpdate);
    }
}

void MirlEffects::PlayLegsHit()
{
    PlaySource(_legsHit);
    for (const Handle<VisualEffect>& effect : _dustBurst)
        PlaySource(effect);
}

void MirlEffects::PlayGravityHit() { PlaySource(_gravityHit); }

void MirlEffects::UpdateTriggers(const MirlEffectsInput& input)
{
    const SceneObject* object = GetOwner();
    if (object == nullptr)
        return;
    PhysicsQueryFilter filter;
    filter.isCategories = "PlayerDetectWorldTriggers";
    filter.acceptMode = PhysicsCategoryMatch::Only;
    filter.acceptCategories = "LeavesObjects,WaterObjects";
    filter.triggers = QueryTriggers::Hit;
    std::vector<uint64_t> found;
    Physics::OverlapSphere(object->TransformPoint({0.0f, 0.5f, 0.0f}), 0.4f, found, filter);

    const auto contains = [](const std::vector<uint64_t>& list, uint64_t collider) {
        return std::find(list.begin(), list.end(), collider) != list.end();
    };
    const bool left = !_touching.empty() && (found.empty() || std::any_of(_touching.begin(), _touching.end(),
                                                                          [&](uint64_t c) { return !contains(found, c); }));
    if (left && _splashing)
    {
        _splashing = false;
        _riverTarget = 0;
        StopSource(_waterParticles);
    }

    const double now = Now();
    const bool fast = input.speed > 0.95f;
    for (const uint64_t handle : found)
    {
        const auto* collider = static_cast<const Collider*>(Component::Resolve(handle));
        if (collider == nullptr)
            continue;
        const bool entered = !contains(_touching, handle);
        if (collider->_categories == "WaterObjects")
        {
            if (entered)
            {
                if (now >= _waterBurstTime)
                {
                    PlaySource(_waterBurst);
                    _waterBurstTime = now + 1.2;
                }
                SetVolume(_river, 1.0f);
            }
            _riverTarget = fast ? 1.0f : 0.0f;
            if (fast != _splashing)
            {
                _splashing = fast;
                fast ? PlaySource(_waterParticles) : StopSource(_waterParticles);
            }
        }
        else if (collider->_categories == "LeavesObjects" && entered)
        {
            if (AudioSource* leaves = _leaves.Resolve())
            {
                leaves->_volume = Math::Clamp01(input.speed * 0.1f);
                leaves->_pitch = LeavesPitch();
                leaves->Play();
            }
            StopSource(_leavesParticles);
            PlaySource(_leavesParticles);
        }
    }
    _touching = std::move(found);
}
