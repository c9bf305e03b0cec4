#include "Player/MirlLook.h"

#include <Quillfern/Core/Variant.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using Quillfern::Color;

namespace
{
const std::string WhiteText = R"({"_r":1,"_g":1,"_b":1,"_a":1})";

std::string WhiteList(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + WhiteText;
    return out;
}

// The default look as the server stores it, key for key.
std::string DefaultText()
{
    return R"({"BodyColor0":)" + WhiteText + R"(,"BodyColor1":)" + WhiteText + R"(,"MagicColor":)" + WhiteText +
           R"(,"Race":0,"Gender":0,"Pattern":0,"ManeID":0,"BackID":0,"TailID":0)"
           R"(,"EarsRotateRightX":0,"EarsRotateRightY":0,"EarsRotateLeftX":0,"EarsRotateLeftY":0,"EarsSizeSize":1)"
           R"(,"PupilSize":1.1,"HornSize":1,"WingsSize":1,"LegsLenght":0,"BackLenght":0,"NeckLenght":0)"
           R"(,"PlayerName":"Mirl","BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,20,20,0,0,0,0,0,0,0,0,0,0,0,0])" +
           R"(,"ManeColors":[)" + WhiteList(6) + R"(],"BackColors":[)" + WhiteList(6) + R"(],"TailsColors":[)" +
           WhiteList(6) + R"(],"WingsColors":[)" + WhiteList(3) + R"(],"EyesColors":[)" + WhiteList(2) + "]}";
}

// The text ToJson writes for the float in the first ear angle.
std::string FloatText(float value)
{
    MirlLook look;
    look.earRightX = value;
    const std::string text = MirlLook::ToJson(look);
    const size_t start = text.find("\"EarsRotateRightX\":") + 19;
    return text.substr(start, text.find(',', start) - start);
}
} // namespace

TEST(MirlLook, DefaultLookIsWrittenExactly)
{
    const std::string text = MirlLook::ToJson(MirlLook());
    EXPECT_EQ(text, DefaultText());
    EXPECT_EQ(text.size(), 1245u);
}

TEST(MirlLook, UnusableTextGivesTheDefaultLook)
{
    for (const char* text : {"", "[]", "null", "5", "\"look\"", "{\"Race\":3", "{\"Race\":3} x", "{\"Race\":3,}"})
        EXPECT_EQ(MirlLook::FromJson(text), MirlLook()) << text;
}

TEST(MirlLook, ScalarKeysReadAsTheServerMeansThem)
{
    struct Case
    {
        const char* text;
        std::function<bool(const MirlLook&)> holds;
    };
    const Case cases[] = {
        {R"({"Race":7})", [](const MirlLook& l) { return l.race == MirlRace::Bat; }},
        {R"({"Race":-2})", [](const MirlLook& l) { return l.race == MirlRace::Earth; }},
        {R"({"Race":2.9})", [](const MirlLook& l) { return l.race == MirlRace::Pegasus; }},
        {R"({"Race":"2"})", [](const MirlLook& l) { return l.race == MirlRace::Earth; }},
        {R"({"Race":1e30})", [](const MirlLook& l) { return l.race == MirlRace::Earth; }},
        {R"({"Gender":0.5})", [](const MirlLook& l) { return l.gender == MirlGender::Female; }},
        {R"({"Gender":3})", [](const MirlLook& l) { return l.gender == MirlGender::Male; }},
        {R"({"Gender":true})", [](const MirlLook& l) { return l.gender == MirlGender::Female; }},
        {R"({"TailID":-1})", [](const MirlLook& l) { return l.tailId == -1; }},
        {R"({"TailID":2.7})", [](const MirlLook& l) { return l.tailId == 2; }},
        {R"({"TailID":4294967298})", [](const MirlLook& l) { return l.tailId == 2; }},
        {R"({"TailID":1e20,"ManeID":-3.5,"BackID":null,"Pattern":18446744073709551615})",
         [](const MirlLook& l) { return l.tailId == 0 && l.maneId == -3 && l.backId == 0 && l.pattern == 0; }},
        {R"({"PupilSize":"big","HornSize":0.75,"NeckLenght":2})",
         [](const MirlLook& l) { return l.pupilSize == 1.1f && l.hornSize == 0.75f && l.neckLength == 2.0f; }},
        {R"({"PlayerName":5})", [](const MirlLook& l) { return l.name == "Mirl"; }},
        {R"({"PlayerName":"Ann","PlayerName":"Bo"})", [](const MirlLook& l) { return l.name == "Ann"; }},
        {R"({"LegsLength":3,"TailColors":[{"_r":0}],"EarsSize":2,"legsLenght":4})",
         [](const MirlLook& l) { return l == MirlLook(); }},
        {R"({"LegsLenght":3,"TailsColors":[{"_r":0}],"EarsSizeSize":2,"BackLenght":5})",
         [](const MirlLook& l) {
             return l.legsLength == 3 && l.tailColors[0] == Color{0, 1, 1, 1} && l.earsSize == 2 && l.backLength == 5;
         }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds(MirlLook::FromJson(c.text))) << c.text;
}

TEST(MirlLook, ColoursAndListsTakeOnlyWhatFits)
{
    const Color white{1, 1, 1, 1};
    EXPECT_EQ(MirlLook::FromJson(R"({"BodyColor0":{"_r":0.5}})").bodyColor0, (Color{0.5f, 1, 1, 1}));
    EXPECT_EQ(MirlLook::FromJson(R"({"BodyColor0":"red"})").bodyColor0, white);
    EXPECT_EQ(MirlLook::FromJson(R"({"MagicColor":{"_r":0,"_g":"x","_b":0.25,"_a":0}})").magicColor,
              (Color{0, 1, 0.25f, 0}));

    const MirlLook mane = MirlLook::FromJson(R"({"ManeColors":[{"_r":0},5]})");
    EXPECT_EQ(mane.maneColors[0], (Color{0, 1, 1, 1}));
    EXPECT_EQ(mane.maneColors[1], white);
    const MirlLook wings = MirlLook::FromJson(R"({"WingsColors":[{"_r":0},{"_r":0},{"_r":0},{"_r":0},{"_r":0}]})");
    ASSERT_EQ(wings.wingsColors.size(), 3u);
    EXPECT_EQ(wings.wingsColors[2], (Color{0, 1, 1, 1}));

    const MirlLook three = MirlLook::FromJson(R"({"BlendShapes":[1,2,3]})");
    EXPECT_EQ(three.blendShapes[0], 1);
    EXPECT_EQ(three.blendShapes[2], 3);
    EXPECT_EQ(three.blendShapes[3], 0);
    EXPECT_EQ(three.blendShapes[15], 20);
    EXPECT_EQ(three.blendShapes[16], 20);

    std::string forty = R"({"BlendShapes":[)";
    for (int i = 0; i < 40; ++i)
        forty += (i ? "," : "") + std::to_string(i + 100);
    const MirlLook many = MirlLook::FromJson(forty + "]}");
    ASSERT_EQ(many.blendShapes.size(), MirlLook::BlendShapeCount);
    EXPECT_EQ(many.blendShapes[28], 128);

    const MirlLook mixed = MirlLook::FromJson(R"({"BlendShapes":["a",5]})");
    EXPECT_EQ(mixed.blendShapes[0], 0);
    EXPECT_EQ(mixed.blendShapes[1], 5);
}

TEST(MirlLook, FloatsAreWrittenInTheirShortestForm)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        {1.0f, "1"},       {1.1f, "1.1"},     {20.0f, "20"},     {0.5f, "0.5"},
        {10000.0f, "10000"}, {100000.0f, "1e+05"}, {0.00001f, "1e-05"}, {-0.0f, "-0"},
        {inf, "3.4028235e+38"}, {-inf, "-3.4028235e+38"}, {std::nanf(""), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatText(c.value), c.text) << c.text;

    // A number too large for 32 bits reads as infinity and is written back as the largest float.
    const MirlLook huge = MirlLook::FromJson(R"({"LegsLenght":1e39,"BlendShapes":[-1e39]})");
    const MirlLook again = MirlLook::FromJson(MirlLook::ToJson(huge));
    EXPECT_EQ(again.legsLength, std::numeric_limits<float>::max());
    EXPECT_EQ(again.blendShapes[0], std::numeric_limits<float>::lowest());
}

