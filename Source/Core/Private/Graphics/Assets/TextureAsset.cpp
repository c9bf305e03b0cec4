#include <Quillfern/Core/TextureAsset.h>

namespace Quillfern
{
// Import settings and pixels travel in the texture's own cooked form, not as reflected fields.
QF_REFLECT(TextureAsset) { type.Creatable(); }
} // namespace Quillfern
