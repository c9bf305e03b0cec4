#pragma once
// Turntable: turns its object about the world's up axis at a steady rate. The boot scene uses it on the
// plinth that carries the lantern, so a running player shows (and logs) that behaviours tick.
#include <Quillfern/Core/Behavior.h>

// Reflected "Turntable": base Behavior, creatable, ticks OnUpdate; field _degreesPerSecond.
class Turntable : public Quillfern::Behavior
{
    QF_REFLECTED(Turntable, Quillfern::Behavior)
public:
    Turntable() = default;
    ~Turntable() override = default;

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    float _degreesPerSecond = 30.0f;
    // Frames turned since the last enable.
    uint64_t turnedFrames = 0;
};
