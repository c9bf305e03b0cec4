#pragma once
// Settings service: reflected categories built from type defaults, the packaged project settings and
// the per-user Settings.ini.

#include <string>

namespace Quillfern
{
struct SettingsPaths
{
    std::string projectPath;     // project settings file, when read from disk
    std::string projectText;     // project settings text, when supplied directly (a package document)
    std::string userPath;        // per-user settings of every project
    std::string userProjectPath; // per-user settings of this project
};

namespace Settings
{
SettingsPaths GetDefaultPaths();
bool Initialize(const SettingsPaths& paths);
void Terminate();
bool IsInitialized();
} // namespace Settings
} // namespace Quillfern

namespace Quillfern::Settings
{
// The live instance of a declared category, or null when no category has that path.
void* FindCategory(const char* path);
} // namespace Quillfern::Settings
