// Importing a .glsl shader: its pragmas, the template's programs, one compile per program and variant
// through the installed compiler, and the reflection of the results by our own SPIR-V reader.
#include <Quillfern/Core/ShaderAsset.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/SpirvReflect.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace Quillfern
{
namespace
{
constexpr std::string_view ShaderPrologue = R"(#version 460
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_demote_to_helper_invocation : require
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
#extension GL_GOOGLE_cpp_style_line_directive : require
)";

// What every surface program shares, before the shader's own text: the surface record and its defaults.
constexpr std::string_view SurfaceHead = R"(#define QUILLFERN_VIEW 1
#define QUILLFERN_MESH_DRAW 1
#include "Quillfern.glslh"
struct qfnSurface
{
    vec3 worldPosition;
    vec3 normal;
    vec2 uv;
    vec4 vertexColor;
    vec4 baseColor;
    vec3 emission;
    float reflectivity; // the share of the surroundings mirrored when looking straight on (0: none at all)
    float roughness;    // how blurred the mirrored surroundings are, 0 (sharp) to 1
};
)";

constexpr std::string_view SurfaceVertexTail = R"(
layout(location = 0) out vec3 qfnOutWorldPosition;
layout(location = 1) out vec3 qfnOutNormal;
layout(location = 2) out vec2 qfnOutUv;
layout(location = 3) out vec4 qfnOutColor;
layout(location = 4) flat out uint qfnOutInstance;
void main()
{
    qfnInstanceRecord instance = qfnLoadInstance(uint(gl_InstanceIndex));
    qfnMeshVertex vertex = qfnLoadVertex(instance, uint(gl_VertexIndex));
    vec4 world = instance.world * vec4(vertex.position, 1.0);
    mat3 normalMatrix = mat3(instance.normalMatrix[0].xyz, instance.normalMatrix[1].xyz, instance.normalMatrix[2].xyz);
    qfnOutWorldPosition = world.xyz;
    qfnOutNormal = normalize(normalMatrix * vertex.normal);
    qfnOutUv = vec2(vertex.u, vertex.v);
    qfnOutColor = qfnUnpackColor(vertex.color);
    qfnOutInstance = uint(gl_InstanceIndex);
    gl_Position = qfnScene.viewProjection * world;
}
)";

constexpr std::string_view SurfacePixelInputs = R"(
layout(location = 0) in vec3 qfnInWorldPosition;
layout(location = 1) in vec3 qfnInNormal;
layout(location = 2) in vec2 qfnInUv;
layout(location = 3) in vec4 qfnInColor;
layout(location = 4) flat in uint qfnInInstance;
layout(constant_id = 100) const bool qfnCrossFade = false;
qfnSurface qfnRunSurface()
{
    if (qfnCrossFade)
    {
        // Two levels of detail cross-fade through one screen-space pattern: the outgoing level keeps the
        // pixels at or above its fade, the incoming one those below. Both sides compare against the same
        // threshold, computed from the same byte (the incoming fade f is the outgoing 255 - f), so together
        // they cover each pixel once: 1.0 - f / 255.0 is not always (255 - f) / 255.0 in floats.
        uint flags = qfnLoadInstance(qfnInInstance).flags;
        bool fadingIn = ((flags >> 24) & 0xFFu) != 0u;
        uint fadeByte = (flags >> 16) & 0xFFu;
        float threshold = float(fadingIn ? 255u - fadeByte : fadeByte) / 255.0;
        float pattern = fract(52.9829189 * fract(dot(floor(gl_FragCoord.xy), vec2(0.06711056, 0.00583715))));
        bool kept = fadingIn ? pattern < threshold : pattern >= threshold;
        if (!kept)
            demote;
    }
    qfnSurface surface;
    surface.worldPosition = qfnInWorldPosition;
    surface.normal = normalize(qfnInNormal);
    surface.uv = qfnInUv;
    surface.vertexColor = qfnInColor;
    surface.baseColor = vec4(1.0);
    surface.emission = vec3(0.0);
    surface.reflectivity = 0.0;
    surface.roughness = 1.0;
    QuillfernSurface(surface);
#ifdef QUILLFERN_ALPHA_CLIP
    if (surface.baseColor.a < qfnLoadInstance(qfnInInstance).alphaClip)
        demote;
#endif
    return surface;
}
)";

