// The noise ops of particle programs. Every expression is written in the order its result depends on:
// the build forbids contraction into fused multiply-adds, so each product and sum rounds to f32 where it
// stands, and the library calls are the single-precision ones.
#include <Quillfern/VisualEffects/ParticleNoise.h>

#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
// The float just above 2^-24: (h >> 8) times it stays within [0, 1].
constexpr float NoiseHashScale = 5.96046519e-08f;
constexpr uint32_t NoiseHashSeed = 0x41C64E6Du;

float NoiseFract(float v) { return v - floorf(v); }

// Round to nearest (ties to even, no inexact raised), then saturate into a signed 32-bit integer; NaN gives 0.
uint32_t NoiseRoundToInt(float v)
{
    const float r = nearbyintf(v);
    if (r != r)
        return 0;
    if (r >= 2147483648.0f)
        return 0x7FFFFFFFu;
    if (r < -2147483648.0f)
        return 0x80000000u;
    return uint32_t(int32_t(r));
}

float NoiseSign(float v) { return 0.0f < v ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

float NoiseQuintic(float t) { return (t * t * t) * ((6.0f * t - 15.0f) * t + 10.0f); }
float NoiseQuinticDeriv(float t) { return (t * t) * ((30.0f * t - 60.0f) * t + 30.0f); }

// The derivative bases' own 2D lattice hash; coordinates repeat every 71 cells.
void NoiseHash2D(float i, float j, float& hash1, float& hash2)
{
    const float x = (i - floorf(i * 0.0140845068f) * 71.0f) + 26.0f;
    const float y = (j - floorf(j * 0.0140845068f) * 71.0f) + 161.0f;
    const float p = (x * x) * (y * y);
    hash1 = NoiseFract(p * 0.00105137471f);
    hash2 = NoiseFract(p * 0.00155533117f);
}

struct NoiseCorners2D
{
    float tx, ty;         // offsets from the cell corner
    float h1[4], h2[4];   // hashes of corners (0,0), (1,0), (0,1), (1,1)
};

NoiseCorners2D NoiseCellCorners2D(float x, float y)
{
    NoiseCorners2D c;
    const float fx = floorf(x);
    const float fy = floorf(y);
    c.tx = x - fx;
    c.ty = y - fy;
    NoiseHash2D(fx, fy, c.h1[0], c.h2[0]);
    NoiseHash2D(fx + 1.0f, fy, c.h1[1], c.h2[1]);
    NoiseHash2D(fx, fy + 1.0f, c.h1[2], c.h2[2]);
    NoiseHash2D(fx + 1.0f, fy + 1.0f, c.h1[3], c.h2[3]);
    return c;
}

// Gradient basis before its scale, which differs between one and two dimensions.
void NoiseGradientUnscaled2D(float x, float y, float out[3])
{
    const NoiseCorners2D c = NoiseCellCorners2D(x, y);
    float gx[4], gy[4], v[4];
    for (int k = 0; k < 4; ++k)
    {
        const float ox = c.tx - float(k & 1);
        const float oy = c.ty - float(k >> 1);
        float ax = c.h1[k] - 0.49999f;
        float ay = c.h2[k] - 0.49999f;
        const float length = sqrtf(ax * ax + ay * ay);
        ax = ax / length;
        ay = ay / length;
        gx[k] = ax;
        gy[k] = ay;
        v[k] = ax * ox + ay * oy;
    }
    const float ux = NoiseQuintic(c.tx), uy = NoiseQuintic(c.ty);
    const float dux = NoiseQuinticDeriv(c.tx), duy = NoiseQuinticDeriv(c.ty);
    const float k4 = v[0] - v[1] - v[2] + v[3];
    out[0] = v[0] + ux * (v[1] - v[0]) + uy * (v[2] - v[0]) + (ux * uy) * k4;
    out[1] = gx[0] + ux * (gx[1] - gx[0]) + uy * (gx[2] - gx[0]) + (ux * uy) * (gx[0] - gx[1] - gx[2] + gx[3])
        + dux * (uy * k4 + (v[1] - v[0]));
    out[2] = gy[0] + ux * (gy[1] - gy[0]) + uy * (gy[2] - gy[0]) + (ux * uy) * (gy[0] - gy[1] - gy[2] + gy[3])
        + duy * (ux * k4 + (v[2] - v[0]));
}

struct NoiseCell3D
{
    float t[3];
    float hashes[6][4];
};

NoiseCell3D NoiseCellCorners3D(float x, float y, float z)
{
    NoiseCell3D c;
    const float fx = floorf(x), fy = floorf(y), fz = floorf(z);
    c.t[0] = x - fx;
    c.t[1] = y - fy;
    c.t[2] = z - fz;
    LatticeHash3D(fx, fy, fz, c.hashes);
    return c;
}

// Corner k of a 3D cell: bit 0 x, bit 1 y, bit 2 z. Its hashes are hashes[3 * z + h][x + 2y].
float NoiseCorner3DHash(const NoiseCell3D& c, int corner, int h)
{
    return c.hashes[3 * (corner >> 2) + h][corner & 3];
}

// Trilinear quintic blend of eight corner values and its partials, in the usual polynomial form:
// value = k0 + k1 u + k2 v + k3 w + k4 uv + k5 vw + k6 wu + k7 uvw (corners a..h = 0..7).
struct NoiseTrilinear
{
    float k[8];
};

NoiseTrilinear NoiseTrilinearTerms(const float v[8])
{
    NoiseTrilinear t;
    t.k[0] = v[0];
    t.k[1] = v[1] - v[0];
    t.k[2] = v[2] - v[0];
    t.k[3] = v[4] - v[0];
    t.k[4] = v[0] - v[1] - v[2] + v[3];
    t.k[5] = v[0] - v[2] - v[4] + v[6];
    t.k[6] = v[0] - v[1] - v[4] + v[5];
    t.k[7] = -v[0] + v[1] + v[2] - v[3] + v[4] - v[5] - v[6] + v[7];
    return t;
}

float NoiseTrilinearValue(const NoiseTrilinear& t, const float u[3])
{
    return t.k[0] + t.k[1] * u[0] + t.k[2] * u[1] + t.k[3] * u[2] + t.k[4] * (u[0] * u[1]) + t.k[5] * (u[1] * u[2])
        + t.k[6] * (u[2] * u[0]) + t.k[7] * (u[0] * u[1] * u[2]);
}

// The partials of the blend with respect to u (0), v (1) and w (2), before the fade derivatives.
void NoiseTrilinearSlopes(const NoiseTrilinear& t, const float u[3], float slope[3])
{
    slope[0] = t.k[1] + t.k[4] * u[1] + t.k[6] * u[2] + t.k[7] * (u[1] * u[2]);
    slope[1] = t.k[2] + t.k[5] * u[2] + t.k[4] * u[0] + t.k[7] * (u[2] * u[0]);
    slope[2] = t.k[3] + t.k[6] * u[0] + t.k[5] * u[1] + t.k[7] * (u[0] * u[1]);
}

void EvaluateNoiseBasis(uint32_t basis, uint32_t dimensions, const float* p, float out[4])
{
    if (dimensions >= 3)
    {
        if (basis == 1)
            GradientNoiseDeriv3D(p[0], p[1], p[2], out);
        else if (basis == 2)
            CellularNoiseDeriv3D(p[0], p[1], p[2], out);
        else
            ValueNoiseDeriv3D(p[0], p[1], p[2], out);
        return;
    }
    const float y = dimensions == 2 ? p[1] : 0.0f;
    if (basis == 1 && dimensions == 1)
    {
        // The 1D gradient basis spans a smaller range than a 2D slice, so it is scaled by 2 instead.
        float raw[3];
        NoiseGradientUnscaled2D(p[0], 0.0f, raw);
        out[0] = raw[0] * 2.0f;
        out[1] = raw[1] * 2.0f;
        return;
    }
    float value[3];
    if (basis == 1)
        GradientNoiseDeriv2D(p[0], y, value);
    else if (basis == 2)
        CellularNoiseDeriv2D(p[0], y, value);
    else
        ValueNoiseDeriv2D(p[0], y, value);
    out[0] = value[0];
    out[1] = value[1];
    if (dimensions == 2)
        out[2] = value[2];
}
} // namespace

