#pragma once
// The audio asset types: the mixer with its groups and the concurrency rules that limit how many voices
// of one kind play at once; the playable resources come from AudioResource.h.

#include <Quillfern/Audio/AudioResource.h>
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace Quillfern
{
// Reflected "AudioMixer": base Asset, creatable, no fields of its own. Its groups, effect units,
// snapshots and exposed parameters come from its importer or cooked reader; a new mixer has none.
class AudioMixer : public Asset
{
    QF_REFLECTED(AudioMixer, Asset)
public:
    AudioMixer() = default;
    ~AudioMixer() override = default;

    std::pmr::vector<uint64_t> groups{Memory::GetResource(MemoryTag::Asset)}; // AudioMixerGroup handles
    std::pmr::vector<uint8_t> units{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint8_t> snapshots{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> exposedParameters{Memory::GetResource(MemoryTag::Asset)}; // name hashes
    uint32_t startSnapshot = 0;
    uint32_t liveGraph = 0; // the mixer graph's id while it plays; 0 when none
};

// Reflected "AudioMixerGroup": base Asset, creatable, no fields of its own.
class AudioMixerGroup : public Asset
{
    QF_REFLECTED(AudioMixerGroup, Asset)
public:
    AudioMixerGroup() = default;
    ~AudioMixerGroup() override = default;

    uint64_t mixer = 0;  // handle of the owning AudioMixer
    uint64_t parent = 0; // handle of the parent group; 0 for the master group
    uint32_t index = 0;  // position in the mixer's group list
    uint32_t bus = 0;    // the live bus id while the mixer plays; 0 when none
};

// Which voice gives way when a concurrency limit is reached.
enum class AudioConcurrencyRule : uint8_t
{
    PreventNew = 0,
    StopOldest = 1,
    StopFarthestThenPreventNew = 2,
    StopFarthestThenOldest = 3,
    StopLowestPriority = 4,
    StopQuietest = 5,
    StopLowestPriorityThenPreventNew = 6,
};
QF_REFLECT_ENUM(AudioConcurrencyRule, PreventNew, StopOldest, StopFarthestThenPreventNew, StopFarthestThenOldest,
                StopLowestPriority, StopQuietest, StopLowestPriorityThenPreventNew)

// Reflected "AudioConcurrency": base Asset, creatable; a data asset (.concurrency) of its fields.
class AudioConcurrency : public Asset
{
    QF_REFLECTED(AudioConcurrency, Asset)
public:
    AudioConcurrency() = default;
    ~AudioConcurrency() override = default;

    // The JSON object form of the five fields (".concurrency" files). Import keeps the values of fields
    // the text leaves out and fails on text that is not a JSON object.
    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;

    // Registers AudioConcurrencyImporter for the type and ".concurrency" under the owner token.
    static bool RegisterImporter(uint64_t owner);

    int32_t maxCount = 16;
    bool limitToOwner = false; // count only the voices of the same AudioSource
    AudioConcurrencyRule resolutionRule = AudioConcurrencyRule::StopFarthestThenOldest;
    float retriggerTime = 0.0f;         // seconds before the same sound may start again
    float voiceStealReleaseTime = 0.0f; // fade-out of a stolen voice, seconds
};

// Imports ".concurrency" sources; user-creatable as "Audio/Audio Concurrency".
class AudioConcurrencyImporter final : public IAssetImporter
{
public:
    static AudioConcurrencyImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    // A new asset with the defaults, filled by its Import; null (the asset destroyed) when that fails.
    Asset* ImportPath(std::string_view absolutePath) override;
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Audio/Audio Concurrency"; }
    std::string_view GetDefaultFileName() const override { return "New Audio Concurrency.concurrency"; }
    // A new asset with the defaults.
    Asset* CreateDraft() override;
};
} // namespace Quillfern
