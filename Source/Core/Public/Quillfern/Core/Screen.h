#pragma once
// Screen service: the game window's size, mode and monitor.

#include <cstdint>
#include <optional>
#include <string>

namespace Quillfern
{
struct GameWindowRequest
{
    std::string title; // the product name; empty titles the window "Quillfern"
    std::optional<int32_t> screenWidth;
    std::optional<int32_t> screenHeight;
    std::optional<bool> screenFullscreen;
    std::optional<int32_t> monitor; // 1-based
};

namespace Screen
{
bool Initialize();
void Terminate();
// Creates the main window; 0 when it could not be created.
uint64_t CreateGameWindow(const GameWindowRequest& request);
bool GetRunInBackground();
int32_t GetBackgroundFrameRate();
} // namespace Screen
} // namespace Quillfern
