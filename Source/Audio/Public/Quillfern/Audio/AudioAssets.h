#pragma once
// The audio asset types: the mixer with its groups and the concurrency rules that limit how many voices
// of one kind play at once; the playable resources come from AudioResource.h.

#include <Quillfern/Audio/AudioResource.h>
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
enum class AudioMixerUpdateMode : uint8_t
{
    Normal = 0,
    UnscaledTime = 1,
};
enum class MixerClock : uint8_t
{
    Wall = 0,
    Gameplay = 1,
};
enum class MixerGroupColor : uint8_t
{
    None = 0,
    Yellow = 1,
    Orange = 2,
    Red = 3,
    Magenta = 4,
    Violet = 5,
    Blue = 6,
    Cyan = 7,
    Green = 8,
};
enum class MixerUnitKind : uint8_t
{
    Attenuation = 0,
    Send = 1,
    Effect = 2,
    Receive = 3,
};
enum class MixerParameterKind : uint8_t
{
    Volume = 0,
    Pitch = 1,
    SendLevel = 2,
    WetLevel = 3,
    EffectParameter = 4,
};
enum class MixerTransitionType : uint8_t
{
    Lerp = 0,
    Smoothstep = 1,
    Squared = 2,
    SquareRoot = 3,
    BrickwallStart = 4,
    BrickwallEnd = 5,
    Attenuation = 6,
};

// One unit of a group's chain; every unit carries every field and each kind reads some of them.
struct MixerUnit
{
    MixerUnitKind kind = MixerUnitKind::Attenuation;
    std::string target;     // Send: id of the group fed; empty feeds nothing
    std::string targetUnit; // Send: id of an Effect or Receive unit of the target group; empty: its input
    std::string id;         // Effect, Receive
    std::string effect;     // Effect: the registered effect definition's name
    bool bypass = false;
    bool wetMixing = false;
};

struct MixerGroup
{
    std::string id;
    std::string name;
    std::string parent; // empty for the top group
    MixerClock clock = MixerClock::Wall;
    bool followTimeScale = false;
    bool mute = false;
    bool solo = false;
    bool bypassEffects = false;
    MixerGroupColor color = MixerGroupColor::None;
    uint64_t viewMask = 0; // bit i: the group belongs to view i
    std::pmr::vector<MixerUnit> units{Memory::GetResource(MemoryTag::Asset)};
};

// Names one adjustable value of a mixer. Equal when all four fields are equal byte by byte. The texts
// are views: a reference held in a mixer's lists views bytes its MixerStore keeps (or text with static
// storage), so loading copies one small record per value rather than three strings. A reference kept
// apart from its mixer is held as a MixerParameterKey.
struct MixerParameterRef
{
    std::string_view group;
    MixerParameterKind parameter = MixerParameterKind::Volume;
    std::string_view target;
    std::string_view effectParameter;

    bool operator==(const MixerParameterRef&) const = default;
};

// A parameter reference owning its texts, for holders that outlive a change of the mixer's data.
struct MixerParameterKey
{
    MixerParameterKey() = default;
    MixerParameterKey(const MixerParameterRef& ref)
        : group(ref.group), parameter(ref.parameter), target(ref.target), effectParameter(ref.effectParameter)
    {
    }
    MixerParameterRef View() const { return MixerParameterRef{group, parameter, target, effectParameter}; }
    bool operator==(const MixerParameterRef& ref) const
    {
        return parameter == ref.parameter && group == ref.group && target == ref.target && effectParameter == ref.effectParameter;
    }
    bool operator==(const MixerParameterKey& other) const { return *this == other.View(); }

    std::string group;
    MixerParameterKind parameter = MixerParameterKind::Volume;
    std::string target;
    std::string effectParameter;
};

// The memory a loaded mixer's data lives in besides its top lists: the texts its parameter references
// view and the blocks of its per-group and per-snapshot lists. Nothing is given back before the store
// goes, so a load fills it with bump allocations; the mixer holds it by pointer, so views and lists keep
// their bytes when the store changes hands with the lists it backs.
class MixerStore final : public std::pmr::memory_resource
{
public:
    // initialBytes: the first block; later ones grow from it.
    explicit MixerStore(size_t initialBytes = 1024) : Blocks(initialBytes, Memory::GetResource(MemoryTag::Asset)) {}
    MixerStore(const MixerStore&) = delete;
    MixerStore& operator=(const MixerStore&) = delete;

    // A view of a copy of the text kept by the store; the empty view for empty text.
    std::string_view Keep(std::string_view text)
    {
        if (text.empty())
            return {};
        char* bytes = static_cast<char*>(Blocks.allocate(text.size(), 1));
        std::memcpy(bytes, text.data(), text.size());
        return std::string_view(bytes, text.size());
    }
    MixerParameterRef Keep(const MixerParameterRef& ref)
    {
        return MixerParameterRef{Keep(ref.group), ref.parameter, Keep(ref.target), Keep(ref.effectParameter)};
    }

private:
    void* do_allocate(size_t bytes, size_t alignment) override { return Blocks.allocate(bytes, alignment); }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::pmr::monotonic_buffer_resource Blocks;
};

