#include <Quillfern/Animation/SpringBone.h>

namespace Quillfern
{
QF_REFLECT(SpringBoneCollider)
{
    type.CreatableZeroed();
    QF_FIELD(_shape);
    QF_FIELD(_radius, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_height, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_center);
}

QF_REFLECT(SpringBone)
{
    type.CreatableZeroed();
    QF_FIELD(_rootBone);
    QF_FIELD(_stiffness, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_damping, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_gravity);
    QF_FIELD(_gust);
    QF_FIELD(_gustFrequency, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_maxAngleDeg, Attr::Range(0.0f, 180.0f));
    QF_FIELD(_hingeAxis);
    QF_FIELD(_radius, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_weight, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_stepRate, Attr::Range(15.0f, 240.0f));
    QF_FIELD(_colliders);
}
} // namespace Quillfern
