// The reflected engine types of the graphics, UI, animation, audio and effects code: what the type
// registry learns about each (base, flags, fields with their value types, flags and attributes), the
// JSON object form of each default object, and that every field survives both serialized forms.
#include <Quillfern/Animation/AnimatorController.h>
#include <Quillfern/Animation/AnimatorStateMachine.h>
#include <Quillfern/Animation/SpringBone.h>
#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/VisualEffects/LineRenderer.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using namespace Quillfern;

class ReflectedTypesEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
    }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] testing::Environment* const TestEnvironment =
    testing::AddGlobalTestEnvironment(new ReflectedTypesEnvironment);

// ---- Instances -----------------------------------------------------------------------------------

// A default instance: created by hash for creatable types, built in C++ for the value types, which the
// registry never creates.
class Instance
{
public:
    Instance(const TypeInfo* type, std::function<void*()> make, std::function<void(void*)> destroy)
    {
        if (make)
        {
            Object = make();
            Destroy = std::move(destroy);
        }
        else
        {
            Created = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
            Object = Created;
        }
    }
    ~Instance()
    {
        if (Created != nullptr)
            TypeRegistry::DestroyInstance(Created);
        else if (Object != nullptr && Destroy)
            Destroy(Object);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void* Object = nullptr;

private:
    Quillfern::Object* Created = nullptr;
    std::function<void(void*)> Destroy;
};

template <typename T> std::function<void*()> MakeValue()
{
    return [] { return static_cast<void*>(new T()); };
}
template <typename T> std::function<void(void*)> DestroyValue()
{
    return [](void* value) { delete static_cast<T*>(value); };
}

// ---- Handles through a resolver scope --------------------------------------------------------------

// Handles are written as asset ids; this book plays the asset database for the test's made-up handles:
// handle h is asset {h, 0x5eed} of the pointee type recorded when the handle was made.
struct HandleBook
{
    std::map<uint64_t, uint64_t> PointeeOf;
    uint64_t Next = 0x1000;

    uint64_t Make(uint64_t pointeeHash)
    {
        const uint64_t handle = Next++;
        PointeeOf[handle] = pointeeHash;
        return handle;
    }
};

bool BookToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash)
{
    const HandleBook& book = *static_cast<const HandleBook*>(userData);
    const auto found = book.PointeeOf.find(handle);
    if (found == book.PointeeOf.end())
        return false;
    *guid = Guid{handle, 0x5eed};
    *typeHash = found->second;
    return true;
}

bool BookFromGuid(void*, const Guid& guid, uint64_t, uint64_t* handle)
{
    *handle = guid.B == 0x5eed ? guid.A : 0;
    return true;
}

class BookScope
{
public:
    explicit BookScope(HandleBook& book)
    {
        AssetReferenceResolver::PushScope(AssetReferenceResolver::ResolverScope{&BookToGuid, &BookFromGuid, &book});
    }
    ~BookScope() { AssetReferenceResolver::PopScope(); }
    BookScope(const BookScope&) = delete;
    BookScope& operator=(const BookScope&) = delete;
};

// ---- Perturbing every field ------------------------------------------------------------------------

// Gives every serialized field a value other than its default (vectors get two elements, each changed),
// so a field that does not survive a round trip shows up as a difference.
class Perturber
{
public:
    explicit Perturber(HandleBook& book) : Book(book) {}

    void Object(void* object, const TypeInfo* type)
    {
        std::vector<const FieldInfo*> fields;
        CollectSerializedFields(type, fields);
        for (const FieldInfo* field : fields)
            Value(field->DescribeValue(), field->AddressOf(object));
    }

    void Value(const ValueDesc& desc, void* value)
    {
        const uint64_t step = ++Counter;
        switch (desc.Kind)
        {
        case ValueKind::Handle:
            *static_cast<uint64_t*>(value) = Book.Make(desc.Type->Hash ^ HandleHashSalt);
            break;
        case ValueKind::Object:
            Object(value, desc.Type);
            break;
        case ValueKind::String:
            *static_cast<std::string*>(value) = fmt::format("text {}", step);
            break;
        case ValueKind::Guid:
            *static_cast<Guid*>(value) = Guid{step, step * 7};
            break;
        case ValueKind::MathPod:
            MathPod(desc, value, step);
            break;
        case ValueKind::Primitive:
            Primitive(desc, value, step);
            break;
        case ValueKind::Enum:
            Enum(desc, value);
            break;
        case ValueKind::Vector:
        {
            desc.Ops->Resize(value, 2);
            ValueDesc element;
            element.Type = desc.Ops->ElementType;
            element.Kind = ValueKindOf(element.Type, desc.Ops->ElementFlags);
            element.Size = desc.Ops->ElementSize;
            for (uint64_t i = 0; i < 2; ++i)
                Value(element, desc.Ops->At(value, i));
            break;
        }
        default:
            ADD_FAILURE() << "no perturbation for value kind " << int(desc.Kind);
        }
    }

private:
    static void MathPod(const ValueDesc& desc, void* value, uint64_t step)
    {
        char kind = 0;
        const uint32_t count = MathComponentCount(desc.Type, &kind);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (kind == 'f')
                static_cast<float*>(value)[i] += 0.5f + static_cast<float>(step + i);
            else if (kind == 'i')
                static_cast<int32_t*>(value)[i] += static_cast<int32_t>(step + i + 1);
            else
                static_cast<uint8_t*>(value)[i] = static_cast<uint8_t>(step + i + 1);
        }
        ASSERT_NE(count, 0u) << desc.Type->GetName();
    }

    static void Primitive(const ValueDesc& desc, void* value, uint64_t step)
    {
        switch (PrimitiveCodeOf(desc.Type))
        {
        case PrimitiveCode::Bool:
            *static_cast<bool*>(value) = !*static_cast<bool*>(value);
            break;
        case PrimitiveCode::F32:
            *static_cast<float*>(value) += 0.25f + static_cast<float>(step);
            break;
        case PrimitiveCode::F64:
            *static_cast<double*>(value) += 0.25 + static_cast<double>(step);
            break;
        default:
            Reflection::StoreIntegerBytes(value, desc.Size, Reflection::LoadIntegerBytes(value, desc.Size) + step);
        }
    }

    // The next named value, so the JSON form writes a name that must read back.
    static void Enum(const ValueDesc& desc, void* value)
    {
        const TypeInfo* type = desc.Type;
        ASSERT_GE(type->EnumCount, 2u) << type->GetName();
        const uint64_t current = Reflection::LoadIntegerBytes(value, type->Size);
        uint32_t index = 0;
        while (index < type->EnumCount && static_cast<uint64_t>(type->EnumEntries[index].Value) != current)
            ++index;
        const EnumEntry& next = type->EnumEntries[(index + 1) % type->EnumCount];
        Reflection::StoreIntegerBytes(value, type->Size, static_cast<uint64_t>(next.Value));
    }

    HandleBook& Book;
    uint64_t Counter = 0;
};

