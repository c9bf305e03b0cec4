// Skin palettes and the bounds of a deformed mesh.
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/Skinning.h>
#include <Quillfern/Core/TypeInfo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Quillfern
{
namespace
{
// Two bones: a column vertex at the origin held by bone 0, one at height 2 held by bone 1, one at height 1
// half and half; one blend shape moving every vertex by +1 in x.
void SkinTestColumn(MeshAsset& mesh)
{
    for (float y : {0.0f, 2.0f, 1.0f})
    {
        MeshVertex vertex{};
        vertex.position[1] = y;
        mesh.vertices.push_back(vertex);
    }
    mesh.skinInfluences.push_back({{0, 0, 0, 0}, {1, 0, 0, 0}});
    mesh.skinInfluences.push_back({{1, 0, 0, 0}, {1, 0, 0, 0}});
    mesh.skinInfluences.push_back({{0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}});
    mesh.blendShapeNames.push_back("Shift");
    for (int v = 0; v < 3; ++v)
        mesh.blendShapeDeltas.insert(mesh.blendShapeDeltas.end(), {1, 0, 0, 0, 0, 0});
}

TEST(Skinning, PalettesFollowTheSkeletonBonesByName)
{
    SkinAsset skin;
    skin.boneNameHashes.assign({HashName("Tip"), HashName("Root"), HashName("Missing")});
    skin.inverseBindPoses.assign({Mat4::Translation({0, -2, 0}), Mat4::Identity(), Mat4::Identity()});
    SkeletonAsset skeleton;
    skeleton.parents.assign({-1, 0});
    skeleton.SetBoneNames({"Root", "Tip"});
    std::vector<int16_t> remap;
    BuildSkinBoneRemap(skin, skeleton, remap);
    EXPECT_EQ(remap, (std::vector<int16_t>{1, 0, -1}));

    const Mat4 bones[2] = {Mat4::Translation({5, 0, 0}), Mat4::Translation({0, 3, 0})};
    Mat4 palette[3];
    BuildSkinPalette(skin, bones, remap, palette, 3);
    // Tip: its bone matrix after its inverse bind; an unmatched skin bone stays at its bind position.
    EXPECT_EQ(palette[0], Mat4::Translation({0, 1, 0}));
    EXPECT_EQ(palette[1], Mat4::Translation({5, 0, 0}));
    EXPECT_EQ(palette[2], Mat4::Identity());
    // Without a remap, in order; a count beyond the skin's bones is clamped, past the matrices is identity.
    Mat4 ordered[4];
    ordered[3] = Mat4::Scale({7, 7, 7});
    BuildSkinPalette(skin, std::span(bones, 1), {}, ordered, 4);
    EXPECT_EQ(ordered[0], Mat4::Translation({5, -2, 0}));
    EXPECT_EQ(ordered[1], Mat4::Identity());
    EXPECT_EQ(ordered[3], Mat4::Scale({7, 7, 7}));
}

TEST(Skinning, BlendShapeBoundsFollowWeightsAndPalette)
{
    MeshAsset column;
    SkinTestColumn(column);
    const Mat4 bent[2] = {Mat4::Identity(), Mat4::Translation({0, 0, 4})};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<Mat4> palette;
        std::vector<float> weights;
        Vec3 min, max;
    };
    const std::vector<Case> cases = {
        {"rest", {}, {}, {0, 0, 0}, {0, 2, 0}},
        {"blend shape only (no skeleton)", {}, {0.5f}, {0.5f, 0, 0}, {0.5f, 2, 0}},
        {"weights past the shapes, zero or NaN", {}, {0.0f, 3.0f}, {0, 0, 0}, {0, 2, 0}},
        {"NaN weight", {}, {nan}, {0, 0, 0}, {0, 2, 0}},
        {"palette", {bent[0], bent[1]}, {}, {0, 0, 0}, {0, 2, 4}},
        {"palette and shape", {bent[0], bent[1]}, {1.0f}, {1, 0, 0}, {1, 2, 4}},
        // Joint 1 is past a one-matrix palette: it weighs nothing, so the tip stays and bone 0 takes the middle.
        {"joint past the palette", {Mat4::Translation({0, 0, -1})}, {}, {0, 0, -1}, {0, 2, 0}},
    };
    for (const Case& c : cases)
    {
        const SkinBounds bounds = ComputeBlendShapeBounds(column, c.palette, c.weights);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR((&bounds.min.x)[k], (&c.min.x)[k], 1e-5f) << c.name << " min axis " << k;
            EXPECT_NEAR((&bounds.max.x)[k], (&c.max.x)[k], 1e-5f) << c.name << " max axis " << k;
        }
    }
    // An empty mesh has no bounds.
    const MeshAsset nothing;
    const SkinBounds empty = ComputeBlendShapeBounds(nothing, {}, {});
    EXPECT_LT(empty.max.x, empty.min.x);
}
} // namespace
} // namespace Quillfern
