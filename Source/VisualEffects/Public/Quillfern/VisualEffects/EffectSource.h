#pragma once
// The effect source (.qfvfx): a JSON object whose keys are the compiled effect's own field names. The cook
// compiles it into a CompiledEffect plus its shaders and hands both to VisualEffectAsset::Adopt.
//
//   {
//     "useFixedTimeStep": true, "prewarmSteps": 0, "cullSimulation": true, ...   (any head field)
//     "frameBlockBytes": 256,                   optional: laid out when absent (below)
//     "properties": [{"name": "Rate", "programName": "rate", "kind": 0, "width": 1,
//                     "defaultValue": [20], "offset": 96}],                 programName defaults to name
//     "meshes": [{"name": "Shape", "mesh": "../Meshes/Cube.gltf", "recordOffset": 128}],
//     "spawners": [{"blocks": [{"kind": "Rate", "program": ["input 1 rate", "root 0"]},
//                              {"kind": "SetAttribute", "attribute": "color", "width": 4, "program": "..."}],
//                   "loopProgram": "...", "startEvents": ["OnPlay"], "stopEvents": ["OnStop"],
//                   "sentEvents": []}],
//     "systems": [{"name": "Sparks", "capacity": 256, "particleFloats": 8,
//                  "attributes": [{"name": "position", "offset": 0, "width": 3}],
//                  "initializeKernel": "Shaders/SparkInit.glsl", "updateKernel": "Shaders/SparkUpdate.glsl",
//                  "updateTextures": [{"slot": 3, "info": 0, "texture": "../Textures/Noise.png"}],
//                  "outputs": [{"shader": "Shaders/Spark.glsl", "verticesPerParticle": 6,
//                               "textures": [{"name": "sparkTexture", "texture": "../Textures/Spark.png"}],
//                               "sortMode": 0, "sortKernel": "Shaders/SparkSort.glsl", "mesh": "Shape"}],
//                  "spawnerIndices": [0], "boundsProgram": "...", "boundsMode": "Manual", ...}],
//     "declaredNames": [], "relays": [{"event": "OnHit", "sentEvent": "Hit"}]
//   }
//
// - Programs are the particle program text form, as one string or an array of lines.
// - Kernels and output shaders are GLSL sources named by path; each distinct path becomes one shader of the
//   effect, in order of first mention. A CPU system ("simulatedOnCpu": true) has no kernels. A GPU system
//   that names no kernels but brings "initializeProgram" and "updateProgram" gets both kernels written from
//   them (ParticleKernelSource.h) after the named shaders; its compiled record then holds the kernels only.
// - An output's "mesh" and a system's "parent" may be a name (of a mesh port or an earlier system) or an
//   index; an event target's "system" is an index (its child comes later). Kinds and modes take their names
//   or numbers.
// - Meshes and textures are content paths (relative to the effect's folder, or "project://...") or guids.
// - Layout when offsets are absent: after the 96-byte header and after every piece the source placed
//   itself, each property 16-aligned (16 bytes each), the 272-byte camera record when a kernel reads the
//   camera's depth, then mesh records at multiples of 8; "frameBlockBytes" defaults to the end of the last
//   piece.
#include <Quillfern/Core/Guid.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class ShaderAsset;

namespace EffectSource
{
// Names a content reference's guid; zero when it doesn't resolve.
using ResolveFunction = std::function<Guid(std::string_view reference)>;

// Reads the source into effect (expected cleared) and compiles its shaders (ShaderAsset::SetCompiler must
// be installed when it names any). False with error saying what is wrong; shaders made so far are destroyed.
bool Compile(std::string_view sourcePath, std::string_view text, const ResolveFunction& resolve,
             CompiledEffect& effect, std::vector<ShaderAsset*>& shaders, std::string& error);

struct CompileOptions
{
    // Every system runs on the side its CPU flag doesn't name: CPU systems get kernels written from their
    // programs, GPU systems run their programs on the CPU (refused for hand-written kernels).
    bool otherSide = false;
};
bool Compile(std::string_view sourcePath, std::string_view text, const ResolveFunction& resolve, const CompileOptions& options,
             CompiledEffect& effect, std::vector<ShaderAsset*>& shaders, std::string& error);

// The references a cook resolves: a guid text, else a content path beside the source or with a scheme.
Guid ResolveContentReference(std::string_view sourcePath, std::string_view reference);

// The importer of ".qfvfx" sources, registered for VisualEffectAsset by the module and the cook.
void RegisterImporter(uint64_t owner);
void UnregisterImporter();
} // namespace EffectSource
} // namespace Quillfern
