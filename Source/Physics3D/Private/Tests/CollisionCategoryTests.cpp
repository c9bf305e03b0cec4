#include "PhysicsTestSupport.h"

#include <Quillfern/Physics3D/CollisionCategories.h>
#include <Quillfern/Testing/LogCapture.h>

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
std::vector<std::string> CategoryNamesOf(std::string_view text)
{
    std::vector<std::string> names;
    ForEachCategoryName(text, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

std::string ManyCategoryNames(int count, const char* prefix)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += fmt::format("{}{}{}", i == 0 ? "" : ",", prefix, i);
    return text;
}

std::vector<std::string> PhysicsWarnings(Testing::ScopedLogCapture& capture)
{
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Category == "Physics" && record.Level == LogLevel::Warn)
            lines.push_back(record.Message);
    return lines;
}
} // namespace

TEST(CollisionCategories, NameListGrammar)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {" Ground ,\tPlayer\t,, ,", {"Ground", "Player"}},
        {"", {}},
        {" \t ", {}},
        {"a b", {"a b"}},
        {",Default", {"Default"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CategoryNamesOf(c.text), c.names);
    }
}

TEST(CollisionCategories, VocabularyBitsFollowTheSortedHashes)
{
    CategoryVocabulary vocabulary;
    EXPECT_TRUE(BuildCategoryVocabulary(vocabulary, "Default"));
    int32_t undeclared = 0;
    const CollisionFilter filter =
        MakeCollisionFilter(vocabulary, "Default", PhysicsCategoryMatch::AllExcept, "", undeclared);
    EXPECT_EQ(filter.categoryBits, 1u);
    EXPECT_EQ(filter.maskBits, ~0ull);
    EXPECT_EQ(filter.group, 0);
    EXPECT_EQ(undeclared, 0);

    // Doubled names count once; reordering and blanks rebuild to the same list: no change.
    EXPECT_TRUE(BuildCategoryVocabulary(vocabulary, "B, A, B"));
    EXPECT_EQ(vocabulary.hashes.size(), 2u);
    EXPECT_FALSE(BuildCategoryVocabulary(vocabulary, "A,B"));
    const int32_t bitOfA = vocabulary.IndexOf(HashName("A"));
    EXPECT_EQ(bitOfA, HashName("A") < HashName("B") ? 0 : 1);
    EXPECT_EQ(vocabulary.IndexOf(HashName("a")), -1); // case matters

    // Only with an empty list accepts nothing; undeclared names add up over both lists.
    const CollisionFilter only = MakeCollisionFilter(vocabulary, "A, Ghost", PhysicsCategoryMatch::Only, "Ghost", undeclared);
    EXPECT_EQ(only.categoryBits, 1ull << bitOfA);
    EXPECT_EQ(only.maskBits, 0u);
    EXPECT_EQ(undeclared, 2);
}

TEST(CollisionCategories, SixtyFourNamesResolveSixtyThree)
{
    CategoryVocabulary vocabulary;
    EXPECT_TRUE(BuildCategoryVocabulary(vocabulary, ManyCategoryNames(64, "Layer")));
    EXPECT_EQ(vocabulary.hashes.size(), 63u);
    EXPECT_EQ(vocabulary.dropped, 1);
    EXPECT_TRUE(std::is_sorted(vocabulary.hashes.begin(), vocabulary.hashes.end()));
    // The name dropped is the one with the largest hash.
    uint64_t largest = 0;
    for (int i = 0; i < 64; ++i)
        largest = std::max(largest, HashName(fmt::format("Layer{}", i)));
    EXPECT_EQ(vocabulary.IndexOf(largest), -1);
}

