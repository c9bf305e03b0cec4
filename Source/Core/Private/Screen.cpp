// Provisional screen service: no game window can be created yet.
#include <Quillfern/Core/Screen.h>

namespace Quillfern::Screen
{
bool Initialize() { return true; }
void Terminate() {}
uint64_t CreateGameWindow(const GameWindowRequest&) { return 0; }
bool GetRunInBackground() { return false; }
int32_t GetBackgroundFrameRate() { return 0; }
} // namespace Quillfern::Screen
