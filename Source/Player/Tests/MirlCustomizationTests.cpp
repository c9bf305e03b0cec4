// MirlCustomization applying looks and masks to a small model built in a scene: parts instantiated from
// packaged prefabs, race switches, clamps, colours and textures, the magic hue, blinks, worn items and the
// tail's settle into its pose.
#include "Player/MirlCustomization.h"

#include "Core/Private/Scene/Tests/SceneDocumentTestSupport.h"
#include "Core/Private/Scene/Tests/ScenePackageFixture.h"

#include <Quillfern/Animation/SpringBone.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
Guid PartGuid(uint64_t n) { return Guid{n, 0x7A11ull}; }

// A part prefab: root -> "Base" -> "Bone", the shape the tail capture expects.
PackageWriterAsset PartPrefab(const Guid& id, const std::string& name)
{
    const uint64_t objectType = HashName("SceneObject");
    const std::string rows = fmt::format(
        R"({{"id":1,"parent":0,"type":"{0:016x}","fields":{{"name":"{1}"}},"components":[]}},)"
        R"({{"id":2,"parent":1,"type":"{0:016x}","fields":{{"name":"Base"}},"components":[]}},)"
        R"({{"id":3,"parent":2,"type":"{0:016x}","fields":{{"name":"Bone"}},"components":[]}})",
        objectType, name);
    PrefabAsset asset;
    asset.virtualPath = "Prefabs/" + name + ".prefab";
    asset.SetDocument(Testing::ParseText(fmt::format(R"({{"_type":"Prefab","formatVersion":1,"engineHash":"0000000000000000",)"
                                            R"("name":"{}","nextLocalId":100,"prefab":{{"base":"{}","overrides":{{}}}},)"
                                            R"("objects":[{}]}})",
                                            name, Guid{}.ToString(), rows)));
    EXPECT_NE(asset.GetDocument(), nullptr);
    return Testing::CookedEntry(asset, id, PrefabAsset::TypeHash, asset.virtualPath);
}

std::vector<float> Color4(const MaterialAsset& material, std::string_view name)
{
    const float missing[4] = {-1, -1, -1, -1};
    float out[4];
    material.GetVector4(HashName(name), missing, out);
    return {out[0], out[1], out[2], out[3]};
}

class MirlCustomizationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }

    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        level = SceneSystem::CreateScene("Level");
        SceneSystem::SetPrimaryScene(level);
        AssetDatabase::Initialize();
        Time::GetState()->time = 100.0;

        model = &Make("Mirl");
        custom = &Add<MirlCustomization>(*model);
        SceneObject& bodyObject = Make("Body", model);
        body = &Add<SkinnedMeshRenderer>(bodyObject);
        body->_materials.emplace_back(bodyShared.get());
        custom->_body = Handle<SkinnedMeshRenderer>(body);
        SceneObject& eyesObject = Make("Eyes", model);
        eyes = &Add<MeshRenderer>(eyesObject);
        eyes->_materials.emplace_back(eyesShared.get());
        custom->_eyes = Handle<MeshRenderer>(eyes);
        horn = &Make("Horn", model);
        Add<MeshRenderer>(*horn);
        custom->_horn = Handle<SceneObject>(horn);
        SceneObject& glow = Make("HornLight", horn);
        Add<MeshRenderer>(glow)._materials.emplace_back(glowShared.get());
        light = &Add<Light>(glow);
        custom->_hornLight = Handle<SceneObject>(&glow);
        teeth = &Make("Teeth", model);
        custom->_teeth = Handle<SceneObject>(teeth);
        batWing = &Make("BatWing", model);
        Add<SkinnedMeshRenderer>(*batWing)._materials.emplace_back(wingsShared.get());
        custom->_wingsBat.emplace_back(batWing);
        wingsRoot = &Make("WingsRoot", model);
        pegWing = &Make("PegWing", &Make("WingsMid", wingsRoot));
        Add<SkinnedMeshRenderer>(*pegWing);
        custom->_wingsPeg.emplace_back(pegWing);
        tailRoot = &Make("TailRoot", model);
        custom->_tailRoot = Handle<SceneObject>(tailRoot);
        for (int i = 0; i < 4; ++i)
        {
            textures.push_back(std::make_unique<TextureAsset>());
            textures.back()->assetId = Guid{uint64_t(50 + i), 1};
        }
    }
    void TearDown() override
    {
        for (Asset* prefab : loaded)
            AssetDatabase::ReleaseRef(prefab);
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }

    SceneObject& Make(const char* name, SceneObject* parent = nullptr)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, level, parent ? parent->GetHandle() : 0));
        EXPECT_NE(object, nullptr);
        return *object;
    }
    template <typename T> T& Add(SceneObject& object)
    {
        T* component = static_cast<T*>(Component::Resolve(object.AddComponent(T::StaticType())));
        EXPECT_NE(component, nullptr);
        return *component;
    }

    // Packages `count` part prefabs named Part0.. and returns their handles.
    MirlCustomization::HandleList<PrefabAsset> MountParts(int count)
    {
        PackageWriter writer;
        for (int i = 0; i < count; ++i)
            writer.AddAsset(PartPrefab(PartGuid(uint64_t(i + 1)), fmt::format("Part{}", i)));
        const std::string path = Testing::ScratchPath("qf-mirl-custom-tests", fmt::format("{}.qfpak", ++packages));
        std::string error;
        EXPECT_TRUE(writer.WriteFile(path, error)) << error;
        EXPECT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
        MirlCustomization::HandleList<PrefabAsset> list(Memory::GetResource(MemoryTag::Scene));
        for (int i = 0; i < count; ++i)
        {
            Asset* prefab = AssetDatabase::LoadProduct(PartGuid(uint64_t(i + 1)));
            EXPECT_NE(prefab, nullptr);
            loaded.push_back(prefab);
            list.emplace_back(prefab != nullptr ? prefab->GetHandle() : 0);
        }
        return list;
    }

    // Name of the one live part under the tail root, or "" when none is (destroyed ones are skipped).
    std::string ShownTail() const
    {
        std::string shown;
        for (uint32_t i = 0; i < tailRoot->GetChildCount(); ++i)
            if (const SceneObject* child = SceneObject::Resolve(tailRoot->GetChild(i)); child && !child->destroyed)
                shown += child->name;
        return shown;
    }

    MirlLook Look() const { return custom->_look; }
    MaterialAsset& BodyMaterial() const { return *static_cast<MaterialAsset*>(ObjectRegistry::Resolve(custom->_bodyMaterial)); }
    MaterialAsset& EyesMaterial() const { return *static_cast<MaterialAsset*>(ObjectRegistry::Resolve(custom->_eyesMaterial)); }
    static void Advance(MirlCustomization& c, float dt, int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            Time::GetState()->time += dt;
            Time::GetState()->deltaTime = dt;
            c.OnUpdate();
        }
    }

    std::unique_ptr<MaterialAsset> bodyShared = std::make_unique<MaterialAsset>();
    std::unique_ptr<MaterialAsset> eyesShared = std::make_unique<MaterialAsset>();
    std::unique_ptr<MaterialAsset> glowShared = std::make_unique<MaterialAsset>();
    std::unique_ptr<MaterialAsset> wingsShared = std::make_unique<MaterialAsset>();
    std::vector<std::unique_ptr<TextureAsset>> textures;
    std::vector<Asset*> loaded;
    uint64_t level = 0;
    SceneObject* model = nullptr;
    MirlCustomization* custom = nullptr;
    SkinnedMeshRenderer* body = nullptr;
    MeshRenderer* eyes = nullptr;
    SceneObject* horn = nullptr;
    Light* light = nullptr;
    SceneObject* teeth = nullptr;
    SceneObject* batWing = nullptr;
    SceneObject* wingsRoot = nullptr;
    SceneObject* pegWing = nullptr;
    SceneObject* tailRoot = nullptr;
    static inline int packages = 0;
};
} // namespace

