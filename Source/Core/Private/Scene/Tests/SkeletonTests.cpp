#include "SceneDocumentTestSupport.h"
#include "ScenePackageFixture.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
namespace
{
struct AssetDeleter
{
    void operator()(SkeletonAsset* asset) const { TypeRegistry::DestroyInstance(asset); }
};
using AssetPtr = std::unique_ptr<SkeletonAsset, AssetDeleter>;

AssetPtr MakeAsset(std::vector<int16_t> parents, std::vector<BonePose> poses)
{
    AssetPtr asset(static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset)));
    asset->parents.assign(parents.begin(), parents.end());
    asset->bindPoses.assign(poses.begin(), poses.end());
    return asset;
}

BonePose Pose(Vec3 position, Quat rotation = Quat::Identity(), Vec3 scale = {1, 1, 1})
{
    return BonePose{position, rotation, scale};
}

void ExpectPoint(const Vec3& actual, const Vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

void ExpectMatrix(const Mat4& actual, const Mat4& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << "element " << i;
}

Vec3 Origin(const Mat4& matrix) { return matrix.TransformPoint({0, 0, 0}); }

class SkeletonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        SceneHandle = SceneSystem::CreateScene("Skeletons");
        Body = SceneSystem::CreateObject("Body", SceneHandle, 0);
        ASSERT_NE(Body, 0u);
    }
    void TearDown() override { SceneSystem::Terminate(); }

    // A skeleton component on Body posed by the asset; OnEnable builds its caches at once.
    Skeleton* AddSkeleton(const SkeletonAsset* asset)
    {
        SceneObject* body = SceneObject::Resolve(Body);
        const uint64_t handle = body->AddComponent(Skeleton::StaticType());
        auto* skeleton = static_cast<Skeleton*>(ObjectRegistry::Resolve(handle));
        if (skeleton != nullptr && asset != nullptr)
        {
            skeleton->_skeleton = Handle<SkeletonAsset>(asset);
            skeleton->RebuildCache();
        }
        return skeleton;
    }

    SceneObject* AddChild(const char* name)
    {
        return SceneObject::Resolve(SceneSystem::CreateObject(name, SceneHandle, Body));
    }

    Testing::LogRecorder Logs;
    uint64_t SceneHandle = 0;
    uint64_t Body = 0;
};

// Three bones in a chain under a root scaled by 2, the middle one turned a quarter about +z.
AssetPtr ChainAsset()
{
    return MakeAsset({-1, 0, 1}, {Pose({0, 1, 0}, Quat::Identity(), {2, 2, 2}),
                                  Pose({1, 0, 0}, Quat::AngleAxis(90.0f, {0, 0, 1})), Pose({1, 0, 0})});
}

TEST_F(SkeletonTest, PosesStartAtTheBindPoseAndChainIntoModelSpace)
{
    const AssetPtr asset = ChainAsset();
    Skeleton* skeleton = AddSkeleton(asset.get());
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->localPoses.size(), 3u);
    for (size_t bone = 0; bone < 3; ++bone)
        EXPECT_EQ(skeleton->localPoses[bone], asset->bindPoses[bone]) << "bone " << bone;

    skeleton->UpdateBoneMatrices();
    ASSERT_EQ(skeleton->modelMatrices.size(), 3u);
    // The root's scale doubles its children's offsets; the middle bone's turn swings the last one to +y.
    ExpectPoint(Origin(skeleton->modelMatrices[0]), {0, 1, 0});
    ExpectPoint(Origin(skeleton->modelMatrices[1]), {2, 1, 0});
    ExpectPoint(Origin(skeleton->modelMatrices[2]), {2, 3, 0});
    ExpectMatrix(skeleton->modelMatrices[2],
                 Mat4::Multiply(skeleton->modelMatrices[1], Mat4::TRS({1, 0, 0}, Quat::Identity(), {1, 1, 1})));
}