constexpr std::string_view SurfacePixelTail = R"(
layout(location = 0) out vec4 qfnOutTarget;
// The view's ambient-occlusion product (white without one); it darkens the ambient light only.
layout(set = 0, binding = 6) uniform texture2D qfnAmbientOcclusion;
layout(set = 0, binding = 7) uniform sampler qfnAmbientOcclusionSampler;
// What a reflective surface mirrors: the environment's two blended reflection cubes A (binding 4) and B
// (binding 9) and the reflection probes' cube array (binding 8, six layers a probe, probe k's cube at
// array index k), all read through the linear clamp sampler (binding 5).
layout(set = 0, binding = 4) uniform textureCube qfnReflectionCubeA;
layout(set = 0, binding = 5) uniform sampler qfnReflectionSampler;
layout(set = 0, binding = 8) uniform textureCubeArray qfnReflectionProbeCubes;
layout(set = 0, binding = 9) uniform textureCube qfnReflectionCubeB;

// How much a probe covers a point: 0 outside its box, rising to 1 over the first world unit inside its
// faces (less in a box thinner than two units), so that neighbouring probes and the environment hand over
// without a seam.
float qfnProbeCover(qfnReflectionProbe probe, vec3 p)
{
    vec3 inside = min(p - probe.boxMin, probe.boxMax - p);
    float nearest = min(inside.x, min(inside.y, inside.z));
    if (nearest < 0.0)
        return 0.0;
    vec3 halfSize = (probe.boxMax - probe.boxMin) * 0.5;
    float band = clamp(min(halfSize.x, min(halfSize.y, halfSize.z)), 1e-4, 1.0);
    return clamp(nearest / band, 0.0, 1.0);
}

// The direction to look up in a probe's cube: the reflected ray itself, or with box projection the point
// where the ray leaves the box as seen from the probe's position (what the probe saw there).
vec3 qfnProbeDirection(qfnReflectionProbe probe, vec3 p, vec3 r)
{
    if (probe.boxProjection < 0.5)
        return r;
    vec3 safe = mix(vec3(1e-6), r, greaterThan(abs(r), vec3(1e-6)));
    vec3 far = max((probe.boxMax - p) / safe, (probe.boxMin - p) / safe);
    float t = max(min(far.x, min(far.y, far.z)), 0.0);
    return p + r * t - probe.position;
}

// The mip of a reflection cube of `mips` mips for a roughness: mip m of a sky's light cube is prefiltered at
// roughness m / (mips - 1), and so is a generated sky's, so the same rule reads them back; a probe's baked
// cube has only its plain mip chain, where the rule reads blurrier mips for rougher surfaces alike.
float qfnReflectionLod(float roughness, float mips)
{
    return roughness * max(mips - 1.0, 0.0);
}

// The share of the surroundings a surface mirrors (Schlick's Fresnel term): the reflectivity when looked at
// straight on, rising toward the grazing angles; a rough surface's rise is held back to 1 - roughness, since
// its blurred lobe gathers light from directions less grazing than the mirrored one.
float qfnFresnel(float reflectivity, float roughness, float cosView)
{
    float grazing = max(1.0 - roughness, reflectivity);
    float f = 1.0 - clamp(cosView, 0.0, 1.0);
    float f2 = f * f;
    return reflectivity + (grazing - reflectivity) * (f2 * f2 * f);
}

