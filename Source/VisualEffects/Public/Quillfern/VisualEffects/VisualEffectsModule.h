#pragma once
// The module's end: what RegisterPackage set up is taken down again. The player calls it at exit after the
// scenes are gone and before the asset database and the renderer end, so the simulation's buffers go back
// to a live device and its kernels to a live database.
namespace Quillfern::VisualEffects
{
void UnregisterPackage();
} // namespace Quillfern::VisualEffects
