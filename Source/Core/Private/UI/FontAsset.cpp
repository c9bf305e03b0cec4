#include <Quillfern/Core/FontAsset.h>

namespace Quillfern
{
// Faces and fallbacks are handled by the font's own class, not through reflected fields.
QF_REFLECT(FontAsset) { type.CreatableZeroed(); }
} // namespace Quillfern
