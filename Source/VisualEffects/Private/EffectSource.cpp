// The .qfvfx effect source: JSON read into a CompiledEffect, GLSL kernels and output shaders compiled
// with the installed shader compiler, and the importer that adopts the result. The format is described
// in EffectSource.h.
#include <Quillfern/VisualEffects/EffectSource.h>

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/VisualEffects/ParticleKernelSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_map>

namespace Quillfern::EffectSource
{
namespace
{
using JSON::Value;

// One compile: the source's folder, the resolver, the shaders named so far and the first error.
struct SourceCompile
{
    std::string folder; // file-system folder of the source
    std::string sourceName;
    const ResolveFunction* resolve = nullptr;
    std::vector<std::string> shaderPaths;
    std::vector<std::string> shaderTexts; // a kernel written here from programs; empty: read the path
    std::unordered_map<std::string, uint32_t> shaderIndex;
    std::vector<uint8_t> writesKernels;   // per system: its kernels are written from its programs
    bool otherSide = false;
    std::string error;

    bool Fail(std::string message)
    {
        if (error.empty())
            error = std::move(message);
        return false;
    }
};

bool SourceU32(SourceCompile& c, const Value& object, std::string_view key, uint32_t& out, bool allowNone = false)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    const double number = value.AsNumber(-2.0);
    if (allowNone && number == -1.0 && value.IsNumber())
    {
        out = EffectNoIndex;
        return true;
    }
    if (!value.IsNumber() || !(number >= 0.0 && number <= 4294967295.0) || std::floor(number) != number)
        return c.Fail(fmt::format("'{}' isn't a whole number from 0 to 4294967295", key));
    out = uint32_t(number);
    return true;
}

bool SourceI32(SourceCompile& c, const Value& object, std::string_view key, int32_t& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    const double number = value.AsNumber(0.5);
    if (!value.IsNumber() || !(number >= -2147483648.0 && number <= 2147483647.0) || std::floor(number) != number)
        return c.Fail(fmt::format("'{}' isn't a whole number", key));
    out = int32_t(number);
    return true;
}

bool SourceF32(SourceCompile& c, const Value& object, std::string_view key, float& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsNumber())
        return c.Fail(fmt::format("'{}' isn't a number", key));
    out = float(value.AsNumber());
    return true;
}

bool SourceBool(SourceCompile& c, const Value& object, std::string_view key, bool& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsBool())
        return c.Fail(fmt::format("'{}' isn't true or false", key));
    out = value.AsBool();
    return true;
}

bool SourceString(SourceCompile& c, const Value& object, std::string_view key, std::string& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsString())
        return c.Fail(fmt::format("'{}' isn't a string", key));
    out = std::string(value.AsString());
    return true;
}

template <typename Strings>
bool SourceStrings(SourceCompile& c, const Value& object, std::string_view key, Strings& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsArray())
        return c.Fail(fmt::format("'{}' isn't a list of strings", key));
    for (const Value& element : value.Elements())
    {
        if (!element.IsString())
            return c.Fail(fmt::format("'{}' isn't a list of strings", key));
        out.emplace_back(element.AsString());
    }
    return true;
}

bool SourceVec4(SourceCompile& c, const Value& object, std::string_view key, Vec4& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    float lanes[4] = {0, 0, 0, 0};
    if (value.IsNumber())
        lanes[0] = float(value.AsNumber());
    else if (value.IsArray() && value.Size() <= 4)
        for (size_t i = 0; i < value.Size(); ++i)
        {
            if (!value.Elements()[i].IsNumber())
                return c.Fail(fmt::format("'{}' isn't up to 4 numbers", key));
            lanes[i] = float(value.Elements()[i].AsNumber());
        }
    else
        return c.Fail(fmt::format("'{}' isn't up to 4 numbers", key));
    out = {lanes[0], lanes[1], lanes[2], lanes[3]};
    return true;
}

