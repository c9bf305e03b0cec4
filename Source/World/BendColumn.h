#pragma once
// BendColumn: bends the top bone of its object's Skeleton by _angleDeg about the object's Z axis (sideways, seen from the boot camera), on top of
// the bone's bind pose. The boot scene uses it on a small skinned column, so a running player shows skinning
// that game code drives.
#include <Quillfern/Core/Behavior.h>

#include <cstdint>

// Reflected "BendColumn": base Behavior, creatable, ticks OnUpdate; field _angleDeg.
class BendColumn : public Quillfern::Behavior
{
    QF_REFLECTED(BendColumn, Quillfern::Behavior)
public:
    BendColumn() = default;
    ~BendColumn() override = default;

    void OnEnable() override;
    void OnUpdate() override;

    float _angleDeg = 30.0f;
    // Times the top bone's pose was written since the last enable (only when it differed).
    uint64_t bends = 0;
    // Whether the current unusable angle was already reported.
    bool warnedAngle = false;
};
