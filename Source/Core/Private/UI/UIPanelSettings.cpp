#include <Quillfern/Core/UIPanelSettings.h>

#include <Quillfern/Core/FontAsset.h>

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
} // namespace Quillfern
