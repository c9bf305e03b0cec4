// WorldItems: spawning packaged prefabs by view under the kind's root, replacing a respawn, removal, the
// lookups, the warning for a missing prefab, the first-run sweep of hand-placed things and the rotation.
#include "World/WorldItems.h"

#include "Core/Private/Scene/Tests/SceneDocumentTestSupport.h"
#include "Core/Private/Scene/Tests/ScenePackageFixture.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
Guid ThingGuid(uint64_t n) { return Guid{n, 0x17E5ull}; }

// A prefab: root -> "Lid", so a hit on a child can be traced back to its entry.
PackageWriterAsset ThingPrefab(const Guid& id, const std::string& name)
{
    const uint64_t objectType = HashName("SceneObject");
    const std::string rows = fmt::format(
        R"({{"id":1,"parent":0,"type":"{0:016x}","fields":{{"name":"{1}"}},"components":[]}},)"
        R"({{"id":2,"parent":1,"type":"{0:016x}","fields":{{"name":"Lid"}},"components":[]}})",
        objectType, name);
    PrefabAsset asset;
    asset.virtualPath = "Prefabs/" + name + ".prefab";
    asset.SetDocument(Testing::ParseText(fmt::format(R"({{"_type":"Prefab","formatVersion":1,"engineHash":"0000000000000000",)"
                                                     R"("name":"{}","nextLocalId":100,"prefab":{{"base":"{}","overrides":{{}}}},)"
                                                     R"("objects":[{}]}})",
                                                     name, Guid{}.ToString(), rows)));
    return Testing::CookedEntry(asset, id, PrefabAsset::TypeHash, asset.virtualPath);
}

class WarnSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(mutex);
        if (event.Level == int32_t(LogLevel::Warn) && event.Category == "World")
            lines.emplace_back(event.Message);
    }
    void Flush() override {}
    std::mutex mutex;
    std::vector<std::string> lines;
};

ItemEventHeader Event(int32_t type, uint8_t idByte, uint16_t view = 0, std::string text = {})
{
    ItemEventHeader header;
    header.eventType = type;
    header.id[0] = idByte;
    header.view = view;
    header.name = std::move(text);
    return header;
}

class WorldItemsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }

    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        level = SceneSystem::CreateScene("Level");
        SceneSystem::SetPrimaryScene(level);
        AssetDatabase::Initialize();
        SceneObject& owner = Make("Items");
        world = static_cast<WorldItems*>(Component::Resolve(owner.AddComponent(WorldItems::StaticType())));
        ASSERT_NE(world, nullptr);
        stacks = &Make("Stacks");
        boxes = &Make("Boxes");
        stores = &Make("Stores");
        world->_itemsRoot = Handle<SceneObject>(stacks);
        world->_containersRoot = Handle<SceneObject>(boxes);
        world->_storesRoot = Handle<SceneObject>(stores);

        PackageWriter writer;
        for (uint64_t i = 1; i <= 3; ++i)
            writer.AddAsset(ThingPrefab(ThingGuid(i), fmt::format("Thing{}", i)));
        const std::string path = Testing::ScratchPath("qf-world-items-tests", "things.qfpak");
        std::string error;
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
        for (uint64_t i = 1; i <= 3; ++i)
        {
            Asset* prefab = AssetDatabase::LoadProduct(ThingGuid(i));
            ASSERT_NE(prefab, nullptr);
            loaded.push_back(prefab);
        }
        world->_itemPrefabs.emplace_back(loaded[0]->GetHandle());
        world->_containerPrefabs.emplace_back(loaded[1]->GetHandle());
        world->_storePrefabs.emplace_back(loaded[2]->GetHandle());
        world->_storePrefabs.emplace_back(loaded[2]->GetHandle());
        world->_storePrefabs.emplace_back(loaded[2]->GetHandle());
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
    // Live children of a root: those not yet destroyed.
    static int LiveChildren(const SceneObject& root)
    {
        int live = 0;
        for (uint32_t i = 0; i < root.GetChildCount(); ++i)
            if (const SceneObject* child = SceneObject::Resolve(root.GetChild(i)); child && !child->destroyed)
                ++live;
        return live;
    }

    uint64_t level = 0;
    WorldItems* world = nullptr;
    SceneObject* stacks = nullptr;
    SceneObject* boxes = nullptr;
    SceneObject* stores = nullptr;
    std::vector<Asset*> loaded;
};
} // namespace

TEST_F(WorldItemsTest, ASpawnPlacesThePrefabAndASecondSpawnOfTheSameIdReplacesIt)
{
    EXPECT_EQ(WorldItems::Instance(), world);
    ItemEventHeader spawn = Event(1, 7, 0, "Chest");
    spawn.position[0] = 3;
    spawn.angles[0] = 90;
    const Item apple{.kind = 7};
    EXPECT_TRUE(world->Apply(spawn, std::span(&apple, 1)));
    ASSERT_EQ(world->entries.size(), 1u);
    const SceneObject* first = world->entries[0].object.Resolve();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetParent(), boxes->GetHandle());
    EXPECT_NEAR(first->GetWorldPosition().x, 3.0f, 1e-5f);
    EXPECT_EQ(world->entries[0].items.size(), 1u);
    EXPECT_EQ(world->entries[0].displayName, "Chest");

    EXPECT_TRUE(world->Apply(spawn, {}));
    ASSERT_EQ(world->entries.size(), 1u);
    EXPECT_EQ(LiveChildren(*boxes), 1);
    EXPECT_TRUE(first->destroyed);

    // The same id under another kind is another entry; removal takes only its own kind.
    EXPECT_TRUE(world->Apply(Event(5, 7, 1, "Shop"), {}));
    EXPECT_EQ(world->entries.size(), 2u);
    EXPECT_TRUE(world->Apply(Event(2, 7), {}));
    ASSERT_EQ(world->entries.size(), 1u);
    EXPECT_EQ(world->entries[0].kind, WorldItemKind::Store);
    EXPECT_TRUE(world->Apply(Event(2, 7), {})); // nothing left of that kind: no change
    EXPECT_EQ(world->entries.size(), 1u);
}

