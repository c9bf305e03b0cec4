// AnimatorController: reflect block, the ".controller" source (Read/ToJson/Import/Export), the cooked
// record, clip resolution and the importer.
//
// Cooked record (little-endian; "str" is a u32 index into the cooked string table), five sections with
// no header:
//   parameters: u32 count, {str name, u8 kind, f32 default}
//   nodes:      u32 count, {u8 kind, u64 clip A, u64 clip B, str parameterX, str parameterY,
//                           u32 child count, {i32 node, f32 x, f32 y, f32 speed, str parameter}}
//   machines:   u32 count, {str name, i32 parent, i32 defaultState, 8 x f32 positions,
//                           u32 any-state count, transitions}
//   states:     u32 count, {str name, i32 motion, f32 speed, str speedParameter, i32 machine, f32 x, f32 y,
//                           u32 transition count, transitions}
//   layers:     u32 count, {str name, i32 machine, f32 weight, u8 blend, u32 mask count, {str bone, f32 weight}}
//   transition: i32 destination, f32 exitTime, f32 duration, f32 offset, u8 syncPhase,
//               u32 condition count, {str parameter, u8 mode, f32 threshold}
#include <Quillfern/Animation/AnimatorController.h>

#include "AnimationNumbers.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

namespace Quillfern
{
// Its content is read and written only by its own readers and writers.
QF_REFLECT(AnimatorController) { type.Creatable(); }

#define QF_CONTROLLER_LOG(level, function, ...)                                                                    \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/AnimatorController", __LINE__, function, __VA_ARGS__)

namespace
{
// Minimum cooked sizes, checked against the bytes left before a count sizes anything.
constexpr uint64_t ControllerParameterSize = 9;
constexpr uint64_t ControllerNodeSize = 29;
constexpr uint64_t ControllerChildSize = 20;
constexpr uint64_t ControllerMachineSize = 40;
constexpr uint64_t ControllerStateSize = 32;
constexpr uint64_t ControllerTransitionSize = 21;
constexpr uint64_t ControllerConditionSize = 9;
constexpr uint64_t ControllerLayerSize = 17;
constexpr uint64_t ControllerMaskSize = 8;

// ---- Source reading ----

void ControllerNumber(const JSON::Value& object, std::string_view key, float& out)
{
    const JSON::Value* value = object.Find(key);
    if (value != nullptr && value->IsNumber())
        out = static_cast<float>(value->AsNumber());
}

// Truncated toward zero and held to the i32 range first, so a huge number can't reach the integer
// conversion; NaN leaves the default.
bool ControllerWhole(const JSON::Value& object, std::string_view key, int32_t& out)
{
    const JSON::Value* value = object.Find(key);
    return value != nullptr && value->IsNumber() && AnimationTruncateToInt32(value->AsNumber(), out);
}

void ControllerByte(const JSON::Value& object, std::string_view key, uint8_t& out)
{
    int32_t whole = 0;
    if (ControllerWhole(object, key, whole))
        out = static_cast<uint8_t>(static_cast<uint32_t>(whole) & 0xffu);
}

void ControllerText(const JSON::Value& object, std::string_view key, std::pmr::string& out)
{
    const JSON::Value* value = object.Find(key);
    if (value != nullptr && value->IsString())
        out = value->AsString();
}

// The elements of an array, or the member values of an object in member order; nothing otherwise.
template <typename Fn> void ControllerEach(const JSON::Value& object, std::string_view key, Fn&& fn)
{
    const JSON::Value* list = object.Find(key);
    if (list == nullptr || !(list->IsArray() || list->IsObject()))
        return;
    for (const JSON::Value& element : list->Elements())
        fn(element);
}

// Sixteen hexadecimal digits, a hyphen and sixteen more; anything else is the zero guid.
Guid ControllerGuid(const JSON::Value& object)
{
    const JSON::Value* value = object.Find("clip");
    return value != nullptr && value->IsString() ? Guid::Parse(value->AsString()) : Guid{};
}

AnimatorTransition ControllerReadTransition(const JSON::Value& element)
{
    AnimatorTransition transition;
    if (!element.IsObject())
        return transition;
    ControllerWhole(element, "destination", transition.destination);
    ControllerNumber(element, "exitTime", transition.exitTime);
    ControllerNumber(element, "duration", transition.duration);
    ControllerNumber(element, "offset", transition.offset);
    if (const JSON::Value* sync = element.Find("syncPhase"); sync != nullptr && sync->IsBool())
        transition.syncPhase = sync->AsBool();
    ControllerEach(element, "conditions", [&](const JSON::Value& item) {
        AnimatorCondition& condition = transition.conditions.emplace_back();
        if (!item.IsObject())
            return;
        ControllerText(item, "parameter", condition.parameter);
        ControllerByte(item, "mode", condition.mode);
        ControllerNumber(item, "threshold", condition.threshold);
    });
    return transition;
}

// ---- Source writing ----

JSON::Value ControllerWriteTransition(const AnimatorTransition& transition)
{
    JSON::Value object(JSON::Kind::Object);
    object.Add("destination", JSON::Value(transition.destination));
    object.Add("exitTime", JSON::Value(double(transition.exitTime)));
    object.Add("duration", JSON::Value(double(transition.duration)));
    object.Add("offset", JSON::Value(double(transition.offset)));
    object.Add("syncPhase", JSON::Value(transition.syncPhase));
    JSON::Value conditions(JSON::Kind::Array);
    for (const AnimatorCondition& condition : transition.conditions)
    {
        JSON::Value item(JSON::Kind::Object);
        item.Add("parameter", JSON::Value(std::string_view(condition.parameter)));
        item.Add("mode", JSON::Value(int32_t(condition.mode)));
        item.Add("threshold", JSON::Value(double(condition.threshold)));
        conditions.Append(std::move(item));
    }
    object.Add("conditions", std::move(conditions));
    return object;
}

// ---- Cooked reading ----

// A fresh nested list of count default records on the load's block.
template <typename T> void ControllerNestedList(std::pmr::vector<T>& list, uint32_t count, std::pmr::memory_resource* block)
{
    if (count != 0 && block != nullptr && list.empty() && list.get_allocator().resource() != block)
    {
        std::destroy_at(&list);
        std::construct_at(&list, block);
    }
    list.resize(count);
}

// Fresh records hold empty strings already: most names of a cooked record (clip nodes' parameters)
// are empty, and skipping their assignment is a good part of the load.
void ControllerString(CookedReader& record, std::pmr::string& out)
{
    const std::string_view text = record.ReadString();
    if (!text.empty())
        out.assign(text.data(), text.size());
}

Asset* ResolveControllerClip(uint64_t handle)
{
    return static_cast<Asset*>(ObjectRegistry::Resolve(handle));
}
} // namespace

uint64_t AnimatorController::GetTypeHash() const
{
    return StaticType()->Hash;
}

int32_t AnimatorController::FindParameter(std::string_view name) const
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t AnimatorController::FindState(std::string_view name) const
{
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

bool AnimatorController::Read(std::string_view text, std::string_view path, AnimatorControllerLists& out)
{
    Arena arena(text.size() + 64, MemoryTag::Asset);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
    {
        QF_CONTROLLER_LOG(LogLevel::Error, "Read", "AnimatorController '{}' isn't a JSON object", path);
        return false;
    }
    ControllerEach(root, "parameters", [&](const JSON::Value& element) {
        AnimatorParameter& parameter = out.parameters.emplace_back();
        if (!element.IsObject())
            return;
        ControllerText(element, "name", parameter.name);
        ControllerByte(element, "kind", parameter.kind);
        ControllerNumber(element, "default", parameter.defaultValue);
    });
    ControllerEach(root, "nodes", [&](const JSON::Value& element) {
        AnimatorMotionNode& node = out.nodes.emplace_back();
        if (!element.IsObject())
            return;
        ControllerByte(element, "kind", node.kind);
        node.clip = ControllerGuid(element);
        ControllerText(element, "parameterX", node.parameterX);
        ControllerText(element, "parameterY", node.parameterY);
        ControllerEach(element, "children", [&](const JSON::Value& item) {
            AnimatorMotionChild& child = node.children.emplace_back();
            if (!item.IsObject())
                return;
            ControllerWhole(item, "node", child.node);
            ControllerNumber(item, "x", child.x);
            ControllerNumber(item, "y", child.y);
            ControllerNumber(item, "speed", child.speed);
            ControllerText(item, "parameter", child.parameter);
        });
    });
    ControllerEach(root, "machines", [&](const JSON::Value& element) {
        AnimatorMachine& machine = out.machines.emplace_back();
        if (!element.IsObject())
            return;
        ControllerText(element, "name", machine.name);
        ControllerWhole(element, "parent", machine.parent);
        ControllerWhole(element, "defaultState", machine.defaultState);
        ControllerNumber(element, "x", machine.x);
        ControllerNumber(element, "y", machine.y);
        ControllerNumber(element, "entryX", machine.entryX);
        ControllerNumber(element, "entryY", machine.entryY);
        ControllerNumber(element, "anyX", machine.anyX);
        ControllerNumber(element, "anyY", machine.anyY);
        ControllerNumber(element, "upX", machine.upX);
        ControllerNumber(element, "upY", machine.upY);
        ControllerEach(element, "anyState",
                       [&](const JSON::Value& item) { machine.anyState.push_back(ControllerReadTransition(item)); });
    });
    ControllerEach(root, "states", [&](const JSON::Value& element) {
        AnimatorState& state = out.states.emplace_back();
        if (!element.IsObject())
            return;
        ControllerText(element, "name", state.name);
        ControllerWhole(element, "motion", state.motion);
        ControllerNumber(element, "speed", state.speed);
        ControllerText(element, "speedParameter", state.speedParameter);
        ControllerWhole(element, "machine", state.machine);
        ControllerNumber(element, "x", state.x);
        ControllerNumber(element, "y", state.y);
        ControllerEach(element, "transitions",
                       [&](const JSON::Value& item) { state.transitions.push_back(ControllerReadTransition(item)); });
    });
    ControllerEach(root, "layers", [&](const JSON::Value& element) {
        AnimatorControllerLayer& layer = out.layers.emplace_back();
        if (!element.IsObject())
            return;
        ControllerText(element, "name", layer.name);
        ControllerWhole(element, "machine", layer.machine);
        ControllerNumber(element, "weight", layer.weight);
        ControllerByte(element, "blend", layer.blend);
        ControllerEach(element, "mask", [&](const JSON::Value& item) {
            AnimatorLayerMaskEntry& entry = layer.mask.emplace_back();
            if (!item.IsObject())
                return;
            ControllerText(item, "bone", entry.bone);
            ControllerNumber(item, "weight", entry.weight);
        });
    });
    return true;
}

std::string AnimatorController::ToJson() const
{
    // JSON values hold views: the guid texts made here live in this list until the document is written.
    std::deque<std::string> texts;
    auto text = [](const std::pmr::string& value) { return JSON::Value(std::string_view(value)); };
    auto number = [](float value) { return JSON::Value(double(value)); };

    JSON::Value root(JSON::Kind::Object);
    JSON::Value parameterList(JSON::Kind::Array);
    for (const AnimatorParameter& parameter : parameters)
    {
        JSON::Value object(JSON::Kind::Object);
        object.Add("name", text(parameter.name));
        object.Add("kind", JSON::Value(int32_t(parameter.kind)));
        object.Add("default", number(parameter.defaultValue));
        parameterList.Append(std::move(object));
    }
    root.Add("parameters", std::move(parameterList));

    JSON::Value nodeList(JSON::Kind::Array);
    for (const AnimatorMotionNode& node : nodes)
    {
        JSON::Value object(JSON::Kind::Object);
        object.Add("kind", JSON::Value(int32_t(node.kind)));
        object.Add("clip", JSON::Value(std::string_view(texts.emplace_back(node.clip.ToString()))));
        object.Add("parameterX", text(node.parameterX));
        object.Add("parameterY", text(node.parameterY));
        JSON::Value children(JSON::Kind::Array);
        for (const AnimatorMotionChild& child : node.children)
        {
            JSON::Value item(JSON::Kind::Object);
            item.Add("node", JSON::Value(child.node));
            item.Add("x", number(child.x));
            item.Add("y", number(child.y));
            item.Add("speed", number(child.speed));
            item.Add("parameter", text(child.parameter));
            children.Append(std::move(item));
        }
        object.Add("children", std::move(children));
        nodeList.Append(std::move(object));
    }
    root.Add("nodes", std::move(nodeList));

    JSON::Value machineList(JSON::Kind::Array);
    for (const AnimatorMachine& machine : machines)
    {
        JSON::Value object(JSON::Kind::Object);
        object.Add("name", text(machine.name));
        object.Add("parent", JSON::Value(machine.parent));
        object.Add("defaultState", JSON::Value(machine.defaultState));
        object.Add("x", number(machine.x));
        object.Add("y", number(machine.y));
        object.Add("entryX", number(machine.entryX));
        object.Add("entryY", number(machine.entryY));
        object.Add("anyX", number(machine.anyX));
        object.Add("anyY", number(machine.anyY));
        object.Add("upX", number(machine.upX));
        object.Add("upY", number(machine.upY));
        JSON::Value any(JSON::Kind::Array);
        for (const AnimatorTransition& transition : machine.anyState)
            any.Append(ControllerWriteTransition(transition));
        object.Add("anyState", std::move(any));
        machineList.Append(std::move(object));
    }
    root.Add("machines", std::move(machineList));

    JSON::Value stateList(JSON::Kind::Array);
    for (const AnimatorState& state : states)
    {
        JSON::Value object(JSON::Kind::Object);
        object.Add("name", text(state.name));
        object.Add("motion", JSON::Value(state.motion));
        object.Add("speed", number(state.speed));
        object.Add("speedParameter", text(state.speedParameter));
        object.Add("machine", JSON::Value(state.machine));
        object.Add("x", number(state.x));
        object.Add("y", number(state.y));
        JSON::Value transitions(JSON::Kind::Array);
        for (const AnimatorTransition& transition : state.transitions)
            transitions.Append(ControllerWriteTransition(transition));
        object.Add("transitions", std::move(transitions));
        stateList.Append(std::move(object));
    }
    root.Add("states", std::move(stateList));

    JSON::Value layerList(JSON::Kind::Array);
    for (const AnimatorControllerLayer& layer : layers)
    {
        JSON::Value object(JSON::Kind::Object);
        object.Add("name", text(layer.name));
        object.Add("machine", JSON::Value(layer.machine));
        object.Add("weight", number(layer.weight));
        object.Add("blend", JSON::Value(int32_t(layer.blend)));
        JSON::Value mask(JSON::Kind::Array);
        for (const AnimatorLayerMaskEntry& entry : layer.mask)
        {
            JSON::Value item(JSON::Kind::Object);
            item.Add("bone", text(entry.bone));
            item.Add("weight", number(entry.weight));
            mask.Append(std::move(item));
        }
        object.Add("mask", std::move(mask));
        layerList.Append(std::move(object));
    }
    root.Add("layers", std::move(layerList));
    return JSON::Serialize(root, true) + "\n";
}

bool AnimatorController::Import(std::string_view sourcePath)
{
    std::string text;
    // Only an existing empty file is the quiet "nothing to import"; a missing or unreadable one is an
    // error, so a mistyped path doesn't pass as an empty controller.
    if (!FileSystem::TryReadText(sourcePath, text))
    {
        QF_CONTROLLER_LOG(LogLevel::Error, "Import", "AnimatorController '{}' can't be read", sourcePath);
        return false;
    }
    if (text.empty())
        return true;
    AnimatorControllerLists lists;
    if (!Read(text, sourcePath, lists))
        return false;
    Replace(std::move(lists));
    return true;
}

bool AnimatorController::Export(std::string_view sourcePath)
{
    return FileSystem::ReplaceText(sourcePath, ToJson());
}

void AnimatorController::ReleaseClips()
{
    for (AnimatorMotionNode& node : nodes)
    {
        if (Asset* asset = ResolveControllerClip(node.clipHandle))
            AssetDatabase::ReleaseRef(asset);
        node.clipHandle = 0;
    }
}

void AnimatorController::Replace(AnimatorControllerLists&& lists)
{
    // The replaced records' clip references go with them; new clip nodes start unresolved.
    ReleaseClips();
    parameters = std::move(lists.parameters);
    nodes = std::move(lists.nodes);
    states = std::move(lists.states);
    machines = std::move(lists.machines);
    layers = std::move(lists.layers);
    // The old records are gone now, so the block their nested lists lived in may go too.
    nestedLists = std::move(lists.nestedLists);
}

void AnimatorController::OnLoad()
{
    for (AnimatorMotionNode& node : nodes)
    {
        if (node.kind != uint8_t(AnimatorMotionKind::Clip) || node.clip.IsZero())
            continue;
        if (Asset* asset = AssetDatabase::LoadProduct(node.clip))
        {
            node.clipHandle = asset->GetHandle();
            continue;
        }
        QF_CONTROLLER_LOG(LogLevel::Warn, "OnLoad", "AnimatorController '{}': clip {} is unresolvable (its motion is silent)",
                          virtualPath, node.clip.ToString());
    }
}

void AnimatorController::OnUnload()
{
    ReleaseClips();
}

void AnimatorController::WriteCookedTransition(CookedWriter& record, const AnimatorTransition& transition)
{
    record.Write(transition.destination);
    record.Write(transition.exitTime);
    record.Write(transition.duration);
    record.Write(transition.offset);
    record.Write<uint8_t>(transition.syncPhase ? 1 : 0);
    record.Write(static_cast<uint32_t>(transition.conditions.size()));
    for (const AnimatorCondition& condition : transition.conditions)
    {
        record.WriteString(condition.parameter);
        record.Write(condition.mode);
        record.Write(condition.threshold);
    }
}

bool AnimatorController::ReadCookedTransition(CookedReader& record, AnimatorTransition& transition,
                                              std::pmr::memory_resource* nestedLists)
{
    uint8_t sync = 0;
    record.Read(transition.destination);
    record.Read(transition.exitTime);
    record.Read(transition.duration);
    record.Read(transition.offset);
    record.Read(sync);
    transition.syncPhase = sync != 0;
    uint32_t count = 0;
    if (!record.ReadCount(count, ControllerConditionSize))
        return false;
    ControllerNestedList(transition.conditions, count, nestedLists);
    for (AnimatorCondition& condition : transition.conditions)
    {
        ControllerString(record, condition.parameter);
        record.Read(condition.mode);
        record.Read(condition.threshold);
    }
    return !record.Failed;
}

bool AnimatorController::Cook(CookedWriter& record, CookedWriter& /*payload*/)
{
    record.Write(static_cast<uint32_t>(parameters.size()));
    for (const AnimatorParameter& parameter : parameters)
    {
        record.WriteString(parameter.name);
        record.Write(parameter.kind);
        record.Write(parameter.defaultValue);
    }
    record.Write(static_cast<uint32_t>(nodes.size()));
    for (const AnimatorMotionNode& node : nodes)
    {
        record.Write(node.kind);
        record.Write(node.clip.A);
        record.Write(node.clip.B);
        // The package loads every clip a node names with the controller, one entry per node.
        if (!node.clip.IsZero() && record.ReferencedAssets != nullptr)
            record.ReferencedAssets->push_back(node.clip);
        record.WriteString(node.parameterX);
        record.WriteString(node.parameterY);
        record.Write(static_cast<uint32_t>(node.children.size()));
        for (const AnimatorMotionChild& child : node.children)
        {
            record.Write(child.node);
            record.Write(child.x);
            record.Write(child.y);
            record.Write(child.speed);
            record.WriteString(child.parameter);
        }
    }
    record.Write(static_cast<uint32_t>(machines.size()));
    for (const AnimatorMachine& machine : machines)
    {
        record.WriteString(machine.name);
        record.Write(machine.parent);
        record.Write(machine.defaultState);
        for (float value : {machine.x, machine.y, machine.entryX, machine.entryY, machine.anyX, machine.anyY, machine.upX, machine.upY})
            record.Write(value);
        record.Write(static_cast<uint32_t>(machine.anyState.size()));
        for (const AnimatorTransition& transition : machine.anyState)
            WriteCookedTransition(record, transition);
    }
    record.Write(static_cast<uint32_t>(states.size()));
    for (const AnimatorState& state : states)
    {
        record.WriteString(state.name);
        record.Write(state.motion);
        record.Write(state.speed);
        record.WriteString(state.speedParameter);
        record.Write(state.machine);
        record.Write(state.x);
        record.Write(state.y);
        record.Write(static_cast<uint32_t>(state.transitions.size()));
        for (const AnimatorTransition& transition : state.transitions)
            WriteCookedTransition(record, transition);
    }
    record.Write(static_cast<uint32_t>(layers.size()));
    for (const AnimatorControllerLayer& layer : layers)
    {
        record.WriteString(layer.name);
        record.Write(layer.machine);
        record.Write(layer.weight);
        record.Write(layer.blend);
        record.Write(static_cast<uint32_t>(layer.mask.size()));
        for (const AnimatorLayerMaskEntry& entry : layer.mask)
        {
            record.WriteString(entry.bone);
            record.Write(entry.weight);
        }
    }
    return true;
}

bool AnimatorController::ReadCooked(CookedReader& record, AnimatorControllerLists& out)
{
    if (record.Failed)
        return false;
    if (out.nestedLists == nullptr)
    {
        // The nested lists take a few times the record's bytes; the block grows past its first size.
        std::pmr::memory_resource* upstream = Memory::GetResource(MemoryTag::Asset);
        const size_t first = size_t(std::clamp<uint64_t>(record.Remaining() * 4, 1024, 64 * 1024));
        out.nestedLists = std::allocate_shared<std::pmr::monotonic_buffer_resource>(std::pmr::polymorphic_allocator<>(upstream),
                                                                                    first, upstream);
    }
    std::pmr::memory_resource* block = out.nestedLists.get();
    uint32_t count = 0;
    if (!record.ReadCount(count, ControllerParameterSize))
        return false;
    out.parameters.resize(count);
    for (AnimatorParameter& parameter : out.parameters)
    {
        ControllerString(record, parameter.name);
        record.Read(parameter.kind);
        record.Read(parameter.defaultValue);
    }
    if (!record.ReadCount(count, ControllerNodeSize))
        return false;
    out.nodes.resize(count);
    for (AnimatorMotionNode& node : out.nodes)
    {
        record.Read(node.kind);
        record.Read(node.clip.A);
        record.Read(node.clip.B);
        ControllerString(record, node.parameterX);
        ControllerString(record, node.parameterY);
        uint32_t children = 0;
        if (!record.ReadCount(children, ControllerChildSize))
            return false;
        ControllerNestedList(node.children, children, block);
        for (AnimatorMotionChild& child : node.children)
        {
            record.Read(child.node);
            record.Read(child.x);
            record.Read(child.y);
            record.Read(child.speed);
            ControllerString(record, child.parameter);
        }
    }
    if (!record.ReadCount(count, ControllerMachineSize))
        return false;
    out.machines.resize(count);
    for (AnimatorMachine& machine : out.machines)
    {
        ControllerString(record, machine.name);
        record.Read(machine.parent);
        record.Read(machine.defaultState);
        for (float* value : {&machine.x, &machine.y, &machine.entryX, &machine.entryY, &machine.anyX, &machine.anyY,
                             &machine.upX, &machine.upY})
            record.Read(*value);
        uint32_t transitions = 0;
        if (!record.ReadCount(transitions, ControllerTransitionSize))
            return false;
        ControllerNestedList(machine.anyState, transitions, block);
        for (AnimatorTransition& transition : machine.anyState)
            if (!ReadCookedTransition(record, transition, block))
                return false;
    }
    if (!record.ReadCount(count, ControllerStateSize))
        return false;
    out.states.resize(count);
    for (AnimatorState& state : out.states)
    {
        ControllerString(record, state.name);
        record.Read(state.motion);
        record.Read(state.speed);
        ControllerString(record, state.speedParameter);
        record.Read(state.machine);
        record.Read(state.x);
        record.Read(state.y);
        uint32_t transitions = 0;
        if (!record.ReadCount(transitions, ControllerTransitionSize))
            return false;
        ControllerNestedList(state.transitions, transitions, block);
        for (AnimatorTransition& transition : state.transitions)
            if (!ReadCookedTransition(record, transition, block))
                return false;
    }
    if (!record.ReadCount(count, ControllerLayerSize))
        return false;
    out.layers.resize(count);
    for (AnimatorControllerLayer& layer : out.layers)
    {
        ControllerString(record, layer.name);
        record.Read(layer.machine);
        record.Read(layer.weight);
        record.Read(layer.blend);
        uint32_t entries = 0;
        if (!record.ReadCount(entries, ControllerMaskSize))
            return false;
        ControllerNestedList(layer.mask, entries, block);
        for (AnimatorLayerMaskEntry& entry : layer.mask)
        {
            ControllerString(record, entry.bone);
            record.Read(entry.weight);
        }
    }
    return !record.Failed;
}

bool AnimatorController::LoadCooked(CookedReader& record, CookedReader& /*payload*/)
{
    AnimatorControllerLists lists;
    if (!ReadCooked(record, lists))
        return false;
    Replace(std::move(lists));
    return true;
}

AnimatorControllerImporter& AnimatorControllerImporter::Instance()
{
    static AnimatorControllerImporter importer;
    return importer;
}

uint64_t AnimatorControllerImporter::GetAssetTypeHash() const
{
    return AnimatorController::StaticType()->Hash;
}

Asset* AnimatorControllerImporter::ImportPath(std::string_view absolutePath)
{
    auto* controller = static_cast<AnimatorController*>(
        TypeRegistry::CreateInstance(AnimatorController::StaticType(), MemoryTag::Asset));
    if (controller != nullptr && controller->Import(absolutePath))
        return controller;
    TypeRegistry::DestroyInstance(controller);
    return nullptr;
}

Asset* AnimatorControllerImporter::CreateDraft()
{
    auto* controller = static_cast<AnimatorController*>(
        TypeRegistry::CreateInstance(AnimatorController::StaticType(), MemoryTag::Asset));
    if (controller == nullptr)
        return nullptr;
    AnimatorMachine& machine = controller->machines.emplace_back();
    machine.name = "Base Layer";
    AnimatorControllerLayer& layer = controller->layers.emplace_back();
    layer.name = "Base Layer";
    layer.machine = 0;
    return controller;
}

void AnimatorControllerImporter::Register(const void* owner)
{
    ImporterRegistry::Register(AnimatorController::StaticType()->Hash, &Instance(), {".controller"},
                               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
}
} // namespace Quillfern