TEST_F(SkeletonTest, BonesWithoutAnEarlierParentUseTheirLocalMatrix)
{
    // Bone 1 names a later bone, bone 2 itself, bone 3 a negative other than -1; bone 4 a real parent.
    const AssetPtr asset = MakeAsset({-1, 3, 2, -7, 0}, {Pose({5, 0, 0}), Pose({0, 1, 0}), Pose({0, 2, 0}),
                                                          Pose({0, 3, 0}), Pose({0, 4, 0})});
    Skeleton* skeleton = AddSkeleton(asset.get());
    skeleton->UpdateBoneMatrices();
    struct Case
    {
        const char* Name;
        size_t Bone;
        Vec3 Origin;
    };
    const Case cases[] = {{"root", 0, {5, 0, 0}},
                          {"parent after the bone", 1, {0, 1, 0}},
                          {"parent is the bone itself", 2, {0, 2, 0}},
                          {"negative parent", 3, {0, 3, 0}},
                          {"earlier parent", 4, {5, 4, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ExpectPoint(Origin(skeleton->modelMatrices[c.Bone]), c.Origin);
    }
}

TEST_F(SkeletonTest, MatricesAreComputedOncePerPoseChange)
{
    const AssetPtr asset = ChainAsset();
    Skeleton* skeleton = AddSkeleton(asset.get());
    const uint32_t built = skeleton->UpdateBoneMatrices();

    // A second update without a pose change must not recompute: the marker survives it.
    skeleton->modelMatrices[0].m[0] = 123.0f;
    EXPECT_EQ(skeleton->UpdateBoneMatrices(), built);
    EXPECT_EQ(skeleton->modelMatrices[0].m[0], 123.0f);

    skeleton->SetLocalPose(0, Pose({0, 0, 7}));
    const uint32_t rebuilt = skeleton->UpdateBoneMatrices();
    EXPECT_NE(rebuilt, built);
    ExpectPoint(Origin(skeleton->modelMatrices[0]), {0, 0, 7});
    ExpectPoint(Origin(skeleton->modelMatrices[1]), {1, 0, 7});
}

TEST_F(SkeletonTest, PosesOutsideTheSkeletonAreIgnored)
{
    struct Case
    {
        const char* Name;
        bool WithAsset;
        uint32_t Bone;
    };
    const Case cases[] = {{"no asset, bone 0", false, 0},
                          {"one past the last bone", true, 3},
                          {"largest index", true, UINT32_MAX},
                          {"index that wraps to -1 as i16", true, 0xffff}};
    const AssetPtr asset = ChainAsset();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Skeleton* skeleton = AddSkeleton(c.WithAsset ? asset.get() : nullptr);
        ASSERT_NE(skeleton, nullptr);
        skeleton->UpdateBoneMatrices();
        const uint32_t version = skeleton->poseVersion;
        const auto poses = skeleton->localPoses;
        skeleton->SetLocalPose(c.Bone, Pose({9, 9, 9}));
        EXPECT_EQ(skeleton->poseVersion, version);
        EXPECT_TRUE(std::equal(poses.begin(), poses.end(), skeleton->localPoses.begin(), skeleton->localPoses.end()));
        EXPECT_EQ(skeleton->UpdateBoneMatrices(), version);
        EXPECT_EQ(skeleton->modelMatrices.size(), c.WithAsset ? 3u : 0u);
    }
}

TEST_F(SkeletonTest, ChangingTheAssetRebindsBeforeTheNextUse)
{
    const AssetPtr first = ChainAsset();
    const AssetPtr second = MakeAsset({-1, 0}, {Pose({0, 0, 3}), Pose({0, 0, 1})});
    Skeleton* skeleton = AddSkeleton(first.get());
    skeleton->SetLocalPose(0, Pose({4, 4, 4}));
    skeleton->UpdateBoneMatrices();

    skeleton->_skeleton = Handle<SkeletonAsset>(second.get());
    skeleton->UpdateBoneMatrices();
    ASSERT_EQ(skeleton->localPoses.size(), 2u);
    EXPECT_EQ(skeleton->localPoses[0], second->bindPoses[0]); // the pose set for the old asset is gone
    ExpectPoint(Origin(skeleton->modelMatrices[1]), {0, 0, 4});

    // The same asset growing in place (a reimport) rebinds too, rather than indexing past the caches.
    second->parents.push_back(1);
    second->bindPoses.push_back(Pose({0, 0, 2}));
    skeleton->UpdateBoneMatrices();
    ASSERT_EQ(skeleton->modelMatrices.size(), 3u);
    ExpectPoint(Origin(skeleton->modelMatrices[2]), {0, 0, 6});

    // An asset with fewer bind poses than bones leaves the rest at the identity pose.
    second->bindPoses.resize(1);
    skeleton->RebuildCache();
    EXPECT_EQ(skeleton->localPoses[1], BonePose{});
    EXPECT_EQ(skeleton->localPoses[2], BonePose{});
}

TEST_F(SkeletonTest, ExposedBonesSeedFromTheirObjectsAndThenDriveThem)
{
    const AssetPtr asset = ChainAsset();
    SceneObject* hand = AddChild("Hand");
    SceneObject* spare = AddChild("Spare");
    SceneObject* gone = AddChild("Gone");
    hand->SetLocalPosition({0, 5, 0});
    spare->SetLocalPosition({8, 8, 8});
    const uint64_t goneHandle = gone->GetHandle();
    SceneSystem::DestroyObject(goneHandle);
    SceneSystem::FlushDestroyQueue();
    ASSERT_EQ(SceneObject::Resolve(goneHandle), nullptr);

    SceneObject* body = SceneObject::Resolve(Body);
    const uint64_t handle = body->AddComponent(Skeleton::StaticType());
    auto* skeleton = static_cast<Skeleton*>(ObjectRegistry::Resolve(handle));
    skeleton->_skeleton = Handle<SkeletonAsset>(asset.get());
    // Only the first pair is usable: a bone of -1, a bone past the end, a stale object, an empty handle,
    // a handle that names a component, and a bone without an object (the lists differ in length).
    skeleton->_exposedBones.assign({2, -1, 3, 1, 1, 1, 0});
    skeleton->_exposedObjects.assign({Handle<SceneObject>(hand), Handle<SceneObject>(spare), Handle<SceneObject>(spare),
                                      Handle<SceneObject>(goneHandle), Handle<SceneObject>(), Handle<SceneObject>(handle)});
    skeleton->RebuildCache();

    // Building: the object is the source of its bone's pose.
    EXPECT_EQ(skeleton->localPoses[2].position, (Vec3{0, 5, 0}));
    EXPECT_EQ(skeleton->localPoses[1], asset->bindPoses[1]);
    EXPECT_EQ(skeleton->localPoses[0], asset->bindPoses[0]);

    // Updating: the bone drives the object, and the object's world matrix follows its parent's.
    const BonePose posed = Pose({0, 0, 2}, Quat::AngleAxis(30.0f, {1, 0, 0}), {1, 3, 1});
    skeleton->SetLocalPose(2, posed);
    skeleton->UpdateBoneMatrices();
    EXPECT_EQ(hand->_localPosition, posed.position);
    EXPECT_EQ(hand->_localRotation, posed.rotation);
    EXPECT_EQ(hand->_localScale, posed.scale);
    body->SetLocalPosition({10, 0, 0});
    ExpectPoint(hand->GetWorldPosition(), {10, 0, 2});
    EXPECT_EQ(spare->_localPosition, (Vec3{8, 8, 8}));
    EXPECT_EQ(spare->_localScale, (Vec3{1, 1, 1}));
}

TEST_F(SkeletonTest, HandlesToOtherKindsOfObjectReadAsNoAsset)
{
    Skeleton* skeleton = AddSkeleton(nullptr);
    // A document may name any object in the field; a scene object is not a bone table.
    skeleton->_skeleton = Handle<SkeletonAsset>(Body);
    EXPECT_EQ(skeleton->UpdateBoneMatrices(), skeleton->poseVersion);
    EXPECT_TRUE(skeleton->localPoses.empty());
    EXPECT_TRUE(skeleton->modelMatrices.empty());
}

// Cooked records of the bone table: the asset's own format, read back through the package like any asset.
std::vector<uint8_t> CookSkeleton(SkeletonAsset& asset) { return Testing::CookRecord(asset); }

bool LoadSkeleton(SkeletonAsset& asset, const std::vector<uint8_t>& record)
{
    CookedReader reader(record.data(), record.size());
    CookedReader payload;
    return asset.LoadCooked(reader, payload);
}

TEST(SkeletonAssetTest, CookedRecordsRoundTripAndBadOnesAreRefused)
{
    TypeRegistry::Start();
    const AssetPtr source = ChainAsset();
    source->boneNameHashes.assign({11, 22, 33});
    source->bindPoses.resize(2);
    const std::vector<uint8_t> record = CookSkeleton(*source);

    const AssetPtr loaded = MakeAsset({}, {});
    ASSERT_TRUE(LoadSkeleton(*loaded, record));
    EXPECT_TRUE(std::equal(loaded->parents.begin(), loaded->parents.end(), source->parents.begin(), source->parents.end()));
    EXPECT_TRUE(std::equal(loaded->bindPoses.begin(), loaded->bindPoses.end(), source->bindPoses.begin(),
                           source->bindPoses.end()));
    EXPECT_EQ(loaded->boneNameHashes[2], 33u);

    auto patched = [&record](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = record;
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
        return bytes;
    };
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    const Case cases[] = {{"empty", {}},
                          {"truncated in the poses", std::vector<uint8_t>(record.begin(), record.end() - 1)},
                          {"other version", patched(0, 2)},
                          {"bone count past the bytes", patched(4, 3000)},
                          {"bone count past i16 indices", patched(4, 0xffffffffu)},
                          {"more poses than bones", patched(8, 4)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const AssetPtr bad = ChainAsset();
        EXPECT_FALSE(LoadSkeleton(*bad, c.Bytes));
        EXPECT_TRUE(bad->parents.empty());
        EXPECT_TRUE(bad->bindPoses.empty());
    }

    // More bones than i16 indices can address cannot be cooked.
    const AssetPtr huge = MakeAsset(std::vector<int16_t>(SkeletonAsset::MaxBones + 1, -1), {});
    std::vector<uint8_t> out;
    std::vector<uint8_t> payload;
    CookedStringTable strings;
    CookedWriter writer(out, strings);
    CookedWriter payloadWriter(payload, strings);
    EXPECT_FALSE(huge->Cook(writer, payloadWriter));
}

// Version 2 records carry the bone names through the record's string table; version 1 records (hashes
// only) still load, and FindBone then compares hashes.
TEST(SkeletonAssetTest, NamedRecordsFindBonesByteForByteAndHashRecordsStillLoad)
{
    TypeRegistry::Start();
    const AssetPtr source = ChainAsset();
    source->SetBoneNames({"Root", "Spine", std::string("Ear\0L", 5)});
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    CookedStringTable strings;
    CookedWriter writer(record, strings);
    CookedWriter payloadWriter(payload, strings);
    ASSERT_TRUE(source->Cook(writer, payloadWriter));
    uint32_t version = 0;
    std::memcpy(&version, record.data(), sizeof(version));
    EXPECT_EQ(version, 2u);
    const CookedFlatStrings flat(strings);
    auto load = [&](SkeletonAsset& asset, const std::vector<uint8_t>& bytes, uint32_t stringCount) {
        CookedReader reader(bytes.data(), bytes.size());
        reader.SetStringTable(flat.Offsets.data(), flat.Bytes.data(), stringCount, static_cast<uint32_t>(flat.Bytes.size()));
        CookedReader none;
        return asset.LoadCooked(reader, none);
    };

    const AssetPtr loaded = MakeAsset({}, {});
    ASSERT_TRUE(load(*loaded, record, static_cast<uint32_t>(strings.Strings.size())));
    ASSERT_EQ(loaded->boneNames.size(), 3u);
    EXPECT_EQ(loaded->FindBone("Spine"), 1);
    EXPECT_EQ(loaded->FindBone(std::string("Ear\0L", 5)), 2);
    EXPECT_EQ(loaded->FindBone("Ear"), -1);
    EXPECT_EQ(loaded->FindBone("spine"), -1);
    EXPECT_EQ(loaded->boneNameHashes[1], HashName("Spine"));
    EXPECT_EQ(loaded->bindPoses.size(), source->bindPoses.size());

    // A name outside the string table, or a record cut short, refuses the whole table.
    const AssetPtr refused = ChainAsset();
    EXPECT_FALSE(load(*refused, record, 1));
    EXPECT_TRUE(refused->parents.empty());
    EXPECT_FALSE(load(*refused, std::vector<uint8_t>(record.begin(), record.end() - 1), 3));

    // Hashes alone keep the version 1 form, found by the hash of the name.
    const AssetPtr hashed = ChainAsset();
    hashed->boneNameHashes.assign({HashName("Root"), HashName("Spine"), HashName("Tail")});
    const std::vector<uint8_t> v1 = CookSkeleton(*hashed);
    std::memcpy(&version, v1.data(), sizeof(version));
    EXPECT_EQ(version, 1u);
    const AssetPtr old = MakeAsset({}, {});
    ASSERT_TRUE(LoadSkeleton(*old, v1));
    EXPECT_TRUE(old->boneNames.empty());
    EXPECT_EQ(old->FindBone("Tail"), 2);
    EXPECT_EQ(old->FindBone("Head"), -1);

    // A table of no bones has nothing to name: it keeps the version 1 form, and reads from either.
    const AssetPtr none = MakeAsset({}, {});
    const std::vector<uint8_t> noBones = CookSkeleton(*none);
    std::memcpy(&version, noBones.data(), sizeof(version));
    EXPECT_EQ(version, 1u);
    std::vector<uint8_t> noBonesV2 = noBones;
    noBonesV2[0] = 2;
    const AssetPtr empty = MakeAsset({}, {});
    EXPECT_TRUE(LoadSkeleton(*empty, noBones));
    EXPECT_TRUE(LoadSkeleton(*empty, noBonesV2));
    EXPECT_EQ(empty->GetBoneCount(), 0u);
}

TEST_F(SkeletonTest, AssetsFromAMountedPackagePoseTheSkeleton)
{
    AssetDatabase::Initialize();
    const AssetPtr source = ChainAsset();
    PackageWriterAsset entry;
    entry.Id = Guid{0x5ce1, 0x7};
    entry.TypeHash = SkeletonAsset::StaticType()->Hash;
    entry.Name = "Characters/Hero.skeleton";
    entry.Descriptor = CookSkeleton(*source);
    PackageWriter writer;
    writer.AddAsset(entry);
    const auto directory = std::filesystem::temp_directory_path() / ("qf-skeleton-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string path = (directory / "skeleton.qfpak").string();
    std::string error;
    ASSERT_TRUE(writer.WriteFile(path, error)) << error;
    ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;

    Asset* loaded = AssetDatabase::LoadProduct(entry.Id);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(TypeRegistry::IsA(loaded->GetType(), SkeletonAsset::StaticType()));
    Skeleton* skeleton = AddSkeleton(static_cast<SkeletonAsset*>(loaded));
    skeleton->UpdateBoneMatrices();
    ASSERT_EQ(skeleton->modelMatrices.size(), 3u);
    ExpectPoint(Origin(skeleton->modelMatrices[2]), {2, 3, 0});

    AssetDatabase::ReleaseRef(loaded);
    AssetDatabase::Terminate();
    std::filesystem::remove_all(directory);
    // The asset is gone: the skeleton keeps its poses but computes nothing more from them.
    skeleton->SetLocalPose(0, Pose({1, 1, 1}));
    EXPECT_EQ(skeleton->UpdateBoneMatrices(), skeleton->poseVersion);
}
} // namespace
} // namespace Quillfern
