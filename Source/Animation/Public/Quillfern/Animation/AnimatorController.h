#pragma once
// AnimatorController: the parameters, motion nodes (clips and blend nodes), states, state machines and
// layers that an AnimatorStateMachine runs. Records refer to each other by i32 indices into the five
// lists (-1 none); nothing checks an index when a controller is read, so every consumer treats a
// negative or out-of-range index as absent.
//
// Source form ".controller" (Import/Export, read tolerantly: a missing or mistyped key keeps its
// default) and a cooked record (Cook/LoadCooked). Both readers build the new lists aside and swap
// them in only when everything was read, so a refused read leaves the controller as it was.
//
//   {"parameters": [{"name": "Movement", "kind": 0, "default": 0}],
//    "nodes": [{"kind": 1, "parameterX": "Movement", "children": [{"node": 1, "x": 0}, ...]}, ...],
//    "machines": [{"name": "Base Layer", "parent": -1, "defaultState": 0, "anyState": [...]}],
//    "states": [{"name": "Locomotion", "motion": 0, "machine": 0, "transitions": [...]}],
//    "layers": [{"name": "Base Layer", "machine": 0, "weight": 1, "blend": 0, "mask": []}]}

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
enum class AnimatorParameterKind : uint8_t
{
    Float = 0,
    Int = 1,
    Bool = 2,
    Trigger = 3,
};

enum class AnimatorMotionKind : uint8_t
{
    Clip = 0,
    Blend1D = 1,
    Blend2DCartesian = 2,
    Blend2DDirectional = 3,
    Direct = 4,
};

// A mode above IfNot always holds.
enum class AnimatorConditionMode : uint8_t
{
    Greater = 0,
    Less = 1,
    Equals = 2,
    NotEqual = 3,
    If = 4,
    IfNot = 5,
};

struct AnimatorParameter
{
    std::pmr::string name{Memory::GetResource(MemoryTag::Asset)};
    uint8_t kind = 0; // AnimatorParameterKind
    float defaultValue = 0.0f;
};

struct AnimatorMotionChild
{
    int32_t node = -1;
    float x = 0.0f; // Blend1D threshold; with y the position in the parameter plane
    float y = 0.0f;
    float speed = 1.0f;
    std::pmr::string parameter{Memory::GetResource(MemoryTag::Asset)}; // Direct: the raw weight
};

