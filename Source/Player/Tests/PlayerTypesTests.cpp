// The character's reflected component types as a document with no data makes them: defaults, field order,
// and the reflection's accessors; the customization's stretches and worn-items mask.
#include "Player/MirlCustomization.h"
#include "Player/MirlPose.h"

#include <Quillfern/Animation/AnimatorStateMachine.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/Variant.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
struct DestroyObject
{
    void operator()(Object* object) const { TypeRegistry::DestroyInstance(object); }
};
template <typename T> std::unique_ptr<T, DestroyObject> CreateByType()
{
    return std::unique_ptr<T, DestroyObject>(static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Scene)));
}

std::vector<std::string> OwnFieldNames(const TypeInfo* type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type->FieldCount; ++i)
        names.push_back(type->Fields[i].Name);
    return names;
}

const FieldInfo& Field(const TypeInfo* type, const char* name)
{
    const FieldInfo* field = type->FindField(HashName(name));
    EXPECT_NE(field, nullptr) << name;
    return *field;
}
} // namespace

TEST(MirlPoseType, ADocumentWithNoDataGivesTheDefaults)
{
    const auto pose = CreateByType<MirlPose>();
    ASSERT_NE(pose, nullptr);
    EXPECT_FALSE(pose->_customization || pose->_animator || pose->_skeleton || pose->_modelRoot || pose->_rootNeck ||
                 pose->_selfNeck || pose->_rootHead || pose->_selfHead);
    EXPECT_TRUE(pose->_wingAnimators.empty());
    const struct
    {
        const char* field;
        float value;
    } defaults[] = {{"_maxHeadAngleToCameraLock", 45}, {"_headSwitchAttention", 70}, {"_headAngleSpeed", 125},
                    {"_neckRotateMull", 3},            {"_headRotateMull", 10},       {"_jumpAngleMull", 600},
                    {"_addedHeight", 0.26f},           {"_slopeLimit", 35},           {"_maxEyesX", -30},
                    {"_maxEyesY", 0.4f}};
    for (const auto& d : defaults)
    {
        Variant value;
        Field(MirlPose::StaticType(), d.field).Get(pose.get(), &value);
        EXPECT_EQ(value.As<float>(), d.value) << d.field;
    }
    // The list field resizes through its element operations.
    const FieldInfo& wings = Field(MirlPose::StaticType(), "_wingAnimators");
    ASSERT_NE(wings.ElementOps, nullptr);
    wings.ElementOps->Resize(wings.AddressOf(pose.get()), 2);
    EXPECT_EQ(pose->_wingAnimators.size(), 2u);
    EXPECT_FALSE(pose->_wingAnimators[1]);
}

TEST(MirlPoseType, AVariantOfAnotherTypeLeavesAHandleAlone)
{
    const auto pose = CreateByType<MirlPose>();
    ASSERT_NE(pose, nullptr);
    const FieldInfo& animator = Field(MirlPose::StaticType(), "_animator");
    Variant held;
    held.Emplace<Handle<AnimatorStateMachine>>(uint64_t(77));
    animator.Set(pose.get(), &held);
    EXPECT_EQ(pose->_animator.Value, 77u);
    for (Variant other : {Variant(uint64_t(5)), Variant(Handle<SceneObject>(uint64_t(9)))})
    {
        animator.Set(pose.get(), &other);
        EXPECT_EQ(pose->_animator.Value, 77u);
    }
}

