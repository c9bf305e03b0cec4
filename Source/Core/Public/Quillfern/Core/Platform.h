#pragma once
// Operating-system services the engine needs beyond the standard library.

#include <cstdint>
#include <string>

namespace Quillfern::Platform
{
// Absolute path of the running executable (UTF-8, '/' separators); empty when it cannot be found.
std::string GetExecutablePath();
// The per-user application-data folder; empty when none can be found.
std::string GetLocalAppDataPath();
// Sleeps on a high-resolution timer; non-positive durations return at once.
void WaitHighResolution(double seconds);
// True when standard output goes somewhere (a console sink can write to it).
bool AttachConsole(bool allocate);
void EnableConsoleColors();
} // namespace Quillfern::Platform