TEST_F(WorldItemsTest, EventsOutsideTheWorldAndEmptyStacksChangeNothing)
{
    EXPECT_FALSE(world->Apply(Event(7, 1), {}));
    EXPECT_FALSE(world->Apply(Event(11, 1), {}));
    EXPECT_TRUE(world->Apply(Event(3, 1), {})); // a stack without items is no stack
    EXPECT_TRUE(world->entries.empty());
    EXPECT_EQ(LiveChildren(*stacks), 0);
}

TEST_F(WorldItemsTest, StoreNamesComeFromTheViewTableWhenTheViewIsInsideIt)
{
    world->_storeNames = {"Baker", "Smith"};
    world->Apply(Event(5, 1, 1, "store-1"), {});
    world->Apply(Event(5, 2, 2, "store-2"), {});
    ASSERT_EQ(world->entries.size(), 2u);
    EXPECT_EQ(world->entries[0].displayName, "Smith");
    EXPECT_EQ(world->entries[0].text, "store-1");
    EXPECT_EQ(world->entries[1].displayName, "store-2");
}

TEST_F(WorldItemsTest, AViewWithoutAPrefabWarnsAndLeavesNoEntry)
{
    const Item apple{.kind = 7};
    world->Apply(Event(3, 4), std::span(&apple, 1));
    ASSERT_EQ(world->entries.size(), 1u);
    LogConfig config;
    config.ConsoleSink = false;
    config.FileSink = false;
    Log::Initialize(config);
    const auto sink = std::make_shared<WarnSink>();
    Log::AddSink(sink);
    world->Apply(Event(3, 4, 5), std::span(&apple, 1)); // replaces, then finds no prefab for view 5
    world->Apply(Event(1, 9, 1), {});
    Log::Flush();
    Log::RemoveSink(sink.get());
    EXPECT_TRUE(world->entries.empty());
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"no prefab for view 5 of a stack spawn", "no prefab for view 1 of a box spawn"}));
}

TEST_F(WorldItemsTest, FindByObjectClimbsFromAChildOfTheSpawnedObject)
{
    world->Apply(Event(1, 3), {});
    const SceneObject* box = world->entries[0].object.Resolve();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetChildCount(), 1u);
    EXPECT_EQ(world->FindByObject(box->GetChild(0)), &world->entries[0]);
    EXPECT_EQ(world->FindByObject(boxes->GetHandle()), nullptr);
    EXPECT_EQ(world->FindByObject(0), nullptr);
    WorldItems::Id id{};
    id[0] = 3;
    EXPECT_EQ(world->FindById(id), &world->entries[0]);
    EXPECT_EQ(world->FindEntry(WorldItemKind::Stack, id), nullptr);
}

TEST_F(WorldItemsTest, TheFirstRunSweepsHandPlacedStacksAndContainersButNotStores)
{
    Make("Placed", stacks);
    Make("PlacedBox", boxes);
    Make("PlacedStore", stores);
    world->OnUpdate();
    EXPECT_EQ(LiveChildren(*stacks), 0);
    EXPECT_EQ(LiveChildren(*boxes), 0);
    EXPECT_EQ(LiveChildren(*stores), 1);
    Make("Later", stacks); // only once
    world->OnUpdate();
    EXPECT_EQ(LiveChildren(*stacks), 1);
}

TEST_F(WorldItemsTest, ARespawnAfterDisableAndEnableReplacesTheEarlierObject)
{
    world->Apply(Event(1, 5), {});
    world->SetEnabled(false);
    EXPECT_EQ(WorldItems::Instance(), nullptr);
    world->SetEnabled(true);
    world->Apply(Event(1, 5), {});
    EXPECT_EQ(world->entries.size(), 1u);
    EXPECT_EQ(LiveChildren(*boxes), 1); // no orphan left from before the disable
    world->Clear();
    EXPECT_EQ(LiveChildren(*boxes), 0);
    EXPECT_TRUE(world->entries.empty());
}

TEST(WorldItemsRotation, EulerAnglesTurnAboutZThenXThenY)
{
    const Quat quarterX = WorldItems::EulerRotation({90, 0, 0});
    EXPECT_NEAR(quarterX.x, std::sin(3.14159265f / 4), 1e-6f);
    EXPECT_NEAR(quarterX.w, std::cos(3.14159265f / 4), 1e-6f);
    EXPECT_NEAR(quarterX.y, 0, 1e-6f);
    // (0, 90, 90): x turns to y about z, then y stays put about y.
    const Vec3 turned = WorldItems::EulerRotation({0, 90, 90}) * Vec3{1, 0, 0};
    EXPECT_NEAR(turned.x, 0, 1e-5f);
    EXPECT_NEAR(turned.y, 1, 1e-5f);
    EXPECT_NEAR(turned.z, 0, 1e-5f);
    const Vec3 forward = WorldItems::EulerRotation({0, 90, 90}) * Vec3{0, 0, 1};
    EXPECT_NEAR(forward.x, 1, 1e-5f); // z about z stays, then about y turns to x
}