// ---- Describing a registered type ------------------------------------------------------------------

std::string TypeLabel(const TypeInfo* type)
{
    if (type == nullptr)
        return "?";
    if ((type->Flags & TypeHandle) != 0)
    {
        const TypeInfo* pointee = TypeRegistry::Find(type->Hash ^ HandleHashSalt);
        return fmt::format("Handle<{}>", pointee != nullptr ? pointee->GetName() : "?");
    }
    return std::string(type->GetName());
}

// "name valueType flags[ attributes]" per own field, joined by "; ". Vector fields show their element
// type and element flags: "vector<Element>/elementFlags".
std::string OwnFields(const TypeInfo* type)
{
    std::string out;
    for (uint32_t i = 0; i < type->FieldCount; ++i)
    {
        const FieldInfo& field = type->Fields[i];
        if (!out.empty())
            out += "; ";
        std::string valueType = TypeLabel(field.Type);
        if ((field.Flags & FieldVector) != 0)
            valueType = fmt::format("vector<{}>/{:x}", TypeLabel(field.ElementOps->ElementType),
                                    field.ElementOps->ElementFlags);
        out += fmt::format("{} {} {:x}", field.Name, valueType, field.Flags);
        for (uint32_t a = 0; a < field.AttributeCount; ++a)
        {
            const Attribute& attribute = field.Attributes[a];
            if (attribute.Hash == AttributeHash::Range && attribute.Value.Is<AttrRangeData>())
            {
                const AttrRangeData& range = attribute.Value.As<AttrRangeData>();
                out += fmt::format(" Range({},{})", range.Min, range.Max);
            }
            else if (attribute.Hash == AttributeHash::Header && attribute.Value.Is<std::string>())
                out += fmt::format(" Header({})", attribute.Value.As<std::string>());
            else
                out += fmt::format(" {:016x}", attribute.Hash);
        }
    }
    return out;
}

std::vector<uint8_t> Cooked(const void* object, const TypeInfo* type)
{
    const MemoryBlock blob = BinarySerializer::Serialize(object, type);
    return std::vector<uint8_t>(blob.Data(), blob.Data() + blob.Size());
}

// "@H" stands for the JSON of a null handle, to keep the expected objects readable.
std::string ExpandHandles(std::string_view text)
{
    constexpr std::string_view nullHandle =
        R"({"_handle":true,"pointeeType":"0000000000000000","assetId":"0000000000000000-0000000000000000"})";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text.substr(i, 2) == "@H")
        {
            out += nullHandle;
            ++i;
        }
        else
            out += text[i];
    }
    return out;
}

struct TypeCase
{
    const char* Name;
    const char* Base;
    uint32_t Flags; // as registered, TypeFinished included
    const char* Fields;
    const char* Json; // a default object; null for abstract types, which have none
    std::function<void*()> Make = {};
    std::function<void(void*)> Destroy = {};
};

constexpr uint32_t ComponentType = TypeComponent | TypeFinished;
constexpr uint32_t AbstractComponentType = TypeComponent | TypeAbstract | TypeFinished;
constexpr uint32_t PlainType = TypeFinished;

const char* const NoFields = "";
#define QF_ASSET_JSON(Name) "{\"_type\":\"" Name "\",\"assetId\":\"0000000000000000-0000000000000000\",\"virtualPath\":\"\""

