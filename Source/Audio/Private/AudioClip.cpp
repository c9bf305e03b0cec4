// AudioClip: picking play data by load type, and the cooked record with its bulk data.
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioSettings.h>

#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstring>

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

namespace
{
uint64_t ClipPrimeHint = 8192;

constexpr uint8_t ClipEncodingOf(AudioCompressionFormat format)
{
    return format == AudioCompressionFormat::QOA    ? AudioClipData::EncodingQoa
           : format == AudioCompressionFormat::Opus ? AudioClipData::EncodingOpus
                                                    : AudioClipData::EncodingPcm;
}
} // namespace

uint64_t AudioClip::GetPrimeHint()
{
    // The "Audio" settings' prime frames once the module declared them; the set value before that.
    if (const AudioSettings* settings = AudioSettings::Current())
        return settings->primeFrames > 0 ? uint64_t(settings->primeFrames) : 1;
    return ClipPrimeHint;
}
void AudioClip::SetPrimeHint(uint64_t frames) { ClipPrimeHint = frames ? frames : 1; }

AudioClip::~AudioClip()
{
    AudioClipData::Release(sourceData);
    AudioClipData::Release(playData);
}

AudioClip* AudioClip::FromHandle(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (!object || !TypeRegistry::IsA(object->GetType(), StaticType()))
        return nullptr;
    return static_cast<AudioClip*>(object);
}

bool AudioClip::Import(std::string_view) { return false; }

void AudioClip::ClearData()
{
    AudioClipData::Release(sourceData);
    AudioClipData::Release(playData);
    sourceData = playData = nullptr;
    _frequency = 0;
    _channels = 0;
    _samples = 0;
}

// Picks the source and play data for a load type; takes over data's reference whatever the outcome.
bool AudioClip::PrepareData(AudioClipData* data, AudioClipLoadType loadType, Prepared& out)
{
    if (!data)
        return false;
    const uint8_t encoding = data->Kind == AudioClipDataKind::Stream ? data->StreamEncoding : uint8_t(data->Kind);
    if (data->Kind != AudioClipDataKind::Stream
        && (loadType == AudioClipLoadType::Streaming
            || (loadType == AudioClipLoadType::CompressedInMemory && encoding == AudioClipData::EncodingOpus)))
    {
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        data->GetEncodedBytes(bytes, size);
        AudioClipData* stream = AudioClipData::CreateStreamFromMemory(encoding, bytes, size, data->Layout,
                                                                      data->SampleRate, data->Frames, GetPrimeHint());
        AudioClipData::Release(data);
        if (!stream)
            return false;
        data = stream;
    }
    AudioClipData* play = nullptr;
    if (loadType == AudioClipLoadType::DecompressOnLoad
        && (data->Kind == AudioClipDataKind::Qoa || data->Kind == AudioClipDataKind::Opus))
    {
        play = data->Decompress();
        if (!play)
        {
            AudioClipData::Release(data);
            return false;
        }
    }
    else
    {
        play = data;
        AudioClipData::Retain(play);
    }
    out.Source = data;
    out.Play = play;
    out.Format = encoding == AudioClipData::EncodingQoa    ? AudioCompressionFormat::QOA
                 : encoding == AudioClipData::EncodingOpus ? AudioCompressionFormat::Opus
                                                           : AudioCompressionFormat::PCM;
    return true;
}

void AudioClip::Adopt(const Prepared& prepared, AudioClipLoadType loadType)
{
    ClearData();
    sourceData = prepared.Source;
    playData = prepared.Play;
    _frequency = sourceData->SampleRate;
    _channels = sourceData->Channels;
    _samples = sourceData->Frames;
    _loadType = loadType;
    _compressionFormat = prepared.Format;
}

bool AudioClip::SetData(AudioClipData* data, AudioClipLoadType loadType)
{
    ClearData();
    Prepared prepared;
    if (!PrepareData(data, loadType, prepared))
        return false;
    Adopt(prepared, loadType);
    return true;
}

