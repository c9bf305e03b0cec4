#include <Quillfern/Audio/AudioAssets.h>

namespace Quillfern
{
QF_REFLECT(AudioResource) { type.Abstract(); }

// The mixer's groups, units and snapshots are read by its own importer and cooked reader.
QF_REFLECT(AudioMixer) { type.Creatable(); }
QF_REFLECT(AudioMixerGroup) { type.Creatable(); }

QF_REFLECT(AudioConcurrency)
{
    type.Creatable();
    QF_FIELD(maxCount, Attr::Range(1.0f, 4096.0f));
    QF_FIELD(limitToOwner);
    QF_FIELD(resolutionRule);
    QF_FIELD(retriggerTime, Attr::Range(0.0f, 60.0f));
    QF_FIELD(voiceStealReleaseTime, Attr::Range(0.0f, 10.0f));
}
} // namespace Quillfern