float LatticeHash(uint32_t variant, float x, float y)
{
    if (variant == 1)
    {
        const float s = sinf(x * 12.9898f + y * 78.233f) * 43758.547f;
        return NoiseFract(s);
    }
    if (variant == 2)
    {
        const float a = fmodf(x, 289.0f);
        const float b = fmodf(y, 289.0f);
        const float c = fmodf((34.0f * a + 1.0f) * a, 289.0f);
        const float cb = c + b;
        const float d = fmodf(cb * (34.0f * cb + 1.0f), 289.0f);
        return NoiseFract(d / 41.0f) * 2.0f - 1.0f;
    }
    const uint32_t i = NoiseRoundToInt(x);
    const uint32_t e = NoiseRoundToInt(y) ^ NoiseHashSeed;
    uint32_t h = (i + e) * e;
    h ^= h >> 5;
    h *= 668265261u;
    return float(h >> 8) * NoiseHashScale;
}

float ValueNoise2D(uint32_t variant, float x, float y)
{
    const float fx = floorf(x), fy = floorf(y);
    const float tx = x - fx, ty = y - fy;
    const float sx = (3.0f - 2.0f * tx) * (tx * tx);
    const float sy = (3.0f - 2.0f * ty) * (ty * ty);
    const float h00 = LatticeHash(variant, fx, fy);
    const float h10 = LatticeHash(variant, fx + 1.0f, fy);
    const float h01 = LatticeHash(variant, fx, fy + 1.0f);
    const float h11 = LatticeHash(variant, fx + 1.0f, fy + 1.0f);
    const float bottom = h00 + (h10 - h00) * sx;
    const float top = h01 + (h11 - h01) * sx;
    return bottom + (top - bottom) * sy;
}