TEST(CollisionCategories, QueryWithoutCategoriesBelongsToEveryBit)
{
    CategoryVocabulary vocabulary;
    BuildCategoryVocabulary(vocabulary, "Default, Water");
    int32_t undeclared = 0;
    const CollisionFilter query = MakeQueryFilter(vocabulary, " ", PhysicsCategoryMatch::AllExcept, "", undeclared);
    EXPECT_EQ(query.categoryBits, ~0ull);
    EXPECT_EQ(query.maskBits, ~0ull);
    const CollisionFilter named = MakeQueryFilter(vocabulary, "Water", PhysicsCategoryMatch::Only, "Default", undeclared);
    EXPECT_EQ(named.categoryBits, 1ull << vocabulary.IndexOf(HashName("Water")));
    EXPECT_EQ(named.maskBits, 1ull << vocabulary.IndexOf(HashName("Default")));
}

using PhysicsCategoryWorld = PhysicsSceneTest;

TEST_F(PhysicsCategoryWorld, WarnsAboutUndeclaredNamesAndEmptyFilters)
{
    SceneObject& crate = MakeObject("Crate");
    Testing::ScopedLogCapture capture;
    const CollisionFilter filter =
        PhysicsWorld::Instance().ResolveFilterFor(crate.GetHandle(), "Ghost", PhysicsCategoryMatch::AllExcept, "");
    EXPECT_EQ(filter.categoryBits, 0u);
    PhysicsWorld::Instance().ResolveFilterFor(0, "Default", PhysicsCategoryMatch::Only, "Ghost, Fog");
    bool hitTriggers = false;
    PhysicsQueryFilter query;
    query.isCategories = "Ghost";
    query.acceptCategories = "Default";
    PhysicsWorld::Instance().ResolveQueryFilterFor(query, hitTriggers);
    EXPECT_EQ(PhysicsWarnings(capture),
              (std::vector<std::string>{
                  "'Crate' uses 1 category the project doesn't declare (ignored)",
                  "'Crate' resolved to no categories from 'Ghost' (nothing will collide with it)",
                  "'<destroyed>' uses 2 categories the project doesn't declare (ignored)",
                  "a query uses 1 category the project doesn't declare (is 'Ghost', accepts 'Default'). Ignored",
              }));
}

TEST_F(PhysicsCategoryWorld, QueryTriggerFlag)
{
    struct Case
    {
        QueryTriggers triggers;
        bool settingsHit;
        bool expected;
    };
    const Case cases[] = {{QueryTriggers::UseSettings, true, true},  {QueryTriggers::UseSettings, false, false},
                          {QueryTriggers::Hit, false, true},         {QueryTriggers::Ignore, true, false},
                          {static_cast<QueryTriggers>(7), true, false}};
    for (const Case& c : cases)
    {
        Settings.queriesHitTriggers = c.settingsHit;
        PhysicsQueryFilter query;
        query.triggers = c.triggers;
        bool hitTriggers = !c.expected;
        PhysicsWorld::Instance().ResolveQueryFilterFor(query, hitTriggers);
        EXPECT_EQ(hitTriggers, c.expected);
    }
}

TEST_F(PhysicsCategoryWorld, ChangedTextRebuildsTheVocabularyAtTheNextStep)
{
    Testing::ScopedLogCapture capture;
    Settings.categories = ManyCategoryNames(64, "Layer");
    Steps(1);
    Settings.categories = ManyCategoryNames(64, "Team");
    Steps(1);
    const std::string line = "the project declares 64 categories and this build resolves the 1st 63";
    EXPECT_EQ(PhysicsWarnings(capture), (std::vector<std::string>{line, line}));
    EXPECT_EQ(PhysicsWorld::Instance().vocabulary.hashes.size(), 63u);

    // A reordered list is a changed text but the same vocabulary: nothing is logged.
    Settings.categories = "B, A";
    Steps(1);
    capture.Take();
    Settings.categories = "A,B";
    Steps(1);
    EXPECT_TRUE(PhysicsWarnings(capture).empty());
    EXPECT_EQ(PhysicsWorld::Instance().categoriesText, "A,B");
}
