// Provisional: Object's reflected type arrives with the type registry.
#include <Quillfern/Core/Object.h>

namespace Quillfern
{
const TypeInfo* Object::GetType() const { return nullptr; }
} // namespace Quillfern