// The surroundings mirrored at a point along the unit direction r. Per pixel, the two probes whose boxes
// hold the point are chosen, the higher `_importance` first and, between equals, the smaller box (the more
// local one); the first covers its share, the second what the first leaves, and the blended environment
// cubes and flat reflection colour fill the rest. The environment's reflection strength scales the probes
// as it scales the environment's own cubes.
vec3 qfnReflection(vec3 p, vec3 r, float roughness)
{
    vec3 probed = vec3(0.0);
    float rest = 1.0;
    uint count = uint(qfnScene.reflectionProbeCount);
    if (qfnScene.reflectionProbeAddress != 0 && count > 0u)
    {
        qfnReflectionProbeBuffer probes = qfnReflectionProbeBuffer(qfnScene.reflectionProbeAddress);
        int chosen[2] = int[2](-1, -1);
        float cover[2] = float[2](0.0, 0.0);
        vec2 rank[2] = vec2[2](vec2(0.0), vec2(0.0)); // importance, minus the box volume
        for (uint k = 0u; k < count; ++k)
        {
            float c = qfnProbeCover(probes.probes[k], p);
            if (c <= 0.0)
                continue;
            vec3 size = probes.probes[k].boxMax - probes.probes[k].boxMin;
            vec2 key = vec2(probes.probes[k].importance, -size.x * size.y * size.z);
            bool beatsFirst = chosen[0] < 0 || key.x > rank[0].x || (key.x == rank[0].x && key.y > rank[0].y);
            bool beatsSecond = chosen[1] < 0 || key.x > rank[1].x || (key.x == rank[1].x && key.y > rank[1].y);
            if (beatsFirst)
            {
                chosen[1] = chosen[0];
                cover[1] = cover[0];
                rank[1] = rank[0];
                chosen[0] = int(k);
                cover[0] = c;
                rank[0] = key;
            }
            else if (beatsSecond)
            {
                chosen[1] = int(k);
                cover[1] = c;
                rank[1] = key;
            }
        }
        // The array keeps the fewest mips any of its cubes has.
        float arrayMips = float(textureQueryLevels(qfnReflectionProbeCubes));
        for (int i = 0; i < 2; ++i)
        {
            if (chosen[i] < 0)
                continue;
            qfnReflectionProbe probe = probes.probes[chosen[i]];
            float w = cover[i] * rest;
            float mip = qfnReflectionLod(roughness, min(max(probe.mipCount, 1.0), arrayMips));
            vec3 direction = qfnProbeDirection(probe, p, r);
            probed += w * textureLod(samplerCubeArray(qfnReflectionProbeCubes, qfnReflectionSampler),
                                     vec4(direction, float(chosen[i])), mip).rgb;
            rest -= w;
        }
    }
    if (qfnScene.environmentAddress == 0)
        return probed;
    qfnEnvironmentConstants environment = qfnEnvironmentBuffer(qfnScene.environmentAddress).environment;
    vec3 surroundings = environment.flatReflection;
    if (environment.cubeAMips > 0.0 && environment.cubeAWeight > 0.0)
        surroundings += environment.cubeAWeight *
                        textureLod(samplerCube(qfnReflectionCubeA, qfnReflectionSampler), r, qfnReflectionLod(roughness, environment.cubeAMips)).rgb;
    if (environment.cubeBMips > 0.0 && environment.cubeBWeight > 0.0)
        surroundings += environment.cubeBWeight *
                        textureLod(samplerCube(qfnReflectionCubeB, qfnReflectionSampler), r, qfnReflectionLod(roughness, environment.cubeBMips)).rgb;
    return probed * environment.reflectionScale + rest * surroundings;
}

void main()
{
    // Taken before any surface code runs, while every pixel of the quad does: the decals' mip levels.
    vec3 worldDx = dFdx(qfnInWorldPosition);
    vec3 worldDy = dFdy(qfnInWorldPosition);
    qfnSurface surface = qfnRunSurface();
    vec3 n = surface.normal;
    if (qfnScene.clusterAddress != 0 && qfnScene.decalAddress != 0)
        surface.baseColor = qfnApplyDecals(surface.baseColor, surface.emission, surface.worldPosition, n, gl_FragCoord.xy, worldDx, worldDy);
    vec3 light = qfnScene.ambientFloor;
    if (qfnScene.environmentAddress != 0)
        light = max(light, qfnEvaluateSH(qfnEnvironmentBuffer(qfnScene.environmentAddress).environment.sh, n));
    light *= texture(sampler2D(qfnAmbientOcclusion, qfnAmbientOcclusionSampler), gl_FragCoord.xy * qfnScene.inverseTargetSize).r;
    if (qfnScene.lightAddress != 0)
    {
        qfnLightBuffer lights = qfnLightBuffer(qfnScene.lightAddress);
        uint count = uint(qfnScene.directionalLightCount);
        bool receives = (qfnLoadInstance(qfnInInstance).flags & 1u) != 0u;
        for (uint i = 0; i < count; ++i)
            light += lights.lights[i].color * qfnCookieTint(lights.lights[i].flags, surface.worldPosition) *
                     max(dot(n, -lights.lights[i].direction), 0.0) *
                     (receives ? qfnDirectionalShadow(lights.lights[i], surface.worldPosition, n) : 1.0);
        if (qfnScene.clusterAddress != 0 && qfnScene.localLightCount > 0.0)
            light += qfnClusteredLights(lights, surface.worldPosition, n, gl_FragCoord.xy, receives);
    }
    vec3 color = surface.baseColor.rgb * light;
    // A reflectivity of 0 is a surface that mirrors nothing, at any angle; above it, the mirrored share
    // follows the Fresnel term and the rest of the light is the surface's own colour.
    float reflectivity = clamp(surface.reflectivity, 0.0, 1.0);
    if (reflectivity > 0.0)
    {
        vec3 toSurface = normalize(surface.worldPosition - qfnScene.cameraPosition);
        vec3 r = reflect(toSurface, n);
        float roughness = clamp(surface.roughness, 0.0, 1.0);
        float share = qfnFresnel(reflectivity, roughness, dot(n, -toSurface));
        color = mix(color, qfnReflection(surface.worldPosition, r, roughness), share);
    }
    color += surface.emission;
    if (qfnScene.environmentAddress != 0 && qfnScene.fogLayerCount > 0.0)
        color = qfnApplyFog(qfnScene.environmentAddress, uint(qfnScene.fogLayerCount), color,
                            distance(surface.worldPosition, qfnScene.cameraPosition));
    qfnOutTarget = vec4(color * qfnViewExposure(), surface.baseColor.a);
}
)";

