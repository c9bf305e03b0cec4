// Reflected forms of the curve and gradient value types. They are held by value inside components and
// assets, which construct them with their own memory resource, so none of them has lifecycle callbacks:
// the type registry never creates one on its own.
#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Gradient.h>

namespace Quillfern
{
QF_REFLECT(Keyframe)
{
    QF_FIELD(time);
    QF_FIELD(value);
    QF_FIELD(inTangent);
    QF_FIELD(outTangent);
    QF_FIELD(inTangentMode);
    QF_FIELD(outTangentMode);
    QF_FIELD(broken);
}

QF_REFLECT(AnimationCurve)
{
    QF_FIELD(keys);
    QF_FIELD(preWrapMode);
    QF_FIELD(postWrapMode);
}

QF_REFLECT(GradientColorKey)
{
    QF_FIELD(color);
    QF_FIELD(time);
}

QF_REFLECT(GradientAlphaKey)
{
    QF_FIELD(alpha);
    QF_FIELD(time);
}

QF_REFLECT(Gradient)
{
    QF_FIELD(colorKeys);
    QF_FIELD(alphaKeys);
    QF_FIELD(mode);
}
} // namespace Quillfern
