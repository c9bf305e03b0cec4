#pragma once
// The noise ops of particle programs: pure functions of 32-bit floats, bit-exact across builds (no
// contraction, single-precision library calls). The 2D lattice noises pick one of three lattice hashes
// (0 integer, 1 sine, 2 permutation); the field ops sum octaves of a basis (0 value, 1 gradient, 2 cellular)
// that also returns its partial derivatives.
#include <cstdint>

namespace Quillfern
{
float LatticeHash(uint32_t variant, float x, float y);
float ValueNoise2D(uint32_t variant, float x, float y);
float GradientNoise2D(uint32_t variant, float x, float y);
// out: (distance to the nearest cell point, that cell's value). Variant 1 hashes with sines, others with integers.
void Voronoi2D(uint32_t variant, float x, float y, float angleOffset, float cellDensity, float out[2]);

// parameters: (base frequency, amplitude gain per octave, frequency gain per octave). The octave count is
// the integer part of min(octaves, 64) when octaves >= 1, else 0, which makes every output NaN (0 / 0).
// FractalNoise writes dimensions + 1 floats (value, then d/dx...), CurlNoise writes dimensions floats.
void FractalNoise(uint32_t basis, uint32_t dimensions, const float* position, const float parameters[3],
    float octaves, float* out);
void CurlNoise(uint32_t basis, uint32_t dimensions, const float* position, const float parameters[3], float octaves,
    float* out);
uint32_t NoiseOctaveCount(float octaves);

// Sum over the octaves of amplitude times the basis's (d/du, d/dv) at (u, v) times frequency.
void FractalDerivatives2D(uint32_t basis, float u, float v, const float parameters[3], uint32_t octaves,
    float accumulator[2]);

// Derivative bases: out = (value, d/dx, d/dy[, d/dz]).
void ValueNoiseDeriv2D(float x, float y, float out[3]);
void GradientNoiseDeriv2D(float x, float y, float out[3]);
void CellularNoiseDeriv2D(float x, float y, float out[3]);
void ValueNoiseDeriv3D(float x, float y, float z, float out[4]);
void GradientNoiseDeriv3D(float x, float y, float z, float out[4]);
void CellularNoiseDeriv3D(float x, float y, float z, float out[4]);

// The hashes of the cell at the lattice point (x, y, z): hashes[h][c] for corner c = (x, y) corner
// 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1); h 0-2 the three hashes on plane z, 3-5 on the next plane.
void LatticeHash3D(float x, float y, float z, float hashes[6][4]);
} // namespace Quillfern