constexpr std::string_view SurfaceDepthTail = R"(
void main()
{
    qfnRunSurface();
}
)";

// The depth prepass's normals: the world normal mapped from -1..1 into 0..1.
constexpr std::string_view SurfaceNormalsTail = R"(
layout(location = 0) out vec4 qfnOutNormal;
void main()
{
    qfnSurface surface = qfnRunSurface();
    qfnOutNormal = vec4(normalize(surface.normal) * 0.5 + 0.5, 1.0);
}
)";

constexpr std::string_view SurfacePickTail = R"(
layout(location = 0) out uint qfnOutId;
void main()
{
    qfnRunSurface();
    qfnOutId = qfnDraw.id;
}
)";

// The sky draws one full-screen triangle with its own 108-byte push block.
constexpr std::string_view SkyHead = R"(#define QUILLFERN_VIEW 1
#include "Quillfern.glslh"
layout(push_constant, scalar) uniform qfnSkyPush
{
    mat4 inverseViewProjection;
    vec3 sunDirection;
    float sunConeCos;
    vec3 sunColor;
    float skyIntensity;
    float sunDiscAngle;
    uint reserved;
    float opacity;
} qfnSky;
)";

constexpr std::string_view SkyVertexTail = R"(
layout(location = 0) out vec2 qfnOutClip;
void main()
{
    vec2 clip = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2)) * 2.0 - 1.0;
    qfnOutClip = clip;
    gl_Position = vec4(clip, 0.0, 1.0);
}
)";

constexpr std::string_view SkyPixelTail = R"(
layout(location = 0) in vec2 qfnInClip;
layout(location = 0) out vec4 qfnOutTarget;
void main()
{
    vec4 farPoint = qfnSky.inverseViewProjection * vec4(qfnInClip, 0.0, 1.0);
    vec4 nearPoint = qfnSky.inverseViewProjection * vec4(qfnInClip, 1.0, 1.0);
    vec3 direction = normalize(farPoint.xyz / farPoint.w - nearPoint.xyz / nearPoint.w);
    vec4 color = QuillfernSky(direction);
    qfnOutTarget = vec4(color.rgb * (qfnSky.skyIntensity * qfnViewExposure()), color.a * qfnSky.opacity);
}
)";

struct ShaderProgramPlan
{
    ShaderProgram program;
    uint8_t stage; // 0 vertex, 1 pixel, 2 compute
    std::string_view define;
    std::string_view tail;
};

struct ShaderDefaultPragma
{
    std::string name;
    uint32_t line = 0;
    bool isTexture = false;
    FallbackTexel fallback = FallbackTexel::White;
    float values[4] = {0, 0, 0, 0};
};

struct ShaderPragmas
{
    uint8_t templateKind = 0;
    PipelineState state;
    bool depthProgram = false;
    std::vector<std::string> keywords;
    std::vector<ShaderDefaultPragma> defaults;
    std::string body; // the text with the pragma and #version lines blanked, lines kept
};

std::vector<std::string_view> ShaderSplitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size())
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'))
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r')
            ++end;
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

template <size_t N> bool ShaderPickWord(std::string_view word, const std::string_view (&names)[N], uint8_t& out)
{
    for (size_t i = 0; i < N; ++i)
        if (word == names[i])
        {
            out = static_cast<uint8_t>(i);
            return true;
        }
    return false;
}

