#include "Turntable.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <cmath>
#include <numbers>

using namespace Quillfern;

QF_REFLECT(Turntable)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_degreesPerSecond);
}

void Turntable::OnEnable()
{
    turnedFrames = 0;
    QF_LOG_INFO("World", "Turntable: '{}' turns at {} degrees per second", owner != nullptr ? owner->name : "",
                _degreesPerSecond);
}

void Turntable::OnDisable()
{
    QF_LOG_INFO("World", "Turntable: '{}' stopped after {} frame(s)", owner != nullptr ? owner->name : "",
                turnedFrames);
}

void Turntable::OnUpdate()
{
    const TimeState* time = Time::GetState();
    if (owner == nullptr || time == nullptr)
        return;
    const float half = 0.5f * _degreesPerSecond * time->deltaTime * std::numbers::pi_v<float> / 180.0f;
    const Quat step{0.0f, std::sin(half), 0.0f, std::cos(half)};
    // Renormalised each frame so that the stored rotation never drifts from unit length.
    owner->SetLocalRotation(Quat::Multiply(step, owner->GetLocalRotation()).Normalized());
    ++turnedFrames;
}
