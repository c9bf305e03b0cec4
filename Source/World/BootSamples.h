#pragma once
// BootSamples: the parent of the engine's sample objects in the boot scene (props, effects, showcase panels).
// The samples show only while the boot scene is the only world scene: once the game loads one of its own (the
// world, the character editor), the behaviour hides the children it finds active, and it shows those again when
// the game is back to the boot scene alone. The game's own objects (loader, client, screens) stay outside it.
#include <Quillfern/Core/Behavior.h>

#include <cstdint>
#include <vector>

// Reflected "BootSamples": base Behavior, creatable, ticks OnLateUpdate (after the frame's loads, before drawing).
class BootSamples : public Quillfern::Behavior
{
    QF_REFLECTED(BootSamples, Quillfern::Behavior)
public:
    BootSamples() = default;
    ~BootSamples() override = default;

    void OnLateUpdate() override;

    // True while no world scene other than `ownScene` is loaded (isolated and unloading scenes don't count).
    static bool IsAlone(uint64_t ownScene);
    bool IsHiding() const { return hiding; }

private:
    void Hide();
    void Show();

    bool hiding = false;
    // The children this behaviour switched off, switched on again by Show; a child already off stays off.
    std::vector<uint64_t> hidden;
};
