// The ".wav" importer: PCM 16/24-bit or float sources become clips of the format and load type the
// sidecar names ("compressionFormat": "PCM", "QOA" or "Opus"; "loadType": "DecompressOnLoad",
// "CompressedInMemory" or "Streaming"). QOA is encoded here; Opus needs a 48 kHz source.
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/WavFile.h>

#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <array>

namespace Quillfern
{
namespace
{
template <size_t N>
bool ClipImportWord(const JSON::Value& value, const std::array<std::string_view, N>& words, uint8_t& out)
{
    if (value.IsNull())
        return true; // not given: the default
    if (!value.IsString())
        return false;
    for (size_t i = 0; i < N; ++i)
        if (value.AsString() == words[i])
        {
            out = uint8_t(i);
            return true;
        }
    return false;
}

constexpr std::array<std::string_view, 3> ClipFormatWords = {"PCM", "QOA", "Opus"};
constexpr std::array<std::string_view, 3> ClipLoadWords = {"DecompressOnLoad", "CompressedInMemory", "Streaming"};
} // namespace

AudioClipImporter& AudioClipImporter::Instance()
{
    static AudioClipImporter importer;
    return importer;
}

uint64_t AudioClipImporter::GetAssetTypeHash() const { return AudioClip::StaticType()->Hash; }

void AudioClipImporter::FillDefaultSettings(std::string_view, JSON::Value&) {}

Asset* AudioClipImporter::ImportPath(std::string_view absolutePath)
{
    JSON::Value none;
    return ImportWithSettings(absolutePath, absolutePath, none);
}

Asset* AudioClipImporter::ImportWithSettings(std::string_view absolutePath, std::string_view projectPath,
                                             const JSON::Value& settings)
{
    uint8_t format = 0, load = 0;
    if (settings.IsObject()
        && (!ClipImportWord(settings.Get("compressionFormat"), ClipFormatWords, format)
            || !ClipImportWord(settings.Get("loadType"), ClipLoadWords, load)))
    {
        QF_LOG(LogLevel::Error, "Audio", "AudioClip '{}': unknown compressionFormat or loadType in its settings",
               projectPath);
        return nullptr;
    }
    Wav::Audio audio;
    std::string error;
    if (!Wav::ReadFile(absolutePath, audio, error))
    {
        QF_LOG(LogLevel::Error, "Audio", "AudioClip '{}': {}", projectPath, error);
        return nullptr;
    }
    if (!audio.Warning.empty())
        QF_LOG(LogLevel::Warn, "Audio", "AudioClip '{}': {}", projectPath, audio.Warning);
    const AudioChannelLayout layout = AudioChannelLayout::Default(audio.Channels);
    AudioClipData* data = nullptr;
    if (format == uint8_t(AudioCompressionFormat::QOA))
    {
        if (audio.Frames > 0xFFFFFFFFull || audio.SampleRate > 0xFFFFFF)
        {
            QF_LOG(LogLevel::Error, "Audio", "AudioClip '{}': too long or too high a rate for QOA", projectPath);
            return nullptr;
        }
        const std::vector<int16_t> pcm = Wav::ToInt16(audio.Samples);
        std::vector<uint8_t> stream(Qoa::StreamSizeForSamples(audio.Channels, audio.Frames));
        if (Qoa::Encode(pcm.data(), audio.Frames, audio.Channels, audio.SampleRate, stream.data()))
            data = AudioClipData::CreateQoa(stream.data(), stream.size(), layout);
    }
    else if (format == uint8_t(AudioCompressionFormat::Opus))
    {
        if (audio.SampleRate != OpusClip::SampleRate)
        {
            QF_LOG(LogLevel::Error, "Audio", "AudioClip '{}': Opus needs a 48000 Hz source, not {} Hz", projectPath,
                   audio.SampleRate);
            return nullptr;
        }
        std::vector<uint8_t> packed;
        if (OpusClip::Encode(audio.Samples.data(), audio.Frames, audio.Channels, layout.Positions, packed))
            data = AudioClipData::CreateOpus(packed.data(), packed.size(), layout, audio.Frames);
    }
    else
        data = AudioClipData::CreatePcm(audio.Samples.data(), audio.Frames, layout, audio.SampleRate);

    auto* clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
    if (!clip || !clip->SetData(data, AudioClipLoadType(load)))
    {
        if (!clip)
            AudioClipData::Release(data);
        QF_LOG(LogLevel::Error, "Audio", "AudioClip '{}': its {} data couldn't be built", projectPath,
               ClipFormatWords[format]);
        TypeRegistry::DestroyInstance(clip);
        return nullptr;
    }
    return clip;
}

void AudioClipImporter::Register(uint64_t owner)
{
    ImporterRegistry::Register(AudioClip::StaticType()->Hash, &Instance(), {".wav"}, owner);
}

void AudioClipImporter::Unregister() { ImporterRegistry::Unregister(&Instance()); }
} // namespace Quillfern