// A name from the list or its number.
template <size_t N>
bool SourceNamed(SourceCompile& c, const Value& object, std::string_view key, const char* const (&names)[N], uint32_t& out)
{
    const Value& value = object.Get(key);
    if (value.IsString())
    {
        for (uint32_t i = 0; i < N; ++i)
            if (value.AsString() == names[i])
            {
                out = i;
                return true;
            }
        return c.Fail(fmt::format("'{}' names no {} '{}'", key, key, value.AsString()));
    }
    return SourceU32(c, object, key, out);
}

bool SourceProgram(SourceCompile& c, const Value& object, std::string_view key, ParticleProgram& program)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    std::string text;
    if (value.IsString())
        text = std::string(value.AsString());
    else if (value.IsArray())
        for (const Value& line : value.Elements())
        {
            if (!line.IsString())
                return c.Fail(fmt::format("'{}' isn't a program (text or a list of lines)", key));
            text.append(line.AsString());
            text.push_back('\n');
        }
    else
        return c.Fail(fmt::format("'{}' isn't a program (text or a list of lines)", key));
    std::string message;
    if (!ParticleProgram::Parse(text, program, message))
        return c.Fail(fmt::format("'{}': {}", key, message));
    return true;
}

// A guid or a content path; a reference that resolves to nothing is an error.
bool SourceReference(SourceCompile& c, const Value& object, std::string_view key, Guid& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsString())
        return c.Fail(fmt::format("'{}' isn't a content path", key));
    if (value.AsString().empty())
        return true;
    out = (*c.resolve)(value.AsString());
    if (out.IsZero())
        return c.Fail(fmt::format("'{}' names '{}', which isn't in the content", key, value.AsString()));
    return true;
}

// A GLSL path: its shader index, the same index for the same file.
bool SourceShader(SourceCompile& c, const Value& object, std::string_view key, uint32_t& out)
{
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsString() || value.AsString().empty())
        return c.Fail(fmt::format("'{}' isn't a GLSL path", key));
    const std::string_view reference = value.AsString();
    const std::string path = reference.find("://") != std::string_view::npos ? PathSchemes::Resolve(reference)
                                                                             : Path::Join(c.folder, reference);
    const auto [at, inserted] = c.shaderIndex.emplace(path, uint32_t(c.shaderPaths.size()));
    if (inserted)
    {
        c.shaderPaths.push_back(path);
        c.shaderTexts.emplace_back();
    }
    out = at->second;
    return true;
}

// A name in the list of names, or an index.
template <typename List, typename NameOf>
bool SourceIndexOf(SourceCompile& c, const Value& object, std::string_view key, const List& list,
                   NameOf&& nameOf, uint32_t& out)
{
    const Value& value = object.Get(key);
    if (value.IsString())
    {
        for (uint32_t i = 0; i < list.size(); ++i)
            if (nameOf(list[i]) == value.AsString())
            {
                out = i;
                return true;
            }
        return c.Fail(fmt::format("'{}' names '{}', which the effect doesn't have", key, value.AsString()));
    }
    return SourceU32(c, object, key, out, true);
}

template <typename List, typename ReadOne>
bool SourceList(SourceCompile& c, const Value& object, std::string_view key, List& out, ReadOne&& readOne)
{
    using T = typename List::value_type;
    const Value& value = object.Get(key);
    if (value.IsNull())
        return true;
    if (!value.IsArray())
        return c.Fail(fmt::format("'{}' isn't a list", key));
    for (const Value& element : value.Elements())
    {
        if (!element.IsObject())
            return c.Fail(fmt::format("an entry of '{}' isn't an object", key));
        T entry{};
        if (!readOne(element, entry))
            return false;
        out.push_back(std::move(entry));
    }
    return true;
}

bool SourceTextures(SourceCompile& c, const Value& object, std::string_view key, AssetList<KernelTextureBinding>& out)
{
    return SourceList(c, object, key, out, [&](const Value& v, KernelTextureBinding& binding) {
        return SourceI32(c, v, "slot", binding.slot) && SourceI32(c, v, "info", binding.info)
               && SourceReference(c, v, "texture", binding.texture);
    });
}

