#pragma once
// RenderPass: the asset base of the renderer's passes. Each concrete pass class registers a creatable
// type of its own and sets where in the frame it runs.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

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

// Reflected "RenderPass": base Asset, not creatable; fields point, position.
class RenderPass : public Asset
{
    QF_REFLECTED(RenderPass, Asset)
public:
    RenderPass() = default;
    ~RenderPass() override = default;

    PassPoint point = PassPoint::BeforeFrame;            // set by the concrete pass class
    FrameStagePosition position = FrameStagePosition::Early; // set by the concrete pass class
};
} // namespace Quillfern