float GradientNoise2D(uint32_t variant, float x, float y)
{
    const float fx = floorf(x), fy = floorf(y);
    const float tx = x - fx, ty = y - fy;
    auto corner = [&](float cx, float cy, float ox, float oy) {
        const float h = LatticeHash(variant, cx, cy);
        float gx = h - floorf(h + 0.5f);
        float gy = fabsf(h) - 0.5f;
        const float length = sqrtf(gx * gx + gy * gy);
        gx = gx / length;
        gy = gy / length;
        return gx * ox + gy * oy;
    };
    const float d00 = corner(fx, fy, tx, ty);
    const float d10 = corner(fx + 1.0f, fy, tx - 1.0f, ty);
    const float d01 = corner(fx, fy + 1.0f, tx, ty - 1.0f);
    const float d11 = corner(fx + 1.0f, fy + 1.0f, tx - 1.0f, ty - 1.0f);
    auto fade = [](float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * (t * t * t); };
    const float qx = fade(tx), qy = fade(ty);
    const float e0 = d00 + (d01 - d00) * qy;
    const float e1 = d10 + (d11 - d10) * qy;
    return e0 + (e1 - e0) * qx + 0.5f;
}

void Voronoi2D(uint32_t variant, float x, float y, float angleOffset, float cellDensity, float out[2])
{
    x = x * cellDensity;
    y = y * cellDensity;
    const float gx = floorf(x), gy = floorf(y);
    float best = 8.0f;
    float cellValue = 0.0f;
    for (int j = -1; j <= 1; ++j)
    {
        for (int i = -1; i <= 1; ++i)
        {
            const float X = gx + float(i);
            const float Y = gy + float(j);
            float a = 0.0f, b = 0.0f;
            if (variant == 1)
            {
                a = NoiseFract(sinf(15.27f * X + 99.41f * Y));
                b = NoiseFract(sinf(47.63f * X + 89.98f * Y));
            }
            else
            {
                const uint32_t e = NoiseRoundToInt(Y) ^ NoiseHashSeed;
                const uint32_t c = NoiseRoundToInt(X);
                uint32_t h = (e + c) * e;
                h ^= h >> 5;
                a = float((h * 668265261u) >> 8) * NoiseHashScale;
                b = float(((h * 0x3EA75968u) ^ e) >> 8) * NoiseHashScale;
            }
            const float ox = 0.5f * sinf(b * angleOffset) + 0.5f;
            const float oy = 0.5f * cosf(a * angleOffset) + 0.5f;
            const float dx = float(i) + ox + gx - x;
            const float dy = float(j) + oy + gy - y;
            const float d = sqrtf(dx * dx + dy * dy);
            if (d < best)
            {
                best = d;
                cellValue = ox;
            }
        }
    }
    out[0] = best;
    out[1] = cellValue;
}

void LatticeHash3D(float x, float y, float z, float hashes[6][4])
{
    auto reduce = [](float v, float& r, float& next) {
        r = v - floorf(v * 0.0144927539f) * 69.0f;
        next = r <= 67.5f ? r + 1.0f : 0.0f;
    };
    float rx, nx, ry, ny, rz, nz;
    reduce(x, rx, nx);
    reduce(y, ry, ny);
    reduce(z, rz, nz);
    const float X[2] = {rx + 50.0f, nx + 50.0f};
    const float Y[2] = {ry + 161.0f, ny + 161.0f};
    float p[4];
    for (int c = 0; c < 4; ++c)
        p[c] = (X[c & 1] * X[c & 1]) * (Y[c >> 1] * Y[c >> 1]);
    const float planes[2] = {rz, nz};
    for (int plane = 0; plane < 2; ++plane)
    {
        const float zz = planes[plane];
        const float r0 = 1.0f / (635.298706f + 48.5003891f * zz);
        const float r1 = 1.0f / (682.357483f + 65.2941208f * zz);
        const float r2 = 1.0f / (668.926514f + 63.9346008f * zz);
        for (int c = 0; c < 4; ++c)
        {
            hashes[3 * plane + 0][c] = NoiseFract(p[c] * r0);
            hashes[3 * plane + 1][c] = NoiseFract(p[c] * r1);
            hashes[3 * plane + 2][c] = NoiseFract(p[c] * r2);
        }
    }
}

