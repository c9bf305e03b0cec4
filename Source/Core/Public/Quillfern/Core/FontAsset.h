#pragma once
// FontAsset: a font's face data and its fallbacks; the font system loads the faces on first use.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
// Reflected "FontAsset": base Asset, creatable (storage zeroed before construction), no fields.
class FontAsset : public Asset
{
    QF_REFLECTED(FontAsset, Asset)
public:
    FontAsset() = default;
    ~FontAsset() override = default;

    std::pmr::vector<uint8_t> faceData{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> fallbacks{Memory::GetResource(MemoryTag::Asset)}; // font asset handles
    uint32_t faceIndex = 0;
};
} // namespace Quillfern
