#include "Player/MirlCustomization.h"

#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TextureAsset.h>

using namespace Quillfern;

QF_REFLECT(MirlStretch)
{
    type.Constructible();
    QF_FIELD(part);
    QF_FIELD(offset);
    QF_FIELD(maxValue);
    QF_FIELD(direction);
    QF_FIELD(root);
    QF_FIELD(control);
}

float MirlStretch::Distance(const MirlLook& look) const
{
    switch (part)
    {
    case MirlBodyPart::ForwardRightUp:
    case MirlBodyPart::ForwardLeftUp:
    case MirlBodyPart::ForwardRightDown:
    case MirlBodyPart::ForwardLeftDown:
    case MirlBodyPart::BackRight:
    case MirlBodyPart::BackLeft:
        return maxValue * look.legsLength;
    case MirlBodyPart::Neck:
        return look.neckLength * 0.03f;
    case MirlBodyPart::Spine:
        return look.backLength * 0.03f;
    default:
        return maxValue * offset;
    }
}

QF_REFLECT(MirlCustomization)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_look);
    QF_FIELD(_items);
    QF_FIELD(_body);
    QF_FIELD(_skeleton);
    QF_FIELD(_eyes);
    QF_FIELD(_horn);
    QF_FIELD(_hornLight);
    QF_FIELD(_teeth);
    QF_FIELD(_tongue);
    QF_FIELD(_tongueShown);
    QF_FIELD(_wingsBat);
    QF_FIELD(_wingsPeg);
    QF_FIELD(_earRight);
    QF_FIELD(_earLeft);
    QF_FIELD(_stretches);
    QF_FIELD(_tailRoot);
    QF_FIELD(_headRoot);
    QF_FIELD(_tails);
    QF_FIELD(_manes);
    QF_FIELD(_backs);
    QF_FIELD(_itemObjects);
    QF_FIELD(_wornPrefabs);
    QF_FIELD(_pupils);
    QF_FIELD(_patterns);
    QF_FIELD(_maleDecals);
    QF_FIELD(_femaleDecals);
    QF_FIELD(_tailSitEulers);
    QF_FIELD(_tailLieEulers);
}

void MirlCustomization::SetHornGlow(float glow, float lightIntensity)
{
    _hornGlow = glow;
    if (Light* light = _hornLightSource.Resolve())
        light->_intensity = lightIntensity;
}

void MirlCustomization::SetLook(const MirlLook& look)
{
    _look = look;
}
