#pragma once
// The UI renderer as the UI system holds it: the atlas backend of the font and icon systems and the
// frame's draw statistics. It draws on no device yet: every atlas request answers 0 and nothing is drawn.

#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/UIFontSystem.h>

namespace Quillfern::UI
{
class RHIUIRenderer final : public IAtlasBackend
{
public:
    RHIUIRenderer() = default;

    RHI::TextureHandle CreateAtlasTexture(Vec2I, uint8_t) override { return {}; }
    bool UploadAtlasRegion(RHI::TextureHandle, const AtlasRect&, const uint8_t*, uint64_t) override { return false; }
    RHI::Device* GetDevice() const { return nullptr; }
};
} // namespace Quillfern::UI
