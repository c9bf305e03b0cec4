#pragma once
// AudioClip: sampled audio (PCM, QOA or Opus data) with its format facts. The fields are read-only to
// tools: they describe the clip's data and change only when the clip is given other data. The clip holds
// two counted clip data references: the source data (as stored, written back by Cook) and the play data
// (what voices read); they are one record unless the load type made a decoded copy or a stream.

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
enum class AudioClipLoadType : uint8_t
{
    DecompressOnLoad = 0,
    CompressedInMemory = 1,
    Streaming = 2,
};
QF_REFLECT_ENUM(AudioClipLoadType, DecompressOnLoad, CompressedInMemory, Streaming)

enum class AudioCompressionFormat : uint8_t
{
    PCM = 0,
    QOA = 1,
    Opus = 2,
};
QF_REFLECT_ENUM(AudioCompressionFormat, PCM, QOA, Opus)

// Reflected "AudioClip": base AudioResource, creatable (storage zeroed before construction); five
// ReadOnly fields.
class AudioClip : public AudioResource
{
    QF_REFLECTED(AudioClip, AudioResource)
public:
    AudioClip() = default;
    ~AudioClip() override;

    // Null unless the handle resolves to an AudioClip or a type derived from it.
    static AudioClip* FromHandle(uint64_t handle);

    // Takes over one reference of data. Releases the clip's data first, so a failed call leaves the clip
    // without data.
    bool SetData(AudioClipData* data, AudioClipLoadType loadType);
    void ClearData();

    bool Import(std::string_view sourcePath) override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnLoad() override {}
    void OnUnload() override {}

    // Frames a stream decodes ahead of playback: the Audio settings' prime frames (at least 1), or the value
    // given here while no settings are current.
    static uint64_t GetPrimeHint();
    static void SetPrimeHint(uint64_t frames);

    uint32_t _frequency = 0; // samples per second
    uint32_t _channels = 0;
    uint64_t _samples = 0; // per channel
    AudioClipLoadType _loadType = AudioClipLoadType::DecompressOnLoad;
    AudioCompressionFormat _compressionFormat = AudioCompressionFormat::PCM;
    AudioClipData* sourceData = nullptr;
    AudioClipData* playData = nullptr;

private:
    struct Prepared
    {
        AudioClipData* Source = nullptr;
        AudioClipData* Play = nullptr;
        AudioCompressionFormat Format = AudioCompressionFormat::PCM;
    };
    static bool PrepareData(AudioClipData* data, AudioClipLoadType loadType, Prepared& out);
    void Adopt(const Prepared& prepared, AudioClipLoadType loadType);
};

// The ".wav" importer (PCM 16/24-bit and float, 1 to 8 channels); the sidecar's "compressionFormat"
// and "loadType" pick the clip's data.
class AudioClipImporter final : public IAssetImporter
{
public:
    static AudioClipImporter& Instance();
    static void Register(uint64_t owner);
    static void Unregister();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    Asset* ImportWithSettings(std::string_view absolutePath, std::string_view projectPath,
                              const JSON::Value& settings) override;
    void FillDefaultSettings(std::string_view absolutePath, JSON::Value& settings) override;
};
} // namespace Quillfern
