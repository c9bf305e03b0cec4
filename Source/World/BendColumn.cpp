#include "BendColumn.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>

#include <cmath>
#include <numbers>

using namespace Quillfern;

QF_REFLECT(BendColumn)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_angleDeg);
}

void BendColumn::OnEnable()
{
    bends = 0;
    warnedAngle = false;
    QF_LOG_INFO("World", "BendColumn: '{}' bends its top bone by {} degrees", owner != nullptr ? owner->name : "",
                _angleDeg);
}

void BendColumn::OnUpdate()
{
    if (owner == nullptr)
        return;
    auto* skeleton = dynamic_cast<Skeleton*>(Component::Resolve(owner->GetComponent<Skeleton>()));
    const SkeletonAsset* asset = skeleton != nullptr ? skeleton->_skeleton.Resolve() : nullptr;
    if (asset == nullptr || asset->GetBoneCount() == 0)
        return;
    skeleton->EnsureCache();
    // The top bone is the last one: a parent always comes before its children.
    const uint32_t top = asset->GetBoneCount() - 1;
    if (top >= asset->bindPoses.size() || top >= skeleton->localPoses.size())
        return;
    // An angle that is not a number would fill the skin with NaNs: the bone keeps its pose, said once.
    if (!std::isfinite(_angleDeg))
    {
        if (!warnedAngle)
            QF_LOG_WARN("World", "BendColumn: '{}' has no usable angle ({}); its top bone is left as it is", owner->name,
                        _angleDeg);
        warnedAngle = true;
        return;
    }
    warnedAngle = false;
    // Whole turns taken off first, so a large angle bends as exactly as its remainder.
    const float half = 0.5f * std::fmod(_angleDeg, 360.0f) * std::numbers::pi_v<float> / 180.0f;
    BonePose pose = asset->bindPoses[top];
    pose.rotation = Quat::Multiply(Quat{0.0f, 0.0f, std::sin(half), std::cos(half)}, pose.rotation).Normalized();
    // Written only when it differs, so an unchanged bend leaves the pose version (and the skinning) alone.
    if (skeleton->localPoses[top] == pose)
        return;
    skeleton->SetLocalPose(top, pose);
    ++bends;
}