bool ShaderIsIdentifier(std::string_view word)
{
    if (word.empty() || (word[0] >= '0' && word[0] <= '9'))
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool ShaderParsePragmas(std::string_view fileName, std::string_view text, ShaderPragmas& out, std::string& error)
{
    static const std::string_view blendWords[] = {"opaque", "alpha", "additive", "premultiplied", "multiply"};
    static const std::string_view depthWords[] = {"on", "test", "off"};
    static const std::string_view cullWords[] = {"back", "front", "off"};
    static const std::string_view fallbackWords[] = {"white", "black", "normal", "transparent", "grey"};
    // "off" culls nothing: CullMode None is 2.
    static const uint8_t cullValues[] = {0, 1, 2};

    uint32_t line = 0;
    size_t at = 0;
    bool sawTemplate = false;
    while (at <= text.size())
    {
        ++line;
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view row = text.substr(at, end - at);
        const std::vector<std::string_view> words = ShaderSplitWords(row);
        const auto fail = [&](std::string message) {
            error = fmt::format("{}:{}: {}", fileName, line, message);
            return false;
        };
        bool blank = false;
        if (words.size() >= 1 && words[0] == "#version")
            blank = true;
        else if (words.size() >= 2 && words[0] == "#pragma" && words[1].starts_with("quillfern_"))
        {
            blank = true;
            const std::string_view pragma = words[1];
            const std::span<const std::string_view> args = std::span(words).subspan(2);
            if (pragma == "quillfern_template")
            {
                if (sawTemplate)
                    return fail("a second quillfern_template");
                sawTemplate = true;
                if (args.size() != 1 || (args[0] != "surface" && args[0] != "sky"))
                    return fail("quillfern_template takes surface or sky");
                out.templateKind = static_cast<uint8_t>(args[0] == "surface" ? ShaderTemplate::Surface : ShaderTemplate::Sky);
            }
            else if (pragma == "quillfern_blend")
            {
                if (args.size() != 1 || !ShaderPickWord(args[0], blendWords, out.state.blend))
                    return fail("quillfern_blend takes opaque, alpha, additive, premultiplied or multiply");
            }
            else if (pragma == "quillfern_depth")
            {
                if (args.size() != 1 || !ShaderPickWord(args[0], depthWords, out.state.depth))
                    return fail("quillfern_depth takes on, test or off");
            }
            else if (pragma == "quillfern_cull")
            {
                uint8_t word = 0;
                if (args.size() != 1 || !ShaderPickWord(args[0], cullWords, word))
                    return fail("quillfern_cull takes back, front or off");
                out.state.cull = cullValues[word];
            }
            else if (pragma == "quillfern_depth_program")
            {
                if (!args.empty())
                    return fail("quillfern_depth_program takes no arguments");
                out.depthProgram = true;
            }
            else if (pragma == "quillfern_keywords")
            {
                for (std::string_view keyword : args)
                {
                    if (!ShaderIsIdentifier(keyword))
                        return fail(fmt::format("keyword '{}' isn't an identifier", keyword));
                    if (std::find(out.keywords.begin(), out.keywords.end(), keyword) == out.keywords.end())
                        out.keywords.emplace_back(keyword);
                }
                if (out.keywords.size() > ShaderAsset::MaxKeywords)
                    return fail(fmt::format("more than {} keywords", ShaderAsset::MaxKeywords));
            }
            else if (pragma == "quillfern_default")
            {
                if (args.size() < 2 || args.size() > 5 || !ShaderIsIdentifier(args[0]))
                    return fail("quillfern_default takes a name and a texel word or one to four numbers");
                ShaderDefaultPragma entry;
                entry.name = std::string(args[0]);
                entry.line = line;
                uint8_t fallback = 0;
                if (args.size() == 2 && ShaderPickWord(args[1], fallbackWords, fallback))
                {
                    entry.isTexture = true;
                    entry.fallback = static_cast<FallbackTexel>(fallback);
                }
                else
                    for (size_t i = 1; i < args.size(); ++i)
                    {
                        const std::string_view number = args[i];
                        const auto parsed = std::from_chars(number.data(), number.data() + number.size(), entry.values[i - 1]);
                        if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
                            return fail(fmt::format("quillfern_default value '{}' isn't a number or texel word", number));
                    }
                out.defaults.push_back(std::move(entry));
            }
            else
                return fail(fmt::format("unknown pragma '{}'", pragma));
        }
        out.body.append(blank ? std::string_view() : row);
        out.body.push_back('\n');
        if (end >= text.size())
            break;
        at = end + 1;
    }
    return true;
}

std::vector<ShaderProgramPlan> ShaderPlanPrograms(const ShaderPragmas& pragmas)
{
    if (pragmas.templateKind == uint8_t(ShaderTemplate::Surface))
        return {{ShaderProgram::SurfaceVertex, 0, "QUILLFERN_SURFACE_VERTEX", SurfaceVertexTail},
                {ShaderProgram::SurfacePixel, 1, "QUILLFERN_SURFACE_PIXEL", SurfacePixelTail},
                {ShaderProgram::ProceduralVertex, 0, "QUILLFERN_PROCEDURAL_VERTEX", SurfaceVertexTail},
                {ShaderProgram::ProceduralDepth, 1, "QUILLFERN_DEPTH_PIXEL", SurfaceDepthTail},
                {ShaderProgram::ProceduralColor, 1, "QUILLFERN_NORMALS_PIXEL", SurfaceNormalsTail},
                {ShaderProgram::ProceduralPick, 1, "QUILLFERN_PICK_PIXEL", SurfacePickTail}};
    if (pragmas.templateKind == uint8_t(ShaderTemplate::Sky))
        return {{ShaderProgram::SurfaceVertex, 0, "QUILLFERN_SKY_VERTEX", SkyVertexTail},
                {ShaderProgram::SurfacePixel, 1, "QUILLFERN_SKY_PIXEL", SkyPixelTail}};
    // Without a template each section the text names is a program with its own main().
    std::vector<ShaderProgramPlan> plans;
    const auto names = [&](std::string_view macro) { return pragmas.body.find(macro) != std::string::npos; };
    if (names("QUILLFERN_VERTEX"))
        plans.push_back({ShaderProgram::ProceduralVertex, 0, "QUILLFERN_VERTEX", {}});
    if (names("QUILLFERN_PIXEL"))
        plans.push_back({ShaderProgram::ProceduralColor, 1, "QUILLFERN_PIXEL", {}});
    if (pragmas.depthProgram)
        plans.push_back({ShaderProgram::ProceduralDepth, 1, "QUILLFERN_DEPTH", {}});
    if (names("QUILLFERN_COMPUTE"))
        plans.push_back({ShaderProgram::Compute, 2, "QUILLFERN_COMPUTE", {}});
    return plans;
}

std::string ShaderBuildUnit(std::string_view fileName, const ShaderPragmas& pragmas, const ShaderProgramPlan& plan,
                            const std::vector<std::string>& keywords)
{
    std::string unit(ShaderPrologue);
    unit += "#line 1 \"<template>\"\n"; // messages about generated lines don't name the shader's file
    unit += fmt::format("#define {} 1\n", plan.define);
    for (const std::string& keyword : keywords)
        unit += fmt::format("#define {} 1\n", keyword);
    if (pragmas.templateKind == uint8_t(ShaderTemplate::Surface))
        unit += SurfaceHead;
    else if (pragmas.templateKind == uint8_t(ShaderTemplate::Sky))
        unit += SkyHead;
    else
        unit += "#include \"Quillfern.glslh\"\n";
    unit += fmt::format("#line 1 \"{}\"\n", fileName);
    unit += pragmas.body;
    if (!plan.tail.empty())
    {
        unit += "#line 1 \"<template>\"\n";
        if (plan.stage == 1 && pragmas.templateKind == uint8_t(ShaderTemplate::Surface))
            unit += SurfacePixelInputs;
        unit += plan.tail;
    }
    return unit;
}

const char* ShaderEntryName(uint8_t stage) { return stage == 0 ? "VSMain" : stage == 1 ? "PSMain" : "CSMain"; }

bool ShaderMergeBinding(ShaderAsset& shader, const Spirv::Binding& found, uint8_t stageBit, std::string_view fileName,
                        std::string& error)
{
    for (ShaderBindingEntry& entry : shader.bindings)
        if (entry.set == found.set && entry.binding == found.binding)
        {
            if (entry.kind != found.kind)
            {
                error = fmt::format("{}: set {} binding {} is declared as two different kinds", fileName, found.set, found.binding);
                return false;
            }
            entry.stages |= stageBit;
            return true;
        }
    shader.bindings.push_back({found.set, found.binding, found.kind, stageBit});
    shader.namedBindings.push_back({found.set, found.binding, found.kind, found.dimension, found.name});
    if (found.kind == 0 && (found.set == 1 || (found.set == 0 && found.binding >= 10)))
    {
        ShaderConstantBlock block;
        block.set = found.set;
        block.binding = found.binding;
        block.size = found.blockSize;
        block.name = found.name;
        for (const Spirv::Member& member : found.members)
            block.members.push_back({member.name, member.kind, member.offset, member.size});
        shader.constantBlocks.push_back(std::move(block));
    }
    return true;
}

} // namespace