const std::vector<TypeCase>& Cases()
{
    static const std::vector<TypeCase> cases = {
        // Meshes, materials, skeletons and textures.
        {"MeshRenderer", "Component", ComponentType,
         "_mesh Handle<MeshAsset> b; _materials vector<Handle<MaterialAsset>>/8 801; _castShadows ShadowCasting 503; "
         "_receiveShadows bool 403; _renderingLayerMask u32 403",
         R"({"_type":"MeshRenderer","_enabledSelf":true,"_mesh":@H,"_materials":[],"_castShadows":"On",)"
         R"("_receiveShadows":true,"_renderingLayerMask":1})"},
        {"SkinnedMeshRenderer", "Component", ComponentType,
         "_mesh Handle<MeshAsset> b; _materials vector<Handle<MaterialAsset>>/8 801; _skin Handle<SkinAsset> b; "
         "_skeleton Handle<Skeleton> b; _blendShapeWeights vector<f32>/400 801; _castShadows ShadowCasting 503; "
         "_receiveShadows bool 403; _renderingLayerMask u32 403",
         R"({"_type":"SkinnedMeshRenderer","_enabledSelf":true,"_mesh":@H,"_materials":[],"_skin":@H,"_skeleton":@H,)"
         R"("_blendShapeWeights":[],"_castShadows":"On","_receiveShadows":true,"_renderingLayerMask":1})"},
        {"Skeleton", "Component", ComponentType,
         "_skeleton Handle<SkeletonAsset> b; _exposedBones vector<i16>/400 801; "
         "_exposedObjects vector<Handle<SceneObject>>/8 801",
         R"({"_type":"Skeleton","_enabledSelf":true,"_skeleton":@H,"_exposedBones":[],"_exposedObjects":[]})"},
        {"MeshAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("MeshAsset") "}"},
        {"MaterialAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("MaterialAsset") "}"},
        {"SkinAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("SkinAsset") "}"},
        {"SkeletonAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("SkeletonAsset") "}"},
        {"TextureAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("TextureAsset") "}"},

        // Audio and animation.
        {"AudioSource", "Component", ComponentType,
         "_resource Handle<AudioResource> b; _output Handle<AudioMixerGroup> b; _mute bool 403; _spatialize bool 403; "
         "_spatializePostEffects bool 403; _bypassEffects bool 403; _bypassListenerEffects bool 403; "
         "_bypassReverbZones bool 403; _playOnAwake bool 403; _loop bool 403; _priority i32 403 Range(0,256); "
         "_concurrency Handle<AudioConcurrency> b; _volume f32 403 Range(0,1); _pitch f32 403 Range(-3,3); "
         "_stereoPan f32 403 Range(-1,1); _spatialBlend f32 403 Range(0,1); _reverbZoneMix f32 403 Range(0,1.1); "
         "_dopplerLevel f32 403 Range(0,5) Header(3D Sound Settings); _spread f32 403 Range(0,360); "
         "_rolloffMode AudioRolloffMode 503; _minDistance f32 403; _maxDistance f32 403; "
         "_customRolloffCurve AnimationCurve 13; _spatialBlendCurve AnimationCurve 11; _spreadCurve AnimationCurve 11; "
         "_reverbZoneMixCurve AnimationCurve 11; _occlusion f32 403 Range(0,1)",
         R"({"_type":"AudioSource","_enabledSelf":true,"_resource":@H,"_output":@H,"_mute":false,"_spatialize":false,)"
         R"("_spatializePostEffects":false,"_bypassEffects":false,"_bypassListenerEffects":false,)"
         R"("_bypassReverbZones":false,"_playOnAwake":true,"_loop":false,"_priority":128,"_concurrency":@H,)"
         R"("_volume":1,"_pitch":1,"_stereoPan":0,"_spatialBlend":0,"_reverbZoneMix":1,"_dopplerLevel":1,"_spread":0,)"
         R"("_rolloffMode":"Logarithmic","_minDistance":1,"_maxDistance":500,)"
         R"("_customRolloffCurve":{"_type":"AnimationCurve","keys":[)"
         R"({"_type":"Keyframe","time":0,"value":1,"inTangent":0,"outTangent":0,"inTangentMode":"Free","outTangentMode":"Free","broken":false},)"
         R"({"_type":"Keyframe","time":1,"value":0,"inTangent":0,"outTangent":0,"inTangentMode":"Free","outTangentMode":"Free","broken":false}],)"
         R"("preWrapMode":"Clamp","postWrapMode":"Clamp"},)"
         R"("_spatialBlendCurve":{"_type":"AnimationCurve","keys":[],"preWrapMode":"Clamp","postWrapMode":"Clamp"},)"
         R"("_spreadCurve":{"_type":"AnimationCurve","keys":[],"preWrapMode":"Clamp","postWrapMode":"Clamp"},)"
         R"("_reverbZoneMixCurve":{"_type":"AnimationCurve","keys":[],"preWrapMode":"Clamp","postWrapMode":"Clamp"},)"
         R"("_occlusion":0})"},
        {"AudioResource", "Asset", TypeAbstract | TypeFinished, NoFields, nullptr},
        {"AudioMixer", "Asset", PlainType, NoFields, QF_ASSET_JSON("AudioMixer") "}"},
        {"AudioMixerGroup", "Asset", PlainType, NoFields, QF_ASSET_JSON("AudioMixerGroup") "}"},
        {"AudioMixerSnapshot", "Asset", PlainType, NoFields, QF_ASSET_JSON("AudioMixerSnapshot") "}"},
        {"AudioConcurrency", "Asset", PlainType,
         "maxCount i32 403 Range(1,4096); limitToOwner bool 403; resolutionRule AudioConcurrencyRule 503; "
         "retriggerTime f32 403 Range(0,60); voiceStealReleaseTime f32 403 Range(0,10)",
         QF_ASSET_JSON("AudioConcurrency") R"(,"maxCount":16,"limitToOwner":false,)"
         R"("resolutionRule":"StopFarthestThenOldest","retriggerTime":0,"voiceStealReleaseTime":0})"},
        {"AnimatorStateMachine", "Behavior", ComponentType, "_controller Handle<AnimatorController> b",
         R"({"_type":"AnimatorStateMachine","_enabledSelf":true,"_controller":@H})"},
        {"AnimatorController", "Asset", PlainType, NoFields, QF_ASSET_JSON("AnimatorController") "}"},
        {"AnimationCurve", "", PlainType,
         "keys vector<Keyframe>/10 803; preWrapMode AnimationCurveWrapMode 503; postWrapMode AnimationCurveWrapMode 503",
         R"({"_type":"AnimationCurve","keys":[],"preWrapMode":"Clamp","postWrapMode":"Clamp"})",
         MakeValue<AnimationCurve>(), DestroyValue<AnimationCurve>()},
        {"Keyframe", "", PlainType,
         "time f32 403; value f32 403; inTangent f32 403; outTangent f32 403; inTangentMode KeyframeTangentMode 503; "
         "outTangentMode KeyframeTangentMode 503; broken bool 403",
         R"({"_type":"Keyframe","time":0,"value":0,"inTangent":0,"outTangent":0,"inTangentMode":"Free",)"
         R"("outTangentMode":"Free","broken":false})",
         MakeValue<Keyframe>(), DestroyValue<Keyframe>()},

        // Trails, procedural renderers, gradients and visual effects.
        {"ProceduralRenderer", "Component", AbstractComponentType, "_renderingLayerMask u32 403", nullptr},
        {"TrailRenderer", "ProceduralRenderer", ComponentType,
         "width AnimationCurve 13; widthMultiplier f32 403; time f32 403; minVertexDistance f32 403; "
         "autodestruct bool 403; emitting bool 403; color Gradient 13; cornerVertices u32 403; endCapVertices u32 403; "
         "alignment LineAlignment 503; textureMode LineTextureMode 503; textureScale Vec2 403; shadowBias f32 403; "
         "materials vector<Handle<MaterialAsset>>/8 803; castShadows ShadowCasting 503; receiveShadows bool 403",
         R"({"_type":"TrailRenderer","_enabledSelf":true,"_renderingLayerMask":1,)"
         R"("width":{"_type":"AnimationCurve","keys":[{"_type":"Keyframe","time":0,"value":1,"inTangent":0,)"
         R"("outTangent":0,"inTangentMode":"Free","outTangentMode":"Free","broken":false}],"preWrapMode":"Clamp",)"
         R"("postWrapMode":"Clamp"},"widthMultiplier":0.5,"time":5,"minVertexDistance":0.1,"autodestruct":false,)"
         R"("emitting":true,"color":{"_type":"Gradient","colorKeys":[{"_type":"GradientColorKey","color":[1,1,1,1],"time":0},)"
         R"({"_type":"GradientColorKey","color":[1,1,1,1],"time":1}],"alphaKeys":[{"_type":"GradientAlphaKey","alpha":1,"time":0},)"
         R"({"_type":"GradientAlphaKey","alpha":1,"time":1}],"mode":"Blend"},"cornerVertices":0,"endCapVertices":0,)"
         R"("alignment":"View","textureMode":"Stretch","textureScale":[1,1],"shadowBias":0.5,"materials":[],)"
         R"("castShadows":"On","receiveShadows":true})"},
        {"LineRenderer", "ProceduralRenderer", ComponentType,
         "loop bool 403; positions vector<Vec3>/400 803; width AnimationCurve 13; widthMultiplier f32 403; "
         "color Gradient 13; cornerVertices u32 403; endCapVertices u32 403; alignment LineAlignment 503; "
         "textureMode LineTextureMode 503; textureScale Vec2 403; shadowBias f32 403; useWorldSpace bool 403; "
         "materials vector<Handle<MaterialAsset>>/8 803; castShadows ShadowCasting 503; receiveShadows bool 403",
         R"({"_type":"LineRenderer","_enabledSelf":true,"_renderingLayerMask":1,"loop":false,)"
         R"("positions":[[0,0,0],[0,0,1]],)"
         R"("width":{"_type":"AnimationCurve","keys":[{"_type":"Keyframe","time":0,"value":1,"inTangent":0,)"
         R"("outTangent":0,"inTangentMode":"Free","outTangentMode":"Free","broken":false}],"preWrapMode":"Clamp",)"
         R"("postWrapMode":"Clamp"},"widthMultiplier":0.1,)"
         R"("color":{"_type":"Gradient","colorKeys":[{"_type":"GradientColorKey","color":[1,1,1,1],"time":0},)"
         R"({"_type":"GradientColorKey","color":[1,1,1,1],"time":1}],"alphaKeys":[{"_type":"GradientAlphaKey","alpha":1,"time":0},)"
         R"({"_type":"GradientAlphaKey","alpha":1,"time":1}],"mode":"Blend"},"cornerVertices":0,"endCapVertices":0,)"
         R"("alignment":"View","textureMode":"Stretch","textureScale":[1,1],"shadowBias":0.5,"useWorldSpace":true,)"
         R"("materials":[],"castShadows":"On","receiveShadows":true})"},
        {"Gradient", "", PlainType,
         "colorKeys vector<GradientColorKey>/10 803; alphaKeys vector<GradientAlphaKey>/10 803; mode GradientMode 503",
         R"({"_type":"Gradient","colorKeys":[{"_type":"GradientColorKey","color":[1,1,1,1],"time":0},)"
         R"({"_type":"GradientColorKey","color":[1,1,1,1],"time":1}],"alphaKeys":[{"_type":"GradientAlphaKey","alpha":1,"time":0},)"
         R"({"_type":"GradientAlphaKey","alpha":1,"time":1}],"mode":"Blend"})",
         MakeValue<Gradient>(), DestroyValue<Gradient>()},
        {"GradientColorKey", "", PlainType, "color Color 403; time f32 403",
         R"({"_type":"GradientColorKey","color":[1,1,1,1],"time":0})", MakeValue<GradientColorKey>(),
         DestroyValue<GradientColorKey>()},
        {"GradientAlphaKey", "", PlainType, "alpha f32 403; time f32 403",
         R"({"_type":"GradientAlphaKey","alpha":1,"time":0})", MakeValue<GradientAlphaKey>(),
         DestroyValue<GradientAlphaKey>()},
        {"VisualEffect", "ProceduralRenderer", ComponentType,
         "asset Handle<VisualEffectAsset> b; startSeed u32 403; resetSeedOnPlay bool 403; initialEventName str 3; "
         "playRate f32 403; allowInstancing bool 403; properties vector<VisualEffectPropertyOverride>/10 803",
         R"({"_type":"VisualEffect","_enabledSelf":true,"_renderingLayerMask":1,"asset":@H,"startSeed":0,)"
         R"("resetSeedOnPlay":true,"initialEventName":"OnPlay","playRate":1,"allowInstancing":true,"properties":[]})"},
        {"VisualEffectAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("VisualEffectAsset") "}"},
        {"VisualEffectPropertyOverride", "", PlainType, "name str 3; value Vec4 403; overridden bool 403",
         R"({"_type":"VisualEffectPropertyOverride","name":"","value":[0,0,0,0],"overridden":true})",
         MakeValue<VisualEffectPropertyOverride>(), DestroyValue<VisualEffectPropertyOverride>()},

        // UI documents, panels and fonts.
        {"UIDocumentAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("UIDocumentAsset") "}"},
        {"UIPanelRenderer", "Component", ComponentType,
         "_document Handle<UIDocumentAsset> b; _panelSettings Handle<UIPanelSettings> b; _sortOrder f32 403",
         R"({"_type":"UIPanelRenderer","_enabledSelf":true,"_document":@H,"_panelSettings":@H,"_sortOrder":0})"},
        {"UIPanelSettings", "Asset", PlainType,
         "scaleMode UIPanelScaleMode 503; scale f32 403 Range(0.01,100); referenceDPI f32 403 Range(1,1000); "
         "referenceResolution Vec2I 403; screenMatchMode UIPanelScreenMatchMode 503; match f32 403 Range(0,1); "
         "logarithmicMatch bool 403; sortOrder f32 403; font Handle<FontAsset> b; fontSizePx f32 403 Range(1,512); "
         "textColor Color 403",
         QF_ASSET_JSON("UIPanelSettings") R"(,"scaleMode":"ConstantPhysicalSize","scale":1,"referenceDPI":96,)"
         R"("referenceResolution":[1200,800],"screenMatchMode":"MatchWidthOrHeight","match":0,"logarithmicMatch":false,)"
         R"("sortOrder":0,"font":@H,"fontSizePx":14,"textColor":[1,1,1,1]})"},
        {"FontAsset", "Asset", PlainType, NoFields, QF_ASSET_JSON("FontAsset") "}"},

        // Lights, spring bones, audio clips and environments.
        {"Light", "Component", ComponentType,
         "_lightType LightType 503; _color Color 403; _intensity f32 403; _range f32 403; "
         "_spotAngleDeg f32 403 Range(1,179); _innerSpotAngleDeg f32 403 Range(0,179); _castShadows bool 403; "
         "_shadowStrength f32 403 Range(0,1); _shadowBias f32 403 Range(0,4); _shadowNormalBias f32 403 Range(0,4); "
         "_shadowNearPlane f32 403 Range(0.01,10); _shadowCasterBias f32 403 Range(0,100); "
         "_shadowCasterSlopeBias f32 403 Range(0,10); _cookie Handle<TextureAsset> b; _cookieSize Vec2 403; "
         "_cookieOffset Vec2 403; _renderingLayerMask u32 403; _shadowLayerMask u32 403",
         R"({"_type":"Light","_enabledSelf":true,"_lightType":"Directional","_color":[1,1,1,1],"_intensity":1,)"
         R"("_range":10,"_spotAngleDeg":45,"_innerSpotAngleDeg":0,"_castShadows":true,"_shadowStrength":1,)"
         R"("_shadowBias":1,"_shadowNormalBias":1,"_shadowNearPlane":0.2,"_shadowCasterBias":0,)"
         R"("_shadowCasterSlopeBias":0,"_cookie":@H,"_cookieSize":[1,1],"_cookieOffset":[0,0],)"
         R"("_renderingLayerMask":4294967295,"_shadowLayerMask":4294967295})"},
        {"SpringBone", "Component", ComponentType,
         "_rootBone str 3; _stiffness f32 403 Range(0,1); _damping f32 403 Range(0,1); _gravity Vec3 403; "
         "_gust Vec3 403; _gustFrequency f32 403 Range(0,10); _maxAngleDeg f32 403 Range(0,180); "
         "_hingeAxis SpringBoneHingeAxis 503; _radius f32 403 Range(0,1); _weight f32 403 Range(0,1); "
         "_stepRate f32 403 Range(15,240); _colliders vector<Handle<SpringBoneCollider>>/8 803",
         R"({"_type":"SpringBone","_enabledSelf":true,"_rootBone":"","_stiffness":0.1,"_damping":0.1,)"
         R"("_gravity":[0,0,0],"_gust":[0,0,0],"_gustFrequency":0.5,"_maxAngleDeg":60,"_hingeAxis":"None",)"
         R"("_radius":0.02,"_weight":1,"_stepRate":60,"_colliders":[]})"},
        {"SpringBoneCollider", "Component", ComponentType,
         "_shape SpringBoneColliderShape 503; _radius f32 403 Range(0,10); _height f32 403 Range(0,10); _center Vec3 403",
         R"({"_type":"SpringBoneCollider","_enabledSelf":true,"_shape":"Sphere","_radius":0.05,"_height":0.2,)"
         R"("_center":[0,0,0]})"},
        {"AudioClip", "AudioResource", PlainType,
         "_frequency u32 407; _channels u32 407; _samples u64 407; _loadType AudioClipLoadType 507; "
         "_compressionFormat AudioCompressionFormat 507",
         QF_ASSET_JSON("AudioClip") R"(,"_frequency":0,"_channels":0,"_samples":0,"_loadType":"DecompressOnLoad",)"
         R"("_compressionFormat":"PCM"})"},
        {"Environment", "Component", ComponentType,
         "_isGlobal bool 403; _size Vec3 403; _blendDistance f32 403; _weight f32 403 Range(0,1); _priority f32 403; "
         "_skyMode SkyMode 503; _skyCubemap Handle<TextureAsset> b; _skyMaterial Handle<MaterialAsset> b; "
         "_skyUpdateMode SkyUpdateMode 503; _skyIntensity f32 403 Range(0,8); _skyColor Color 403; "
         "_equatorColor Color 403; _groundColor Color 403; _sunDiscSizeDeg f32 403 Range(0,30); _sunTint Color 403; "
         "_sunIntensityMultiplier f32 403 Range(0,8); _ambientMode AmbientMode 503; _ambientColor Color 403; "
         "_ambientSkyColor Color 403; _ambientEquatorColor Color 403; _ambientGroundColor Color 403; "
         "_ambientIntensity f32 403 Range(0,8); _reflectionIntensity f32 403 Range(0,1); _reflectionResolution i32 403; "
         "_fog bool 403; _fogColor Color 403; _fogMode FogMode 503; _fogDensity f32 403; _fogStart f32 403; "
         "_fogEnd f32 403; _exposureMode ExposureMode 503; _fixedExposure f32 403; _exposureCompensation f32 403",
         R"({"_type":"Environment","_enabledSelf":true,"_isGlobal":true,"_size":[10,10,10],"_blendDistance":0,)"
         R"("_weight":1,"_priority":0,"_skyMode":"Gradient","_skyCubemap":@H,"_skyMaterial":@H,)"
         R"("_skyUpdateMode":"OnChanged","_skyIntensity":1,"_skyColor":[0.25,0.42,0.78,1],)"
         R"("_equatorColor":[0.62,0.7,0.8,1],"_groundColor":[0.1,0.09,0.08,1],"_sunDiscSizeDeg":1,)"
         R"("_sunTint":[1,1,1,1],"_sunIntensityMultiplier":1,"_ambientMode":"Sky","_ambientColor":[0.2,0.2,0.2,1],)"
         R"("_ambientSkyColor":[0.25,0.42,0.78,1],"_ambientEquatorColor":[0.62,0.7,0.8,1],)"
         R"("_ambientGroundColor":[0.1,0.09,0.08,1],"_ambientIntensity":1,"_reflectionIntensity":1,)"
         R"("_reflectionResolution":128,"_fog":false,"_fogColor":[0.62,0.7,0.8,1],"_fogMode":"ExponentialSquared",)"
         R"("_fogDensity":0.01,"_fogStart":0,"_fogEnd":300,"_exposureMode":"Fixed","_fixedExposure":16,)"
         R"("_exposureCompensation":0})"},
    };
    return cases;
}

