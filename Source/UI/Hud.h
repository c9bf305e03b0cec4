#pragma once
// Hud: the in-world heads-up display on the object carrying the HUD document's panel: the frame-rate and
// online counter, the Bits count, up to four stat bars fed by the server's stats frame, and the HUD's
// global actions (character editor, lock mode, camera view, screenshot mode, screenshot, screen mode),
// as click actions and as F1-F3. The enabled instance is process-wide (Hud::Instance, may be null); the
// document's elements are found by name, lazily, until the counter exists. Main thread only.
#include "UI/UINode.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/Memory.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

// Finds an element of a screen's document by name (an invalid reference when absent).
using ElementFinder = std::function<Quillfern::UINode(std::string_view name)>;

// Reflected "Hud": base Behavior, creatable, ticks OnUpdate; fields _fps, _bits, _fills, _backgrounds,
// _fillColors, _normalColor, _emptyColor, _gameLayout.
class Hud : public Quillfern::Behavior
{
    QF_REFLECTED(Hud, Quillfern::Behavior)
public:
    // Four (value, maximum) pairs, in the stats frame's order.
    using Stats = std::array<float, 8>;

    Hud();
    ~Hud() override = default;

    static Hud* Instance();
    static bool IsScreenshotMode();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    void SetScreenshotMode(bool on);
    void TakeScreenshot();
    void GoToEditor();
    void SetBits(int32_t bits);
    void SetStats(const Stats& stats, int32_t online);
    // The stats as the frame carries them: eight little-endian f32 (shorter: ignored).
    void SetStatsBytes(const uint8_t* bytes, size_t size, int32_t online);

    // Binds to the elements the finder gives; false (unbound) while the counter is missing.
    bool BindTo(const ElementFinder& find);
    // One update at the given unscaled time and frame count (OnUpdate passes the clock's).
    void Tick(double now, uint64_t frames);
    // The keys F1-F3 of this frame, unless the player is typing.
    void HandleKeys(bool typing, bool f1, bool f2, bool f3);
    // Registers the six click actions; the lock-mode and view actions act on these components (0: none).
    void BindActions(uint64_t localCharacter, uint64_t cameraRig);
    bool IsBound() const { return bound; }

    std::string _fps;
    std::string _bits;
    std::pmr::vector<std::string> _fills{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<std::string> _backgrounds{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Gradient _fillColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Core)};
    Quillfern::Color _normalColor{1, 1, 1, 1};
    Quillfern::Color _emptyColor{1, 1, 1, 1};
    std::string _gameLayout;

    // Run-time state.
    bool bound = false;
    Quillfern::UINode counter;
    Quillfern::UINode bitsText;
    std::vector<Quillfern::UINode> fills;
    std::vector<Quillfern::UINode> backgrounds;
    uint64_t sampleFrames = 0;
    double sampleTime = 0;
    int32_t framesPerSecond = 0;
    int32_t onlinePlayers = 1;
    bool screenshotMode = false;
    int32_t bits = -1;
    ElementFinder finder; // how the document is searched (the panel's, unless a tool set its own)

private:
    bool Bind();
    void WriteCounter();
    ElementFinder PanelFinder() const;
};