std::vector<std::string> ShaderAsset::DefaultIncludeFolders(std::string_view sourcePath)
{
    std::vector<std::string> folders;
    std::error_code code;
    std::filesystem::path folder = std::filesystem::path(sourcePath).parent_path();
    // A shader of the project looks no higher than the project's root: the cook must depend only on the
    // content, not on an Include folder that happens to sit above it on this machine.
    const auto belowProjectRoot = [](const std::filesystem::path& path) {
        return PathSchemes::ToSchemePath(path.string()).starts_with("project://");
    };
    const bool insideProject = belowProjectRoot(folder);
    for (int depth = 0; depth < 16 && !folder.empty(); ++depth)
    {
        for (const char* child : {"Include", "Engine/Shaders/Include", "Assets/Engine/Shaders/Include"})
        {
            const std::filesystem::path candidate = folder / child;
            // Assets/Engine/Shaders/Include of the root is Engine/Shaders/Include of Assets: listed once.
            if (std::filesystem::is_directory(candidate, code) &&
                std::find(folders.begin(), folders.end(), candidate.lexically_normal().string()) == folders.end())
                folders.push_back(candidate.lexically_normal().string());
        }
        // The root itself is the first folder that isn't below it.
        if (folder == folder.parent_path() || (insideProject && !belowProjectRoot(folder)))
            break;
        folder = folder.parent_path();
    }
    return folders;
}