bool SourceSentEvents(SourceCompile& c, const Value& object, std::string_view key, AssetList<ProgramSentEvent>& out)
{
    return SourceList(c, object, key, out, [&](const Value& v, ProgramSentEvent& event) {
        return SourceString(c, v, "event", event.event) && SourceU32(c, v, "root", event.root);
    });
}

bool SourceSentAttributes(SourceCompile& c, const Value& object, std::string_view key,
                          AssetList<ProgramSentAttribute>& out)
{
    return SourceList(c, object, key, out, [&](const Value& v, ProgramSentAttribute& attribute) {
        return SourceString(c, v, "attribute", attribute.attribute) && SourceU32(c, v, "root", attribute.root)
               && SourceU32(c, v, "width", attribute.width);
    });
}

bool SourceSystem(SourceCompile& c, const Value& v, EffectSystem& system, const CompiledEffect& effect,
                  const AssetList<EffectSystem>& earlier)
{
    static const char* const boundsModes[] = {"Manual", "Unbounded", "Automatic"};
    system.Reset();
    uint32_t boundsMode = 0;
    const auto meshName = [](const EffectMeshPort& port) -> std::string_view { return port.name; };
    const auto systemName = [](const EffectSystem& s) -> std::string_view { return s.name; };
    bool ok = SourceString(c, v, "name", system.name) && SourceU32(c, v, "capacity", system.capacity)
              && SourceU32(c, v, "stripCount", system.stripCount) && SourceBool(c, v, "worldSpace", system.worldSpace)
              && SourceU32(c, v, "particleFloats", system.particleFloats)
              && SourceList(c, v, "attributes", system.attributes,
                            [&](const Value& a, SystemAttribute& attribute) {
                                return SourceString(c, a, "name", attribute.name)
                                       && SourceU32(c, a, "offset", attribute.offset)
                                       && SourceU32(c, a, "width", attribute.width);
                            })
              && SourceList(c, v, "sourceAttributes", system.sourceAttributes,
                            [&](const Value& a, SourceAttribute& attribute) {
                                return SourceString(c, a, "name", attribute.name)
                                       && SourceU32(c, a, "byteOffset", attribute.byteOffset)
                                       && SourceU32(c, a, "width", attribute.width)
                                       && SourceVec4(c, a, "defaultValue", attribute.defaultValue);
                            })
              && SourceU32(c, v, "sourceRecordBytes", system.sourceRecordBytes)
              && SourceBool(c, v, "simulatedOnCpu", system.simulatedOnCpu);
    if (!ok)
        return false;
    system.initializeKernel = EffectNoIndex;
    system.updateKernel = EffectNoIndex;
    if (c.otherSide)
        system.simulatedOnCpu = !system.simulatedOnCpu;
    const bool namesKernels = !v.Get("initializeKernel").IsNull() || !v.Get("updateKernel").IsNull();
    const bool hasPrograms = !v.Get("initializeProgram").IsNull() || !v.Get("updateProgram").IsNull();
    bool writesKernels = false;
    if (!system.simulatedOnCpu && !namesKernels && hasPrograms)
        writesKernels = true; // the kernels are written from the programs once the whole effect is read
    else if (!system.simulatedOnCpu)
    {
        if (v.Get("initializeKernel").IsNull() || v.Get("updateKernel").IsNull())
            return c.Fail(fmt::format("system '{}' is simulated on the GPU without both kernels", system.name));
        if (!SourceShader(c, v, "initializeKernel", system.initializeKernel)
            || !SourceShader(c, v, "updateKernel", system.updateKernel))
            return false;
    }
    else if (namesKernels && !c.otherSide)
        return c.Fail(fmt::format("system '{}' is simulated on the CPU and names a kernel", system.name));
    else if (namesKernels && !hasPrograms)
        return c.Fail(fmt::format("system '{}' runs hand-written kernels and has no programs for the CPU", system.name));
    c.writesKernels.push_back(writesKernels ? 1 : 0);
    ok = SourceTextures(c, v, "initializeTextures", system.initializeTextures)
         && SourceTextures(c, v, "updateTextures", system.updateTextures)
         && SourceI32(c, v, "initializeDepthSlot", system.initializeDepthSlot)
         && SourceI32(c, v, "updateDepthSlot", system.updateDepthSlot)
         && SourceList(c, v, "outputs", system.outputs,
                       [&](const Value& o, EffectOutput& output) {
                           static const char* const noNames[] = {"None"};
                           uint32_t sortMode = 0;
                           if (o.Get("shader").IsNull())
                               return c.Fail(fmt::format("an output of system '{}' names no shader", system.name));
                           output.drawsMesh = !o.Get("mesh").IsNull();
                           const bool read =
                               SourceShader(c, o, "shader", output.shader)
                               && SourceU32(c, o, "verticesPerParticle", output.verticesPerParticle)
                               && SourceIndexOf(c, o, "mesh", effect.meshes, meshName, output.mesh)
                               && SourceBool(c, o, "drawsMesh", output.drawsMesh)
                               && SourceList(c, o, "textures", output.textures,
                                             [&](const Value& t, OutputTexture& texture) {
                                                 return SourceString(c, t, "name", texture.name)
                                                        && SourceReference(c, t, "texture", texture.texture);
                                             })
                               && SourceNamed(c, o, "sortMode", noNames, sortMode)
                               && SourceBool(c, o, "sortDescending", output.sortDescending)
                               && SourceBool(c, o, "castsShadows", output.castsShadows)
                               && SourceBool(c, o, "perStrip", output.perStrip);
                           if (!read)
                               return false;
                           output.sortMode = uint8_t(std::min<uint32_t>(sortMode, 255));
                           if (!o.Get("sortKernel").IsNull())
                               return SourceShader(c, o, "sortKernel", output.sortKernel);
                           return true;
                       });
    if (!ok)
        return false;
    const Value& indices = v.Get("spawnerIndices");
    if (!indices.IsNull())
    {
        if (!indices.IsArray())
            return c.Fail("'spawnerIndices' isn't a list of numbers");
        for (const Value& index : indices.Elements())
        {
            const double number = index.AsNumber(-1.0);
            if (!index.IsNumber() || number < 0.0 || number > 4294967295.0 || std::floor(number) != number)
                return c.Fail("'spawnerIndices' isn't a list of numbers");
            system.spawnerIndices.push_back(uint32_t(number));
        }
    }
    return SourceStrings(c, v, "spawnEvents", system.spawnEvents)
           && SourceProgram(c, v, "boundsProgram", system.boundsProgram)
           && SourceBool(c, v, "boundsInWorldSpace", system.boundsInWorldSpace)
           && SourceNamed(c, v, "boundsMode", boundsModes, boundsMode)
           && SourceBool(c, v, "measuresBounds", system.measuresBounds)
           && SourceU32(c, v, "initializeSphereRoot", system.initializeSphereRoot, true)
           && SourceU32(c, v, "updateSphereRoot", system.updateSphereRoot, true)
           && SourceIndexOf(c, v, "parent", earlier, systemName, system.parent)
           && SourceU32(c, v, "parentAttributesSlot", system.parentAttributesSlot, true)
           && SourceList(c, v, "initializeEventTargets", system.initializeEventTargets,
                         [&](const Value& t, EffectEventTarget& target) {
                             return SourceU32(c, t, "system", target.system)
                                    && SourceU32(c, t, "listsSlot", target.listsSlot)
                                    && SourceU32(c, t, "argumentsSlot", target.argumentsSlot);
                         })
           && SourceList(c, v, "updateEventTargets", system.updateEventTargets,
                         [&](const Value& t, EffectEventTarget& target) {
                             return SourceU32(c, t, "system", target.system)
                                    && SourceU32(c, t, "listsSlot", target.listsSlot)
                                    && SourceU32(c, t, "argumentsSlot", target.argumentsSlot);
                         })
           && SourceProgram(c, v, "initializeProgram", system.initializeProgram)
           && SourceProgram(c, v, "updateProgram", system.updateProgram)
           && SourceSentEvents(c, v, "initializeSentEvents", system.initializeSentEvents)
           && SourceSentEvents(c, v, "updateSentEvents", system.updateSentEvents)
           && SourceSentAttributes(c, v, "initializeSentAttributes", system.initializeSentAttributes)
           && SourceSentAttributes(c, v, "updateSentAttributes", system.updateSentAttributes)
           && (system.boundsMode = uint8_t(std::min<uint32_t>(boundsMode, 255)), true);
}