TEST(MirlLook, NamesAreEscapedAndReadBack)
{
    MirlLook look;
    look.name = "a\"b\\c\td\x7f\xc3\xa9\x01";
    const std::string text = MirlLook::ToJson(look);
    EXPECT_NE(text.find(R"("PlayerName":"a\"b\\c\u0009d)" "\x7f\xc3\xa9" R"(\u0001")"), std::string::npos) << text;
    EXPECT_EQ(MirlLook::FromJson(text).name, look.name);
}

TEST(MirlLook, EveryFieldSurvivesTheRoundTrip)
{
    MirlLook look;
    look.bodyColor0 = {0.1f, 0.2f, 0.3f, 0.4f};
    look.bodyColor1 = {1e-30f, 3.4e38f, -7.0f, 0.333333343f};
    look.magicColor = {0.2f, 0.4f, 0.2f, 1};
    look.race = MirlRace::Unicorn;
    look.gender = MirlGender::Male;
    look.pattern = 2147483647;
    look.maneId = -2147483647 - 1;
    look.backId = 3;
    look.tailId = -1;
    look.earRightX = 12.5f;
    look.earLeftY = -45.0f;
    look.earsSize = 1.0000001f;
    look.legsLength = 0.1f + 0.2f;
    look.neckLength = std::numeric_limits<float>::denorm_min();
    look.name = "Night Shade";
    for (size_t i = 0; i < look.blendShapes.size(); ++i)
        look.blendShapes[i] = static_cast<float>(i) * 3.7f - 10.0f;
    look.eyesColors[1] = {0, 0.5f, 1.0f / 3.0f, 0.9f};
    look.tailColors[5] = {0.7f, 0.8f, 0.9f, 0.01f};
    EXPECT_EQ(MirlLook::FromJson(MirlLook::ToJson(look)), look);
}

TEST(MirlLook, IsAReflectedValueACopyKeepsItsListsOnTheSceneTag)
{
    const Quillfern::TypeInfo* type = MirlLook::StaticType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetName(), "MirlLook");
    ASSERT_EQ(type->FieldCount, 27u);
    EXPECT_STREQ(type->Fields[3].Name, "race");
    EXPECT_STREQ(type->Fields[20].Name, "name");
    EXPECT_STREQ(type->Fields[26].Name, "eyesColors");
    EXPECT_NE(type->Fields[21].ElementOps, nullptr);

    MirlLook look;
    look.race = MirlRace::Bat;
    Quillfern::Variant held;
    held.Emplace<MirlLook>(look);
    EXPECT_EQ(held.As<MirlLook>().race, MirlRace::Bat);

    Quillfern::Variant race;
    type->Fields[3].Get(&look, &race);
    EXPECT_EQ(race.As<int64_t>(), 3);

    const MirlLook copy(look);
    EXPECT_EQ(copy.blendShapes.get_allocator().resource(), look.blendShapes.get_allocator().resource());
}