TEST_F(MirlCustomizationTest, TailSelectionPastTheListThenBackShowsTheTail)
{
    custom->_tails = MountParts(3);
    MirlLook look = Look();
    struct Step
    {
        int32_t tailId;
        const char* shown;
    };
    // 5 is past the three tails: none shows. Going back to the last tail (2) must show it, and 1 after it.
    const Step steps[] = {{0, "Part0"}, {5, ""}, {2, "Part2"}, {1, "Part1"}, {-1, ""}, {-7, ""}, {1, "Part1"}};
    for (const Step& step : steps)
    {
        look.tailId = step.tailId;
        custom->SetLook(look);
        SceneSystem::FlushDestroyQueue();
        EXPECT_EQ(ShownTail(), step.shown) << "tailId " << step.tailId;
    }
    // The same ids with other colours keep the instance.
    const uint64_t instance = custom->_tailSlot.instance;
    look.tailColors[2] = Color{0.25f, 0.5f, 0.75f, 1};
    look.bodyColor1 = Color{0.5f, 0.5f, 0.5f, 1};
    custom->SetLook(look);
    EXPECT_EQ(custom->_tailSlot.instance, instance);
    EXPECT_EQ(ShownTail(), "Part1");
}

TEST_F(MirlCustomizationTest, EmptyTailListShowsNothingAndCapturesNothing)
{
    MirlLook look = Look();
    for (int32_t id : {0, 3, -1})
    {
        look.tailId = id;
        custom->SetLook(look);
        EXPECT_EQ(custom->_tailSlot.instance, 0u);
        EXPECT_EQ(custom->_tailIndex, -1);
    }
    custom->SetTailPose(1);
    EXPECT_FALSE(custom->_tailSettling);
}

TEST_F(MirlCustomizationTest, RaceSwitchesPartsShapesAndPupils)
{
    custom->_pupils.emplace_back(textures[0].get());
    custom->_pupils.emplace_back(textures[1].get());
    MirlLook look = Look();
    struct Case
    {
        MirlRace race;
        bool horn, peg, bat, teeth;
        float shape30;
        size_t pupil;
    };
    const Case cases[] = {
        {MirlRace::Bat, false, false, true, true, 100, 1},
        {MirlRace::Earth, false, false, false, false, 0, 0},
        {MirlRace::Unicorn, true, false, false, false, 0, 0},
        {MirlRace::Pegasus, false, true, false, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.race));
        look.race = c.race;
        custom->SetLook(look);
        EXPECT_EQ(horn->IsActiveSelf(), c.horn);
        EXPECT_EQ(pegWing->IsActiveSelf(), c.peg);
        EXPECT_EQ(batWing->IsActiveSelf(), c.bat);
        EXPECT_EQ(teeth->IsActiveSelf(), c.teeth);
        ASSERT_GE(body->_blendShapeWeights.size(), 30u);
        EXPECT_EQ(body->_blendShapeWeights[29], c.shape30);
        EXPECT_EQ(EyesMaterial().FindTexture(HashName("baseMap")), textures[c.pupil]->GetHandle());
    }
    // A Bat without its pupil entry keeps the texture it had.
    custom->_pupils.pop_back();
    look.race = MirlRace::Bat;
    custom->SetLook(look);
    EXPECT_EQ(EyesMaterial().FindTexture(HashName("baseMap")), textures[0]->GetHandle());
    // The body and the horn draw one copy of the body's material; the wings share one copy; the shared
    // assets themselves are untouched.
    EXPECT_EQ(body->_materials[0].Value, custom->_bodyMaterial);
    EXPECT_NE(custom->_bodyMaterial, bodyShared->GetHandle());
    EXPECT_EQ(static_cast<MeshRenderer*>(Component::Resolve(horn->GetComponent<MeshRenderer>()))->_materials[0].Value,
              custom->_bodyMaterial);
    EXPECT_EQ(static_cast<SkinnedMeshRenderer*>(Component::Resolve(pegWing->GetComponent<SkinnedMeshRenderer>()))->_materials[0].Value,
              custom->_wingsMaterial);
    EXPECT_TRUE(bodyShared->properties.empty());
}

TEST_F(MirlCustomizationTest, HornAndWingSizesAreClamped)
{
    struct Case
    {
        float hornSize, wingsSize, hornScale, wingsScale;
    };
    for (const Case& c : {Case{2.0f, 0.5f, 1.2f, 0.8f}, Case{0.1f, 3.0f, 0.7f, 1.2f}, Case{1.0f, 0.9f, 1.0f, 0.9f}})
    {
        MirlLook look = Look();
        look.hornSize = c.hornSize;
        look.wingsSize = c.wingsSize;
        custom->SetLook(look);
        EXPECT_EQ(horn->GetLocalScale().x, c.hornScale) << c.hornSize;
        EXPECT_EQ(wingsRoot->GetLocalScale().y, c.wingsScale) << c.wingsSize;
    }
}

