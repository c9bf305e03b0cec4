#pragma once
// The player's boot step: the first scene the manifest stages, loaded synchronously by guid.

#include "BootManifest.h"

#include <string>

namespace Quillfern
{
// True when the scene loaded and its handle names a live scene. label names the scene for the caller's
// failure line: its manifest path, or its guid text when the manifest gives no path.
bool LoadBootScene(const BootScene& scene, std::string& label);
} // namespace Quillfern
