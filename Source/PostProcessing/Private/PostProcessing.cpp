// Module registration. The module's runtime arrives with its own subsystem; until then it registers nothing.
#include <Quillfern/Core/EngineModules.h>

namespace Quillfern::PostProcessing
{
void RegisterPackage(OwnerToken) {}
} // namespace Quillfern::PostProcessing
