// Provisional settings service: nothing is read or saved yet, every category keeps its defaults.
#include <Quillfern/Core/Settings.h>

namespace Quillfern::Settings
{
namespace
{
bool Running = false;
}
SettingsPaths GetDefaultPaths() { return {}; }
bool Initialize(const SettingsPaths&)
{
    Running = true;
    return true;
}
void Terminate() { Running = false; }
bool IsInitialized() { return Running; }
void* FindCategory(const char*) { return nullptr; }
} // namespace Quillfern::Settings
