#include <Quillfern/Animation/AnimatorController.h>

namespace Quillfern
{
// Parameters, layers, machines, states and transitions are read by the controller's own readers.
QF_REFLECT(AnimatorController) { type.Creatable(); }
} // namespace Quillfern
