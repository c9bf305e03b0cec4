#pragma once
// UIPanelRenderer: the scene component that shows a UI document on a panel surface of the UI system.
//
// While enabled it owns one panel surface (sized and scaled to the UI screen by its panel settings) and
// the document instantiated there with the settings' font, size and colour. Every enabled panel renderer
// is synchronised once per frame from the UIUpdate stage at order 0, before the UI system's own update:
// a new document, new settings or a change of the document's content rebuilds it; a new sort order only
// re-sorts the panels. Element handles from FindElement are good until the next rebuild.
//
//   UIPanelRenderer* panel = object->AddComponent<UIPanelRenderer>();
//   panel->SetDocument(document);
//   UI::ElementHandle play = panel->FindElement("play");
//
// Main thread only.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/UIContext.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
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
    struct NamedElement
    {
        uint64_t nameHash = 0;
        UI::ElementHandle handle;
    };

    UIPanelRenderer() = default;
    ~UIPanelRenderer() override = default;

    // Makes the surface (when the UI system runs) and joins the per-frame sync.
    void OnEnable() override;
    // Leaves the sync and destroys the surface with the document instance.
    void OnDisable() override;

    // The surface's context; null without a surface.
    UI::Context* GetContext() const;
    // The current build's element of that name, the last one made when the name occurs twice; the
    // invalid handle for an empty name, without a surface or when no live element has it.
    UI::ElementHandle FindElement(std::string_view name) const;

    // Store the field; with a surface, update it and rebuild.
    void SetDocument(Handle<UIDocumentAsset> document);
    void SetPanelSettings(Handle<UIPanelSettings> settings);
    // Stores the order; with a surface, updates it (no rebuild).
    void SetSortOrder(float order);
    // Hands the current settings, order and name to the surface.
    void ApplySurfaceSettings();
    // Destroys the surface and forgets the instance, staying in the sync.
    void ReleaseSurface();

    int32_t GetSurface() const { return surface; }
    // The named elements of the current build, in build order.
    const std::pmr::vector<NamedElement>& GetElementNames() const { return elementNames; }
    // Name hashes as FindElement computes them: FNV-1a 64, each byte sign-extended.
    static uint64_t HashName(std::string_view name);
    // How many panel renderers the per-frame sync holds.
    static size_t GetSyncCount();

    Handle<UIDocumentAsset> _document;
    Handle<UIPanelSettings> _panelSettings;
    float _sortOrder = 0.0f;

private:
    void CreateSurface();
    void PushSurfaceDesc();
    void Rebuild();
    void Sync();
    static void SyncAll(void* context, void* userData);

    int32_t surface = 0;
    uint64_t builtDocument = 0;
    uint64_t appliedSettings = 0;
    float appliedOrder = 0.0f;
    uint64_t builtContentHash = 0;
    std::pmr::vector<NamedElement> elementNames{Memory::GetResource(MemoryTag::UI)};
};
} // namespace Quillfern