// Offsets the source left out: after the header and after everything the source placed itself, the
// properties (16-aligned), the camera record, then mesh records (8-aligned).
void SourceLayout(const Value& document, CompiledEffect& effect, const std::vector<bool>& propertyPlaced,
                  const std::vector<bool>& meshPlaced)
{
    const auto align = [](uint64_t value, uint64_t to) { return (value + to - 1) / to * to; };
    const auto propertyEnd = [](const EffectProperty& property) {
        return uint64_t(property.offset) + 4ull * std::min<uint32_t>(property.width, 4);
    };
    uint64_t cursor = EffectFrameHeaderBytes;
    for (size_t i = 0; i < effect.properties.size(); ++i)
        if (propertyPlaced[i])
            cursor = std::max<uint64_t>(cursor, propertyEnd(effect.properties[i]));
    if (effect.cameraRecordOffset != 0)
        cursor = std::max<uint64_t>(cursor, uint64_t(effect.cameraRecordOffset) + EffectCameraRecordBytes);
    for (size_t m = 0; m < effect.meshes.size(); ++m)
        if (meshPlaced[m])
            cursor = std::max<uint64_t>(cursor, uint64_t(effect.meshes[m].recordOffset) + EffectMeshRecordBytes);
    for (size_t i = 0; i < effect.properties.size(); ++i)
        if (!propertyPlaced[i])
        {
            EffectProperty& property = effect.properties[i];
            cursor = align(cursor, 16);
            property.offset = uint32_t(std::min<uint64_t>(cursor, 0xFFFFFFFFu));
            cursor += 16;
        }
    bool readsDepth = false;
    for (const EffectSystem& system : effect.systems)
        readsDepth = readsDepth || system.initializeDepthSlot != -1 || system.updateDepthSlot != -1;
    if (document.Get("cameraRecordOffset").IsNull() && readsDepth)
    {
        cursor = align(cursor, 16);
        effect.cameraRecordOffset = uint32_t(std::min<uint64_t>(cursor, 0xFFFFFFFFu));
        cursor += EffectCameraRecordBytes;
    }
    for (size_t m = 0; m < effect.meshes.size(); ++m)
        if (!meshPlaced[m])
        {
            cursor = align(cursor, 8);
            effect.meshes[m].recordOffset = uint32_t(std::min<uint64_t>(cursor, 0xFFFFFFFFu));
            cursor += EffectMeshRecordBytes;
        }
    if (document.Get("frameBlockBytes").IsNull())
        effect.frameBlockBytes = uint32_t(std::min<uint64_t>(cursor, 0xFFFFFFFFu));
}

