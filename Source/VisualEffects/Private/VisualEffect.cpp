#include <Quillfern/VisualEffects/VisualEffect.h>

namespace Quillfern
{
QF_REFLECT(VisualEffectPropertyOverride)
{
    QF_FIELD(name);
    QF_FIELD(value);
    QF_FIELD(overridden);
}

QF_REFLECT(VisualEffect)
{
    type.Creatable();
    QF_FIELD(asset);
    QF_FIELD(startSeed);
    QF_FIELD(resetSeedOnPlay);
    QF_FIELD(initialEventName);
    QF_FIELD(playRate);
    QF_FIELD(allowInstancing);
    QF_FIELD(properties);
}
} // namespace Quillfern
