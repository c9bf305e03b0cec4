#pragma once
// UIPanelSettings: how a UI panel scales to its surface, and the default font and text colour of its
// documents. Stored as a data asset (.qfpanel) of its reflected fields.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string_view>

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

    // The JSON text of the reflected fields; a missing file is an ERROR and false.
    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;
    // The reflected fields; a set font is listed as a dependency so that it loads with the settings.
    bool Cook(CookedWriter& record, CookedWriter& payload) override;

    // The scale of a panel without settings: the DPI scale, at least 0.01.
    static float DefaultScale(float dpiScale);
    // The scale these settings give a panel on a screen of that size and DPI scale; at least 0.01.
    static float ComputeScale(const UIPanelSettings& settings, Vec2I screenSize, float dpiScale);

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

namespace Quillfern
{
// The ".qfpanel" importer: a new settings asset read from the JSON source.
class UIPanelSettingsImporter final : public IAssetImporter
{
public:
    static UIPanelSettingsImporter& Instance();
    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "UI/Panel Settings"; }
    std::string_view GetDefaultFileName() const override { return "New Panel Settings.qfpanel"; }
    Asset* CreateDraft() override;
};
} // namespace Quillfern