// The other side of a GPU parent is a CPU parent, which can't append GPU events: its children become plain
// systems that its CPU events spawn in the step it sends them (the instance reads cpuEventParent), fed by the
// programs whose event targets named them. The parent keeps no event targets. Authored effects keep what
// they say, so a CPU system that names a parent or event targets is refused by the record's validation.
void SourceCpuParents(CompiledEffect& effect)
{
    for (uint32_t j = 0; j < effect.systems.size(); ++j)
    {
        EffectSystem& child = effect.systems[j];
        if (child.parent >= j || !effect.systems[child.parent].simulatedOnCpu)
            continue;
        const EffectSystem& parent = effect.systems[child.parent];
        uint8_t phases = 0;
        for (const EffectEventTarget& target : parent.initializeEventTargets)
            if (target.system == j)
                phases |= 1u;
        for (const EffectEventTarget& target : parent.updateEventTargets)
            if (target.system == j)
                phases |= 2u;
        child.cpuEventParent = child.parent;
        child.cpuEventPhases = phases;
        child.parent = EffectNoIndex;
        child.parentAttributesSlot = EffectNoIndex;
    }
    for (EffectSystem& system : effect.systems)
        if (system.simulatedOnCpu)
        {
            system.initializeEventTargets.clear();
            system.updateEventTargets.clear();
        }
}

