#include "Player/MirlPose.h"
#include "Player/MirlCustomization.h"

#include <Quillfern/Animation/AnimatorStateMachine.h>

using namespace Quillfern;

QF_REFLECT(MirlPose)
{
    type.Creatable();
    QF_FIELD(_customization);
    QF_FIELD(_animator);
    QF_FIELD(_wingAnimators);
    QF_FIELD(_skeleton);
    QF_FIELD(_modelRoot);
    QF_FIELD(_rootNeck);
    QF_FIELD(_selfNeck);
    QF_FIELD(_rootHead);
    QF_FIELD(_selfHead);
    QF_FIELD(_maxHeadAngleToCameraLock);
    QF_FIELD(_headSwitchAttention);
    QF_FIELD(_headAngleSpeed);
    QF_FIELD(_neckRotateMull);
    QF_FIELD(_headRotateMull);
    QF_FIELD(_jumpAngleMull);
    QF_FIELD(_addedHeight);
    QF_FIELD(_slopeLimit);
    QF_FIELD(_maxEyesX);
    QF_FIELD(_maxEyesY);
}

// The pose logic itself lands separately; until then the characters' calls change nothing.
void MirlPose::Update(const MirlPoseInput&, CollisionWorld*, float) {}
void MirlPose::UpdateLean(const MirlPoseInput&, float) {}
void MirlPose::LookAt(const MirlPoseInput&, bool, float) {}
bool MirlPose::LowerPosture() { return false; }
bool MirlPose::RaisePosture() { return false; }
void MirlPose::SetSitAndLie(int32_t) {}
bool MirlPose::Boop() { return false; }
bool MirlPose::BackHit() { return false; }
void MirlPose::SnapTo(const Vec3&, float) {}
