#include <Quillfern/Core/RenderPass.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <bit>
#include <utility>

namespace Quillfern
{
// Not creatable: each concrete pass class registers its own creatable type with this base.
QF_REFLECT(RenderPass)
{
    QF_FIELD(point);
    QF_FIELD(position);
}
QF_REFLECT(ObjectPass)
{
    type.Creatable();
    QF_FIELD(layerMask);
    QF_FIELD(overrideMaterial);
}
QF_REFLECT(FullScreenPass)
{
    type.Creatable();
    QF_FIELD(material);
}

uint8_t PassPlan::AddTarget(uint8_t format, uint16_t divisor)
{
    if (targetCount >= MaxTargets)
    {
        QF_LOG_ERROR("Graphics", "a pass plan declared more than {} targets (rest dropped)", MaxTargets);
        return None;
    }
    targets[targetCount] = {format, divisor < 2 ? uint16_t(1) : divisor};
    return static_cast<uint8_t>(targetCount++);
}

bool PassPlan::AddStep(uint8_t write, uint8_t readA, uint8_t readB)
{
    if (stepCount >= MaxSteps)
        return false;
    if (write != None && write >= targetCount)
    {
        QF_LOG_ERROR("Graphics", "a pass step writes undeclared target {} (dropped)", write);
        return false;
    }
    const auto unwritten = [this](uint8_t read) { return read != None && (read >= targetCount || (writtenMask >> read & 1u) == 0); };
    if (unwritten(readA) || unwritten(readB))
    {
        QF_LOG_ERROR("Graphics", "a pass step reads target {} or {} before any step writes it (dropped)", readA, readB);
        return false;
    }
    if (write != None && (readA == write || readB == write))
    {
        QF_LOG_ERROR("Graphics", "a pass step samples target {} it renders into (dropped)", write);
        return false;
    }
    steps[stepCount++] = {write, readA, readB};
    if (write != None)
        writtenMask |= 1u << write;
    return true;
}

bool PassPlan::Produce(uint8_t kind, uint8_t target)
{
    if (std::popcount(kind) != 1)
    {
        QF_LOG_ERROR("Graphics", "a pass plan produced {} kinds at once (should be 1)", std::popcount(kind));
        return false;
    }
    if (target >= targetCount)
    {
        QF_LOG_ERROR("Graphics", "a pass plan produces undeclared target {} (dropped)", target);
        return false;
    }
    if ((produced & kind) != 0)
    {
        QF_LOG_ERROR("Graphics", "a pass plan produces kind {} twice (2nd dropped)", kind);
        return false;
    }
    produced |= kind;
    producedTarget[std::countr_zero(kind)] = target;
    return true;
}

void PassPlan::DeclareVolume(uint8_t format, uint32_t w, uint32_t h, uint32_t d, std::span<const uint8_t> data, uint64_t identity)
{
    volume = 1;
    volumeFormat = format;
    volumeWidth = w;
    volumeHeight = h;
    volumeDepth = d;
    volumeData = data;
    volumeIdentity = identity;
}

uint8_t PassPlan::ProducedTarget(uint8_t kind) const
{
    return std::popcount(kind) == 1 && (produced & kind) != 0 ? producedTarget[std::countr_zero(kind)] : None;
}

void RenderPass::Record(PassContext&) {}
uint8_t RenderPass::GetSceneInputs() const { return 0; }
void RenderPass::DeclarePlan(PassPlan&) {}

namespace
{
bool RenderPassIsPassType(const TypeInfo* type)
{
    for (const TypeInfo* t = type; t != nullptr; t = t->Base)
        if (t == RenderPass::StaticType())
            return true;
    return false;
}
} // namespace

RenderPass* RenderPass::ReadDocument(std::string_view text, std::string& error)
{
    Arena arena(text.size() * 2 + 1024, MemoryTag::Asset);
    JSON::Value document;
    if (!JSON::Parse(document, text, arena) || !document.IsObject())
    {
        error = "is not a JSON object";
        return nullptr;
    }
    const JSON::Value* typeName = document.Find("_type");
    if (typeName == nullptr || !typeName->IsString())
    {
        error = "names no \"_type\"";
        return nullptr;
    }
    const TypeInfo* type = TypeRegistry::Find(HashName(typeName->string));
    if (type == nullptr)
        if (auto parsed = Reflection::ParseHexHash(typeName->string))
            type = TypeRegistry::Find(*parsed);
    if (type == nullptr || type == RenderPass::StaticType() || !RenderPassIsPassType(type))
    {
        error = fmt::format("names '{}', which is not a pass class", typeName->string);
        return nullptr;
    }
    // A misspelt point or position would otherwise leave the pass at BeforeFrame/Early, where it never runs.
    for (const auto& [field, enumType] : {std::pair{"point", QfReflectEnum(static_cast<PassPoint*>(nullptr))},
                                          std::pair{"position", QfReflectEnum(static_cast<FrameStagePosition*>(nullptr))}})
    {
        const JSON::Value* named = document.Find(field);
        if (named != nullptr && named->IsString() && enumType != nullptr && enumType->FindEnumByName(named->string) == nullptr)
        {
            error = fmt::format("names {} '{}', which is not a {}", field, named->string, field);
            return nullptr;
        }
    }
    auto* pass = dynamic_cast<RenderPass*>(TypeRegistry::CreateInstance(type, MemoryTag::Asset));
    if (pass == nullptr)
    {
        error = fmt::format("names '{}', which can't be created", typeName->string);
        return nullptr;
    }
    JsonReadObject(pass, type, document, 0);
    if (static_cast<uint8_t>(pass->point) > static_cast<uint8_t>(PassPoint::Present) ||
        static_cast<uint8_t>(pass->position) > static_cast<uint8_t>(FrameStagePosition::Late))
    {
        error = "has a point or position out of range";
        TypeRegistry::DestroyInstance(pass);
        return nullptr;
    }
    return pass;
}

bool RenderPass::Import(std::string_view sourcePath)
{
    std::string text;
    std::string error;
    if (!FileSystem::TryReadText(PathSchemes::Resolve(sourcePath), text))
        error = "can't be read";
    else if (RenderPass* read = ReadDocument(text, error))
    {
        const TypeInfo* readType = read->GetType();
        TypeRegistry::DestroyInstance(read);
        if (readType == GetType())
        {
            Arena arena(text.size() * 2 + 1024, MemoryTag::Asset);
            JSON::Value document;
            if (JSON::Parse(document, text, arena) && JsonReadObject(this, GetType(), document, 0))
                return true;
            error = "is not a JSON object";
        }
        else
            error = fmt::format("is a '{}' document, not '{}'", readType->Name, GetType()->Name);
    }
    QF_LOG_ERROR("Graphics", "RenderPass::Import: '{}' {}. Pass not imported", sourcePath, error);
    return false;
}

bool RenderPass::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (!Asset::LoadCooked(record, payload))
    {
        QF_LOG_ERROR("Graphics", "RenderPass::LoadCooked: '{}' has a damaged record. Pass not loaded", virtualPath);
        return false;
    }
    if (static_cast<uint8_t>(point) > static_cast<uint8_t>(PassPoint::Present) ||
        static_cast<uint8_t>(position) > static_cast<uint8_t>(FrameStagePosition::Late))
    {
        QF_LOG_ERROR("Graphics", "RenderPass::LoadCooked: '{}' names point {} position {} (no such slot). Pass not loaded", virtualPath,
                     static_cast<uint32_t>(point), static_cast<uint32_t>(position));
        point = PassPoint::BeforeFrame;
        position = FrameStagePosition::Early;
        return false;
    }
    return true;
}