TEST_F(MirlCustomizationTest, MagicColourKeepsOnlyTheHue)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        Color magic;
        Vec3 expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, {1, 0, 0}},         {{0.5f, 0.5f, 0.5f, 1}, {1, 0, 0}}, {{0.2f, 0.4f, 0.2f, 1}, {0, 1, 0}},
        {{0, 0, 0.3f, 1}, {0, 0, 1}},      {{1, 0, 0.5f, 1}, {1, 0, 0.5f}},    {{0.1f, 0.1f, 0.9f, 0}, {0, 0, 1}},
        // A look read from numbers too large for a float holds infinities: no hue to read, so red.
        {{inf, inf, 0, 1}, {1, 0, 0}},     {{0, inf, inf, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const Vec3 hue = MirlCustomization::MagicHueColor(c.magic);
        EXPECT_NEAR(hue.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(hue.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(hue.z, c.expected.z, 1e-5f);
    }
    MirlLook look = Look();
    look.magicColor = {0.2f, 0.4f, 0.2f, 1};
    custom->SetLook(look);
    EXPECT_NEAR(light->_color.g, 1.0f, 1e-5f);
    EXPECT_NEAR(light->_color.r, 0.0f, 1e-5f);
    const auto* glow = static_cast<MaterialAsset*>(ObjectRegistry::Resolve(custom->_hornLightMaterial));
    ASSERT_NE(glow, nullptr);
    EXPECT_NEAR(Color4(*glow, "emissionColor")[1], 25.0f, 1e-4f);
    custom->SetHornGlow(0.0f, 0.5f);
    EXPECT_EQ(Color4(*glow, "emissionColor")[1], 0.0f);
    EXPECT_EQ(light->_intensity, 0.5f);
}

TEST_F(MirlCustomizationTest, ColoursPatternsAndDecals)
{
    for (int i = 0; i < 4; ++i)
        custom->_patterns.emplace_back(textures[size_t(i)].get());
    custom->_femaleDecals = Handle<TextureAsset>(textures[0].get());
    custom->_maleDecals = Handle<TextureAsset>(textures[1].get());
    struct Case
    {
        int32_t pattern;
        MirlGender gender;
        size_t patternTexture, decals;
    };
    for (const Case& c : {Case{-3, MirlGender::Male, 0, 1}, Case{99, MirlGender::Female, 3, 0}, Case{2, MirlGender::Male, 2, 1}})
    {
        MirlLook look = Look();
        look.pattern = c.pattern;
        look.gender = c.gender;
        look.bodyColor0 = {0.5f, 0.25f, 0.125f, 1};
        look.eyesColors[1] = {0, 0.5f, 1, 1};
        look.pupilSize = 0.75f;
        custom->SetLook(look);
        EXPECT_EQ(BodyMaterial().FindTexture(HashName("pattern")), textures[c.patternTexture]->GetHandle()) << c.pattern;
        EXPECT_EQ(BodyMaterial().FindTexture(HashName("decals")), textures[c.decals]->GetHandle()) << c.pattern;
        EXPECT_EQ(Color4(BodyMaterial(), "pattern0"), (std::vector<float>{0.5f, 0.25f, 0.125f, 1}));
        EXPECT_EQ(Color4(EyesMaterial(), "color"), (std::vector<float>{0, 0.5f, 1, 1}));
        EXPECT_EQ(EyesMaterial().GetFloat(HashName("eyeSize"), 0), 0.75f);
    }
    // A missing decal texture leaves the one the material had.
    custom->_femaleDecals = Handle<TextureAsset>();
    MirlLook look = Look();
    look.gender = MirlGender::Female;
    custom->SetLook(look);
    EXPECT_EQ(BodyMaterial().FindTexture(HashName("decals")), textures[1]->GetHandle());
}

TEST_F(MirlCustomizationTest, BlinkClosesOpensAndWaits)
{
    custom->OnEnable();
    custom->SetLook(Look());
    const float dt = 0.02f;
    Advance(*custom, dt, 5); // 0.1 s into the blink: closing
    EXPECT_GT(body->_blendShapeWeights[15], 50.0f);
    EXPECT_LT(body->_blendShapeWeights[20], 1.0f);
    EXPECT_FALSE(custom->_blinkIdle);

    // A look set while the blink runs: shapes 1-15 and 26-29 change at once, 16-25 only as it opens.
    MirlLook look = Look();
    for (float& weight : look.blendShapes)
        weight = 40.0f;
    custom->SetLook(look);
    EXPECT_EQ(body->_blendShapeWeights[0], 40.0f);
    EXPECT_EQ(body->_blendShapeWeights[25], 40.0f);
    EXPECT_NE(body->_blendShapeWeights[17], 40.0f);

    Advance(*custom, dt, 16); // past 0.4 s: open again, idle, waiting
    EXPECT_TRUE(custom->_blinkIdle);
    EXPECT_NEAR(body->_blendShapeWeights[17], 40.0f, 1.0f);
    EXPECT_GE(custom->_blinkWait, 0.0f);
    EXPECT_LT(custom->_blinkWait, 6.0f);
    EXPECT_EQ(custom->_blinkSeed, 0x9e3779b9u * 1664525u + 1013904223u);

    // Between blinks a look changes every shape at once.
    for (float& weight : look.blendShapes)
        weight = 10.0f;
    custom->SetLook(look);
    EXPECT_EQ(body->_blendShapeWeights[17], 10.0f);
}

TEST_F(MirlCustomizationTest, MaskShowsItemObjectsAndPutsOnWornPrefabs)
{
    std::vector<SceneObject*> items;
    for (const char* name : {"Hat", "Scarf", "Bell"})
    {
        items.push_back(&Make(name, model));
        custom->_itemObjects.emplace_back(items.back());
    }
    custom->_wornPrefabs = MountParts(2);
    auto worn = [&] {
        std::string names;
        for (uint32_t i = 0; i < model->GetChildCount(); ++i)
            if (const SceneObject* child = SceneObject::Resolve(model->GetChild(i)); child && !child->destroyed &&
                                                                                   child->name.rfind("Part", 0) == 0)
                names += child->name;
        return names;
    };
    custom->SetItems(0b10001); // item object 0 and worn prefab 1 (bit 3 + 1)
    EXPECT_TRUE(items[0]->IsActiveSelf());
    EXPECT_FALSE(items[1]->IsActiveSelf());
    EXPECT_FALSE(items[2]->IsActiveSelf());
    EXPECT_EQ(worn(), "Part1");
    const uint64_t instance = custom->_wornInstances[1];
    custom->SetItems(0b10001);
    EXPECT_EQ(custom->_wornInstances[1], instance); // nothing new for an unchanged mask
    EXPECT_EQ(worn(), "Part1");
    custom->SetItems(0b01000); // bit 3: prefab 0 on, prefab 1 off
    EXPECT_EQ(custom->_wornInstances[1], 0u);
    SceneSystem::FlushDestroyQueue();
    EXPECT_EQ(worn(), "Part0");
    EXPECT_EQ(SceneObject::Resolve(instance), nullptr);
}

TEST_F(MirlCustomizationTest, TailSettlesIntoTheSitPoseAndBack)
{
    custom->_tails = MountParts(2);
    custom->_tailSitEulers.push_back({0, 0, 0});
    custom->_tailSitEulers.push_back({0, 90, 0});
    MirlLook look = Look();
    look.tailId = 1;
    custom->SetLook(look);
    SceneObject* tail = SceneObject::Resolve(custom->_tailSlot.instance);
    ASSERT_NE(tail, nullptr);
    SpringBone& spring = Add<SpringBone>(*tail);
    spring._stiffness = 0.7f;
    spring._damping = 0.2f;
    spring._gust = {1, 2, 3};
    custom->CaptureTail(); // takes the spring added after the part appeared
    ASSERT_EQ(custom->_tailSprings.size(), 1u);
    SceneObject* bone = custom->_tailBone.Resolve();
    ASSERT_NE(bone, nullptr);
    EXPECT_EQ(bone->name, "Bone");
    Advance(*custom, 0.6f, 1); // let the settle of the look run out

    custom->SetTailPose(1);
    const float half = 0.70710678f;
    // One step at once: a quarter of the way from the rest (identity) toward qY(90).
    const Quat expectedFirst = Quat{0, 0.25f * half, 0, 0.75f + 0.25f * half}.Normalized();
    EXPECT_NEAR(bone->GetLocalRotation().y, expectedFirst.y, 1e-5f);
    EXPECT_EQ(spring._stiffness, 1.0f);
    EXPECT_EQ(spring._damping, 0.3f);
    EXPECT_EQ(spring._gust, (Vec3{0, 0, 0}));
    Advance(*custom, 1.0f / 64, 3); // under 0.05 s: no step yet
    EXPECT_NEAR(bone->GetLocalRotation().y, expectedFirst.y, 1e-5f);
    Advance(*custom, 1.0f / 64, 1); // past 0.05 s: the second step
    EXPECT_GT(bone->GetLocalRotation().y, expectedFirst.y + 0.01f);
    Advance(*custom, 0.05f, 10); // past 0.5 s: exactly the target
    EXPECT_FLOAT_EQ(bone->GetLocalRotation().y, half);
    EXPECT_FLOAT_EQ(bone->GetLocalRotation().w, half);
    EXPECT_FALSE(custom->_tailSettling);

    custom->SetTailPose(0);
    EXPECT_EQ(spring._stiffness, 0.7f);
    EXPECT_EQ(spring._damping, 0.2f);
    EXPECT_EQ(spring._gust, (Vec3{1, 2, 3}));
    Advance(*custom, 0.05f, 12);
    EXPECT_EQ(bone->GetLocalRotation(), Quat::Identity());

    // Every pose but stand and sit is the lie pose.
    custom->_tailLieEulers.assign({Vec3{0, 0, 0}, Vec3{90, 0, 0}});
    for (int32_t pose : {2, 3, -1})
    {
        custom->SetTailPose(0);
        Advance(*custom, 0.05f, 12);
        custom->SetTailPose(pose);
        Advance(*custom, 0.05f, 12);
        EXPECT_FLOAT_EQ(bone->GetLocalRotation().x, half) << pose;
    }
}

TEST_F(MirlCustomizationTest, EarsAndStretchesFollowTheLook)
{
    SceneObject& ear = Make("EarR", model);
    ear.SetLocalPosition({1, 2, 3});
    custom->_earRight = Handle<SceneObject>(&ear);
    SceneObject& root = Make("LegRoot", model);
    root.SetLocalPosition({0, 1, 0});
    SceneObject& direction = Make("LegDir", model);
    direction.SetLocalRotation({0, 0.70710678f, 0, 0.70710678f}); // forward is +x
    SceneObject& control = Make("LegControl", &root);
    MirlStretch stretch;
    stretch.part = MirlBodyPart::BackLeft;
    stretch.maxValue = 2.0f;
    stretch.root = Handle<SceneObject>(&root);
    stretch.direction = Handle<SceneObject>(&direction);
    stretch.control = Handle<SceneObject>(&control);
    custom->_stretches.push_back(stretch);

    custom->SetLook(Look()); // all lengths 0: the control sits at its root
    EXPECT_EQ(control.GetLocalPosition(), (Vec3{0, 0, 0}));
    MirlLook look = Look();
    look.legsLength = 0.5f;
    look.earRightY = 90.0f;
    look.earsSize = 1.5f;
    custom->SetLook(look);
    EXPECT_NEAR(control.GetLocalPosition().x, 1.0f, 1e-5f);
    EXPECT_NEAR(control.GetLocalPosition().z, 0.0f, 1e-5f);
    EXPECT_EQ(ear.GetLocalPosition(), (Vec3{1, 2, 3}));
    EXPECT_NEAR(ear.GetLocalRotation().z, -0.70710678f, 1e-5f); // the right ear's Z angle is negated
    EXPECT_EQ(ear.GetLocalScale(), (Vec3{1.5f, 1.5f, 1.5f}));
}
