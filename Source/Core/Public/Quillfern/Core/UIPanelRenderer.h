#pragma once
// UIPanelRenderer: shows a UI document on a UI surface with the given panel settings.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class UIDocumentAsset;
class UIPanelSettings;

// Reflected "UIPanelRenderer": base Component, creatable (storage zeroed before construction); fields
// _document, _panelSettings, _sortOrder.
class UIPanelRenderer : public Component
{
    QF_REFLECTED(UIPanelRenderer, Component)
public:
    UIPanelRenderer() = default;
    ~UIPanelRenderer() override = default;

    // Enabled: a panel surface with these settings and order, the document instantiated at its root.
    // Disabled: the surface and the instance go away.
    void OnEnable() override;
    void OnDisable() override;

    Handle<UIDocumentAsset> _document;
    Handle<UIPanelSettings> _panelSettings;
    float _sortOrder = 0.0f;
    // Element handles of the document instance on the panel's surface; empty until it is shown.
    std::pmr::vector<uint64_t> instancedElements{Memory::GetResource(MemoryTag::UI)};
    uint64_t context = 0; // the UI context drawing the panel; 0 while not shown
    int32_t surface = 0;  // the panel surface; 0 while not shown
};
} // namespace Quillfern