bool AudioClip::Cook(CookedWriter& record, CookedWriter& payload)
{
    const AudioClipData* data = sourceData;
    if (!data)
        return false;
    record.Write(uint8_t(_compressionFormat));
    record.Write(uint8_t(_loadType));
    record.Write(data->SampleRate);
    record.Write(uint8_t(data->Channels));
    record.WriteBytes(data->Layout.Positions, data->Channels);
    record.Write(data->Frames);
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    data->GetEncodedBytes(bytes, size);
    void* scratch = nullptr;
    if (!bytes && data->Kind == AudioClipDataKind::Stream)
    {
        // A stream over the package file: read its whole region back.
        size = data->Source.Size;
        scratch = Memory::Allocate(size ? size : 1, MemoryTag::Audio, 16);
        if (!scratch || !AudioClipData::ReadBytes(data->Source, 0, scratch, size))
        {
            Memory::Free(scratch);
            return false;
        }
        bytes = static_cast<const uint8_t*>(scratch);
    }
    if (!bytes)
        return false;
    record.Write(size);
    payload.WriteBytes(bytes, size);
    Memory::Free(scratch);
    if (_loadType == AudioClipLoadType::Streaming)
        payload.Streamed = true;
    return true;
}

bool AudioClip::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (record.Failed)
        return false;
    uint8_t format = 0, load = 0, channels = 0;
    uint32_t rate = 0;
    uint64_t frames = 0, size = 0;
    AudioChannelLayout layout;
    if (!record.Read(format) || !record.Read(load) || !record.Read(rate) || !record.Read(channels))
        return false;
    if (channels == 0 || channels > 8)
        return false;
    layout.Channels = channels;
    if (!record.ReadBytes(layout.Positions, channels))
        return false;
    for (uint32_t c = 0; c < channels; ++c)
        if (layout.Positions[c] > AudioChannelPositionMax)
            return false;
    if (!record.Read(frames) || !record.Read(size))
        return false;
    if (frames == 0 || rate == 0 || format > 2 || load > 2)
        return false;
    const auto loadType = AudioClipLoadType(load);
    const auto compression = AudioCompressionFormat(format);
    const uint8_t encoding = ClipEncodingOf(compression);

    // Everything is built aside; the clip's data changes only once the new data exists.
    AudioClipData* data = nullptr;
    const PayloadStreamSource* stream = AssetSource::CurrentPayloadStream();
    if (loadType == AudioClipLoadType::Streaming && stream && stream->File && payload.Remaining() == 0)
    {
        if (stream->Length != size)
            return false;
        data = AudioClipData::CreateStreamFromFile(encoding, {stream->File, stream->Offset, stream->Length}, layout,
                                                   rate, frames, GetPrimeHint());
    }
    else
    {
        if (payload.Failed || !payload.Data || payload.Remaining() < size)
            return false;
        const uint8_t* bytes = payload.Data + payload.Cursor;
        payload.Cursor += size;
        if (loadType == AudioClipLoadType::Streaming
            || (loadType == AudioClipLoadType::CompressedInMemory && encoding == AudioClipData::EncodingOpus))
            data = AudioClipData::CreateStreamFromMemory(encoding, bytes, size, layout, rate, frames, GetPrimeHint());
        else if (encoding == AudioClipData::EncodingQoa)
        {
            data = AudioClipData::CreateQoa(bytes, size, layout);
            if (data && (data->SampleRate != rate || data->Frames != frames))
            {
                AudioClipData::Release(data);
                return false;
            }
        }
        else if (encoding == AudioClipData::EncodingOpus)
        {
            if (rate != OpusClip::SampleRate)
                return false;
            data = AudioClipData::CreateOpus(bytes, size, layout, frames);
        }
        else
        {
            if (size % (uint64_t(channels) * 4) != 0 || frames != size / (uint64_t(channels) * 4))
                return false;
            data = AudioClipData::CreatePcm(reinterpret_cast<const float*>(bytes), frames, layout, rate);
        }
    }
    if (!data)
        return false;
    // SetData drops the old data before it looks at the new; a load keeps the clip's data until the new
    // source and play data both exist.
    Prepared prepared;
    if (!PrepareData(data, loadType, prepared))
        return false;
    Adopt(prepared, loadType);
    return true;
}
} // namespace Quillfern
