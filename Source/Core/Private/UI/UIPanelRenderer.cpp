#include <Quillfern/Core/UIPanelRenderer.h>

#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelSettings.h>

namespace Quillfern
{
QF_REFLECT(UIPanelRenderer)
{
    type.CreatableZeroed();
    QF_FIELD(_document);
    QF_FIELD(_panelSettings);
    QF_FIELD(_sortOrder);
}
} // namespace Quillfern