void ValueNoiseDeriv2D(float x, float y, float out[3])
{
    const NoiseCorners2D c = NoiseCellCorners2D(x, y);
    const float* v = c.h1;
    const float ux = NoiseQuintic(c.tx), uy = NoiseQuintic(c.ty);
    const float k1 = v[1] - v[0], k2 = v[2] - v[0], k3 = v[0] - v[1] - v[2] + v[3];
    out[0] = v[0] + k1 * ux + k2 * uy + k3 * (ux * uy);
    out[1] = NoiseQuinticDeriv(c.tx) * (k1 + k3 * uy);
    out[2] = NoiseQuinticDeriv(c.ty) * (k2 + k3 * ux);
}

void GradientNoiseDeriv2D(float x, float y, float out[3])
{
    NoiseGradientUnscaled2D(x, y, out);
    for (int k = 0; k < 3; ++k)
        out[k] = out[k] * 1.4142135f;
}

void CellularNoiseDeriv2D(float x, float y, float out[3])
{
    const NoiseCorners2D c = NoiseCellCorners2D(x, y);
    float dx[4], dy[4], d2[4];
    for (int k = 0; k < 4; ++k)
    {
        const float hx = c.h1[k] * 2.0f - 1.0f;
        const float hy = c.h2[k] * 2.0f - 1.0f;
        const float px = float(k & 1) + 0.25f * (hx * hx * hx - NoiseSign(hx));
        const float py = float(k >> 1) + 0.25f * (hy * hy * hy - NoiseSign(hy));
        dx[k] = c.tx - px;
        dy[k] = c.ty - py;
        d2[k] = dx[k] * dx[k] + dy[k] * dy[k];
    }
    // Pairs (1,0) against (0,0) and (1,1) against (0,1), the later winning ties; then the second pair's
    // winner against the first's, again winning ties.
    const int first = d2[1] <= d2[0] ? 1 : 0;
    const int second = d2[3] <= d2[2] ? 3 : 2;
    const int nearest = d2[second] <= d2[first] ? second : first;
    out[0] = d2[nearest] * 0.888888896f;
    out[1] = (2.0f * dx[nearest]) * 0.888888896f;
    out[2] = (2.0f * dy[nearest]) * 0.888888896f;
}

void ValueNoiseDeriv3D(float x, float y, float z, float out[4])
{
    const NoiseCell3D c = NoiseCellCorners3D(x, y, z);
    float v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = NoiseCorner3DHash(c, k, 0);
    const float u[3] = {NoiseQuintic(c.t[0]), NoiseQuintic(c.t[1]), NoiseQuintic(c.t[2])};
    const NoiseTrilinear terms = NoiseTrilinearTerms(v);
    float slope[3];
    NoiseTrilinearSlopes(terms, u, slope);
    out[0] = NoiseTrilinearValue(terms, u);
    for (int a = 0; a < 3; ++a)
        out[1 + a] = NoiseQuinticDeriv(c.t[a]) * slope[a];
}

void GradientNoiseDeriv3D(float x, float y, float z, float out[4])
{
    const NoiseCell3D c = NoiseCellCorners3D(x, y, z);
    float g[3][8];
    float v[8];
    for (int k = 0; k < 8; ++k)
    {
        float d[3];
        for (int a = 0; a < 3; ++a)
            d[a] = NoiseCorner3DHash(c, k, a) - 0.49999f;
        const float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        v[k] = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            g[a][k] = d[a] / length;
            v[k] = v[k] + g[a][k] * (c.t[a] - float((k >> a) & 1));
        }
    }
    const float u[3] = {NoiseQuintic(c.t[0]), NoiseQuintic(c.t[1]), NoiseQuintic(c.t[2])};
    const NoiseTrilinear terms = NoiseTrilinearTerms(v);
    float slope[3];
    NoiseTrilinearSlopes(terms, u, slope);
    out[0] = NoiseTrilinearValue(terms, u) * 1.15470052f;
    for (int a = 0; a < 3; ++a)
    {
        // The partial is the blended corner gradients plus the fade's slope times the blend's slope.
        const float blended = NoiseTrilinearValue(NoiseTrilinearTerms(g[a]), u);
        out[1 + a] = (blended + NoiseQuinticDeriv(c.t[a]) * slope[a]) * 1.15470052f;
    }
}

