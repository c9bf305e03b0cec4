#pragma once
// UIPanelSettings: how a UI panel scales to its surface, and the default font and text colour of its
// documents. Stored as a data asset (.qfpanel) of its reflected fields.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
class FontAsset;

enum class UIPanelScaleMode : uint8_t
{
    ConstantPixelSize = 0,
    ConstantPhysicalSize = 1, // scaled by the surface's DPI against referenceDPI
    ScaleWithScreenSize = 2,  // scaled by the surface's size against referenceResolution
};
QF_REFLECT_ENUM(UIPanelScaleMode, ConstantPixelSize, ConstantPhysicalSize, ScaleWithScreenSize)

// How ScaleWithScreenSize weighs width and height.
enum class UIPanelScreenMatchMode : uint8_t
{
    MatchWidthOrHeight = 0,
    Shrink = 1,
    Expand = 2,
};
QF_REFLECT_ENUM(UIPanelScreenMatchMode, MatchWidthOrHeight, Shrink, Expand)

// Reflected "UIPanelSettings": base Asset, creatable (storage zeroed before construction); eleven fields.
class UIPanelSettings : public Asset
{
    QF_REFLECTED(UIPanelSettings, Asset)
public:
    UIPanelSettings() = default;
    ~UIPanelSettings() override = default;

    UIPanelScaleMode scaleMode = UIPanelScaleMode::ConstantPhysicalSize;
    float scale = 1.0f;
    float referenceDPI = 96.0f;
    Vec2I referenceResolution{1200, 800};
    UIPanelScreenMatchMode screenMatchMode = UIPanelScreenMatchMode::MatchWidthOrHeight;
    float match = 0.0f; // 0 width, 1 height
    bool logarithmicMatch = false;
    float sortOrder = 0.0f;
    Handle<FontAsset> font;
    float fontSizePx = 14.0f;
    Color textColor{1, 1, 1, 1};
};
} // namespace Quillfern
