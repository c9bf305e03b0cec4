#pragma once
// Gives up on a graphics device the render system cannot rebuild: once the device is still lost after ten
// failed rebuild attempts, the watch logs it, tells the player (an error box, or the INFO line
// "dialog: {}" when TARNHOLM_NO_DIALOGS is set to a non-empty value) and closes the main window. It acts
// at most once per run. The game client's update drives it, once a frame.

#include <cstdint>

namespace DeviceWatch
{
inline constexpr uint32_t GiveUpAttempts = 10;

void Update();

namespace Detail
{
// One step of Update on the device's state; true when the watch acted in this step.
bool Step(bool hasDevice, bool lost, uint32_t failedAttempts);
bool HasGivenUp();
// Back to watching (tests).
void Reset();
} // namespace Detail
} // namespace DeviceWatch
