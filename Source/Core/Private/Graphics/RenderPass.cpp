#include <Quillfern/Core/RenderPass.h>

namespace Quillfern
{
// Not creatable: each concrete pass class registers its own creatable type with this base.
QF_REFLECT(RenderPass)
{
    QF_FIELD(point);
    QF_FIELD(position);
}
} // namespace Quillfern
