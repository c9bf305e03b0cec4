#include <Quillfern/Core/SceneObject.h>

namespace Quillfern
{
QF_REFLECT(SceneObject)
{
    type.Creatable();
    QF_FIELD(name);
    QF_FIELD(_activeSelf, Attr::Hidden());
    QF_FIELD(_localPosition);
    QF_FIELD(_localRotation);
    QF_FIELD(_localScale);
}
} // namespace Quillfern
