#pragma once
// PassContext: what a render pass records through. The render system fills one per pass with its
// targets, formats and view; the pass asks for procedural, full-screen and object draws. Every draw
// returns false, drawing and counting nothing, when it is refused.

#include <Quillfern/Core/FrameGraph.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
// The six pass inputs, in binding-name order: qfnSceneColor, qfnSceneDepth, qfnSceneNormals,
// qfnPassInput0, qfnPassInput1, qfnPassVolume.
enum PassInput : uint32_t
{
    PassInputSceneColor = 0,
    PassInputSceneDepth = 1,
    PassInputSceneNormals = 2,
    PassInputZero = 3,
    PassInputOne = 4,
    PassInputVolume = 5,
    PassInputCount = 6,
};

struct PassContext
{
    PassCounters* counters = nullptr; // a pass without a command list draws nothing
    RHI::TextureHandle colorTarget;
    RHI::TextureHandle depthTarget; // 0: none
    uint8_t colorFormat = 0;        // RHI::PixelFormat
    uint8_t depthFormat = 0;
    uint32_t samples = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    Mat4 view;
    Mat4 projection;
    Vec3 cameraPosition;
    uint32_t viewIndex = 0; // into the frame's views; object draws refuse one past them
    RHI::TextureHandle inputs[PassInputCount]; // 0: not provided
    uint32_t step = 0;      // the plan step being recorded
    uint32_t stepCount = 1; // the plan's steps (1 when it has none)
    uint8_t sceneInputs = 0; // the pass's GetSceneInputs

    // A bare shader (no material) drawn over the targets; its set 0 holds only the globals.
    bool DrawProceduralWithShader(uint64_t shader, std::span<const uint8_t> push, uint32_t vertices, uint32_t instances);
    // A material's shader and set 1; a shader that reads per-view resources is refused.
    bool DrawProcedural(uint64_t material, std::span<const uint8_t> push, uint32_t vertices, uint32_t instances);
    // The full-screen triangle: DrawProcedural with no push bytes, 3 vertices, 1 instance.
    bool DrawFullScreen(uint64_t material);
    // The view's scene renderers of the layers into the pass's targets (an override material replaces
    // every material when it resolves).
    bool DrawObjects(uint32_t layerMask, uint64_t overrideMaterial, const Mat4& projection);
    bool DrawObjectsDefault(uint32_t layerMask, uint64_t overrideMaterial);
};
} // namespace Quillfern
