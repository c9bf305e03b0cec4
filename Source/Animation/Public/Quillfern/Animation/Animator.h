#pragma once
// Animator: the component that plays animation clips on its object. It owns an ordered list of layers
// (later layers blend over earlier ones), starts what a layer plays with PlayBlend (a crossfade when a
// duration is given: the new motions take over at once and the offset to the old pose decays
// inertially), and each Update advances the layers, samples and blends the animated bones into the
// object's Skeleton (directly or through a retarget map), moves the object by the root bone's motion,
// writes the base layer's property and blend-shape tracks and delivers the events and audio cues the
// step passed.
//
//   auto playback = animator->Play(walk.Value, 0.2f, 0);   // crossfade over 0.2 s on layer 0
//   animator->Update(dt);                                 // normally done by the animation system
//
// Main thread only. Everything it refers to is kept as object handles and resolved at each use.

#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Animation/AnimationLayer.h>
#include <Quillfern/Animation/Retarget.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Animator;
class Skeleton;

enum class AnimatorUpdateMode : uint8_t
{
    Normal = 0,         // Update stage, scaled delta time
    AnimatePhysics = 1, // FixedUpdate stage, the fixed step
    UnscaledTime = 2,   // Update stage, unscaled delta time
};
QF_REFLECT_ENUM(AnimatorUpdateMode, Normal, AnimatePhysics, UnscaledTime)

struct BlendMotion
{
    uint64_t clip = 0;
    float weight = 1.0f;
    float speed = 1.0f;
};

// What PlayBlend returns: live while the Animator resolves and the layer's play count still equals the
// handle's; every later play on the layer makes it stale. All zero is the null handle.
struct AnimatorPlayback
{
    uint64_t animator = 0;
    int32_t layer = 0;
    int32_t playCount = 0;

    bool IsNull() const { return animator == 0 && layer == 0 && playCount == 0; }
    AnimationLayer* GetLayer() const; // null unless live
    bool IsPlaying() const;
    uint64_t GetClip() const;
    float GetTime() const;
    void SetTime(float seconds) const;
    float GetSpeed() const;
    void SetSpeed(float speed) const;
    void Stop() const;
};

// One channel of an inertial offset: a unit direction (or rotation axis), the initial offset (length,
// or angle in degrees), its initial velocity per second and the blend time (0: inactive).
struct OffsetChannel
{
    Vec3 direction{0.0f, 0.0f, 0.0f};
    float x0 = 0.0f;
    float u0 = 0.0f;
    float t1 = 0.0f;

    // The quintic that starts at x0 with slope u0 and reaches 0 with zero slope and curvature at t1.
    static float Evaluate(float x0, float u0, float t1, float t);
};

struct BoneOffset
{
    int16_t bone = -1;
    OffsetChannel position;
    OffsetChannel rotation;
    OffsetChannel scale;
};

struct InertializationRecord
{
    std::pmr::vector<BoneOffset> offsets{Memory::GetResource(MemoryTag::Scene)}; // sorted by bone
    float elapsed = 0.0f;
    float duration = 0.0f;
};

struct RetargetState
{
    uint64_t source = 0; // RetargetProfile handles
    uint64_t target = 0;
    RetargetMap map;
    std::pmr::vector<BonePose> sourcePose{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<BonePose> targetPose{Memory::GetResource(MemoryTag::Scene)};
    uint64_t keySource = 0;
    uint64_t keyTarget = 0;
    const SkeletonAsset* keySkeleton = nullptr;
    int16_t status = 0; // 1: map built and in use
    bool warned = false;
};

// What an event listener receives.
struct AnimatorEvent
{
    uint64_t nameHash = 0;
    uint64_t clip = 0;
    int32_t layer = 0;
    float time = 0.0f; // clip time in seconds
    Vec4 payload{0.0f, 0.0f, 0.0f, 0.0f};
    AnimationTrackKind kind = AnimationTrackKind::Event;
    uint64_t targetObject = 0;
    uint64_t targetComponent = 0;
    uint64_t audioAsset = 0;
};

using AnimatorEventCallback = void (*)(const AnimatorEvent* event, void* userData);

struct AnimatorEventListener
{
    uint32_t id = 0;
    AnimatorEventCallback fn = nullptr;
    void* userData = nullptr;
};

// A stretch of clip time a step passed between two wraps: from < to forward, from > to backward.
struct ClipRun
{
    float from = 0.0f;
    float to = 0.0f;
};

inline constexpr uint32_t MaxClipRuns = 64;

// The clip time playback shows for x: 0 for a non-positive length or a non-finite x; None clamps,
// Loop wraps, PingPong bounces.
float WrapClipTime(float x, float length, AnimationLoopMode mode);
// Splits the interval a..b of unwrapped clip time into runs of clip time at the clip's wraps. At most
// capacity runs; when more cycles were crossed the oldest are dropped and truncated is set.
uint32_t SplitIntervalRuns(float a, float b, float length, AnimationLoopMode mode, ClipRun* runs, uint32_t capacity,
                           bool& truncated);

// Reflected "Animator": base Component, creatable; fields _clip, _playAutomatically, _speed,
// _updateMode, _applyRootMotion, _priority.
class Animator : public Component
{
    QF_REFLECTED(Animator, Component)
public:
    Animator() = default;
    ~Animator() override;

