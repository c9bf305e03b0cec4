// Provisional UI system: runs headless; the screen service lives inside its lifetime.
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/UISystem.h>

namespace Quillfern::UISystem
{
namespace
{
bool Running = false;
}
bool Initialize()
{
    Running = true;
    Screen::Initialize();
    return true;
}
void Terminate()
{
    if (!Running)
        return;
    Screen::Terminate();
    Running = false;
}
bool IsHeadless() { return true; }
} // namespace Quillfern::UISystem