// The kernels of GPU systems that bring programs instead of kernel files. The compiled record of a GPU
// system holds kernels only, so its programs (and what only they use) are cleared once written.
bool SourceWriteKernels(SourceCompile& c, CompiledEffect& effect)
{
    for (uint32_t i = 0; i < effect.systems.size() && i < c.writesKernels.size(); ++i)
    {
        if (c.writesKernels[i] == 0)
            continue;
        EffectSystem& system = effect.systems[i];
        for (const bool initialize : {true, false})
        {
            std::string glsl;
            std::string message;
            if (!ParticleKernelSource::Write(effect, i, initialize, glsl, message))
                return c.Fail(fmt::format("system '{}': {}", system.name, message));
            // A name beside the source, so the kernel finds the engine's includes as a file there would.
            const std::string path =
                Path::Join(c.folder, fmt::format("{}.system{}.{}.glsl", c.sourceName, i, initialize ? "initialize" : "update"));
            const uint32_t index = uint32_t(c.shaderPaths.size());
            c.shaderPaths.push_back(path);
            c.shaderTexts.push_back(std::move(glsl));
            c.shaderIndex.emplace(path, index);
            (initialize ? system.initializeKernel : system.updateKernel) = index;
        }
    }
    // A child's kernels read what its parent's events carry, so the programs go only once all are written.
    for (uint32_t i = 0; i < effect.systems.size() && i < c.writesKernels.size(); ++i)
    {
        if (c.writesKernels[i] == 0)
            continue;
        EffectSystem& system = effect.systems[i];
        system.initializeProgram = ParticleProgram();
        system.updateProgram = ParticleProgram();
        system.initializeSentEvents.clear();
        system.updateSentEvents.clear();
        system.initializeSentAttributes.clear();
        system.updateSentAttributes.clear();
        system.initializeSphereRoot = EffectNoIndex;
        system.updateSphereRoot = EffectNoIndex;
    }
    return true;
}