    void OnEnable() override;
    void OnDisable() override;

    // Layers.
    AnimationLayer* EnsureBaseLayer();
    int32_t AddLayer();
    AnimationLayer* GetLayer(int32_t index) const;
    bool RemoveLayer(int32_t index);
    int32_t GetLayerCount() const { return static_cast<int32_t>(layers.size()); }

    // Playback. A negative duration uses the "defaultTransitionDuration" setting; 0 switches at once.
    AnimatorPlayback PlayBlend(const BlendMotion* motions, size_t count, float duration, int32_t layerIndex);
    AnimatorPlayback Play(uint64_t clip, float duration, int32_t layerIndex);
    void StopAll();
    bool IsPlaying() const;
    float GetTime() const;
    void SetTime(float seconds);
    uint32_t BoundChannelCount() const;

    // One evaluation over a time step in seconds.
    void Update(float dt);

    // Skeleton and retargeting.
    uint64_t GetSkeleton() const;
    // The skeleton asset a Skeleton component names, or null when it is gone or of another type.
    static const SkeletonAsset* ResolveSkeletonAsset(const Skeleton* skeleton);
    void SetRetarget(uint64_t sourceProfile, uint64_t targetProfile);
    void ClearRetarget();
    bool IsRetargeting() const { return retarget != nullptr && retarget->status == 1; }
    bool EnsureRetargetMap(const SkeletonAsset* skeleton);
    const SkeletonAsset* GetSamplingSkeleton(const SkeletonAsset* skeleton) const;
    BonePose GetBindPose(const SkeletonAsset* skeleton, int16_t bone) const;
    void ResetBindings();

    // Evaluation pieces.
    BonePose SampleBone(const BonePose& bind, int16_t bone, bool crossfadeSource, float stepBack) const;
    void RebuildAnimatedBones();
    void CaptureInertialization(const SkeletonAsset* samplingSkeleton, float dt);
    static bool MeasureOffset(const BonePose& sourceNow, const BonePose& targetNow, const BonePose& sourceBefore,
                              const BonePose& targetBefore, float step, float duration, BoneOffset& out);
    static BonePose ApplyOffset(const BonePose& pose, const BoneOffset& entry, float elapsed);
    int16_t GetRootMotionBone(const SkeletonAsset* samplingSkeleton) const;
    BonePose ComputeRootMotion(int16_t rootBone);
    void ApplyPropertyTracks();

    // Events.
    uint32_t AddEventListener(AnimatorEventCallback fn, void* userData);
    bool RemoveEventListener(uint32_t id);
    uint32_t IntervalRuns(float from, float to, const AnimationClip& clip, uint8_t& warned, ClipRun* runs) const;
    void CollectEvents(AnimationLayer& layer, int32_t layerIndex, bool inclusiveEnd, std::pmr::vector<AnimatorEvent>& list) const;
    static bool InvokeEventMethod(void* target, const TypeInfo* type, uint64_t nameHash);

    // Reflected fields.
    Handle<AnimationClip> _clip;
    bool _playAutomatically = true;
    float _speed = 1.0f;
    AnimatorUpdateMode _updateMode = AnimatorUpdateMode::Normal;
    bool _applyRootMotion = true;
    float _priority = 0.0f;

    std::pmr::vector<AnimationLayer*> layers{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<int16_t> animatedBones{Memory::GetResource(MemoryTag::Scene)};
    InertializationRecord* inertialization = nullptr;
    RetargetState* retarget = nullptr;
    float pendingCrossfade = 0.0f;
    std::pmr::vector<AnimatorEventListener> listeners{Memory::GetResource(MemoryTag::Scene)};
    uint32_t nextListenerId = 1;
    BonePose rootReference;
    uint8_t rootMotionActive = 0;
    int16_t rootBone = -1;
    BonePose rootMotionDelta;

private:
    // The clips and clip times of the active layers' motions for one pose output; valid only while it runs.
    struct MotionSample
    {
        const AnimationClip* clip = nullptr;
        float time = 0.0f;
        float referenceTime = 0.0f;
        // Where the last bone's binding was found: the output visits bones in ascending order.
        mutable uint32_t bindingCursor = 0;
    };
    std::pmr::vector<MotionSample> motionCache{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint32_t> motionCacheStart{Memory::GetResource(MemoryTag::Scene)};
    bool motionCacheValid = false;

    void BuildMotionCache();
    void SyncClipAndAutoStart();
    void DropInertialization();
    void DeliverEvents(std::pmr::vector<AnimatorEvent>& events);
};
} // namespace Quillfern
