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
    const float half = 0.5f * _angleDeg * std::numbers::pi_v<float> / 180.0f;
    BonePose pose = asset->bindPoses[top];
    pose.rotation = Quat::Multiply(Quat{0.0f, 0.0f, std::sin(half), std::cos(half)}, pose.rotation).Normalized();
    // Written only when it differs, so an unchanged bend leaves the pose version (and the skinning) alone.
    if (skeleton->localPoses[top] == pose)
        return;
    skeleton->SetLocalPose(top, pose);
    ++bends;
}