struct MixerSnapshotValue
{
    MixerParameterRef ref;
    float value = 0.0f;
};

struct MixerTransition
{
    MixerParameterRef ref;
    MixerTransitionType type = MixerTransitionType::Lerp;
};

struct MixerSnapshot
{
    std::string id;
    std::string name;
    std::pmr::vector<MixerSnapshotValue> values{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerTransition> transitions{Memory::GetResource(MemoryTag::Asset)};
};

struct MixerExposedParameter
{
    std::string name;
    MixerParameterRef ref;
};

struct MixerSubAssetRecord
{
    std::string key;
    Guid guid;
};

// A parameter reference that views the strings of a mixer (valid until its groups change).
struct MixerParameterView
{
    std::string_view group;
    MixerParameterKind parameter = MixerParameterKind::Volume;
    std::string_view target;
    std::string_view effectParameter;
};
using ParameterRefList = std::pmr::vector<MixerParameterView>;

// Reflected "AudioMixer": base Asset, creatable, no reflected fields. A tree of groups with their unit
// chains, named snapshots of parameter values, parameters exposed by name and a few settings, carried by
// its own ".mixer" source and cooked record. Lookups compare bytes and take the first match.
class AudioMixer : public Asset
{
    QF_REFLECTED(AudioMixer, Asset)
public:
    AudioMixer() = default;
    // Tears the live mixer down (as OnUnload) and frees it.
    ~AudioMixer() override;

    // Applying builds the live mixer on the engine's buses; unloading tears it down.
    void OnLoad() override;
    void OnUnload() override;

    // Weighted blend of snapshots reached over the seconds; false (nothing changed) for an unapplied
    // mixer, empty or mismatched lists, an unknown id (warned) or weights summing to 0 or less.
    bool TransitionToSnapshots(const std::vector<std::string>& ids, const std::vector<float>& weights, float seconds);
    bool TransitionToSnapshots(const std::vector<uint64_t>& snapshots, const std::vector<float>& weights, float seconds);
    bool TransitionToSnapshot(std::string_view id, float seconds);
    // Overrides an exposed parameter until cleared; false when the name isn't exposed, the mixer isn't
    // applied, or the parameter can never reach the engine.
    bool SetExposedParameter(std::string_view name, float value);
    bool GetExposedParameter(std::string_view name, float& value) const;
    bool ClearExposedParameter(std::string_view name);
    // The snapshot / group sub-assets, held by the live mixer; 0 / no handles when unavailable.
    uint64_t FindSnapshot(std::string_view name);
    uint32_t FindMatchingGroups(std::string_view text, std::vector<uint64_t>& out);

    static constexpr uint32_t NotFound = 0xFFFFFFFFu;
    static constexpr uint32_t MaxUnitsPerGroup = 16;
    static constexpr uint32_t MaxViews = 64;

    uint32_t FindGroup(std::string_view id) const;
    // The first Effect unit with that id in the first group with that id; null when none.
    const MixerUnit* FindEffectUnit(std::string_view group, std::string_view unit) const;
    // The snapshot whose id is startSnapshot, else 0 (also with no snapshots).
    uint32_t StartSnapshotIndex() const;
    static float DefaultParameterValue(MixerParameterKind kind);
    // The value the snapshot stores for the reference, else the parameter's default (for an effect
    // parameter the registered effect definition's default, 0 when anything is missing).
    float SnapshotValue(uint32_t snapshot, std::string_view group, MixerParameterKind kind, std::string_view target,
                        std::string_view effectParameter) const;
    // Per group Volume, Pitch, then per unit the WetLevel of a wet-mixing Effect and the SendLevel of
    // a Send with a target.
    static void CanonicalParameters(const std::pmr::vector<MixerGroup>& groups, ParameterRefList& out);
    // Effect-parameter values per Effect unit in group and unit order, each unit's sorted by name.
    void CollectEffectParameterValues(uint32_t snapshot, std::pmr::vector<const MixerSnapshotValue*>& out) const;
    // Transitions under the canonical parameters, then the effect-parameter ones per unit by name.
    void CollectTransitions(uint32_t snapshot, std::pmr::vector<const MixerTransition*>& out) const;
    bool HasParameter(std::string_view group, MixerParameterKind kind, std::string_view target,
                      std::string_view effectParameter) const;
    static std::string DescribeParameter(std::string_view group, MixerParameterKind kind, std::string_view target,
                                         std::string_view effectParameter);
    // True when the data can be built; otherwise message holds the first problem and false.
    bool Validate(std::string& message) const;