struct AnimatorMotionNode
{
    uint8_t kind = 0; // AnimatorMotionKind
    Guid clip;
    uint64_t clipHandle = 0; // while loaded (OnLoad); never stored
    std::pmr::string parameterX{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::string parameterY{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorMotionChild> children{Memory::GetResource(MemoryTag::Asset)};
};

struct AnimatorCondition
{
    std::pmr::string parameter{Memory::GetResource(MemoryTag::Asset)};
    uint8_t mode = 0; // AnimatorConditionMode
    float threshold = 0.0f;
};

struct AnimatorTransition
{
    int32_t destination = -1;
    float exitTime = -1.0f; // layer normalised time; negative: none
    float duration = 0.25f; // crossfade seconds; negative: the settings' default
    float offset = 0.0f;    // normalised start time in the destination
    bool syncPhase = false; // start at the source's normalised time instead of offset
    std::pmr::vector<AnimatorCondition> conditions{Memory::GetResource(MemoryTag::Asset)};
};

struct AnimatorState
{
    std::pmr::string name{Memory::GetResource(MemoryTag::Asset)};
    int32_t motion = -1;
    float speed = 1.0f;
    std::pmr::string speedParameter{Memory::GetResource(MemoryTag::Asset)};
    int32_t machine = 0;
    float x = 0.0f;
    float y = 0.0f;
    std::pmr::vector<AnimatorTransition> transitions{Memory::GetResource(MemoryTag::Asset)};
};

struct AnimatorMachine
{
    std::pmr::string name{Memory::GetResource(MemoryTag::Asset)};
    int32_t parent = -1;
    int32_t defaultState = -1;
    // Editor positions of the machine's node, its entry, any-state and up nodes.
    float x = 0.0f, y = 0.0f, entryX = 0.0f, entryY = 0.0f, anyX = 0.0f, anyY = 0.0f, upX = 0.0f, upY = 0.0f;
    std::pmr::vector<AnimatorTransition> anyState{Memory::GetResource(MemoryTag::Asset)};
};

struct AnimatorLayerMaskEntry
{
    std::pmr::string bone{Memory::GetResource(MemoryTag::Asset)}; // the bone and its whole subtree
    float weight = 1.0f;
};

struct AnimatorControllerLayer
{
    std::pmr::string name{Memory::GetResource(MemoryTag::Asset)};
    int32_t machine = -1;
    float weight = 1.0f;
    uint8_t blend = 0; // 1 additive, anything else overrides
    std::pmr::vector<AnimatorLayerMaskEntry> mask{Memory::GetResource(MemoryTag::Asset)};
};

// The five lists a reader builds aside before they replace a controller's.
struct AnimatorControllerLists
{
    // Where a cooked load places the nested lists (children, transitions, conditions, masks) in a few
    // blocks; whoever takes the lists keeps it alive as long as they are. Null: each allocates alone.
    std::shared_ptr<std::pmr::memory_resource> nestedLists;
    std::pmr::vector<AnimatorParameter> parameters{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorMotionNode> nodes{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorState> states{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorMachine> machines{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorControllerLayer> layers{Memory::GetResource(MemoryTag::Asset)};
};

class CookedReader;
class CookedWriter;

// Reflected "AnimatorController": base Asset, creatable, no reflected fields.
class AnimatorController : public Asset
{
    QF_REFLECTED(AnimatorController, Asset)
public:
    AnimatorController() = default;
    ~AnimatorController() override = default;

    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnLoad() override;
    void OnUnload() override;

    // The first parameter / state of that name (byte for byte), or -1.
    int32_t FindParameter(std::string_view name) const;
    int32_t FindState(std::string_view name) const;

    // Parses ".controller" text into out (fresh lists); false, after one ERROR naming path, only when the
    // text isn't a JSON object. Import and the fuzz target share it.
    static bool Read(std::string_view text, std::string_view path, AnimatorControllerLists& out);
    // The ".controller" text: every key of every record, defaults included.
    std::string ToJson() const;
    // The cooked record's sections into out; false on a cut record, an over-large count or a bad string.
    static bool ReadCooked(CookedReader& record, AnimatorControllerLists& out);
    static void WriteCookedTransition(CookedWriter& record, const AnimatorTransition& transition);
    static bool ReadCookedTransition(CookedReader& record, AnimatorTransition& transition,
                                     std::pmr::memory_resource* nestedLists = nullptr);

    // Swaps the lists in; the clip references the old records held are released first.
    void Replace(AnimatorControllerLists&& lists);

private:
    // Holds the nested lists of the last cooked load; declared before the lists so it outlives them.
    // Copies of records take the default resource, but a nested list moved out of a loaded controller
    // keeps pointing into this block: copy, don't move, what must outlive the controller or its reload.
    std::shared_ptr<std::pmr::memory_resource> nestedLists;

public:
    std::pmr::vector<AnimatorParameter> parameters{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorMotionNode> nodes{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorState> states{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorMachine> machines{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AnimatorControllerLayer> layers{Memory::GetResource(MemoryTag::Asset)};
    uint32_t revision = 0;

private:
    void ReleaseClips();
};

// The ".controller" importer, registered by the Animation module (before ".anim").
class AnimatorControllerImporter final : public IAssetImporter
{
public:
    static AnimatorControllerImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    uint32_t GetVersion() const override { return 4; }
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Animation/Animator Controller"; }
    std::string_view GetDefaultFileName() const override { return "New Animator Controller.controller"; }
    // One machine and one layer, both "Base Layer".
    Asset* CreateDraft() override;

    static void Register(const void* owner);
};
} // namespace Quillfern
