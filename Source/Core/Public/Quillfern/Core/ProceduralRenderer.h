#pragma once
// ProceduralRenderer: the base of components that produce their own draws (trails, lines, visual
// effects). The render system gathers them each frame; derived classes run this constructor as their
// base part. Never created by type.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/ShadowCasting.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
struct ProceduralLists;
struct ProceduralContext;
struct ProceduralStepContext;

// What a procedural renderer states in Declare: its world bounds, its draw items (a material each, with a
// sort position and shadow casting), the buffers each item's draws read, and its view steps (GPU work run
// once per view) with the buffers each step reads and writes. A refused declaration is dropped with a
// WARN saying what to change; the others stay.
struct ProceduralDeclaration
{
    ProceduralLists* lists = nullptr;
    uint32_t renderer = 0; // this renderer's entry in the frame's procedural items
    uint8_t inStep = 0;    // 1 after AddViewStep, 0 after AddItem

    // Valid when max >= min on every axis (a NaN makes them invalid); a later call replaces the bounds.
    void SetBounds(const Vec3& boundsMin, const Vec3& boundsMax);
    // The item's index within the renderer (0, 1, 2, ... in call order).
    uint32_t AddItem(uint64_t material, const Vec3& sortPosition, ShadowCasting casting);
    // The step's index within the renderer.
    uint32_t AddViewStep();
    // Inside a step: a step read; otherwise a read of the last item (ShaderResource or IndirectArgument).
    void Read(uint64_t buffer, RHI::ResourceState state);
    // Only inside a step (TransferDst or UnorderedAccess).
    void Write(uint64_t buffer, RHI::ResourceState state);
    void DeclareStepAccess(uint64_t buffer, RHI::ResourceState state, bool write);
};
// The axis-aligned box (outMin, outMax) around the box (boxMin, boxMax) taken through an affine matrix.
void TransformBounds(const Vec3& boxMin, const Vec3& boxMax, const Mat4& matrix, Vec3& outMin, Vec3& outMax);

// What a renderer's Record draws through, for the item being recorded. Draw and DrawIndirect serve a
// procedural program (its vertex program makes the geometry); DrawTriangles a mesh surface over vertex
// records the renderer supplies (52 bytes each). Each returns true when the draw was recorded.
struct ProceduralContext
{
    RHI::CommandList* list = nullptr;
    RHI::Device* device = nullptr;
    ProceduralLists* lists = nullptr;
    uint32_t materialEntry = 0; // the item's entry in the frame's material entries
    uint32_t item = 0;          // the item's index within its renderer
    uint8_t mode = 0;           // 0 scene colour, 1 depth prepass, 2 shadow casters, 3 id pass
    uint32_t id = 0;            // what the id pass writes
    uint8_t colorFormat = 0;
    uint8_t depthFormat = 0;
    uint32_t samples = 1;
    RHI::UploadAllocation passInputs;
    RHI::UploadAllocation viewConstants; // set 0 is bound only when mapped
    RHI::TextureHandle viewTextures[5];  // shadow, punctual shadow, environment, second environment, ambient occlusion
    RHI::TextureHandle sceneInputs[3];   // scene colour, depth and normals for a material reading them (0: black)
    uint32_t* drawCounter = nullptr;
    Mat4 view;
    Mat4 projection;
    Vec3 cameraPosition;
    uint32_t extent[2] = {0, 0};
    float depthBias[2] = {0.0f, 0.0f}; // a shadow pass's (constant, slope)

    bool Draw(std::span<const uint8_t> push, uint32_t vertices, uint32_t instances);
    bool DrawIndirect(std::span<const uint8_t> push, RHI::BufferHandle arguments, uint64_t offset);
    bool DrawTriangles(std::span<const uint8_t> vertexRecords, uint32_t count, bool receivesShadows);
    // The shared binding step: program check, push size, state, pipeline and sets 0 to 2, push bytes.
    bool BindItem(std::span<const uint8_t> push, bool meshSurface);
};

// What ExecuteStep records through: a frame-pass context whose step is the renderer's own step index,
// checked against that step's declared accesses, and the view the step runs for.
struct ProceduralStepContext : FramePassContext
{
    Mat4 view;
    Mat4 projection;
    Vec3 cameraPosition;
    uint32_t viewSize[2] = {0, 0};
};

// Reflected "ProceduralRenderer": base Component, component and abstract; field _renderingLayerMask.
class ProceduralRenderer : public Component
{
    QF_REFLECTED(ProceduralRenderer, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    ProceduralRenderer() = default;
    ~ProceduralRenderer() override = default;

    // Once per frame in the graph build: bounds, items, reads and view steps.
    virtual void Declare(ProceduralDeclaration& declaration) { (void)declaration; }
    // Once per drawn item, with that item current in the context.
    virtual void Record(ProceduralContext& context) { (void)context; }
    // Once per declared view step and view.
    virtual void ExecuteStep(ProceduralStepContext& context) { (void)context; }

    uint32_t _renderingLayerMask = 1;
    // The last drawn frame's visibility, written by the render system after it built that frame's graph:
    // seen when a view of the renderer's scenes looked for it (its type not left out, an item declared),
    // visible when such a view also found it in its frustum, layers and level of detail.
    uint8_t seenThisFrame = 0;
    uint8_t visible = 0;
};
} // namespace Quillfern
