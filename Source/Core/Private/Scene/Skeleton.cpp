#include <Quillfern/Core/Skeleton.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/SceneObject.h>

namespace Quillfern
{
QF_REFLECT(Skeleton)
{
    type.Creatable();
    QF_FIELD(_skeleton);
    QF_FIELD(_exposedBones, Attr::Hidden());
    QF_FIELD(_exposedObjects, Attr::Hidden());
}
} // namespace Quillfern
