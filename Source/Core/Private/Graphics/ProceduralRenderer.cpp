#include <Quillfern/Core/ProceduralRenderer.h>

namespace Quillfern
{
// Abstract: only its derived renderers are created, running this class's constructor as their base.
QF_REFLECT(ProceduralRenderer)
{
    type.Abstract();
    QF_FIELD(_renderingLayerMask);
}
} // namespace Quillfern