bool RenderPass::Export(std::string_view sourcePath)
{
    return FileSystem::WriteText(PathSchemes::Resolve(sourcePath), JsonWriteObjectText(this, GetType(), true));
}

uint8_t MaterialSceneInputs(uint64_t materialHandle)
{
    auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(materialHandle));
    auto* shader = material != nullptr ? dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(material->shader)) : nullptr;
    if (shader == nullptr)
        return 0;
    uint8_t bits = 0;
    for (const auto& named : shader->namedBindings)
    {
        if (named.set != 2)
            continue;
        if (named.name == "qfnSceneColor")
            bits |= SceneInputColor;
        else if (named.name == "qfnSceneDepth")
            bits |= SceneInputDepth;
        else if (named.name == "qfnSceneNormals")
            bits |= SceneInputNormals;
    }
    return bits;
}

void ObjectPass::Record(PassContext& context) { context.DrawObjectsDefault(layerMask, overrideMaterial.Value); }
uint8_t ObjectPass::GetSceneInputs() const { return MaterialSceneInputs(overrideMaterial.Value); }

void FullScreenPass::Record(PassContext& context) { context.DrawFullScreen(material.Value); }
uint8_t FullScreenPass::GetSceneInputs() const { return MaterialSceneInputs(material.Value); }
} // namespace Quillfern
