#include "World/LampFlicker.h"

#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <cmath>

using namespace Quillfern;

QF_REFLECT(LampFlicker)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_amount);
    QF_FIELD(_speed);
}

namespace
{
// Lamps enabled so far in this process; only OnEnable touches it, on the main thread.
uint32_t LampsEnabled = 0;

Light* OwnLight(const Component& lamp)
{
    const SceneObject* object = lamp.GetOwner();
    return object != nullptr ? static_cast<Light*>(Component::Resolve(object->GetComponent<Light>())) : nullptr;
}
} // namespace

float LampFlicker::SeedFor(uint32_t enabledBefore)
{
    return static_cast<float>((enabledBefore + 1u) % 251u) + 0.5f;
}

float LampFlicker::PhaseFor(uint32_t enabledBefore)
{
    return static_cast<float>(((enabledBefore + 1u) * 37u) % 256u);
}

void LampFlicker::OnEnable()
{
    const uint32_t before = LampsEnabled++;
    _seed = SeedFor(before);
    _phase = PhaseFor(before);
}

void LampFlicker::OnDisable()
{
    if (Light* light = OwnLight(*this); light != nullptr && _baseIntensity >= 0.0f)
        light->_intensity = _baseIntensity;
}

float LampFlicker::Step(float dt)
{
    _phase = std::fmod(dt * _speed + _phase, 256.0f);
    // A speed from content that is not a number, or a step past the float range, would leave the phase
    // (and so every later frame) not a number: start the noise over instead.
    if (!std::isfinite(_phase))
        _phase = 0.0f;
    const float coarse = Math::PerlinNoise2D(_phase, _seed);
    const float fine = Math::PerlinNoise2D(std::fmod(_phase * 3.0f, 256.0f), _seed + 101.0f);
    const float intensity =
        (((coarse - 0.5f) * 0.7f + (fine - 0.5f) * 0.3f) * (_amount * 2.0f) + 1.0f) * _baseIntensity;
    // A depth that is not a number must not reach the renderer: the light then keeps its base.
    return std::isfinite(intensity) ? intensity : _baseIntensity;
}

void LampFlicker::OnUpdate()
{
    Light* light = OwnLight(*this);
    if (light == nullptr)
        return;
    if (_baseIntensity < 0.0f)
        _baseIntensity = light->_intensity;
    const TimeState* time = Time::GetState();
    light->_intensity = Step(time != nullptr ? time->deltaTime : 0.0f);
}
