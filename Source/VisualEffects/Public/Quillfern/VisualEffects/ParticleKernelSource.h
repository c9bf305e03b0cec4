#pragma once
// The GLSL kernels of a GPU system written from its particle programs: the initialize kernel runs the
// initialize program once per spawn of a tick, the update kernel runs the update program once per alive
// particle, with the formulas of the CPU interpreter (ParticlePrograms.glslh) and the program inputs a CPU
// system sees computed on the device from the system constants, the tick record and the spawn source
// records. So one system of an effect source runs on either side by its CPU flag.
//
//   std::string glsl, error;
//   if (!ParticleKernelSource::Write(effect, systemIndex, true, glsl, error)) ...;   // then compile glsl
//
// The kernels bind the batch's lists buffer at 0 and attributes buffer at 1, as the built-in contract of
// the simulation's initialize and update steps has it.
//
// GPU events: a program whose phase has event targets sends its one event to each target child (the child's
// lists and arguments bound at the target's slots): a particle sending n events appends its index n times to
// the child's incoming list (past the child's capacity they are dropped) and raises the child's event spawn
// dispatch. The child's initialize kernel spawns one particle per incoming event; its source attributes are
// the parent's stored attributes its events carry (read at the sender's index from the parent's attributes
// at the child's parentAttributesSlot), the others their defaults, as the CPU side fills an event spawn's
// record. What the device doesn't keep of the CPU side's events:
// - their order: children spawn in the order events reach the list, so their ids (and values derived from
//   ids, such as particle random keys) are not those of the CPU side; their values as a set are;
// - a count per event: a child reading "spawnCount" or "spawnIndex" is refused;
// - computed attributes: an event carries only attributes its particle stores (the value the update
//   stores, even when the particle dies in that update); a spawn that dies at birth or finds no free index
//   sends nothing;
// - events to listeners: a program with sent events and no children is refused (only the CPU side delivers
//   them), as is one that sends two events to its children (the list can't tell them apart).
// Mesh views of a system with a parent aren't run either.
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern::ParticleKernelSource
{
// The kernel of system systemIndex for its initialize (or update) program, read from the system's CPU
// program fields (inputs resolved by name, as the CPU binding would). False with error naming what the
// kernel can't do.
bool Write(const CompiledEffect& effect, uint32_t systemIndex, bool initialize, std::string& glsl, std::string& error);

// How closely the two sides agree on a value: exactly when it derives from whole numbers (ids, indexes,
// counts, random keys, constants) through ops that round alike everywhere; to arithmetic precision when a
// float input, a division or a square root enters; to the device's library precision after a transcendental
// or noise op.
enum class AgreementClass : uint8_t
{
    Exact = 0,
    Arithmetic = 1,
    Transcendental = 2,
};

// The class of each attribute of the system (in attribute order), from both programs: an attribute the
// update reads back takes the class the programs give it, until nothing changes.
std::vector<AgreementClass> ClassifyAttributes(const CompiledEffect& effect, const EffectSystem& system);

// How far apart one value of the two sides is, relative to the larger magnitude and at least 1: 0 for equal
// values and for two NaNs, infinite when only one is NaN or when they differ and either is infinite.
double AgreementDifference(float a, float b);
} // namespace Quillfern::ParticleKernelSource
