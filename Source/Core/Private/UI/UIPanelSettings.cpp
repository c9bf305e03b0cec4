#include <Quillfern/Core/UIPanelSettings.h>

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Quillfern
{
QF_REFLECT(UIPanelSettings)
{
    type.CreatableZeroed();
    QF_FIELD(scaleMode);
    QF_FIELD(scale, Attr::Range(0.01f, 100.0f));
    QF_FIELD(referenceDPI, Attr::Range(1.0f, 1000.0f));
    QF_FIELD(referenceResolution);
    QF_FIELD(screenMatchMode);
    QF_FIELD(match, Attr::Range(0.0f, 1.0f));
    QF_FIELD(logarithmicMatch);
    QF_FIELD(sortOrder);
    QF_FIELD(font);
    QF_FIELD(fontSizePx, Attr::Range(1.0f, 512.0f));
    QF_FIELD(textColor);
}

bool UIPanelSettings::Import(std::string_view sourcePath)
{
    if (!FileSystem::Exists(sourcePath))
    {
        QF_LOG_ERROR("Asset", "UIPanelSettings::Import: source '{}' doesn't exist", sourcePath);
        return false;
    }
    return ReadJsonText(this, GetType(), FileSystem::ReadText(sourcePath, MemoryTag::Asset));
}

bool UIPanelSettings::Export(std::string_view sourcePath)
{
    std::string text;
    WriteJsonText(text, this, GetType());
    return FileSystem::WriteText(sourcePath, text);
}

bool UIPanelSettings::Cook(CookedWriter& record, CookedWriter& payload)
{
    if (!Asset::Cook(record, payload))
        return false;
    if (font.Value != 0 && record.ReferencedAssets != nullptr)
        if (const auto* fontAsset = dynamic_cast<const Asset*>(ObjectRegistry::Resolve(font.Value)))
            if (!fontAsset->assetId.IsZero())
                record.ReferencedAssets->push_back(fontAsset->assetId);
    return true;
}

float UIPanelSettings::DefaultScale(float dpiScale) { return std::max(0.01f, dpiScale); }

float UIPanelSettings::ComputeScale(const UIPanelSettings& settings, Vec2I screenSize, float dpiScale)
{
    float c = 1.0f;
    switch (settings.scaleMode)
    {
    case UIPanelScaleMode::ScaleWithScreenSize:
    {
        const Vec2I reference = settings.referenceResolution;
        if (reference.x > 0 && reference.y > 0 && screenSize.x > 0 && screenSize.y > 0)
        {
            const float rx = float(screenSize.x) / float(reference.x);
            const float ry = float(screenSize.y) / float(reference.y);
            switch (settings.screenMatchMode)
            {
            case UIPanelScreenMatchMode::Shrink: c = std::max(rx, ry); break;
            case UIPanelScreenMatchMode::Expand: c = std::min(rx, ry); break;
            default:
            {
                // NaN reads as 0 (the width ratio).
                const float t = settings.match > 0.0f ? std::min(settings.match, 1.0f) : 0.0f;
                c = settings.logarithmicMatch ? std::pow(rx, 1.0f - t) * std::pow(ry, t) : rx + (ry - rx) * t;
                break;
            }
            }
        }
        break;
    }
    case UIPanelScaleMode::ConstantPhysicalSize:
        if (dpiScale > 0.0f && settings.referenceDPI > 0.0f)
            c = dpiScale * 96.0f / settings.referenceDPI;
        break;
    default: break;
    }
    const float scaled = c * settings.scale;
    // A NaN factor (from the fields) falls to the floor rather than through it.
    return scaled > 0.01f ? scaled : 0.01f;
}

UIPanelSettingsImporter& UIPanelSettingsImporter::Instance()
{
    static UIPanelSettingsImporter importer;
    return importer;
}

uint64_t UIPanelSettingsImporter::GetAssetTypeHash() const { return UIPanelSettings::StaticType()->Hash; }

Asset* UIPanelSettingsImporter::ImportPath(std::string_view absolutePath)
{
    Asset* asset = CreateDraft();
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

Asset* UIPanelSettingsImporter::CreateDraft()
{
    return dynamic_cast<Asset*>(TypeRegistry::CreateInstance(UIPanelSettings::StaticType(), MemoryTag::Asset));
}
} // namespace Quillfern