TEST(MirlCustomizationType, ADocumentWithNoReferencesIsValid)
{
    const TypeInfo* type = MirlCustomization::StaticType();
    const auto customization = CreateByType<MirlCustomization>();
    ASSERT_NE(customization, nullptr);
    EXPECT_EQ(OwnFieldNames(type),
              (std::vector<std::string>{"_look", "_items", "_body", "_skeleton", "_eyes", "_horn", "_hornLight", "_teeth",
                                        "_tongue", "_tongueShown", "_wingsBat", "_wingsPeg", "_earRight", "_earLeft",
                                        "_stretches", "_tailRoot", "_headRoot", "_tails", "_manes", "_backs",
                                        "_itemObjects", "_wornPrefabs", "_pupils", "_patterns", "_maleDecals",
                                        "_femaleDecals", "_tailSitEulers", "_tailLieEulers"}));
    const Attribute* ticks = type->FindAttribute(AttributeHash::BehaviorTicks);
    ASSERT_NE(ticks, nullptr);
    EXPECT_EQ(ticks->Value.As<int64_t>(), 1);
    EXPECT_EQ(customization->_look, MirlLook());
    EXPECT_EQ(customization->_items, 0u);
    EXPECT_EQ(customization->_tailIndex, -1);
    EXPECT_EQ(customization->_tailSlot.index, -1);
    EXPECT_EQ(customization->_blinkSeed, 0x9e3779b9u);
    EXPECT_EQ(customization->_hornGlow, 1.0f);

    // The look travels whole through the reflection; anything else is ignored.
    const FieldInfo& look = Field(type, "_look");
    Variant value;
    look.Get(customization.get(), &value);
    value.As<MirlLook>().race = MirlRace::Bat;
    look.Set(customization.get(), &value);
    EXPECT_EQ(customization->_look.race, MirlRace::Bat);
    Variant other(int64_t(3));
    look.Set(customization.get(), &other);
    EXPECT_EQ(customization->_look.race, MirlRace::Bat);

    // New stretches made through the reflection are zero.
    const FieldInfo& stretches = Field(type, "_stretches");
    ASSERT_NE(stretches.ElementOps, nullptr);
    stretches.ElementOps->Resize(stretches.AddressOf(customization.get()), 1);
    ASSERT_EQ(customization->_stretches.size(), 1u);
    EXPECT_EQ(customization->_stretches[0].part, MirlBodyPart::None);
    EXPECT_EQ(customization->_stretches[0].maxValue, 0.0f);
    EXPECT_FALSE(customization->_stretches[0].control);
}

TEST(MirlCustomizationType, StretchDistanceFollowsItsPart)
{
    MirlLook look;
    look.legsLength = 0.5f;
    look.neckLength = 10;
    look.backLength = 20;
    const struct
    {
        uint8_t part;
        float expected;
    } cases[] = {{0, 8}, {1, 0.6f}, {2, 2}, {5, 2}, {7, 2}, {8, 0.3f}, {9, 8}, {255, 8}};
    for (const auto& c : cases)
    {
        MirlStretch stretch;
        stretch.part = static_cast<MirlBodyPart>(c.part);
        stretch.offset = 2;
        stretch.maxValue = 4;
        EXPECT_FLOAT_EQ(stretch.Distance(look), c.expected) << int(c.part);
    }
}

TEST(MirlCustomizationType, MaskBitsShowItemsThenWornPrefabs)
{
    MirlCustomization customization;
    customization._itemObjects.resize(3);
    customization._wornPrefabs.resize(2);
    const struct
    {
        uint64_t mask;
        std::vector<bool> items;
        std::vector<bool> worn;
    } cases[] = {
        {0x1, {true, false, false}, {false, false}},
        {0x8, {false, false, false}, {true, false}},
        {0x10, {false, false, false}, {false, true}},
        {0x1A, {false, true, false}, {true, true}},
    };
    for (const auto& c : cases)
    {
        customization._items = c.mask;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(customization.ItemObjectShown(i), c.items[i]) << c.mask << " item " << i;
        for (size_t j = 0; j < 2; ++j)
            EXPECT_EQ(customization.WornPrefabPresent(j), c.worn[j]) << c.mask << " worn " << j;
    }
    // Past 64 entries the bit numbers wrap to the low bits.
    customization._itemObjects.resize(63);
    customization._items = 0x1;
    EXPECT_TRUE(customization.WornPrefabPresent(1));
    EXPECT_FALSE(customization.WornPrefabPresent(0));
}
