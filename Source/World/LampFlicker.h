#pragma once
// LampFlicker: makes the Light on its own object flicker like a flame, its intensity swinging around the
// value it had on the first update by two octaves of gradient noise. Each enable draws the next lamp
// number, so lamps that start together still flicker apart.
#include <Quillfern/Core/Behavior.h>

#include <cstdint>

// Reflected "LampFlicker": base Behavior, creatable, ticks OnUpdate; fields _amount, _speed.
class LampFlicker : public Quillfern::Behavior
{
    QF_REFLECTED(LampFlicker, Quillfern::Behavior)
public:
    LampFlicker() = default;
    ~LampFlicker() override = default;

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    // The noise row and starting phase of the lamp enabled when `enabledBefore` lamps had been.
    static float SeedFor(uint32_t enabledBefore);
    static float PhaseFor(uint32_t enabledBefore);
    // Advances the phase by dt and returns the intensity for that phase around `_baseIntensity`.
    float Step(float dt);

    float _amount = 0.18f; // intensity swings by about this fraction of the base either way
    float _speed = 5.0f;   // noise units per second

    // Run-time state, not reflected.
    float _baseIntensity = -1.0f; // negative until captured from the light
    float _phase = 0.0f;
    float _seed = 0.0f;
};
