#pragma once
// MirlPose: the character's pose (head and neck toward the camera, jump and slope lean, eyes) for the local
// and remote characters. Declared here with the tuning fields and the references both characters wire in
// their prefabs; the characters call it each frame, so it has no update slot of its own.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>

#include <memory_resource>
#include <vector>

namespace Quillfern
{
class AnimatorStateMachine;
}
class MirlCustomization;

// Reflected "MirlPose": base Component, creatable; fields _customization, _animator, _wingAnimators,
// _skeleton, _modelRoot, _rootNeck, _selfNeck,
// _rootHead, _selfHead and the tuning values below.
class MirlPose : public Quillfern::Component
{
    QF_REFLECTED(MirlPose, Quillfern::Component)
public:
    MirlPose() = default;
    ~MirlPose() override = default;

    Quillfern::Handle<MirlCustomization> _customization;
    Quillfern::Handle<Quillfern::AnimatorStateMachine> _animator;
    std::pmr::vector<Quillfern::Handle<Quillfern::AnimatorStateMachine>> _wingAnimators{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::Skeleton> _skeleton;
    Quillfern::Handle<Quillfern::SceneObject> _modelRoot;
    Quillfern::Handle<Quillfern::SceneObject> _rootNeck;
    Quillfern::Handle<Quillfern::SceneObject> _selfNeck;
    Quillfern::Handle<Quillfern::SceneObject> _rootHead;
    Quillfern::Handle<Quillfern::SceneObject> _selfHead;
    float _maxHeadAngleToCameraLock = 45.0f; // degrees
    float _headSwitchAttention = 70.0f;
    float _headAngleSpeed = 125.0f; // degrees per second
    float _neckRotateMull = 3.0f;
    float _headRotateMull = 10.0f;
    float _jumpAngleMull = 600.0f;
    float _addedHeight = 0.26f;
    float _slopeLimit = 35.0f; // degrees
    float _maxEyesX = -30.0f;
    float _maxEyesY = 0.4f;

    // Run-time state the camera rig and the characters read.
    float moveFactor = 0.0f;                                      // movement level, 0..1
    Quillfern::Quat leanRotation = Quillfern::Quat::Identity();   // roll added while turning
};
