// VisualEffect: lifecycle, events, property overrides, CPU particle queries and the draw forwarding.
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/EffectStage.h>

#include <bit>
#include <new>

namespace Quillfern
{
QF_REFLECT(VisualEffectPropertyOverride)
{
    QF_FIELD(name);
    QF_FIELD(value);
    QF_FIELD(overridden);
}

QF_REFLECT(VisualEffect)
{
    type.Creatable();
    QF_FIELD(asset);
    QF_FIELD(startSeed);
    QF_FIELD(resetSeedOnPlay);
    QF_FIELD(initialEventName);
    QF_FIELD(playRate);
    QF_FIELD(allowInstancing);
    QF_FIELD(properties);
}

void EffectInstanceDeleter::operator()(EffectInstance* instance) const
{
    if (instance == nullptr)
        return;
    instance->~EffectInstance();
    Memory::Free(instance);
}

namespace
{
constexpr uint8_t PropertyKindInteger = 1;
constexpr uint8_t PropertyKindBoolean = 2;
} // namespace

VisualEffect::VisualEffect() = default;

VisualEffect::~VisualEffect()
{
    if (instance)
        instance->Destroy();
    instance.reset();
}

void VisualEffect::OnEnable()
{
    ProceduralRenderer::OnEnable();
    if (!instance)
    {
        void* memory = Memory::Allocate(sizeof(EffectInstance), MemoryTag::Graphics, alignof(EffectInstance));
        instance.reset(new (memory) EffectInstance());
    }
    EffectStage::AddEffect(GetHandle());
}

void VisualEffect::OnDisable()
{
    EffectStage::RemoveEffect(GetHandle());
    if (instance)
        instance->Destroy();
    instance.reset();
    ProceduralRenderer::OnDisable();
}

void VisualEffect::Play()
{
    if (instance)
        instance->QueueEvent("OnPlay");
}

void VisualEffect::Stop()
{
    if (instance)
        instance->QueueEvent("OnStop");
}

void VisualEffect::SendEvent(std::string_view name)
{
    if (instance)
        instance->QueueEvent(name);
}

void VisualEffect::SendEvent(std::string_view name, std::span<const EffectEventAttribute> attributes)
{
    if (instance)
        instance->QueueEvent(name, attributes);
}

void VisualEffect::Reinit()
{
    if (!instance)
        return;
    instance->Reinit();
    if (!initialEventName.empty())
        instance->QueueEvent(initialEventName);
}

const CompiledEffect* VisualEffect::ResolveCompiled() const
{
    if (!asset)
        return nullptr;
    const VisualEffectAsset* resolved = dynamic_cast<const VisualEffectAsset*>(ObjectRegistry::Resolve(asset.Value));
    return resolved != nullptr ? &resolved->GetEffect() : nullptr;
}

bool VisualEffect::SetProperty(std::string_view name, const Vec4& value, uint32_t width, bool integer)
{
    const CompiledEffect* compiled = ResolveCompiled();
    if (compiled == nullptr || compiled->properties.empty())
        return false;
    const EffectProperty* property = nullptr;
    for (const EffectProperty& candidate : compiled->properties)
        if (candidate.name == name)
        {
            property = &candidate;
            break;
        }
    if (property == nullptr || property->width != width)
        return false;
    const bool isInteger = property->kind == PropertyKindInteger;
    if (isInteger != integer || (property->kind == PropertyKindBoolean && width != 1))
        return false;
    for (VisualEffectPropertyOverride& entry : properties)
        if (entry.name == name)
        {
            entry.value = value;
            entry.overridden = true;
            return true;
        }
    properties.push_back(VisualEffectPropertyOverride{std::string(name), value, true});
    return true;
}

bool VisualEffect::SetFloat(std::string_view name, float value)
{
    if (const CompiledEffect* compiled = ResolveCompiled())
        for (const EffectProperty& property : compiled->properties)
            if (property.name == name && property.kind == PropertyKindBoolean)
                return false;
    return SetProperty(name, {value, 0, 0, 0}, 1, false);
}

bool VisualEffect::SetInt(std::string_view name, int32_t value)
{
    return SetProperty(name, {float(value), 0, 0, 0}, 1, true);
}

bool VisualEffect::SetBool(std::string_view name, bool value)
{
    if (const CompiledEffect* compiled = ResolveCompiled())
        for (const EffectProperty& property : compiled->properties)
            if (property.name == name && property.kind != PropertyKindBoolean)
                return false;
    return SetProperty(name, {value ? 1.0f : 0.0f, 0, 0, 0}, 1, false);
}

bool VisualEffect::SetVector2(std::string_view name, const Vec2& value)
{
    return SetProperty(name, {value.x, value.y, 0, 0}, 2, false);
}

bool VisualEffect::SetVector3(std::string_view name, const Vec3& value)
{
    return SetProperty(name, {value.x, value.y, value.z, 0}, 3, false);
}

bool VisualEffect::SetVector4(std::string_view name, const Vec4& value)
{
    return SetProperty(name, value, 4, false);
}

uint32_t VisualEffect::GetParticleCount(std::string_view system) const
{
    if (!instance)
        return 0;
    const auto [cpu, record] = instance->FindCpuSystem(system);
    return cpu != nullptr ? uint32_t(cpu->GetLiveList().size()) : 0;
}

uint32_t VisualEffect::ReadParticles(std::string_view system, std::string_view attribute, uint32_t width, float* values,
                                     Vec3* vectors, size_t count, uint32_t first) const
{
    if (!instance)
        return 0;
    const auto [cpu, record] = instance->FindCpuSystem(system);
    if (cpu == nullptr || record == nullptr)
        return 0;
    const SystemAttribute* found = nullptr;
    for (const SystemAttribute& candidate : record->attributes) // the last of equal names wins
        if (candidate.name == attribute)
            found = &candidate;
    if (found == nullptr || found->width != width)
        return 0;
    const std::span<const uint32_t> live = cpu->GetLiveList();
    if (count == 0 || first >= live.size())
        return 0;
    // Particle ids are stored as unsigned integers; every other attribute as f32.
    const bool unsignedWords = attribute == "particleId";
    const auto read = [&, source = cpu](uint32_t column, uint32_t slot) {
        const float word = source->ReadWord(column, slot).x;
        return unsignedWords ? float(std::bit_cast<uint32_t>(word)) : word;
    };
    uint32_t written = 0;
    for (size_t i = first; i < live.size() && written < count; ++i, ++written)
    {
        const uint32_t slot = live[i];
        if (values != nullptr)
            values[written] = read(found->offset, slot);
        else
            vectors[written] = Vec3{read(found->offset, slot), read(found->offset + 1, slot), read(found->offset + 2, slot)};
    }
    return written;
}

uint32_t VisualEffect::ReadParticleValues(std::string_view system, std::string_view attribute, std::span<float> out, uint32_t first) const
{
    return ReadParticles(system, attribute, 1, out.data(), nullptr, out.size(), first);
}

uint32_t VisualEffect::ReadParticleVectors(std::string_view system, std::string_view attribute, std::span<Vec3> out, uint32_t first) const
{
    return ReadParticles(system, attribute, 3, nullptr, out.data(), out.size(), first);
}

void VisualEffect::Declare(ProceduralDeclaration& declaration)
{
    if (!instance)
        return;
    const SceneObject* object = SceneObject::Resolve(GetObject());
    instance->Declare(declaration, object != nullptr ? object->GetWorldMatrix() : Mat4{});
}

void VisualEffect::Record(ProceduralContext& context)
{
    if (instance)
        instance->Record(context);
}

void VisualEffect::ExecuteStep(ProceduralStepContext& context)
{
    if (instance)
        instance->ExecuteStep(context);
}
} // namespace Quillfern
