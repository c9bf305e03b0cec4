#include <Quillfern/Core/UIDocumentAsset.h>

namespace Quillfern
{
// The element tree is read by the document's own cooked reader, not through reflected fields.
QF_REFLECT(UIDocumentAsset) { type.CreatableZeroed(); }
} // namespace Quillfern
