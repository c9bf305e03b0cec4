#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Audio/AudioAssets.h>

namespace Quillfern
{
AudioSource::AudioSource()
{
    // Full volume at the minimum distance, silence at the maximum.
    _customRolloffCurve.keys.push_back(Keyframe{0.0f, 1.0f, 0.0f, 0.0f});
    _customRolloffCurve.keys.push_back(Keyframe{1.0f, 0.0f, 0.0f, 0.0f});
}

QF_REFLECT(AudioSource)
{
    type.Creatable();
    QF_FIELD(_resource);
    QF_FIELD(_output);
    QF_FIELD(_mute);
    QF_FIELD(_spatialize);
    QF_FIELD(_spatializePostEffects);
    QF_FIELD(_bypassEffects);
    QF_FIELD(_bypassListenerEffects);
    QF_FIELD(_bypassReverbZones);
    QF_FIELD(_playOnAwake);
    QF_FIELD(_loop);
    QF_FIELD(_priority, Attr::Range(0.0f, 256.0f));
    QF_FIELD(_concurrency);
    QF_FIELD(_volume, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_pitch, Attr::Range(-3.0f, 3.0f));
    QF_FIELD(_stereoPan, Attr::Range(-1.0f, 1.0f));
    QF_FIELD(_spatialBlend, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_reverbZoneMix, Attr::Range(0.0f, 1.1f));
    QF_FIELD(_dopplerLevel, Attr::Range(0.0f, 5.0f), Attr::Header("3D Sound Settings"));
    QF_FIELD(_spread, Attr::Range(0.0f, 360.0f));
    QF_FIELD(_rolloffMode);
    QF_FIELD(_minDistance);
    QF_FIELD(_maxDistance);
    QF_FIELD(_customRolloffCurve);
    QF_FIELD(_spatialBlendCurve, Attr::Hidden());
    QF_FIELD(_spreadCurve, Attr::Hidden());
    QF_FIELD(_reverbZoneMixCurve, Attr::Hidden());
    QF_FIELD(_occlusion, Attr::Range(0.0f, 1.0f));
}
} // namespace Quillfern
