#include "../../Frame/Tests/FakeModuleApi.h"

#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace Quillfern
{
namespace ObjectRegistry
{
// Defined beside the registry for tests only.
void SetGenerationForTesting(uint32_t index, uint32_t generation);
} // namespace ObjectRegistry

namespace
{
using ObjectRegistry::GenerationOf;
using ObjectRegistry::IndexOf;

uint64_t MakeHandle(uint32_t index, uint32_t generation) { return static_cast<uint64_t>(generation) << 32 | index; }

class Thing final : public Object
{
public:
    int Value = 0;
};

// Several tests need a fresh registry (the first handle, the second page): they run in a child process
// that re-executes this test alone, and print what they found for the parent to match.
class ObjectRegistryDeathTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ObjectRegistryDeathTest, FirstHandleIsIndexOneGenerationOne)
{
    EXPECT_EXIT(
        {
            Thing thing;
            std::fprintf(stderr, "first %016" PRIx64 "\n", thing.GetHandle());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "first 0000000100000001");
}

TEST_F(ObjectRegistryDeathTest, ObjectNumber65536OpensTheSecondPage)
{
    EXPECT_EXIT(
        {
            auto many = std::make_unique<Thing[]>(65535); // indexes 1 .. 65535 fill page 0
            Thing next;
            std::fprintf(stderr, "last %016" PRIx64 " next %016" PRIx64 " resolves %d\n", many[65534].GetHandle(),
                         next.GetHandle(), ObjectRegistry::Resolve(next.GetHandle()) == &next ? 1 : 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "last 000000010000ffff next 0000000100010000 resolves 1");
}

// Objects kept by a static that was constructed before the registry's first use are destroyed after
// the registry's own statics at exit; releasing them then must be harmless.
std::vector<std::unique_ptr<Thing>> HeldUntilExit;

TEST_F(ObjectRegistryDeathTest, ObjectsDestroyedAfterTheRegistryAtExitAreHarmless)
{
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; ++i)
                HeldUntilExit.push_back(std::make_unique<Thing>());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ObjectRegistryDeathTest, DereferencingAStaleHandleIsFatal)
{
    Handle<Thing> stale;
    {
        Thing thing;
        stale = Handle<Thing>(&thing);
        EXPECT_EQ(stale->Value, 0) << "a live handle dereferences";
    }
    EXPECT_EXIT(stale->Value = 1, ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(Handle<Thing>()->Value = 1, ::testing::KilledBySignal(SIGABRT), "");
}

TEST(ObjectRegistry, DestroyedObjectsSlotIsReusedWithTheNextGeneration)
{
    uint64_t first = 0;
    {
        Thing thing;
        first = thing.GetHandle();
        EXPECT_EQ(ObjectRegistry::Resolve(first), &thing);
    }
    EXPECT_EQ(ObjectRegistry::Resolve(first), nullptr);
    Thing second;
    EXPECT_EQ(IndexOf(second.GetHandle()), IndexOf(first)) << "the last freed slot is reused first";
    EXPECT_EQ(GenerationOf(second.GetHandle()), GenerationOf(first) + 1);
    EXPECT_EQ(ObjectRegistry::Resolve(first), nullptr);
    EXPECT_EQ(ObjectRegistry::Resolve(second.GetHandle()), &second);
}

TEST(ObjectRegistry, ReleasingTwiceFreesTheSlotOnce)
{
    Thing owner;
    const uint64_t extra = ObjectRegistry::Allocate(&owner); // a second handle for the same object
    ASSERT_NE(extra, 0u);
    ObjectRegistry::Release(extra);
    ObjectRegistry::Release(extra);

    Thing a, b;
    EXPECT_EQ(IndexOf(a.GetHandle()), IndexOf(extra));
    EXPECT_NE(IndexOf(b.GetHandle()), IndexOf(extra)) << "the index was listed free only once";
    EXPECT_EQ(ObjectRegistry::Resolve(a.GetHandle()), &a);
    EXPECT_EQ(ObjectRegistry::Resolve(b.GetHandle()), &b);
}

TEST(ObjectRegistry, ReleasingAForgedHandleOfAFreeSlotDoesNotListItTwice)
{
    uint64_t freed = 0;
    {
        Thing thing;
        freed = thing.GetHandle();
    }
    // No object ever held this handle: it names the free slot's current generation.
    ObjectRegistry::Release(MakeHandle(IndexOf(freed), GenerationOf(freed) + 1));
    Thing a, b;
    EXPECT_NE(IndexOf(a.GetHandle()), IndexOf(b.GetHandle()));
    EXPECT_EQ(ObjectRegistry::Resolve(a.GetHandle()), &a);
    EXPECT_EQ(ObjectRegistry::Resolve(b.GetHandle()), &b);
}

TEST(ObjectRegistry, ASlotAtItsLastGenerationIsRetiredNotReused)
{
    uint64_t freed = 0;
    {
        Thing thing;
        freed = thing.GetHandle();
    }
    const uint32_t index = IndexOf(freed);
    ObjectRegistry::SetGenerationForTesting(index, 0xFFFFFFFFu);
    uint64_t last = 0;
    {
        Thing thing;
        last = thing.GetHandle();
        ASSERT_EQ(IndexOf(last), index);
        EXPECT_EQ(GenerationOf(last), 0xFFFFFFFFu);
        EXPECT_EQ(ObjectRegistry::Resolve(last), &thing);
    }
    // The next generation would wrap to 0 and count up through generations old handles still hold.
    Thing after;
    EXPECT_NE(IndexOf(after.GetHandle()), index);
    EXPECT_EQ(ObjectRegistry::Resolve(last), nullptr);
    EXPECT_EQ(ObjectRegistry::Resolve(MakeHandle(index, 0)), nullptr);
    ObjectRegistry::Release(MakeHandle(index, 0)); // must not revive the slot
    Thing later;
    EXPECT_NE(IndexOf(later.GetHandle()), index);
    EXPECT_FALSE(later.BindHandle(MakeHandle(index, 0)));
    EXPECT_FALSE(later.BindHandle(MakeHandle(index, 1)));
}

TEST(ObjectRegistry, ResolveRefusesAnythingButALiveHandle)
{
    Thing live;
    const uint64_t handle = live.GetHandle();
    struct Case
    {
        const char* Name;
        uint64_t Handle;
    };
    const Case cases[] = {
        {"null", 0},
        {"index 0 with a generation", MakeHandle(0, 1)},
        {"older generation", MakeHandle(IndexOf(handle), GenerationOf(handle) - 1)},
        {"newer generation", MakeHandle(IndexOf(handle), GenerationOf(handle) + 1)},
        {"index never issued", MakeHandle(IndexOf(handle) + 100000, 1)},
        {"last index of the table", MakeHandle(0x03FFFFFF, 1)},
        {"past the page table", MakeHandle(0xFFFFFFFF, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ObjectRegistry::Resolve(c.Handle), nullptr);
        ObjectRegistry::Release(c.Handle); // ignored
    }
    EXPECT_EQ(ObjectRegistry::Resolve(handle), &live) << "refused releases left the live object alone";
    EXPECT_EQ(ObjectRegistry::Allocate(nullptr), 0u);
}

TEST(ObjectRegistry, DetachedSlotStaysReservedUntilBoundAgain)
{
    auto original = std::make_unique<Thing>();
    const uint64_t saved = original->GetHandle();
    ASSERT_TRUE(original->DetachHandle());
    EXPECT_EQ(original->GetHandle(), 0u);
    EXPECT_EQ(ObjectRegistry::Resolve(saved), nullptr);
    EXPECT_FALSE(original->DetachHandle()) << "nothing left to detach";
    original.reset(); // releases nothing: it no longer has a handle

    std::vector<std::unique_ptr<Thing>> others;
    for (int i = 0; i < 8; ++i)
    {
        others.push_back(std::make_unique<Thing>());
        EXPECT_NE(IndexOf(others.back()->GetHandle()), IndexOf(saved)) << "a detached slot is not reused";
    }

    Thing restored;
    const uint64_t previous = restored.GetHandle();
    ASSERT_TRUE(restored.BindHandle(saved));
    EXPECT_EQ(restored.GetHandle(), saved);
    EXPECT_EQ(ObjectRegistry::Resolve(saved), &restored);
    EXPECT_EQ(ObjectRegistry::Resolve(previous), nullptr) << "the object's previous handle is stale";
}

TEST(ObjectRegistry, BindHandleRefusesOccupiedOrMismatchedSlots)
{
    Thing occupant, mover;
    const uint64_t moverHandle = mover.GetHandle();
    auto detached = std::make_unique<Thing>();
    const uint64_t reserved = detached->GetHandle();
    ASSERT_TRUE(detached->DetachHandle());

    struct Case
    {
        const char* Name;
        uint64_t Target;
    };
    const Case cases[] = {
        {"null", 0},
        {"an occupied slot", occupant.GetHandle()},
        {"its own slot", moverHandle},
        {"wrong generation of a detached slot", MakeHandle(IndexOf(reserved), GenerationOf(reserved) + 1)},
        {"index never issued", MakeHandle(0x03FFFF00, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(mover.BindHandle(c.Target));
        EXPECT_EQ(mover.GetHandle(), moverHandle);
        EXPECT_EQ(ObjectRegistry::Resolve(moverHandle), &mover);
    }
    EXPECT_EQ(ObjectRegistry::Resolve(occupant.GetHandle()), &occupant);
    EXPECT_EQ(ObjectRegistry::Resolve(reserved), nullptr);
}

TEST(ObjectRegistry, BindingAFreedSlotTakesItOffTheFreeList)
{
    Thing restored; // created first, so that it does not take the freed slot itself
    uint64_t freed = 0;
    {
        Thing thing;
        freed = thing.GetHandle();
    }
    // A saved handle from elsewhere that happens to match the free slot's current generation.
    const uint64_t saved = MakeHandle(IndexOf(freed), GenerationOf(freed) + 1);
    ASSERT_TRUE(restored.BindHandle(saved));

    std::vector<std::unique_ptr<Thing>> later;
    for (int i = 0; i < 4; ++i)
    {
        later.push_back(std::make_unique<Thing>());
        EXPECT_NE(IndexOf(later.back()->GetHandle()), IndexOf(saved)) << "Allocate must not hand the slot out again";
    }
    EXPECT_EQ(ObjectRegistry::Resolve(saved), &restored);
}

TEST(ObjectRegistry, ForEachVisitsLiveObjectsInIndexOrder)
{
    std::vector<std::unique_ptr<Thing>> things;
    for (int i = 0; i < 5; ++i)
        things.push_back(std::make_unique<Thing>());
    const uint64_t destroyed = things[1]->GetHandle();
    things[1].reset();
    ASSERT_TRUE(things[3]->DetachHandle());

    struct Visit
    {
        Object* Target;
        uint64_t Handle;
    };
    static std::vector<Visit> visits;
    visits.clear();
    ObjectRegistry::ForEach([](Object* object, uint64_t handle, uint64_t userData) {
        EXPECT_EQ(userData, 77u);
        visits.push_back({object, handle});
    }, 77);
    ObjectRegistry::ForEach(nullptr, 0);

    std::set<const Object*> seen;
    for (size_t i = 0; i < visits.size(); ++i)
    {
        EXPECT_EQ(ObjectRegistry::Resolve(visits[i].Handle), visits[i].Target);
        if (i > 0)
        {
            EXPECT_GT(IndexOf(visits[i].Handle), IndexOf(visits[i - 1].Handle));
        }
        seen.insert(visits[i].Target);
    }
    EXPECT_TRUE(seen.count(things[0].get()));
    EXPECT_TRUE(seen.count(things[2].get()));
    EXPECT_TRUE(seen.count(things[4].get()));
    EXPECT_FALSE(seen.count(things[3].get())) << "a detached object is not in the table";
    for (const Visit& visit : visits)
        EXPECT_NE(IndexOf(visit.Handle), IndexOf(destroyed));
}

TEST(ObjectRegistry, ModuleTableCarriesTheRegistry)
{
    Thing before;
    Testing::FakeModuleApi table;
    table.Bind();
    ObjectRegistry::PublishToModuleApi(table.Api());
    EXPECT_NE(table.Services.Services[2], nullptr);
    EXPECT_EQ(table.CountFilled(), 1);
    ObjectRegistry::AdoptFromModuleApi(table.Api());
    EXPECT_EQ(ObjectRegistry::Resolve(before.GetHandle()), &before) << "the adopted registry is the same table";
}

TEST(ObjectRegistry, ConcurrentCreationNeverSharesALiveHandle)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 3000;
    std::atomic<int> wrongResolves{0};
    std::vector<std::vector<uint64_t>> kept(Threads);
    std::vector<std::vector<std::unique_ptr<Thing>>> alive(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
            {
                auto thing = std::make_unique<Thing>();
                if (ObjectRegistry::Resolve(thing->GetHandle()) != thing.get())
                    wrongResolves.fetch_add(1);
                if (i % 2 == 0)
                {
                    kept[t].push_back(thing->GetHandle());
                    alive[t].push_back(std::move(thing));
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongResolves.load(), 0);
    std::set<uint64_t> unique;
    for (int t = 0; t < Threads; ++t)
    {
        for (size_t i = 0; i < kept[t].size(); ++i)
        {
            EXPECT_TRUE(unique.insert(kept[t][i]).second);
            EXPECT_EQ(ObjectRegistry::Resolve(kept[t][i]), alive[t][i].get());
        }
    }
}
} // namespace
} // namespace Quillfern