void CellularNoiseDeriv3D(float x, float y, float z, float out[4])
{
    const NoiseCell3D c = NoiseCellCorners3D(x, y, z);
    float best = 0.0f;
    float bestDelta[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k)
    {
        float delta[3];
        float d2 = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            const float h = NoiseCorner3DHash(c, k, a) * 2.0f - 1.0f;
            const float point = float((k >> a) & 1) + 0.166666672f * (h * h * h - NoiseSign(h));
            delta[a] = c.t[a] - point;
            d2 = d2 + delta[a] * delta[a];
        }
        // Ties keep the earlier corner; the value is the same either way.
        if (k == 0 || d2 < best)
        {
            best = d2;
            std::memcpy(bestDelta, delta, sizeof(delta));
        }
    }
    out[0] = best * 0.75f;
    for (int a = 0; a < 3; ++a)
        out[1 + a] = (2.0f * bestDelta[a]) * 0.75f;
}

uint32_t NoiseOctaveCount(float octaves)
{
    if (!(octaves >= 1.0f))
        return 0;
    return uint32_t(octaves < 64.0f ? octaves : 64.0f);
}

void FractalNoise(uint32_t basis, uint32_t dimensions, const float* position, const float parameters[3],
    float octaves, float* out)
{
    const uint32_t n = NoiseOctaveCount(octaves);
    float amplitude = 1.0f;
    float frequency = parameters[0];
    float accumulator[4] = {0, 0, 0, 0};
    float amplitudeSum = 0.0f;
    for (uint32_t octave = 0; octave < n; ++octave)
    {
        float scaled[3];
        for (uint32_t k = 0; k < dimensions; ++k)
            scaled[k] = position[k] * frequency;
        float sample[4];
        EvaluateNoiseBasis(basis, dimensions, scaled, sample);
        for (uint32_t k = 0; k <= dimensions; ++k)
            accumulator[k] = accumulator[k] + sample[k] * amplitude;
        amplitudeSum = amplitudeSum + amplitude;
        amplitude = amplitude * parameters[1];
        frequency = frequency * parameters[2];
    }
    for (uint32_t k = 0; k <= dimensions; ++k)
        out[k] = accumulator[k] / amplitudeSum;
}

void FractalDerivatives2D(uint32_t basis, float u, float v, const float parameters[3], uint32_t octaves,
    float accumulator[2])
{
    float amplitude = 1.0f;
    float frequency = parameters[0];
    accumulator[0] = 0.0f;
    accumulator[1] = 0.0f;
    for (uint32_t octave = 0; octave < octaves; ++octave)
    {
        const float p[2] = {u * frequency, v * frequency};
        float sample[4];
        EvaluateNoiseBasis(basis, 2, p, sample);
        accumulator[0] = accumulator[0] + amplitude * sample[1];
        accumulator[1] = accumulator[1] + amplitude * sample[2];
        amplitude = amplitude * parameters[1];
        frequency = frequency * parameters[2];
    }
}

void CurlNoise(uint32_t basis, uint32_t dimensions, const float* position, const float parameters[3], float octaves,
    float* out)
{
    const uint32_t n = NoiseOctaveCount(octaves);
    float sum = 0.0f;
    float amplitude = 1.0f;
    for (uint32_t octave = 0; octave < n; ++octave)
    {
        sum = sum + amplitude;
        amplitude = amplitude * parameters[1];
    }
    if (dimensions == 2)
    {
        float d[2];
        FractalDerivatives2D(basis, position[0], position[1], parameters, n, d);
        out[0] = d[1] / sum;
        out[1] = -d[0] / sum;
        return;
    }
    float a[2], b[2], c[2];
    FractalDerivatives2D(basis, position[2], position[1], parameters, n, a);
    FractalDerivatives2D(basis, position[0] + 100.0f, position[2] + 100.0f, parameters, n, b);
    FractalDerivatives2D(basis, position[1] + 200.0f, position[0] + 200.0f, parameters, n, c);
    out[0] = (c[0] - b[1]) / sum;
    out[1] = (a[0] - c[1]) / sum;
    out[2] = (b[0] - a[1]) / sum;
}
} // namespace Quillfern