bool SourceRead(SourceCompile& c, const Value& document, CompiledEffect& effect)
{
    static const char* const instancingModes[] = {"Automatic", "Fixed", "Off"};
    static const char* const propertyKinds[] = {"Float", "Int", "Bool"};
    static const char* const blockKinds[] = {"Rate", "Burst", "PeriodicBurst", "SetAttribute", "LoopIndex"};
    std::vector<bool> propertyPlaced;
    std::vector<bool> meshPlaced;
    bool ok = SourceBool(c, document, "useFixedTimeStep", effect.useFixedTimeStep)
              && SourceBool(c, document, "stepEachFixedStep", effect.stepEachFixedStep)
              && SourceBool(c, document, "useUnscaledTime", effect.useUnscaledTime)
              && SourceU32(c, document, "prewarmSteps", effect.prewarmSteps)
              && SourceF32(c, document, "prewarmDeltaTime", effect.prewarmDeltaTime)
              && SourceBool(c, document, "cullSimulation", effect.cullSimulation)
              && SourceBool(c, document, "keepBoundsWhileCulled", effect.keepBoundsWhileCulled)
              && SourceNamed(c, document, "instancingMode", instancingModes, effect.instancingMode)
              && SourceU32(c, document, "instancingCapacity", effect.instancingCapacity)
              && SourceList(c, document, "properties", effect.properties,
                            [&](const Value& v, EffectProperty& property) {
                                uint32_t kind = 0;
                                propertyPlaced.push_back(!v.Get("offset").IsNull());
                                const bool read = SourceString(c, v, "name", property.name)
                                                  && SourceNamed(c, v, "kind", propertyKinds, kind)
                                                  && SourceU32(c, v, "offset", property.offset)
                                                  && SourceU32(c, v, "width", property.width)
                                                  && SourceVec4(c, v, "defaultValue", property.defaultValue);
                                property.programName = property.name;
                                property.kind = uint8_t(std::min<uint32_t>(kind, 255));
                                return read && SourceString(c, v, "programName", property.programName);
                            })
              && SourceU32(c, document, "cameraRecordOffset", effect.cameraRecordOffset)
              && SourceList(c, document, "meshes", effect.meshes,
                            [&](const Value& v, EffectMeshPort& port) {
                                meshPlaced.push_back(!v.Get("recordOffset").IsNull());
                                return SourceString(c, v, "name", port.name)
                                       && SourceU32(c, v, "recordOffset", port.recordOffset)
                                       && SourceReference(c, v, "mesh", port.mesh);
                            })
              && SourceU32(c, document, "frameBlockBytes", effect.frameBlockBytes)
              && SourceList(c, document, "spawners", effect.spawners,
                            [&](const Value& v, EffectSpawner& spawner) {
                                return SourceList(c, v, "blocks", spawner.blocks,
                                                  [&](const Value& b, SpawnBlock& block) {
                                                      uint32_t kind = 0;
                                                      const bool read = SourceNamed(c, b, "kind", blockKinds, kind)
                                                                        && SourceProgram(c, b, "program", block.program)
                                                                        && SourceString(c, b, "attribute", block.attribute)
                                                                        && SourceU32(c, b, "width", block.width);
                                                      block.kind = uint8_t(std::min<uint32_t>(kind, 255));
                                                      return read;
                                                  })
                                       && SourceProgram(c, v, "loopProgram", spawner.loopProgram)
                                       && SourceStrings(c, v, "startEvents", spawner.startEvents)
                                       && SourceStrings(c, v, "stopEvents", spawner.stopEvents)
                                       && SourceStrings(c, v, "sentEvents", spawner.sentEvents);
                            });
    if (!ok)
        return false;
    const Value& systems = document.Get("systems");
    if (!systems.IsNull())
    {
        if (!systems.IsArray())
            return c.Fail("'systems' isn't a list");
        for (const Value& v : systems.Elements())
        {
            if (!v.IsObject())
                return c.Fail("an entry of 'systems' isn't an object");
            EffectSystem system;
            if (!SourceSystem(c, v, system, effect, effect.systems))
                return false;
            effect.systems.push_back(std::move(system));
        }
    }
    ok = SourceStrings(c, document, "declaredNames", effect.declaredNames)
         && SourceList(c, document, "relays", effect.relays, [&](const Value& v, EventRelay& relay) {
                return SourceString(c, v, "event", relay.event) && SourceString(c, v, "sentEvent", relay.sentEvent);
            });
    if (!ok)
        return false;
    SourceLayout(document, effect, propertyPlaced, meshPlaced);
    if (c.otherSide)
        SourceCpuParents(effect);
    return SourceWriteKernels(c, effect);
}

class EffectSourceImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return VisualEffectAsset::StaticType()->Hash; }
    Asset* ImportPath(std::string_view absolutePath) override
    {
        std::string text;
        if (!FileSystem::TryReadText(absolutePath, text))
        {
            QF_LOG_ERROR("VisualEffects", "'{}' can't be read. Effect not imported", absolutePath);
            return nullptr;
        }
        const std::string sourcePath(absolutePath);
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const ResolveFunction resolve = [&](std::string_view reference) {
            return ResolveContentReference(sourcePath, reference);
        };
        if (!Compile(absolutePath, text, resolve, compiled, shaders, error))
        {
            QF_LOG_ERROR("VisualEffects", "'{}': {}. Effect not imported", absolutePath, error);
            return nullptr;
        }
        // The database frees what it is handed through the type registry.
        auto* asset = static_cast<VisualEffectAsset*>(
            TypeRegistry::CreateInstance(VisualEffectAsset::StaticType(), MemoryTag::Asset));
        if (asset == nullptr || !asset->Adopt(compiled, shaders))
        {
            for (ShaderAsset* shader : shaders)
                delete shader;
            if (asset != nullptr)
                TypeRegistry::DestroyInstance(asset);
            return nullptr;
        }
        return asset;
    }
    uint32_t GetVersion() const override { return 1; }
};

