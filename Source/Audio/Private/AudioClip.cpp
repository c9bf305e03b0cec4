#include <Quillfern/Audio/AudioClip.h>

namespace Quillfern
{
QF_REFLECT(AudioClip)
{
    type.CreatableZeroed();
    QF_FIELD(_frequency, Attr::ReadOnly());
    QF_FIELD(_channels, Attr::ReadOnly());
    QF_FIELD(_samples, Attr::ReadOnly());
    QF_FIELD(_loadType, Attr::ReadOnly());
    QF_FIELD(_compressionFormat, Attr::ReadOnly());
}
} // namespace Quillfern
