// The ".mixer" JSON source of a mixer: a tolerant reader that keeps the first problem and a canonical
// writer that states every fixed parameter of every snapshot.
#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflection.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#define QF_MIXER_SOURCE_LOG(level, function, ...)                                                                  \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/AudioMixerSource", __LINE__, function, __VA_ARGS__)

namespace Quillfern
{
namespace
{
constexpr std::array<std::string_view, 2> MixerSourceUpdateModes{"Normal", "UnscaledTime"};
constexpr std::array<std::string_view, 2> MixerSourceClocks{"Wall", "Gameplay"};
constexpr std::array<std::string_view, 9> MixerSourceColors{"None", "Yellow", "Orange", "Red", "Magenta",
                                                             "Violet", "Blue", "Cyan", "Green"};
constexpr std::array<std::string_view, 4> MixerSourceUnitKinds{"Attenuation", "Send", "Effect", "Receive"};
constexpr std::array<std::string_view, 5> MixerSourceParameterKinds{"Volume", "Pitch", "SendLevel", "WetLevel",
                                                                     "EffectParameter"};
constexpr std::array<std::string_view, 7> MixerSourceTransitions{"Lerp",     "Smoothstep",     "Squared",    "SquareRoot",
                                                                  "BrickwallStart", "BrickwallEnd", "Attenuation"};

// The index of the text among the names (exact bytes), or -1.
template <size_t N> int MixerSourceFind(const std::array<std::string_view, N>& names, std::string_view text)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return static_cast<int>(i);
    return -1;
}

template <size_t N> std::string_view MixerSourceName(const std::array<std::string_view, N>& names, uint8_t value)
{
    return value < N ? names[value] : std::string_view();
}

std::string MixerSourceString(const JSON::Value& object, std::string_view key, std::string_view fallback = {})
{
    return std::string(object.Get(key).AsString(fallback));
}

// Keeps the first problem only.
struct MixerSourceProblems
{
    std::string first;
    bool any = false;
    template <typename... Args> void Note(fmt::format_string<Args...> format, Args&&... args)
    {
        if (!any)
            first = fmt::format(format, std::forward<Args>(args)...);
        any = true;
    }
};

// The data an import exchanges with the asset.
struct MixerSourceData
{
    // Before the lists, as in the asset: the references in them view its texts.
    std::unique_ptr<MixerStore> store = std::make_unique<MixerStore>();
    std::pmr::vector<MixerGroup> groups{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerSnapshot> snapshots{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerExposedParameter> exposedParameters{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<std::string> views{Memory::GetResource(MemoryTag::Asset)};
    AudioMixerUpdateMode updateMode = AudioMixerUpdateMode::Normal;
    Guid outputMixer;
    std::string outputGroup;
    std::string startSnapshot;
};

void MixerSourceExchange(AudioMixer& mixer, MixerSourceData& data)
{
    std::swap(mixer.store, data.store);
    std::swap(mixer.groups, data.groups);
    std::swap(mixer.snapshots, data.snapshots);
    std::swap(mixer.exposedParameters, data.exposedParameters);
    std::swap(mixer.views, data.views);
    std::swap(mixer.updateMode, data.updateMode);
    std::swap(mixer.outputMixer, data.outputMixer);
    std::swap(mixer.outputGroup, data.outputGroup);
    std::swap(mixer.startSnapshot, data.startSnapshot);
}

// "{16 hex}-{16 hex}"; any other text reads as zero.
Guid MixerSourceGuid(std::string_view text)
{
    if (text.size() != 33 || text[16] != '-')
        return {};
    const std::optional<uint64_t> a = Reflection::ParseHexHash(text.substr(0, 16));
    const std::optional<uint64_t> b = Reflection::ParseHexHash(text.substr(17));
    if (!a || !b)
        return {};
    return Guid{*a, *b};
}

void MixerSourceReadGroup(const JSON::Value& source, MixerGroup& group, MixerSourceProblems& problems)
{
    group.id = MixerSourceString(source, "id");
    group.name = MixerSourceString(source, "name");
    if (group.name.empty())
        group.name = group.id;
    group.parent = MixerSourceString(source, "parent");
    if (const JSON::Value& clock = source.Get("clock"); clock.IsString())
    {
        const int index = MixerSourceFind(MixerSourceClocks, clock.AsString());
        if (index < 0)
            problems.Note("group '{}' follows clock '{}' (neither Wall nor Gameplay)", group.id, clock.AsString());
        else
            group.clock = static_cast<MixerClock>(index);
    }
    group.followTimeScale = source.Get("followTimeScale").AsBool();
    group.mute = source.Get("mute").AsBool();
    group.solo = source.Get("solo").AsBool();
    group.bypassEffects = source.Get("bypassEffects").AsBool();
    if (const JSON::Value& color = source.Get("color"); color.IsString())
    {
        const int index = MixerSourceFind(MixerSourceColors, color.AsString());
        if (index < 0)
            problems.Note("group '{}' is colored '{}' (not one of the 9 colors)", group.id, color.AsString());
        else
            group.color = static_cast<MixerGroupColor>(index);
    }
    const JSON::Value& units = source.Get("units");
    for (size_t i = 0; units.IsArray() && i < units.Size(); ++i)
    {
        const JSON::Value& entry = units.At(i);
        MixerUnit& unit = group.units.emplace_back();
        const std::string_view kind = entry.Get("kind").AsString();
        const int index = MixerSourceFind(MixerSourceUnitKinds, kind);
        if (index < 0)
            problems.Note("group '{}' holds a unit of kind '{}'", group.id, kind);
        else
            unit.kind = static_cast<MixerUnitKind>(index);
        unit.target = MixerSourceString(entry, "target");
        unit.targetUnit = MixerSourceString(entry, "targetUnit");
        unit.effect = MixerSourceString(entry, "effect");
        const JSON::Value& id = entry.Get("id");
        unit.id = id.IsString() ? std::string(id.AsString()) : unit.kind == MixerUnitKind::Receive ? std::string("Receive") : unit.effect;
        unit.bypass = entry.Get("bypass").AsBool();
        unit.wetMixing = entry.Get("wetMixing").AsBool();
    }
    if (group.units.empty())
        group.units.emplace_back();
}

// AudioMixer::ReadParameterRefJson with views of the JSON text.
bool MixerSourceReadRef(const JSON::Value& object, std::string_view& group, MixerParameterKind& kind, std::string_view& target,
                        std::string_view& effectParameter)
{
    group = object.Get("group").AsString();
    target = object.Get("target").AsString();
    effectParameter = object.Get("effectParameter").AsString();
    const JSON::Value& parameter = object.Get("parameter");
    const int index = parameter.IsString() ? MixerSourceFind(MixerSourceParameterKinds, parameter.AsString()) : -1;
    if (index < 0)
        return false;
    kind = static_cast<MixerParameterKind>(index);
    return true;
}

// Reads a reference whose texts the store keeps.
bool MixerSourceReadRef(const JSON::Value& object, MixerStore& store, MixerParameterRef& ref)
{
    const bool accepted = MixerSourceReadRef(object, ref.group, ref.parameter, ref.target, ref.effectParameter);
    ref = store.Keep(ref);
    return accepted;
}

void MixerSourceReadSnapshot(const JSON::Value& source, MixerSnapshot& snapshot, MixerStore& store, MixerSourceProblems& problems)
{
    snapshot.name = MixerSourceString(source, "name");
    const JSON::Value& id = source.Get("id");
    snapshot.id = id.IsString() ? std::string(id.AsString()) : snapshot.name;
    const JSON::Value& values = source.Get("values");
    for (size_t i = 0; values.IsArray() && i < values.Size(); ++i)
    {
        const JSON::Value& entry = values.At(i);
        MixerSnapshotValue& value = snapshot.values.emplace_back();
        if (!MixerSourceReadRef(entry, store, value.ref))
            problems.Note("snapshot '{}' has unknown parameter '{}'", snapshot.name, entry.Get("parameter").AsString());
        const double number = entry.Get("value").AsNumber(AudioMixer::DefaultParameterValue(value.ref.parameter));
        // Halfway past the largest float is where rounding to 32 bits gives infinity.
        if (std::fabs(number) < 0x1.ffffffp+127)
            value.value = static_cast<float>(number);
        else
            problems.Note("snapshot '{}' sets parameter '{}' to a value beyond a 32-bit float", snapshot.name, entry.Get("parameter").AsString());
    }
    const JSON::Value& transitions = source.Get("transitions");
    for (size_t i = 0; transitions.IsArray() && i < transitions.Size(); ++i)
    {
        const JSON::Value& entry = transitions.At(i);
        MixerTransition& transition = snapshot.transitions.emplace_back();
        if (!MixerSourceReadRef(entry, store, transition.ref))
        {
            problems.Note("snapshot '{}' overrides the transition of parameter '{}'", snapshot.name, entry.Get("parameter").AsString());
            continue;
        }
        const std::string_view type = entry.Get("type").AsString();
        const int index = MixerSourceFind(MixerSourceTransitions, type);
        if (index < 0)
            problems.Note("snapshot '{}' has unknown transition '{}'", snapshot.name, type);
        else
            transition.type = static_cast<MixerTransitionType>(index);
    }
}

// Appends {"group", the reference keys, then the caller's last key}.
JSON::Value& MixerSourceRefObject(JSON::Value& list, std::string_view group, MixerParameterKind kind, std::string_view target,
                                  std::string_view effectParameter)
{
    JSON::Value& object = list.Append(JSON::Value(JSON::Kind::Object));
    object.Add("group", JSON::Value(group));
    AudioMixer::WriteParameterRefJson(object, kind, target, effectParameter);
    return object;
}
} // namespace

bool AudioMixer::ReadParameterRefJson(const JSON::Value& object, std::string& group, MixerParameterKind& kind, std::string& target,
                                      std::string& effectParameter)
{
    std::string_view groupText, targetText, effectParameterText;
    const bool accepted = MixerSourceReadRef(object, groupText, kind, targetText, effectParameterText);
    group = groupText;
    target = targetText;
    effectParameter = effectParameterText;
    return accepted;
}

void AudioMixer::WriteParameterRefJson(JSON::Value& object, MixerParameterKind kind, std::string_view target,
                                       std::string_view effectParameter)
{
    object.Add("parameter", JSON::Value(MixerSourceName(MixerSourceParameterKinds, static_cast<uint8_t>(kind))));
    if (kind == MixerParameterKind::SendLevel || kind == MixerParameterKind::WetLevel || kind == MixerParameterKind::EffectParameter)
        object.Add("target", JSON::Value(target));
    if (kind == MixerParameterKind::EffectParameter)
        object.Add("effectParameter", JSON::Value(effectParameter));
}

bool AudioMixer::Import(std::string_view sourcePath)
{
    return ImportText(FileSystem::ReadText(sourcePath, MemoryTag::Asset), sourcePath);
}

bool AudioMixer::ImportText(std::string_view text, std::string_view path)
{
    Arena arena(text.size() + 64, MemoryTag::Asset);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
    {
        QF_MIXER_SOURCE_LOG(LogLevel::Error, "Import", "the mixer '{}' isn't a JSON object", path);
        return false;
    }
    MixerSourceData data;
    MixerSourceProblems problems;
    if (const JSON::Value& mode = root.Get("updateMode"); mode.IsString())
    {
        const int index = MixerSourceFind(MixerSourceUpdateModes, mode.AsString());
        if (index < 0)
            problems.Note("updateMode '{}' is neither Normal nor UnscaledTime", mode.AsString());
        else
            data.updateMode = static_cast<AudioMixerUpdateMode>(index);
    }
    const JSON::Value& output = root.Get("output");
    data.outputMixer = MixerSourceGuid(output.Get("mixer").AsString());
    data.outputGroup = MixerSourceString(output, "group");
    data.startSnapshot = MixerSourceString(root, "startSnapshot");
    const JSON::Value& groups = root.Get("groups");
    for (size_t i = 0; groups.IsArray() && i < groups.Size(); ++i)
        MixerSourceReadGroup(groups.At(i), data.groups.emplace_back(), problems);
    const JSON::Value& snapshots = root.Get("snapshots");
    for (size_t i = 0; snapshots.IsArray() && i < snapshots.Size(); ++i)
        MixerSourceReadSnapshot(snapshots.At(i), data.snapshots.emplace_back(), *data.store, problems);
    const JSON::Value& exposed = root.Get("exposedParameters");
    for (size_t i = 0; exposed.IsArray() && i < exposed.Size(); ++i)
    {
        const JSON::Value& entry = exposed.At(i);
        MixerExposedParameter& parameter = data.exposedParameters.emplace_back();
        parameter.name = MixerSourceString(entry, "name");
        if (!MixerSourceReadRef(entry, *data.store, parameter.ref))
            problems.Note("'{}' exposes parameter '{}'", parameter.name, entry.Get("parameter").AsString());
    }
    const JSON::Value& views = root.Get("views");
    if (views.IsArray() && views.Size() > MaxViews)
        problems.Note("more than 64 views (a mixer holds at most 64)");
    for (size_t i = 0; views.IsArray() && i < views.Size() && i < MaxViews; ++i)
    {
        const JSON::Value& view = views.At(i);
        data.views.push_back(MixerSourceString(view, "name"));
        const JSON::Value& members = view.Get("groups");
        for (size_t m = 0; members.IsArray() && m < members.Size(); ++m)
            for (MixerGroup& group : data.groups)
                if (members.At(m).IsString() && group.id == members.At(m).AsString())
                    group.viewMask |= uint64_t(1) << i;
    }
    if (data.groups.empty() && data.snapshots.empty())
    {
        MixerGroup& master = data.groups.emplace_back();
        master.id = "Master";
        master.name = "Master";
        master.units.emplace_back();
        MixerSnapshot& snapshot = data.snapshots.emplace_back();
        snapshot.id = "Snapshot";
        snapshot.name = "Snapshot";
    }
    if (problems.any)
    {
        QF_MIXER_SOURCE_LOG(LogLevel::Error, "Import", "the mixer '{}' wasn't read: {}", path, problems.first);
        return false;
    }
    MixerSourceExchange(*this, data);
    std::string message;
    if (!Validate(message))
    {
        MixerSourceExchange(*this, data);
        QF_MIXER_SOURCE_LOG(LogLevel::Error, "Import", "the mixer '{}' isn't a mixer: {}", path, message);
        return false;
    }
    return true;
}

std::string AudioMixer::ExportText() const
{
    // JSON values view their strings: texts made here live in this list until serialized.
    std::deque<std::string> made;
    JSON::Value root(JSON::Kind::Object);
    root.Add("updateMode", JSON::Value(MixerSourceName(MixerSourceUpdateModes, static_cast<uint8_t>(updateMode))));
    JSON::Value& output = root.Add("output", JSON::Value(JSON::Kind::Object));
    output.Add("mixer", JSON::Value(std::string_view(outputMixer.IsZero() ? made.emplace_back()
                                                                          : made.emplace_back(fmt::format("{:016x}-{:016x}", outputMixer.A, outputMixer.B)))));
    output.Add("group", JSON::Value(std::string_view(outputGroup)));
    root.Add("startSnapshot", JSON::Value(std::string_view(startSnapshot)));
    JSON::Value& groupList = root.Add("groups", JSON::Value(JSON::Kind::Array));
    for (const MixerGroup& group : groups)
    {
        JSON::Value& object = groupList.Append(JSON::Value(JSON::Kind::Object));
        object.Add("id", JSON::Value(std::string_view(group.id)));
        object.Add("name", JSON::Value(std::string_view(group.name)));
        object.Add("parent", JSON::Value(std::string_view(group.parent)));
        object.Add("clock", JSON::Value(MixerSourceName(MixerSourceClocks, static_cast<uint8_t>(group.clock))));
        object.Add("followTimeScale", JSON::Value(group.followTimeScale));
        object.Add("mute", JSON::Value(group.mute));
        object.Add("solo", JSON::Value(group.solo));
        object.Add("bypassEffects", JSON::Value(group.bypassEffects));
        if (group.color != MixerGroupColor::None)
            object.Add("color", JSON::Value(MixerSourceName(MixerSourceColors, static_cast<uint8_t>(group.color))));
        JSON::Value& units = object.Add("units", JSON::Value(JSON::Kind::Array));
        for (const MixerUnit& unit : group.units)
        {
            JSON::Value& entry = units.Append(JSON::Value(JSON::Kind::Object));
            entry.Add("kind", JSON::Value(MixerSourceName(MixerSourceUnitKinds, static_cast<uint8_t>(unit.kind))));
            if (unit.kind == MixerUnitKind::Receive)
                entry.Add("id", JSON::Value(std::string_view(unit.id)));
            else if (unit.kind == MixerUnitKind::Effect)
            {
                entry.Add("id", JSON::Value(std::string_view(unit.id)));
                entry.Add("effect", JSON::Value(std::string_view(unit.effect)));
                entry.Add("bypass", JSON::Value(unit.bypass));
                entry.Add("wetMixing", JSON::Value(unit.wetMixing));
            }
            else if (unit.kind == MixerUnitKind::Send)
            {
                entry.Add("target", JSON::Value(std::string_view(unit.target)));
                if (!unit.targetUnit.empty())
                    entry.Add("targetUnit", JSON::Value(std::string_view(unit.targetUnit)));
            }
        }
    }
    ParameterRefList canonical(Memory::GetResource(MemoryTag::Asset));
    CanonicalParameters(groups, canonical);
    std::pmr::vector<const MixerSnapshotValue*> effectValues(Memory::GetResource(MemoryTag::Asset));
    std::pmr::vector<const MixerTransition*> transitions(Memory::GetResource(MemoryTag::Asset));
    JSON::Value& snapshotList = root.Add("snapshots", JSON::Value(JSON::Kind::Array));
    for (uint32_t s = 0; s < snapshots.size(); ++s)
    {
        const MixerSnapshot& snapshot = snapshots[s];
        JSON::Value& object = snapshotList.Append(JSON::Value(JSON::Kind::Object));
        object.Add("id", JSON::Value(std::string_view(snapshot.id)));
        object.Add("name", JSON::Value(std::string_view(snapshot.name)));
        JSON::Value& values = object.Add("values", JSON::Value(JSON::Kind::Array));
        for (const MixerParameterView& ref : canonical)
            MixerSourceRefObject(values, ref.group, ref.parameter, ref.target, ref.effectParameter)
                .Add("value", JSON::Value(SnapshotValue(s, ref.group, ref.parameter, ref.target, ref.effectParameter)));
        CollectEffectParameterValues(s, effectValues);
        for (const MixerSnapshotValue* value : effectValues)
            MixerSourceRefObject(values, value->ref.group, value->ref.parameter, value->ref.target, value->ref.effectParameter)
                .Add("value", JSON::Value(value->value));
        CollectTransitions(s, transitions);
        if (transitions.empty())
            continue;
        JSON::Value& list = object.Add("transitions", JSON::Value(JSON::Kind::Array));
        for (const MixerTransition* transition : transitions)
            MixerSourceRefObject(list, transition->ref.group, transition->ref.parameter, transition->ref.target,
                                 transition->ref.effectParameter)
                .Add("type", JSON::Value(MixerSourceName(MixerSourceTransitions, static_cast<uint8_t>(transition->type))));
    }
    JSON::Value& exposedList = root.Add("exposedParameters", JSON::Value(JSON::Kind::Array));
    for (const MixerExposedParameter& exposed : exposedParameters)
    {
        JSON::Value& object = exposedList.Append(JSON::Value(JSON::Kind::Object));
        object.Add("name", JSON::Value(std::string_view(exposed.name)));
        object.Add("group", JSON::Value(std::string_view(exposed.ref.group)));
        WriteParameterRefJson(object, exposed.ref.parameter, exposed.ref.target, exposed.ref.effectParameter);
    }
    if (!views.empty())
    {
        JSON::Value& viewList = root.Add("views", JSON::Value(JSON::Kind::Array));
        for (size_t i = 0; i < views.size(); ++i)
        {
            JSON::Value& object = viewList.Append(JSON::Value(JSON::Kind::Object));
            object.Add("name", JSON::Value(std::string_view(views[i])));
            JSON::Value& members = object.Add("groups", JSON::Value(JSON::Kind::Array));
            for (const MixerGroup& group : groups)
                if (i < 64 && (group.viewMask >> i) & 1u)
                    members.Append(JSON::Value(std::string_view(group.id)));
        }
    }
    return JSON::Serialize(root, true);
}

bool AudioMixer::Export(std::string_view sourcePath) { return FileSystem::WriteText(sourcePath, ExportText()); }
} // namespace Quillfern
