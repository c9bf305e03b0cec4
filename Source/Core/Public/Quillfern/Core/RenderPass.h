#pragma once
// RenderPass: the asset base of the renderer's passes. Each concrete pass class registers a creatable
// type of its own and sets where in the frame it runs.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace Quillfern
{
// Where in the frame a pass runs, in frame order.
enum class PassPoint : uint8_t
{
    BeforeFrame = 0,
    Skinning = 1,
    BeforeShadows = 2,
    Shadows = 3,
    AfterShadows = 4,
    BeforePrepass = 5,
    DepthPrepass = 6,
    AfterPrepass = 7,
    BeforeOpaque = 8,
    Opaque = 9,
    AfterOpaque = 10,
    Sky = 11,
    BeforeTransparent = 12,
    Transparent = 13,
    AfterTransparent = 14,
    BeforePost = 15,
    Post = 16,
    AfterPost = 17,
    Tonemap = 18,
    Overlay = 19,
    Present = 20,
};
QF_REFLECT_ENUM(PassPoint, BeforeFrame, Skinning, BeforeShadows, Shadows, AfterShadows, BeforePrepass, DepthPrepass,
                AfterPrepass, BeforeOpaque, Opaque, AfterOpaque, Sky, BeforeTransparent, Transparent, AfterTransparent,
                BeforePost, Post, AfterPost, Tonemap, Overlay, Present)

// Order among passes at the same point.
enum class FrameStagePosition : uint8_t
{
    Early = 0,
    Normal = 1,
    Late = 2,
};
QF_REFLECT_ENUM(FrameStagePosition, Early, Normal, Late)

struct PassContext;
class MaterialAsset;

// Scene inputs a pass samples (GetSceneInputs), bound as qfnSceneColor, qfnSceneDepth and qfnSceneNormals.
enum : uint8_t
{
    SceneInputColor = 1,
    SceneInputDepth = 2,
    SceneInputNormals = 4,
};

// What a pass asks of the frame for one view: intermediate targets of the view's size divided by their
// divisor, the steps that render into them (each step is one recorded pass), a produced output and a
// volume texture. The render system fills the view size and camera position before DeclarePlan.
struct PassPlan
{
    static constexpr uint32_t MaxTargets = 24;
    static constexpr uint32_t MaxSteps = 48;
    static constexpr uint8_t None = 255;          // as a step's write: the view's own colour and depth
    static constexpr uint8_t KindAmbientOcclusion = 1;

    struct Target
    {
        uint8_t format = 6; // RHI::PixelFormat, RGBA16Float
        uint16_t divisor = 1;
    };
    struct Step
    {
        uint8_t write = None;
        uint8_t readA = None;
        uint8_t readB = None;
    };

    uint32_t width = 0;
    uint32_t height = 0;
    Vec3 cameraPosition;
    uint32_t targetCount = 0;
    uint32_t stepCount = 0;
    uint32_t writtenMask = 0;   // targets some step renders into
    uint8_t produced = 0;       // bit per kind
    uint8_t producedTarget[8] = {None, None, None, None, None, None, None, None}; // by kind bit
    uint8_t volume = 0;
    uint8_t volumeFormat = 2; // RHI::PixelFormat, RGBA8Unorm
    uint32_t volumeWidth = 0, volumeHeight = 0, volumeDepth = 0;
    std::span<const uint8_t> volumeData; // must outlive the frame's build
    uint64_t volumeIdentity = 0;
    Target targets[MaxTargets];
    Step steps[MaxSteps];

    // A target of the view's size / divisor (below 2 means 1); 255 past MaxTargets (ERROR).
    uint8_t AddTarget(uint8_t format, uint16_t divisor);
    // Appends a step; false (ERROR) for a write to an undeclared target, a read of a target no earlier step
    // wrote, or a read of the target it renders into; false silently past MaxSteps.
    bool AddStep(uint8_t write, uint8_t readA = None, uint8_t readB = None);
    // Names a declared target as the plan's output of one kind (a single bit), once per kind.
    bool Produce(uint8_t kind, uint8_t target);
    // A 3D texture uploaded once per data identity and bound to every step as qfnPassVolume.
    void DeclareVolume(uint8_t format, uint32_t w, uint32_t h, uint32_t d, std::span<const uint8_t> data, uint64_t identity);
    // The target a kind's output went to, or None.
    uint8_t ProducedTarget(uint8_t kind) const;
};

// Reflected "RenderPass": base Asset, not creatable; fields point, position. Pass documents (.qfpass) are
// the JSON object form of a concrete pass class: {"_type": "FullScreenPass", "point": "Post", ...}.
class RenderPass : public Asset
{
    QF_REFLECTED(RenderPass, Asset)
public:
    RenderPass() = default;
    ~RenderPass() override = default;

    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;
    // The reflected fields; false (ERROR) when the record is damaged or names a point or position that
    // doesn't exist.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    // Records the pass for the context's view and step; the default draws nothing.
    virtual void Record(PassContext& context);
    virtual uint8_t GetSceneInputs() const;
    // Fills the plan; the default plans nothing (one step into the view's colour).
    virtual void DeclarePlan(PassPlan& plan);

    PassPoint point = PassPoint::BeforeFrame;            // set by the concrete pass class
    FrameStagePosition position = FrameStagePosition::Early; // set by the concrete pass class

    // The concrete pass a document names, read from its text; null (error set) when the text is not a
    // pass document. The caller owns the result (TypeRegistry::DestroyInstance).
    static RenderPass* ReadDocument(std::string_view text, std::string& error);
};

// Reflected "ObjectPass": the view's scene renderers of the layers, each drawn with the override material
// when it resolves, else with its own.
class ObjectPass final : public RenderPass
{
    QF_REFLECTED(ObjectPass, RenderPass)
public:
    void Record(PassContext& context) override;
    uint8_t GetSceneInputs() const override;

    uint32_t layerMask = 0xFFFFFFFFu;
    Handle<MaterialAsset> overrideMaterial;
};

// Reflected "FullScreenPass": one full-screen triangle with the material.
class FullScreenPass final : public RenderPass
{
    QF_REFLECTED(FullScreenPass, RenderPass)
public:
    void Record(PassContext& context) override;
    uint8_t GetSceneInputs() const override;

    Handle<MaterialAsset> material;
};

// Scene-input bits of the material's shader (its set-2 bindings named qfnSceneColor/Depth/Normals).
uint8_t MaterialSceneInputs(uint64_t material);
} // namespace Quillfern