TEST(ReflectedTypes, RegisteredShapeMatchesTheTables)
{
    for (const TypeCase& c : Cases())
    {
        SCOPED_TRACE(c.Name);
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Name));
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetName(), c.Name);
        EXPECT_EQ(type->Base != nullptr ? type->Base->GetName() : std::string_view(), c.Base);
        EXPECT_EQ(type->Flags, c.Flags);
        EXPECT_EQ(OwnFields(type), c.Fields);
        EXPECT_EQ(type->MethodCount, 0u);

        // Objects are creatable unless abstract; value types have no lifecycle callbacks at all.
        const bool creatable = c.Json != nullptr && !c.Make;
        EXPECT_EQ(type->Create != nullptr, creatable);
        EXPECT_EQ(type->Construct != nullptr, creatable);
        EXPECT_EQ(type->Destruct != nullptr, creatable);
        Object* created = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        EXPECT_EQ(created != nullptr, creatable);
        if (created != nullptr)
        {
            EXPECT_EQ(created->GetType(), type);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(created) % type->Alignment, 0u);
            TypeRegistry::DestroyInstance(created);
        }
    }
}

TEST(ReflectedTypes, DefaultObjectsAndBothFormsRoundTrip)
{
    for (const TypeCase& c : Cases())
    {
        if (c.Json == nullptr)
            continue;
        SCOPED_TRACE(c.Name);
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Name));
        ASSERT_NE(type, nullptr);
        HandleBook book;
        BookScope scope(book);

        Instance defaults(type, c.Make, c.Destroy);
        ASSERT_NE(defaults.Object, nullptr);
        const std::string defaultJson = JsonWriteObjectText(defaults.Object, type);
        EXPECT_EQ(defaultJson, ExpandHandles(c.Json));
        const std::vector<uint8_t> defaultBlob = Cooked(defaults.Object, type);
        ASSERT_FALSE(defaultBlob.empty());

        // Every field changed, then carried over by each form into a fresh default object.
        Instance changed(type, c.Make, c.Destroy);
        Perturber(book).Object(changed.Object, type);
        const std::string changedJson = JsonWriteObjectText(changed.Object, type);
        const std::vector<uint8_t> changedBlob = Cooked(changed.Object, type);
        EXPECT_NE(changedJson, defaultJson);

        Instance fromJson(type, c.Make, c.Destroy);
        ASSERT_TRUE(JsonReadObjectText(fromJson.Object, type, changedJson));
        EXPECT_EQ(JsonWriteObjectText(fromJson.Object, type), changedJson);
        EXPECT_EQ(Cooked(fromJson.Object, type), changedBlob);

        Instance fromBlob(type, c.Make, c.Destroy);
        ASSERT_TRUE(BinarySerializer::Deserialize(fromBlob.Object, type, changedBlob));
        EXPECT_EQ(Cooked(fromBlob.Object, type), changedBlob);
        EXPECT_EQ(JsonWriteObjectText(fromBlob.Object, type), changedJson);

        // And back: the default blob restores every default over the changed object.
        ASSERT_TRUE(BinarySerializer::Deserialize(changed.Object, type, defaultBlob));
        EXPECT_EQ(JsonWriteObjectText(changed.Object, type), defaultJson);
    }
}