EffectSourceImporter g_effectSourceImporter;
} // namespace

Guid ResolveContentReference(std::string_view sourcePath, std::string_view reference)
{
    const Guid parsed = Guid::Parse(reference);
    if (!parsed.IsZero() || reference.empty())
        return parsed;
    if (!AssetDatabase::IsInitialized())
        return {};
    const std::string base = sourcePath.find("://") != std::string_view::npos ? std::string(sourcePath)
                                                                                : PathSchemes::ToSchemePath(sourcePath);
    const std::string path = reference.find("://") != std::string_view::npos ? Path::Normalize(reference)
                                                                             : Path::Join(Path::Parent(base), reference);
    return AssetDatabase::FindGuidByPath(path);
}

bool Compile(std::string_view sourcePath, std::string_view text, const ResolveFunction& resolve, CompiledEffect& effect,
             std::vector<ShaderAsset*>& shaders, std::string& error)
{
    return Compile(sourcePath, text, resolve, CompileOptions{}, effect, shaders, error);
}

bool Compile(std::string_view sourcePath, std::string_view text, const ResolveFunction& resolve, const CompileOptions& options,
             CompiledEffect& effect, std::vector<ShaderAsset*>& shaders, std::string& error)
{
    Arena arena(text.size() * 2 + 1024, MemoryTag::Asset);
    JSON::Value document;
    if (!JSON::Parse(document, text, arena) || !document.IsObject())
    {
        error = "isn't a JSON object";
        return false;
    }
    SourceCompile c;
    std::string resolvedSource =
        sourcePath.find("://") != std::string_view::npos ? PathSchemes::Resolve(sourcePath) : std::string(sourcePath);
    // A source named relative to the working folder finds its shaders beside it, not at the root.
    std::error_code noFolder;
    const std::filesystem::path workingFolder = std::filesystem::current_path(noFolder);
    if (!Path::IsAbsolute(resolvedSource) && !noFolder)
        resolvedSource = Path::Join(Path::Normalize(workingFolder.string()), resolvedSource);
    c.folder = Path::Parent(resolvedSource);
    c.sourceName = std::filesystem::path(resolvedSource).filename().string();
    c.resolve = &resolve;
    c.otherSide = options.otherSide;
    if (!SourceRead(c, document, effect))
    {
        error = c.error;
        effect.Clear();
        return false;
    }
    if (!c.shaderPaths.empty() && ShaderAsset::GetCompiler() == nullptr)
    {
        error = "names GLSL shaders, and no shader compiler is installed";
        effect.Clear();
        return false;
    }
    std::vector<ShaderAsset*> made;
    for (const std::string& path : c.shaderPaths)
    {
        const size_t index = made.size();
        std::string source = c.shaderTexts[index];
        std::string message;
        auto* shader = new ShaderAsset();
        made.push_back(shader);
        if (source.empty() && !FileSystem::TryReadText(path, source))
            message = fmt::format("shader '{}' can't be read", path);
        else if (!shader->ImportSource(path, source, ShaderAsset::DefaultIncludeFolders(path), message))
            message = fmt::format("shader {}", message);
        if (!message.empty())
        {
            for (ShaderAsset* s : made)
                delete s;
            error = std::move(message);
            effect.Clear();
            return false;
        }
    }
    shaders = std::move(made);
    return true;
}

void RegisterImporter(uint64_t owner)
{
    ImporterRegistry::Register(VisualEffectAsset::StaticType()->Hash, &g_effectSourceImporter, {".qfvfx"}, owner);
}

void UnregisterImporter()
{
    ImporterRegistry::Unregister(&g_effectSourceImporter);
}
} // namespace Quillfern::EffectSource