    // The ".mixer" JSON source. A failed import leaves the asset as it was.
    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;
    // Reads from already parsed text; the path only names the file in messages.
    bool ImportText(std::string_view text, std::string_view path);
    std::string ExportText() const;
    static bool ReadParameterRefJson(const JSON::Value& object, std::string& group, MixerParameterKind& kind,
                                     std::string& target, std::string& effectParameter);
    static void WriteParameterRefJson(JSON::Value& object, MixerParameterKind kind, std::string_view target,
                                      std::string_view effectParameter);

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;

    // Registers AudioMixerImporter for the type and ".mixer" under the owner token.
    static bool RegisterImporter(uint64_t owner);
    // One group "Master" with its Attenuation unit and one snapshot "Snapshot", which starts.
    void MakeDefault();

    // Declared before the lists it backs, so it goes after them. Null until a load fills one; the
    // references in the lists view it or static text.
    std::unique_ptr<MixerStore> store;
    std::pmr::vector<MixerGroup> groups{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerSnapshot> snapshots{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerExposedParameter> exposedParameters{Memory::GetResource(MemoryTag::Asset)};
    std::string startSnapshot;
    AudioMixerUpdateMode updateMode = AudioMixerUpdateMode::Normal;
    Guid outputMixer;
    std::string outputGroup;
    std::pmr::vector<std::string> views{Memory::GetResource(MemoryTag::Asset)};
    void* liveMixer = nullptr; // the live mixer's state once the asset is applied; null before
    std::pmr::vector<MixerSubAssetRecord> subAssets{Memory::GetResource(MemoryTag::Asset)};
};

void WriteParameterRef(CookedWriter& writer, std::string_view group, MixerParameterKind kind, std::string_view target,
                       std::string_view effectParameter);
// Reads a 13-byte reference; true only when the kind is 0 to 4 (the kind is stored only then). A short
// record fails the reader; the caller checks its flag.
bool ReadParameterRef(CookedReader& reader, std::string& group, MixerParameterKind& kind, std::string& target,
                      std::string& effectParameter);

// Reflected "AudioMixerGroup": base Asset, creatable, no reflected fields; one group of a mixer, named
// by the mixer's guid and the group's id.
class AudioMixerGroup : public Asset
{
    QF_REFLECTED(AudioMixerGroup, Asset)
public:
    AudioMixerGroup() = default;
    ~AudioMixerGroup() override = default;

    bool Import(std::string_view) override { return false; }
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnUnload() override;
    // The mixer, loaded once; null (warned once) when the guid names no loadable mixer.
    AudioMixer* GetMixer();
    uint64_t GetMixerHandle();
    // The bus of this group in its mixer's live mixer; 0 when there is none.
    BusHandle GetBus();
    // The same for an object handle; 0 for a null, stale or non-group handle.
    static BusHandle ResolveBus(uint64_t group);

    Guid mixer;
    std::string groupId;
    uint64_t resolvedMixer = 0;
    bool holdsMixer = false;
    bool resolveFailed = false;
    uint64_t cachedBus = 0;
    uint32_t cachedGeneration = 0;
};

// Reflected "AudioMixerSnapshot": base Asset, creatable, no reflected fields; one snapshot of a mixer.
class AudioMixerSnapshot : public Asset
{
    QF_REFLECTED(AudioMixerSnapshot, Asset)
public:
    AudioMixerSnapshot() = default;
    ~AudioMixerSnapshot() override = default;

    bool Import(std::string_view) override { return false; }
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnUnload() override;
    AudioMixer* GetMixer();
    uint64_t GetMixerHandle();
    // Transitions the mixer to this snapshot alone.
    bool TransitionTo(float seconds);

    Guid mixer;
    std::string snapshotId;
    uint64_t resolvedMixer = 0;
    bool holdsMixer = false;
    bool resolveFailed = false;
};

// The shared resolution of a sub-asset's mixer: the cached one while it lives, else one load by guid;
// a failure is warned once ("the mixer {kind} '{id}' uses mixer {guid} (not a loadable mixer, {consequence})").
AudioMixer* ResolveProductMixer(const Guid& mixer, uint64_t& resolved, bool& holdsMixer, bool& resolveFailed,
                                std::string_view kindWord, std::string_view id, std::string_view consequence);

// Imports ".mixer" sources with one sub-asset per group and per snapshot; user-creatable.
class AudioMixerImporter final : public IAssetImporter
{
public:
    static AudioMixerImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    Asset* Import(std::string_view absolutePath, std::string_view projectPath, const JSON::Value& settings,
                  ImportContext& context) override;
    uint32_t GetVersion() const override { return 7; }
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Audio/Audio Mixer"; }
    std::string_view GetDefaultFileName() const override { return "New Audio Mixer.mixer"; }
    Asset* CreateDraft() override;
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