bool ShaderAsset::Import(std::string_view sourcePath)
{
    const std::string resolved = PathSchemes::Resolve(sourcePath);
    std::string text;
    if (!FileSystem::TryReadText(resolved, text))
    {
        QF_LOG_ERROR("Graphics", "ShaderAsset::Import: '{}' can't be read. Shader not imported", sourcePath);
        return false;
    }
    std::string error;
    if (!ImportSource(sourcePath, text, DefaultIncludeFolders(resolved), error))
    {
        QF_LOG_ERROR("Graphics", "ShaderAsset::Import: {}. Shader not imported", error);
        return false;
    }
    return true;
}

bool ShaderAsset::ImportSource(std::string_view fileName, std::string_view text, std::span<const std::string> includeDirectories,
                               std::string& error)
{
    Clear();
    const ShaderCompileFunction compiler = GetCompiler();
    if (compiler == nullptr)
    {
        error = fmt::format("{}: no shader compiler in this program (shaders are compiled when cooking)", fileName);
        return false;
    }
    ShaderPragmas pragmas;
    if (!ShaderParsePragmas(fileName, text, pragmas, error))
        return false;
    const std::vector<ShaderProgramPlan> plans = ShaderPlanPrograms(pragmas);
    if (plans.empty())
    {
        error = fmt::format("{}: no quillfern_template and no QUILLFERN_VERTEX, QUILLFERN_PIXEL or QUILLFERN_COMPUTE section",
                            fileName);
        return false;
    }
    templateKind = pragmas.templateKind;
    state = pragmas.state;
    keywordNames = pragmas.keywords;

    const uint32_t variantCount = 1u << pragmas.keywords.size();
    for (uint32_t mask = 0; mask < variantCount; ++mask)
    {
        ShaderVariant& variant = variants.emplace_back();
        for (size_t k = 0; k < pragmas.keywords.size(); ++k)
            if ((mask >> k) & 1)
                variant.keywords.push_back(pragmas.keywords[k]);
        variant.key = KeywordKey(variant.keywords);
        for (const ShaderProgramPlan& plan : plans)
        {
            const std::string unit = ShaderBuildUnit(fileName, pragmas, plan, variant.keywords);
            std::vector<uint32_t> words;
            std::vector<std::string> included;
            if (!compiler({unit, fileName, plan.stage, includeDirectories}, words, included, error))
            {
                Clear();
                return false;
            }
            Spirv::Reflection reflection;
            std::string reflectError;
            if (!Spirv::Reflect(words, reflection, reflectError) || reflection.entryPoint != ShaderEntryName(plan.stage) ||
                reflection.stage != static_cast<Spirv::ExecutionStage>(plan.stage))
            {
                error = fmt::format("{}: the {} program isn't a valid {} module ({})", fileName, plan.define,
                                    ShaderEntryName(plan.stage), reflectError.empty() ? "wrong entry point" : reflectError);
                Clear();
                return false;
            }
            for (const std::string& file : included)
                if (std::find(dependencies.begin(), dependencies.end(), file) == dependencies.end())
                {
                    dependencies.push_back(file);
                    std::string ignored;
                    FileSystem::TryReadText(file, ignored); // the import's record of what it read
                }
            const uint8_t stageBit = static_cast<uint8_t>(1u << plan.stage);
            for (const Spirv::Binding& binding : reflection.bindings)
                if (!ShaderMergeBinding(*this, binding, stageBit, fileName, error))
                {
                    Clear();
                    return false;
                }
            pushConstantSize = std::max(pushConstantSize, reflection.pushConstantSize);
            if (plan.stage == 2)
                kernelGroupSizeX = std::max<uint32_t>(reflection.localSizeX, 1);
            variant.programs[size_t(plan.program)] = std::move(words);
        }
    }
    std::sort(bindings.begin(), bindings.end(), [](const ShaderBindingEntry& a, const ShaderBindingEntry& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });
    std::sort(namedBindings.begin(), namedBindings.end(), [](const ShaderNamedBinding& a, const ShaderNamedBinding& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });
    std::sort(constantBlocks.begin(), constantBlocks.end(), [](const ShaderConstantBlock& a, const ShaderConstantBlock& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });
    // Only the lowest uniform block of set 1 is the material block.
    bool sawMaterialBlock = false;
    std::erase_if(constantBlocks, [&sawMaterialBlock](const ShaderConstantBlock& block) {
        if (block.set != 1)
            return false;
        const bool extra = sawMaterialBlock;
        sawMaterialBlock = true;
        return extra;
    });

    // A shader that reads past its buffers must never reach a pipeline.
    if (pushConstantSize > MaxPushConstantBytes)
    {
        error = fmt::format("{}: its push block is {} bytes (at most {})", fileName, pushConstantSize, MaxPushConstantBytes);
        Clear();
        return false;
    }
    const ShaderConstantBlock* material = FindMaterialBuffer();
    if (material != nullptr && (material->size == 0 || material->size > MaxMaterialBlockBytes))
    {
        error = fmt::format("{}: its material block '{}' is {} bytes (1 to {})", fileName, material->name, material->size,
                            MaxMaterialBlockBytes);
        Clear();
        return false;
    }
    if (material != nullptr)
        for (const ShaderBlockMember& member : material->members)
            parameters.push_back({member.name, member.kind, member.offset, member.size, {0, 0, 0, 0}});
    for (const ShaderDefaultPragma& entry : pragmas.defaults)
    {
        const auto texture = std::find_if(namedBindings.begin(), namedBindings.end(), [&](const ShaderNamedBinding& binding) {
            return binding.kind == 2 && binding.name == entry.name;
        });
        auto parameter = std::find_if(parameters.begin(), parameters.end(),
                                      [&](const ShaderParameter& p) { return p.name == entry.name; });
        if (entry.isTexture && texture != namedBindings.end())
            textureDefaults.push_back({entry.name, entry.fallback});
        else if (!entry.isTexture && parameter != parameters.end())
            std::copy(std::begin(entry.values), std::end(entry.values), parameter->defaultValue);
        else
        {
            error = fmt::format("{}:{}: quillfern_default '{}' names no {}", fileName, entry.line, entry.name,
                                entry.isTexture ? "texture" : "material block member");
            Clear();
            return false;
        }
    }
    for (const ShaderNamedBinding& binding : namedBindings)
    {
        if (binding.name == "qfnSceneColor")
            sceneInputs |= SceneInput::Color;
        else if (binding.name == "qfnSceneDepth")
            sceneInputs |= SceneInput::Depth;
        else if (binding.name == "qfnSceneNormals")
            sceneInputs |= SceneInput::Normals;
    }
    CountSceneInput(sceneInputs != 0);
    return true;
}
} // namespace Quillfern
