// The character sweep: no times of impact, only small pieces and push-outs, so that every step is the same
// sequence of float operations on client and server. Built with -ffp-contract=off, no fast-math, baseline
// x86-64; every expression keeps the written order (the "+ 0" terms turn a -0 into +0 as the server's do).
#include "Player/MovementSim.h"

#include <bit>
#include <cmath>

using Quillfern::Vec3;

namespace MovementSim
{
namespace
{
constexpr float SweepDegToRad = std::bit_cast<float>(0x3C8EFA35u); // 0.0174532924

// a + v * s per component.
Vec3 SweepMulAdd(const Vec3& a, const Vec3& v, float s) { return {a.x + v.x * s, a.y + v.y * s, a.z + v.z * s}; }

// The face normal divided by its length, zero for a degenerate triangle.
Vec3 SweepFaceNormal(const CollisionTriangle& t) { return NormalizedOrZero(Cross(Sub(t.v1, t.v0), Sub(t.v2, t.v0))); }

float SweepClamp01(float x) { return x < 0.0f ? 0.0f : (1.0f < x ? 1.0f : x); }

// Closest points between segment P->Q and edge S->E; returns their squared distance.
float SegmentEdge(const Vec3& p, const Vec3& q, const Vec3& s, const Vec3& e, Vec3& onSegment, Vec3& onEdge)
{
    constexpr float eps = 1e-12f;
    const Vec3 d1 = Sub(q, p);
    const Vec3 d2 = Sub(e, s);
    const Vec3 w = Sub(p, s);
    const float a = Dot(d1, d1);
    const float b2 = Dot(d2, d2);
    const float f = Dot(d2, w);
    float u = 0.0f;
    float v = 0.0f;
    if (a <= eps && b2 <= eps)
    {
    }
    else if (a <= eps)
        v = SweepClamp01(f / b2);
    else
    {
        const float c = Dot(d1, w);
        if (b2 <= eps)
            u = SweepClamp01(-c / a);
        else
        {
            const float bd = Dot(d1, d2);
            const float den = a * b2 - bd * bd;
            u = den != 0.0f ? SweepClamp01((bd * f - c * b2) / den) : 0.0f;
            v = (bd * u + f) / b2;
            if (v < 0.0f)
            {
                v = 0.0f;
                u = SweepClamp01(-c / a);
            }
            else if (v > 1.0f)
            {
                v = 1.0f;
                u = SweepClamp01((bd - c) / a);
            }
        }
    }
    onSegment = SweepMulAdd(p, d1, u);
    onEdge = SweepMulAdd(s, d2, v);
    const Vec3 diff = Sub(onSegment, onEdge);
    return Dot(diff, diff);
}

float SweepCapsuleHalf(const MoveSettings& settings) { return Max(settings.height * 0.5f - settings.radius, 0.0f); }
} // namespace

Vec3 ClosestPointOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c)
{
    const Vec3 ab = Sub(b, a);
    const Vec3 ac = Sub(c, a);
    const Vec3 ap = Sub(p, a);
    const float d1 = Dot(ab, ap);
    const float d2 = Dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return a;
    const Vec3 bp = Sub(p, b);
    const float d3 = Dot(ab, bp);
    const float d4 = Dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return SweepMulAdd(a, ab, d1 / (d1 - d3));
    const Vec3 cp = Sub(p, c);
    const float d5 = Dot(ab, cp);
    const float d6 = Dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return SweepMulAdd(a, ac, d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return SweepMulAdd(b, Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float den = 1.0f / ((va + vb) + vc);
    const float v = vb * den;
    const float w = vc * den;
    return SweepMulAdd(SweepMulAdd(a, ab, v), ac, w);
}

float ClosestPointsSegmentTriangle(const Vec3& p, const Vec3& q, const CollisionTriangle& t, Vec3& onSegment,
                                   Vec3& onTriangle)
{
    const Vec3 n = Cross(Sub(t.v1, t.v0), Sub(t.v2, t.v0));
    const float dp = Dot(Sub(p, t.v0), n);
    const float dq = Dot(Sub(q, t.v0), n);
    if (!(dp > 0.0f && dq > 0.0f) && dp != dq && !(dp < 0.0f && dq < 0.0f))
    {
        // The segment touches or crosses the plane: a crossing inside the triangle is a contact at distance 0.
        const float tt = dp / (dp - dq);
        const Vec3 x{tt * (q.x - p.x) + p.x, tt * (q.y - p.y) + p.y, (q.z - p.z) * tt + p.z};
        const Vec3 c = ClosestPointOnTriangle(x, t.v0, t.v1, t.v2);
        const Vec3 diff = Sub(c, x);
        if (Dot(diff, diff) < 1e-10f)
        {
            onSegment = x;
            onTriangle = x;
            return 0.0f;
        }
    }
    onSegment = p;
    onTriangle = ClosestPointOnTriangle(p, t.v0, t.v1, t.v2);
    Vec3 diff = Sub(onSegment, onTriangle);
    float best = Dot(diff, diff);
    auto consider = [&](const Vec3& s, const Vec3& k, float d2) {
        if (d2 < best)
        {
            best = d2;
            onSegment = s;
            onTriangle = k;
        }
    };
    const Vec3 kq = ClosestPointOnTriangle(q, t.v0, t.v1, t.v2);
    diff = Sub(q, kq);
    consider(q, kq, Dot(diff, diff));
    const Vec3* edges[3][2] = {{&t.v0, &t.v1}, {&t.v1, &t.v2}, {&t.v2, &t.v0}};
    for (const auto& edge : edges)
    {
        Vec3 s;
        Vec3 k;
        const float d2 = SegmentEdge(p, q, *edge[0], *edge[1], s, k);
        consider(s, k, d2);
    }
    return best;
}

void SweepAxis(CollisionWorld& world, const MoveSettings& settings, int pass, MoveState& state, const Vec3& m,
               float moveLength, std::vector<CollisionTriangle>& list, SweepResult& result)
{
    const float l2 = (m.x * m.x + m.y * m.y) + m.z * m.z;
    if (l2 == 0.0f)
        return;
    const int64_t pieces = TruncToInt64(std::sqrt(l2) / (settings.radius * 0.5f));
    if (pieces > MaxSweepPieces)
        return;
    const uint32_t count = uint32_t(pieces) + 1u;
    if (count == 0)
        return;
    const float countF = static_cast<float>(count);
    const Vec3 step{m.x / countF, m.y / countF, m.z / countF};
    const float hh = SweepCapsuleHalf(settings);
    const float r = settings.radius + settings.skin;
    Vec3& pos = state.position;
    for (uint32_t piece = 0; piece < count; ++piece)
    {
        pos = {pos.x + step.x, pos.y + step.y, pos.z + step.z};
        const float cosSlope = FastCos(settings.maxSlope * SweepDegToRad);
        const float pieceCy = settings.centerHeight + pos.y;
        const float lowY = (pieceCy - hh) + 0.0001f;
        const float highY = (pieceCy + hh) + -0.0001f;
        for (int iteration = 0; iteration < 4; ++iteration)
        {
            const float cy = settings.centerHeight + pos.y;
            const Vec3 a{pos.x + 0.0f, cy - hh, pos.z + 0.0f};
            const Vec3 b{pos.x + 0.0f, cy + hh, pos.z + 0.0f};
            list.clear();
            world.GatherTriangles({a.x - r, a.y - r, a.z - r}, {b.x + r, b.y + r, b.z + r}, 1, list);
            if (list.empty())
                break;
            const Vec3 mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
            bool found = false;
            float pen = 0.0f;
            Vec3 normal;
            Vec3 contact;
            float segmentY = 0.0f;
            for (const CollisionTriangle& tri : list)
            {
                Vec3 s;
                Vec3 k;
                const float d2 = ClosestPointsSegmentTriangle(a, b, tri, s, k);
                if (d2 >= r * r)
                    continue;
                const float d = std::sqrt(d2);
                const float depth = r - d;
                // The first contact is always taken; a later one only when strictly deeper, so equal
                // penetrations keep the triangle gathered first.
                if (found && pen >= depth)
                    continue;
                found = true;
                pen = depth;
                if (d > 1e-6f)
                    normal = {(s.x - k.x) / d, (s.y - k.y) / d, (s.z - k.z) / d};
                else
                {
                    normal = SweepFaceNormal(tri);
                    if (((mid.x - k.x) * normal.x + (mid.y - k.y) * normal.y) + (mid.z - k.z) * normal.z < 0.0f)
                        normal = {-normal.x, -normal.y, -normal.z};
                }
                contact = k;
                segmentY = s.y;
            }
            if (!found)
                break;
            Vec3 push{pen * normal.x, pen * normal.y, normal.z * pen};
            if (pass == 2)
            {
                const float feetY = (pos.y + settings.centerHeight) - hh;
                if (feetY > contact.y)
                {
                    const float dz = contact.z - (pos.z + 0.0f);
                    const float dx = contact.x - (pos.x + 0.0f);
                    const float h2 = dz * dz + dx * dx;
                    const float rr = settings.radius + settings.skin;
                    // The bottom sphere is set onto the contact point.
                    if (rr * rr > h2)
                        push = {0.0f, (contact.y + std::sqrt(rr * rr - h2)) - feetY, 0.0f};
                }
            }
            else if (pass == 1 && 0.0f < normal.y && normal.y < cosSlope)
            {
                const float hl = std::sqrt(normal.z * normal.z + normal.x * normal.x);
                if (hl > 0.0001f)
                {
                    // A surface too steep to walk pushes only sideways, far enough to clear the penetration
                    // along its normal.
                    const float ux = normal.x / hl;
                    const float uz = normal.z / hl;
                    const float e = pen / hl;
                    push = {ux * e, 0.0f * e, e * uz};
                }
            }
            pos = {pos.x + push.x, pos.y + push.y, pos.z + push.z};
            result.hit = 1;
            result.normal = normal;
            result.moveLength = moveLength;
            if (lowY >= segmentY && normal.y > 0.0f)
                result.flags |= ContactGround;
            else if (segmentY >= highY && normal.y < 0.0f)
                result.flags |= ContactCeiling;
            else
                result.flags |= ContactSide;
        }
    }
}

SweepResult& SweepMove(SweepResult& result, CollisionWorld& world, const MoveSettings& settings, MoveState& state,
                       const Vec3& d)
{
    result = {};
    const float len = std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
    if (settings.minMoveLength > len)
        return result;
    const Vec3 horiz{d.x, 0.0f, d.z};
    const float lift = std::sqrt(d.x * d.x + d.z * d.z) > 1e-6f ? settings.stepHeight : 0.0f;
    const Vec3 p0 = state.position;
    result = {};
    std::vector<CollisionTriangle> list;
    list.reserve(32);
    SweepAxis(world, settings, 0, state, {0.0f, Max(d.y, 0.0f) + lift, 0.0f}, len, list, result);
    SweepAxis(world, settings, 1, state, horiz, len, list, result);
    SweepAxis(world, settings, 2, state, {0.0f, Min(d.y, 0.0f) - lift, 0.0f}, len, list, result);

    if (lift > 0.0f && state.position.y > p0.y + 0.001f && (result.flags & ContactGround) != 0)
    {
        // The lifted move ended higher: it stands only when the surface under the feet sphere is walkable.
        const float hh = SweepCapsuleHalf(settings);
        const Vec3& pos = state.position;
        const Vec3 c{0.0f + pos.x, (pos.y + settings.centerHeight) - hh, 0.0f + pos.z};
        const float rs = (settings.radius + settings.skin) + 0.02f;
        list.clear();
        world.GatherTriangles({c.x - rs, c.y - rs, c.z - rs}, {c.x + rs, c.y + rs, c.z + rs}, 1, list);
        float best = -1.0f;
        for (const CollisionTriangle& tri : list)
        {
            const Vec3 k = ClosestPointOnTriangle(c, tri.v0, tri.v1, tri.v2);
            if (!(k.y < c.y))
                continue;
            const float dx = c.x - k.x;
            const float dy = c.y - k.y;
            const float dz = c.z - k.z;
            if ((dx * dx + dy * dy) + dz * dz > rs * rs)
                continue;
            const Vec3 n = SweepFaceNormal(tri);
            const float facing = (dx * n.x + dy * n.y) + dz * n.z;
            best = Max(best, facing < 0.0f ? -n.y : n.y);
        }
        if (FastCos(settings.maxSlope * SweepDegToRad) > best)
        {
            result = {};
            state.position = p0;
            SweepAxis(world, settings, 0, state, {0.0f, Max(d.y, 0.0f) + 0.0f, 0.0f}, len, list, result);
            SweepAxis(world, settings, 1, state, horiz, len, list, result);
            SweepAxis(world, settings, 2, state, {0.0f, Min(d.y, 0.0f), 0.0f}, len, list, result);
        }
    }
    return result;
}
} // namespace MovementSim