// ---- Field accessors ------------------------------------------------------------------------------

std::string ValueText(const Variant& value)
{
    if (value.IsEmpty())
        return "empty";
    if (value.Is<std::string>())
        return "str " + value.As<std::string>();
    if (value.Is<int64_t>())
        return fmt::format("i64 {}", value.As<int64_t>());
    if (value.Is<uint32_t>())
        return fmt::format("u32 {}", value.As<uint32_t>());
    if (value.Is<int32_t>())
        return fmt::format("i32 {}", value.As<int32_t>());
    if (value.Is<float>())
        return fmt::format("f32 {}", value.As<float>());
    return fmt::format("{:016x}:{}", value.TypeHash, *static_cast<const uint64_t*>(value.Data()));
}

TEST(ReflectedTypes, SettersTakeOnlyTheFieldsOwnValueTypeAndNeverClamp)
{
    const uint64_t skeletonHandleHash = TypeOf<Handle<Skeleton>>()->Hash;
    const uint64_t settingsHandleHash = TypeOf<Handle<UIPanelSettings>>()->Hash;
    struct Case
    {
        const char* Type;
        const char* Field;
        Variant In;
        std::string After; // the field's value read back
    };
    const Case cases[] = {
        {"SkinnedMeshRenderer", "_skeleton", Variant(Handle<SkeletonAsset>(7)), fmt::format("{:016x}:0", skeletonHandleHash)},
        {"SkinnedMeshRenderer", "_skeleton", Variant(Handle<Skeleton>(7)), fmt::format("{:016x}:7", skeletonHandleHash)},
        {"UIPanelRenderer", "_panelSettings", Variant(Handle<FontAsset>(9)), fmt::format("{:016x}:0", settingsHandleHash)},
        {"MeshRenderer", "_castShadows", Variant(int64_t{3}), "i64 3"},
        {"Light", "_lightType", Variant(int64_t{258}), "i64 2"}, // the low byte
        {"Light", "_lightType", Variant(uint8_t{2}), "i64 0"},
        {"TrailRenderer", "alignment", Variant(int64_t{1}), "i64 1"},
        {"TrailRenderer", "alignment", Variant(true), "i64 0"},
        {"UIPanelSettings", "screenMatchMode", Variant(uint8_t{2}), "i64 0"},
        {"UIPanelSettings", "screenMatchMode", Variant(int64_t{2}), "i64 2"},
        {"UIPanelSettings", "scale", Variant(500.0f), "f32 500"},
        {"AudioSource", "_rolloffMode", Variant(2.0f), "i64 0"},
        {"AudioSource", "_rolloffMode", Variant(int64_t{2}), "i64 2"},
        {"AudioSource", "_priority", Variant(int32_t{1000}), "i32 1000"},
        {"AudioClip", "_frequency", Variant(int32_t{44100}), "u32 0"},
        {"AudioClip", "_frequency", Variant(uint32_t{44100}), "u32 44100"}, // ReadOnly is for tools only
        {"SpringBone", "_stepRate", Variant(5.0f), "f32 5"},
        {"SpringBone", "_rootBone", Variant(std::string("Hips")), "str Hips"},
        {"SpringBone", "_rootBone", Variant(), "str "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("{}.{} <- {}", c.Type, c.Field, ValueText(c.In)));
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Type));
        ASSERT_NE(type, nullptr);
        const FieldInfo* field = type->FindField(HashName(c.Field));
        ASSERT_NE(field, nullptr);
        Object* object = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        ASSERT_NE(object, nullptr);
        field->Set(object, &c.In);
        Variant out;
        field->Get(object, &out);
        EXPECT_EQ(ValueText(out), c.After);
        TypeRegistry::DestroyInstance(object);
    }
}

