#pragma once
// UI system: the retained UI and its window overlay. Starts the screen service as its last step.

namespace Quillfern::UISystem
{
bool Initialize();
void Terminate();
bool IsHeadless();
} // namespace Quillfern::UISystem
