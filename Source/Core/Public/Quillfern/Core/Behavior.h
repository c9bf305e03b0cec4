#pragma once
// Behavior: a component with per-frame callbacks. Each concrete behaviour class declares, as the type
// attribute BehaviorTicks, which of OnUpdate (1), OnFixedUpdate (2) and OnLateUpdate (4) it implements;
// the scene system puts it in those update lists only.
//
//   QF_REFLECT(PlayerController)
//   {
//       type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 4));
//       QF_FIELD(_speed);
//   }

#include <Quillfern/Core/Component.h>

#include <cstdint>

namespace Quillfern
{
// Reflected "Behavior": base Component, component and abstract, no fields.
class Behavior : public Component
{
    QF_REFLECTED(Behavior, Component)
public:
    Behavior() { isBehavior = 1; }
    ~Behavior() override = default;

    virtual void OnUpdate() {}
    virtual void OnFixedUpdate() {}
    virtual void OnLateUpdate() {}

    // The low byte of the dynamic type's own BehaviorTicks attribute (bases are not searched); 0 when the
    // class declares none or declares it with a value other than an i64.
    uint8_t GetUpdateMask() const;

    // Appends the behaviour to each list of its scene its mask names and it is not in yet. Nothing
    // without an owner in a scene.
    void AddToUpdateLists();
    // Nulls its slots (constant time; the scene compacts the lists at the end of the frame) and resets
    // the three positions to -1.
    void RemoveFromUpdateLists();

    // Positions in the scene's update lists; -1 when not in that list.
    int32_t updateIndex = -1;
    int32_t fixedUpdateIndex = -1;
    int32_t lateUpdateIndex = -1;
};
} // namespace Quillfern