TEST(ReflectedTypes, CurveAndGradientFieldsTravelWholeAndKeepTheirMemory)
{
    std::pmr::memory_resource* const scene = Memory::GetResource(MemoryTag::Scene);

    AnimationCurve curve;
    curve.keys = {Keyframe{0, 1}, Keyframe{0.5f, 2}, Keyframe{1, 0}};
    curve.preWrapMode = AnimationCurveWrapMode::Loop;
    curve.postWrapMode = AnimationCurveWrapMode::PingPong;
    Gradient gradient;
    gradient.colorKeys = {GradientColorKey{Color{1, 0, 0, 1}, 0.25f}};
    gradient.alphaKeys.clear();
    gradient.mode = GradientMode::Fixed;

    struct Case
    {
        const char* Type;
        const char* Field;
        Variant In;
        bool Replaces;
    };
    const Case cases[] = {
        {"AudioSource", "_spreadCurve", Variant(curve), true},
        {"AudioSource", "_spreadCurve", Variant(Keyframe{3, 4}), false},
        {"AudioSource", "_customRolloffCurve", Variant(int64_t{1}), false},
        {"TrailRenderer", "width", Variant(curve), true},
        {"TrailRenderer", "color", Variant(gradient), true},
        {"TrailRenderer", "color", Variant(Color{1, 0, 0, 1}), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("{}.{}", c.Type, c.Field));
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Type));
        const FieldInfo* field = type->FindField(HashName(c.Field));
        ASSERT_NE(field, nullptr);
        Object* object = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        const std::string before = JsonWriteObjectText(object, type);
        field->Set(object, &c.In);
        void* value = field->AddressOf(object);
        JsonStringStore store;
        JSON::Value json;
        JsonWriteValue(json, field->DescribeValue(), value, store, 0);
        if (!c.Replaces)
            EXPECT_EQ(JsonWriteObjectText(object, type), before);
        else if (field->Type == TypeOf<Gradient>())
        {
            EXPECT_EQ(JSON::Serialize(json),
                      R"({"_type":"Gradient","colorKeys":[{"_type":"GradientColorKey","color":[1,0,0,1],"time":0.25}],)"
                      R"("alphaKeys":[],"mode":"Fixed"})");
            EXPECT_EQ(static_cast<Gradient*>(value)->colorKeys.get_allocator().resource(), scene);
        }
        else
        {
            const AnimationCurve& held = *static_cast<AnimationCurve*>(value);
            ASSERT_EQ(held.keys.size(), 3u);
            EXPECT_EQ(held.keys[1].value, 2.0f);
            EXPECT_EQ(held.preWrapMode, AnimationCurveWrapMode::Loop);
            EXPECT_EQ(held.postWrapMode, AnimationCurveWrapMode::PingPong);
            EXPECT_EQ(held.keys.get_allocator().resource(), scene);
        }

        // get hands out a deep copy that lives on the field's memory.
        Variant out;
        field->Get(object, &out);
        EXPECT_EQ(out.TypeHash, field->Type->Hash);
        if (out.Is<AnimationCurve>())
        {
            EXPECT_EQ(out.As<AnimationCurve>().keys.get_allocator().resource(), scene);
        }
        if (out.Is<Gradient>() && c.Replaces)
        {
            // Copied out into a gradient of other memory, which it keeps.
            std::pmr::memory_resource* const ui = Memory::GetResource(MemoryTag::UI);
            Gradient target(ui);
            ASSERT_TRUE(out.CopyTo(target));
            EXPECT_EQ(target.mode, GradientMode::Fixed);
            EXPECT_EQ(target.colorKeys.size(), 1u);
            EXPECT_EQ(target.colorKeys.get_allocator().resource(), ui);
            EXPECT_FALSE(Variant(Color{}).CopyTo(target));
        }
        TypeRegistry::DestroyInstance(object);
    }
}

