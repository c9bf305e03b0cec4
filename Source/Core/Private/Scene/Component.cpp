#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>

namespace Quillfern
{
QF_REFLECT(Component)
{
    type.Flags(TypeComponent).Abstract(); // every class deriving from it inherits the component flag
    QF_FIELD(_enabledSelf, Attr::Hidden());
}

// Kept data is applied by the scene system, never through fields; it is never created by type.
QF_REFLECT(UnresolvedComponent) {}

QF_REFLECT(Behavior) { type.Abstract(); }

uint8_t Behavior::GetUpdateMask() const
{
    const TypeInfo* type = GetType();
    const Attribute* ticks = type != nullptr ? type->FindAttribute(AttributeHash::BehaviorTicks) : nullptr;
    if (ticks == nullptr || ticks->Value.TypeHash != BuiltinHash::I64)
        return 0;
    return static_cast<uint8_t>(*static_cast<const int64_t*>(ticks->Value.Data()));
}
} // namespace Quillfern
