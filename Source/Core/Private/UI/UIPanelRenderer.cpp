#include <Quillfern/Core/UIPanelRenderer.h>

#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UISystem.h>

namespace Quillfern
{
QF_REFLECT(UIPanelRenderer)
{
    type.CreatableZeroed();
    QF_FIELD(_document);
    QF_FIELD(_panelSettings);
    QF_FIELD(_sortOrder);
}

void UIPanelRenderer::OnEnable()
{
    UIDocumentAsset* document = _document.Resolve();
    if (surface != 0 || document == nullptr || !UISystem::IsInitialized())
        return;
    PanelSurfaceDesc desc;
    desc.panelSettings = _panelSettings.Value;
    desc.order = _sortOrder;
    desc.name = GetOwner() != nullptr ? GetOwner()->name : std::string("UIPanelRenderer");
    surface = UISystem::CreatePanelSurface(desc);
    UI::Context* ui = UISystem::GetSurfaceContext(surface);
    if (ui == nullptr)
    {
        surface = 0;
        return;
    }
    UI::TextDefaults defaults;
    if (const UIPanelSettings* settings = _panelSettings.Resolve())
    {
        defaults.font = settings->font.Value;
        defaults.fontSizePx = settings->fontSizePx;
        defaults.textColor = settings->textColor;
    }
    const UI::ElementHandle root = document->Instantiate(*ui, ui->GetRoot(), defaults);
    instancedElements.assign(1, (uint64_t(root.generation) << 32) | root.index);
    context = reinterpret_cast<uint64_t>(ui);
}

void UIPanelRenderer::OnDisable()
{
    if (surface != 0)
        UISystem::DestroySurface(surface);
    surface = 0;
    context = 0;
    instancedElements.clear();
}
} // namespace Quillfern