// ---- Vector fields ---------------------------------------------------------------------------------

TEST(ReflectedTypes, ResizedVectorsAppendElementDefaults)
{
    struct Case
    {
        const char* Owner; // a reflected class, or a value type built here
        const char* Field;
        uint64_t Count;
        const char* Json; // the field's value after resizing
    };
    const Case cases[] = {
        {"Gradient", "colorKeys", 4,
         R"([{"_type":"GradientColorKey","color":[1,1,1,1],"time":0},{"_type":"GradientColorKey","color":[1,1,1,1],"time":1},)"
         R"({"_type":"GradientColorKey","color":[1,1,1,1],"time":0},{"_type":"GradientColorKey","color":[1,1,1,1],"time":0}])"},
        {"Gradient", "alphaKeys", 3,
         R"([{"_type":"GradientAlphaKey","alpha":1,"time":0},{"_type":"GradientAlphaKey","alpha":1,"time":1},)"
         R"({"_type":"GradientAlphaKey","alpha":1,"time":0}])"},
        {"Gradient", "alphaKeys", 0, "[]"},
        {"AnimationCurve", "keys", 1,
         R"([{"_type":"Keyframe","time":0,"value":0,"inTangent":0,"outTangent":0,"inTangentMode":"Free",)"
         R"("outTangentMode":"Free","broken":false}])"},
        {"VisualEffect", "properties", 1,
         R"([{"_type":"VisualEffectPropertyOverride","name":"","value":[0,0,0,0],"overridden":true}])"},
        {"TrailRenderer", "materials", 2, "[@H,@H]"},
        {"SpringBone", "_colliders", 3, "[@H,@H,@H]"},
        {"Skeleton", "_exposedBones", 4, "[0,0,0,0]"},
        {"SkinnedMeshRenderer", "_blendShapeWeights", 2, "[0,0]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("{}.{} to {}", c.Owner, c.Field, c.Count));
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Owner));
        ASSERT_NE(type, nullptr);
        const FieldInfo* field = type->FindField(HashName(c.Field));
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->ElementOps, nullptr);

        Gradient gradient;
        AnimationCurve curve;
        Object* created = nullptr;
        void* owner = nullptr;
        if (type == TypeOf<Gradient>())
            owner = &gradient;
        else if (type == TypeOf<AnimationCurve>())
            owner = &curve;
        else
            owner = created = TypeRegistry::CreateInstance(type, MemoryTag::Scene);

        void* vector = field->AddressOf(owner);
        field->ElementOps->Resize(vector, c.Count);
        EXPECT_EQ(field->ElementOps->Count(vector), c.Count);
        JsonStringStore store;
        JSON::Value json;
        JsonWriteValue(json, field->DescribeValue(), vector, store, 0);
        EXPECT_EQ(JSON::Serialize(json), ExpandHandles(c.Json));
        if (created != nullptr)
            TypeRegistry::DestroyInstance(created);
    }
}

TEST(ReflectedTypes, ContainersAllocateFromTheirOwnersMemoryTag)
{
    auto resource = [](MemoryTag tag) -> std::pmr::memory_resource* { return Memory::GetResource(tag); };
    auto make = [](auto* typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        return std::unique_ptr<T, void (*)(T*)>(
            static_cast<T*>(TypeRegistry::CreateInstance(TypeOf<T>(), MemoryTag::Scene)),
            [](T* object) { TypeRegistry::DestroyInstance(object); });
    };
    const auto audio = make(static_cast<AudioSource*>(nullptr));
    const auto trail = make(static_cast<TrailRenderer*>(nullptr));
    const auto skinned = make(static_cast<SkinnedMeshRenderer*>(nullptr));
    const auto skeleton = make(static_cast<Skeleton*>(nullptr));
    const auto effect = make(static_cast<VisualEffect*>(nullptr));
    const auto spring = make(static_cast<SpringBone*>(nullptr));
    const auto panel = make(static_cast<UIPanelRenderer*>(nullptr));
    const auto texture = make(static_cast<TextureAsset*>(nullptr));
    const auto controller = make(static_cast<AnimatorController*>(nullptr));
    const auto font = make(static_cast<FontAsset*>(nullptr));

    struct Case
    {
        const char* Name;
        std::pmr::memory_resource* Actual;
        MemoryTag Expected;
    };
    const Case cases[] = {
        {"AudioSource._customRolloffCurve", audio->_customRolloffCurve.keys.get_allocator().resource(), MemoryTag::Scene},
        {"AudioSource._reverbZoneMixCurve", audio->_reverbZoneMixCurve.keys.get_allocator().resource(), MemoryTag::Scene},
        {"AudioSource one-shots", audio->oneShots.get_allocator().resource(), MemoryTag::Scene},
        {"AudioSource pushed curves", audio->pushedCurves.customRolloff.keys.get_allocator().resource(), MemoryTag::Audio},
        {"TrailRenderer.width", trail->width.keys.get_allocator().resource(), MemoryTag::Scene},
        {"TrailRenderer.color colour keys", trail->color.colorKeys.get_allocator().resource(), MemoryTag::Scene},
        {"TrailRenderer.color alpha keys", trail->color.alphaKeys.get_allocator().resource(), MemoryTag::Scene},
        {"TrailRenderer.materials", trail->materials.get_allocator().resource(), MemoryTag::Scene},
        {"SkinnedMeshRenderer._materials", skinned->_materials.get_allocator().resource(), MemoryTag::Scene},
        {"SkinnedMeshRenderer._blendShapeWeights", skinned->_blendShapeWeights.get_allocator().resource(), MemoryTag::Scene},
        {"Skeleton._exposedObjects", skeleton->_exposedObjects.get_allocator().resource(), MemoryTag::Scene},
        {"VisualEffect.properties", effect->properties.get_allocator().resource(), MemoryTag::Scene},
        {"SpringBone._colliders", spring->_colliders.get_allocator().resource(), MemoryTag::Scene},
        {"UIPanelRenderer element names", panel->GetElementNames().get_allocator().resource(), MemoryTag::UI},
        {"TextureAsset payload", texture->payload.get_allocator().resource(), MemoryTag::Asset},
        {"AnimatorController states", controller->states.get_allocator().resource(), MemoryTag::Asset},
        {"FontAsset face", font->fontBytes.get_allocator().resource(), MemoryTag::Asset},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Actual, resource(c.Expected));
    }

    // Reading a saved object leaves each container on its own memory, whatever the source allocated from.
    const std::vector<uint8_t> blob = Cooked(audio.get(), TypeOf<AudioSource>());
    const auto loaded = make(static_cast<AudioSource*>(nullptr));
    ASSERT_TRUE(BinarySerializer::Deserialize(loaded.get(), TypeOf<AudioSource>(), blob));
    EXPECT_EQ(loaded->_customRolloffCurve.keys.size(), 2u);
    EXPECT_EQ(loaded->_customRolloffCurve.keys.get_allocator().resource(), resource(MemoryTag::Scene));
}

