// The UI panel renderer: a scene component that owns a panel surface, instantiates its document there and
// keeps it in step with the document, the settings and the order once per frame.
#include <Quillfern/Core/UIPanelRenderer.h>

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Core/UISystem.h>

#include <algorithm>
#include <memory>

namespace Quillfern
{
QF_REFLECT(UIPanelRenderer)
{
    type.CreatableZeroed();
    QF_FIELD(_document);
    QF_FIELD(_panelSettings);
    QF_FIELD(_sortOrder);
}

namespace
{
constexpr uint8_t PanelSyncOwnerByte = 0;
constexpr OwnerToken PanelSyncOwner = &PanelSyncOwnerByte;

// The enabled panel renderers by object handle; exists (with its frame-stage registration) while it holds
// at least one.
using PanelSyncList = std::pmr::vector<uint64_t>;
std::unique_ptr<PanelSyncList> PanelSync;

bool PanelDiffers(float a, float b) { return !(a == b); } // NaN differs from everything

UIDocumentAsset* PanelDocument(Handle<UIDocumentAsset> document)
{
    return document.Value != 0 ? dynamic_cast<UIDocumentAsset*>(ObjectRegistry::Resolve(document.Value)) : nullptr;
}
} // namespace

uint64_t UIPanelRenderer::HashName(std::string_view name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : name)
    {
        hash ^= uint64_t(int64_t(static_cast<signed char>(byte)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

size_t UIPanelRenderer::GetSyncCount() { return PanelSync != nullptr ? PanelSync->size() : 0; }

void UIPanelRenderer::OnEnable()
{
    CreateSurface();
    if (PanelSync == nullptr)
    {
        PanelSync = std::make_unique<PanelSyncList>(Memory::GetResource(MemoryTag::UI));
        FrameStages::Register(FrameStage::UIUpdate, 0, &UIPanelRenderer::SyncAll, nullptr, PanelSyncOwner);
    }
    PanelSync->push_back(GetHandle());
}

void UIPanelRenderer::OnDisable()
{
    if (PanelSync != nullptr)
    {
        std::erase(*PanelSync, GetHandle());
        if (PanelSync->empty())
        {
            FrameStages::Unregister(PanelSyncOwner);
            PanelSync.reset();
        }
    }
    ReleaseSurface();
}

void UIPanelRenderer::ReleaseSurface()
{
    if (surface != 0)
    {
        UISystem::DestroySurface(surface);
        surface = 0;
    }
    elementNames.clear();
    builtDocument = 0;
}

UI::Context* UIPanelRenderer::GetContext() const
{
    return surface != 0 ? UISystem::GetSurfaceContext(surface) : nullptr;
}

UI::ElementHandle UIPanelRenderer::FindElement(std::string_view name) const
{
    const UI::Context* context = GetContext();
    if (context == nullptr || name.empty())
        return {};
    const uint64_t hash = HashName(name);
    for (size_t i = elementNames.size(); i-- > 0;)
        if (elementNames[i].nameHash == hash && context->IsValid(elementNames[i].handle))
            return elementNames[i].handle;
    return {};
}

void UIPanelRenderer::SetDocument(Handle<UIDocumentAsset> document)
{
    _document = document;
    if (surface != 0)
    {
        PushSurfaceDesc();
        Rebuild();
    }
}

void UIPanelRenderer::SetPanelSettings(Handle<UIPanelSettings> settings)
{
    _panelSettings = settings;
    if (surface != 0)
    {
        PushSurfaceDesc();
        Rebuild();
    }
}

void UIPanelRenderer::SetSortOrder(float order)
{
    _sortOrder = order;
    if (surface != 0)
        PushSurfaceDesc();
}

void UIPanelRenderer::ApplySurfaceSettings()
{
    if (surface != 0)
        PushSurfaceDesc();
}

namespace
{
PanelSurfaceDesc PanelDesc(const UIPanelRenderer& panel)
{
    PanelSurfaceDesc desc;
    desc.panelSettings = panel._panelSettings.Value;
    desc.order = panel._sortOrder;
    const UIDocumentAsset* document = PanelDocument(panel._document);
    desc.name = document != nullptr && !document->virtualPath.empty() ? document->virtualPath
                                                                       : std::string("UIPanelRenderer");
    return desc;
}
} // namespace

void UIPanelRenderer::PushSurfaceDesc()
{
    UISystem::UpdatePanelSurface(surface, PanelDesc(*this));
    appliedSettings = _panelSettings.Value;
    appliedOrder = _sortOrder;
}

void UIPanelRenderer::CreateSurface()
{
    if (!UISystem::IsInitialized())
        return;
    surface = UISystem::CreatePanelSurface(PanelDesc(*this));
    appliedSettings = _panelSettings.Value;
    appliedOrder = _sortOrder;
    Rebuild();
}

void UIPanelRenderer::Rebuild()
{
    elementNames.clear();
    builtDocument = _document.Value;
    UIDocumentAsset* document = PanelDocument(_document);
    builtContentHash = document != nullptr ? document->ContentHash() : 0;
    UI::Context* context = GetContext();
    if (context == nullptr)
        return;
    context->DestroyChildren(context->GetRoot());
    context->ClearStyleSheets();
    if (document == nullptr)
        return;
    UI::TextDefaults defaults;
    const auto* settings = _panelSettings.Value != 0
                               ? dynamic_cast<const UIPanelSettings*>(ObjectRegistry::Resolve(_panelSettings.Value))
                               : nullptr;
    if (settings != nullptr)
    {
        defaults.fontSizePx = settings->fontSizePx;
        defaults.textColor = settings->textColor;
        const uint64_t font = settings->font.Value;
        defaults.font = font != 0 && ObjectRegistry::Resolve(font) != nullptr ? font : UISystem::GetDefaultFont();
    }
    else
    {
        defaults.font = UISystem::GetDefaultFont();
        defaults.fontSizePx = 14.0f;
        defaults.textColor = Color{1, 1, 1, 1};
    }
    std::vector<InstantiatedElement> made;
    document->InstantiateWithNames(*context, context->GetRoot(), defaults, made);
    for (const InstantiatedElement& element : made)
        if (element.node != nullptr && !element.node->id.empty())
            elementNames.push_back({HashName(element.node->id), element.handle});
}

void UIPanelRenderer::Sync()
{
    if (surface == 0)
        return;
    const bool documentChanged = _document.Value != builtDocument;
    const bool settingsChanged = _panelSettings.Value != appliedSettings;
    if (documentChanged || settingsChanged || PanelDiffers(_sortOrder, appliedOrder))
        PushSurfaceDesc();
    bool contentChanged = false;
    if (!documentChanged)
        if (const UIDocumentAsset* document = PanelDocument(_document))
            contentChanged = document->ContentHash() != builtContentHash;
    if (documentChanged || settingsChanged || contentChanged)
        Rebuild();
}

void UIPanelRenderer::SyncAll(void*, void*)
{
    if (PanelSync == nullptr)
        return;
    // A copy: syncing may enable or disable panel renderers.
    const std::vector<uint64_t> handles(PanelSync->begin(), PanelSync->end());
    for (uint64_t handle : handles)
        if (auto* panel = dynamic_cast<UIPanelRenderer*>(ObjectRegistry::Resolve(handle)))
            panel->Sync();
}
} // namespace Quillfern
