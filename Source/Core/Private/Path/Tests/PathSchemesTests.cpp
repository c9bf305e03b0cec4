#include "../../Frame/Tests/FakeModuleApi.h"

#include <Quillfern/Core/PathSchemes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Quillfern;

namespace
{
// The table is process-wide: each test registers its own names and removes them again.
struct ScopedScheme
{
    std::string Name;
    ScopedScheme(std::string name, std::string_view root) : Name(std::move(name)) { PathSchemes::Register(Name, root); }
    ~ScopedScheme() { PathSchemes::Unregister(Name); }
};
} // namespace

TEST(PathSchemes, ResolveJoinsTheRegisteredRoot)
{
    ScopedScheme project("project", "D:/Game");
    struct Case { std::string_view In; std::string_view Out; };
    const Case cases[] = {
        {"project://", "D:/Game"},
        {"project://Data\\a.bin", "D:/Game/Data/a.bin"},
        {"project://Data/", "D:/Game/Data"},
        // Unregistered names, other letter case and plain paths pass through untouched.
        {"Project://a", "Project://a"},
        {"other://a\\b\\", "other://a\\b\\"},
        {"ab", "ab"},
        {"", ""},
        {"D:/Game/x", "D:/Game/x"},
        // Only the first "://" separates the name.
        {"project://a://b", "D:/Game/a://b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.In << "'");
        EXPECT_EQ(PathSchemes::Resolve(c.In), c.Out);
    }
}

TEST(PathSchemes, EmptySchemeNameIsAName)
{
    EXPECT_EQ(PathSchemes::Resolve("://a"), "://a");
    ScopedScheme empty("", "/root");
    EXPECT_EQ(PathSchemes::Resolve("://a"), "/root/a");
}

TEST(PathSchemes, ToSchemePathMatchesTheLongestRootExactly)
{
    ScopedScheme project("project", "D:/Game");
    ScopedScheme data("data", "D:/Game/Data");
    struct Case { std::string_view In; std::string_view Out; };
    const Case cases[] = {
        {"D:/Game/a.bin", "project://a.bin"},
        {"D:/Game/Data/a", "data://a"},
        // Letter case counts as the file system counts it: another folder is no root's.
        {"d:/game/Other/a.bin", "d:/game/Other/a.bin"},
        {"d:/GAME/data/A", "d:/GAME/data/A"},
        {"D:/Game/data/A", "project://data/A"},
        // The longest matching root is the whole path: nothing is left to name.
        {"D:/Game/Data", "D:/Game/Data"},
        {"D:/Game/x\\y", "project://x/y"},
        // The root itself, a root that does not end at a separator, and scheme paths stay.
        {"D:/Game", "D:/Game"},
        {"D:/Game/", "D:/Game/"},
        {"D:/GameX/a", "D:/GameX/a"},
        {"project://a", "project://a"},
        {"E:/Game/a", "E:/Game/a"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.In << "'");
        EXPECT_EQ(PathSchemes::ToSchemePath(c.In), c.Out);
    }
}

TEST(PathSchemes, ResolveAndToSchemePathAreInverse)
{
    ScopedScheme project("project", "/opt/game");
    for (std::string_view schemePath : {"project://a", "project://Data/Sub/a.bin", "project://x.y"})
    {
        SCOPED_TRACE(schemePath);
        EXPECT_EQ(PathSchemes::ToSchemePath(PathSchemes::Resolve(schemePath)), schemePath);
    }
}

TEST(PathSchemes, SchemeRootedAtTheFileSystemRoot)
{
    ScopedScheme system("system", "/");
    struct Case { std::string_view SchemePath; std::string_view Path; };
    const Case cases[] = {
        {"system://a", "/a"},
        {"system://etc/hosts", "/etc/hosts"},
        {"system://x.y/z", "/x.y/z"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.SchemePath);
        EXPECT_EQ(PathSchemes::Resolve(c.SchemePath), c.Path);
        EXPECT_EQ(PathSchemes::ToSchemePath(c.Path), c.SchemePath);
    }
    EXPECT_EQ(PathSchemes::Resolve("system://"), "/");
    EXPECT_EQ(PathSchemes::ToSchemePath("/"), "/");
    // A longer root still wins below itself.
    ScopedScheme game("game", "/opt/game");
    EXPECT_EQ(PathSchemes::ToSchemePath("/opt/game/a"), "game://a");
    EXPECT_EQ(PathSchemes::ToSchemePath("/opt/gamer/a"), "system://opt/gamer/a");
}

TEST(PathSchemes, RegisterReplacesAndEveryChangeRaisesTheGeneration)
{
    const uint64_t start = PathSchemes::GetGeneration();
    PathSchemes::Register("gen-test", "/first");
    PathSchemes::Register("gen-test", "/second");
    EXPECT_EQ(PathSchemes::Resolve("gen-test://x"), "/second/x");
    PathSchemes::Unregister("gen-test");
    EXPECT_EQ(PathSchemes::Resolve("gen-test://x"), "gen-test://x");
    EXPECT_EQ(PathSchemes::ToSchemePath("/second/x"), "/second/x");
    // Removing an absent name changes nothing but still counts.
    PathSchemes::Unregister("never-registered");
    EXPECT_EQ(PathSchemes::GetGeneration(), start + 4);
}

TEST(PathSchemes, AdoptedInstanceReplacesTheOwnTable)
{
    ScopedScheme own("adopt-own", "/own");
    PathSchemes host;
    PathSchemes::AdoptInstance(&host);
    EXPECT_EQ(PathSchemes::GetInstance(), &host);
    EXPECT_EQ(PathSchemes::Resolve("adopt-own://a"), "adopt-own://a");
    PathSchemes::Register("adopt-host", "/host");
    EXPECT_EQ(PathSchemes::Resolve("adopt-host://a"), "/host/a");
    PathSchemes::AdoptInstance(nullptr);
    EXPECT_EQ(PathSchemes::Resolve("adopt-own://a"), "/own/a");
    EXPECT_EQ(PathSchemes::Resolve("adopt-host://a"), "adopt-host://a");
}

TEST(PathSchemes, ModuleTableCarriesTheHostInstance)
{
    ScopedScheme own("table-own", "/own");
    PathSchemes host;
    Testing::FakeModuleApi table;
    table.Bind();
    // Publishing writes only the scheme table's own slot.
    PathSchemes::PublishToModuleApi(table.Api());
    EXPECT_EQ(table.Services.Services[12], PathSchemes::GetInstance());
    EXPECT_EQ(table.CountFilled(), 1);
    table.Services.Services[12] = &host;
    PathSchemes::AdoptFromModuleApi(table.Api());
    EXPECT_EQ(PathSchemes::GetInstance(), &host);
    EXPECT_EQ(PathSchemes::Resolve("table-own://a"), "table-own://a");
    PathSchemes::AdoptInstance(nullptr);
    // A table too short to hold the slot, or without a table, changes nothing.
    Testing::FakeModuleApi shortTable(12);
    shortTable.Bind();
    PathSchemes::PublishToModuleApi(shortTable.Api());
    PathSchemes::AdoptFromModuleApi(shortTable.Api());
    Testing::FakeModuleApi unbound;
    PathSchemes::AdoptFromModuleApi(unbound.Api());
    EXPECT_EQ(shortTable.CountFilled(), 0);
    EXPECT_EQ(PathSchemes::Resolve("table-own://a"), "/own/a");
}

TEST(PathSchemes, ConcurrentResolveWhileRegistering)
{
    ScopedScheme stable("stable", "/stable");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
    {
        readers.emplace_back([&] {
            while (!stop.load())
            {
                if (PathSchemes::Resolve("stable://a") != "/stable/a")
                    ++wrong;
                const std::string flicker = PathSchemes::Resolve("flicker://a");
                if (flicker != "flicker://a" && flicker != "/f/a")
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i)
    {
        PathSchemes::Register("flicker", "/f");
        PathSchemes::Unregister("flicker");
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}