// ---- Lifecycle -------------------------------------------------------------------------------------

TEST(ReflectedTypes, ZeroingTypesConstructOverDirtyMemoryWithCleanPadding)
{
    // Bytes between a small member and the next, wider-aligned one are padding that no constructor
    // writes: only a construct callback that zeroes the storage first clears them (value-initialising a
    // class whose constructor is defaulted zeroes it too; TrailRenderer has a constructor of its own).
    // Where a gap falls depends on the layout, so each type names several places that may hold one.
    using Gap = std::pair<const uint8_t*, const uint8_t*>;
    auto gap = [](const void* first, size_t size, const void* next) {
        return Gap(static_cast<const uint8_t*>(first) + size, static_cast<const uint8_t*>(next));
    };
    struct Case
    {
        const char* Type;
        std::function<std::vector<Gap>(const void*)> Gaps;
    };
    const Case cases[] = {
        {"Light",
         [&](const void* o) {
             auto* l = static_cast<const Light*>(o);
             return std::vector<Gap>{gap(&l->_lightType, 1, &l->_color), gap(&l->_castShadows, 1, &l->_shadowStrength)};
         }},
        {"Environment",
         [&](const void* o) {
             auto* e = static_cast<const Environment*>(o);
             return std::vector<Gap>{gap(&e->_isGlobal, 1, &e->_size), gap(&e->_skyMode, 1, &e->_skyCubemap),
                                     gap(&e->_ambientMode, 1, &e->_ambientColor), gap(&e->_fog, 1, &e->_fogColor),
                                     gap(&e->_fogMode, 1, &e->_fogDensity)};
         }},
        {"SpringBone",
         [&](const void* o) {
             auto* s = static_cast<const SpringBone*>(o);
             return std::vector<Gap>{gap(&s->isBehavior, 1, &s->_rootBone), gap(&s->_hingeAxis, 1, &s->_radius)};
         }},
        {"UIPanelSettings",
         [&](const void* o) {
             auto* u = static_cast<const UIPanelSettings*>(o);
             return std::vector<Gap>{gap(&u->scaleMode, 1, &u->scale), gap(&u->screenMatchMode, 1, &u->match),
                                     gap(&u->logarithmicMatch, 1, &u->sortOrder)};
         }},
        {"UIPanelRenderer",
         [&](const void* o) {
             auto* u = static_cast<const UIPanelRenderer*>(o);
             return std::vector<Gap>{gap(&u->isBehavior, 1, &u->_document)};
         }},
        {"TrailRenderer",
         [&](const void* o) {
             auto* t = static_cast<const TrailRenderer*>(o);
             return std::vector<Gap>{gap(&t->emitting, 1, &t->color), gap(&t->receiveShadows, 1, &t->runtime)};
         }},
        {"AudioClip",
         [&](const void* o) {
             auto* a = static_cast<const AudioClip*>(o);
             return std::vector<Gap>{gap(&a->loadState, 1, &a->referenceCount), gap(&a->_compressionFormat, 1, &a->sourceData)};
         }},
        {"FontAsset",
         [&](const void* o) {
             auto* f = static_cast<const FontAsset*>(o);
             return std::vector<Gap>{gap(&f->loadState, 1, &f->referenceCount)};
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Type);
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Type));
        ASSERT_NE(type, nullptr);
        void* storage = Memory::Allocate(type->Size, MemoryTag::Scene, type->Alignment);
        std::memset(storage, 0xAB, type->Size);
        type->Construct(storage);
        size_t checked = 0;
        for (const auto& [begin, end] : c.Gaps(storage))
        {
            for (const uint8_t* byte = begin; byte < end; ++byte, ++checked)
                EXPECT_EQ(*byte, 0) << "padding byte " << (byte - static_cast<const uint8_t*>(storage));
        }
        EXPECT_GT(checked, 0u) << "no padding found in the named places";
        type->Destruct(storage);
        Memory::Free(storage);
    }
}

TEST(ReflectedTypes, AnimatorStateMachineTicksOnUpdateAndFixedUpdate)
{
    const TypeInfo* type = TypeOf<AnimatorStateMachine>();
    const Attribute* ticks = type->FindAttribute(AttributeHash::BehaviorTicks);
    ASSERT_NE(ticks, nullptr);
    ASSERT_TRUE(ticks->Value.Is<int64_t>());
    EXPECT_EQ(ticks->Value.As<int64_t>(), 3);
    EXPECT_TRUE(TypeRegistry::IsA(type, TypeOf<Behavior>()));

    auto* machine = static_cast<AnimatorStateMachine*>(TypeRegistry::CreateInstance(type, MemoryTag::Scene));
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->isBehavior, 1);
    EXPECT_EQ(machine->GetUpdateMask(), 3);
    EXPECT_EQ(machine->updateIndex, -1);
    EXPECT_EQ(machine->fixedUpdateIndex, -1);
    EXPECT_EQ(machine->lateUpdateIndex, -1);
    TypeRegistry::DestroyInstance(machine);
}
} // namespace
