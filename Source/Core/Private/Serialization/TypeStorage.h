#pragma once
// Shared between the registry, the builder and the built-in descriptors.

#include <Quillfern/Core/TypeInfo.h>

namespace Quillfern::Detail
{
// Frees a descriptor made by TypeBuilder::Finish with everything it owns (attribute Variants first).
void FreeBuiltType(TypeInfo* type);
// Registers the built-in value types in their fixed order; each getter is guarded on its own.
void RegisterBuiltinTypes();
} // namespace Quillfern::Detail
