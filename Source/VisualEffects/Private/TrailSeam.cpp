// Stand-ins for the trail renderers' process-wide update and teardown until their runtime is built.
#include <Quillfern/VisualEffects/TrailRenderer.h>

namespace Quillfern
{
void TrailRenderer::UpdateAll(float) {}
void TrailRenderer::Teardown() {}
} // namespace Quillfern
