#pragma once
// UIDocumentAsset: a screen's element tree, loaded from a .qfxml document. Its tree travels in its own
// cooked form, so the reflected form is only the Asset base.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
// Reflected "UIDocumentAsset": base Asset, creatable (storage zeroed before construction), no fields.
class UIDocumentAsset : public Asset
{
    QF_REFLECTED(UIDocumentAsset, Asset)
public:
    UIDocumentAsset() = default;
    ~UIDocumentAsset() override = default;

    // The element tree in document order; empty for a new document.
    std::pmr::vector<uint8_t> elements{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> styleSheets{Memory::GetResource(MemoryTag::Asset)}; // style-sheet asset handles
    std::pmr::string text{Memory::GetResource(MemoryTag::Asset)};                 // the document's strings
};
} // namespace Quillfern
