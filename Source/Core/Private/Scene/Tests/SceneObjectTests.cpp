#include "SceneModelTestSupport.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern::SceneModelTests
{
namespace
{
using Strings = std::vector<std::string>;

void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// q and -q are the same rotation.
void ExpectSameRotation(const Quat& actual, const Quat& expected)
{
    EXPECT_NEAR(std::fabs(Quat::Dot(actual, expected)), 1.0f, 1e-4f);
}

Strings Names(const std::pmr::vector<SceneObject*>& list)
{
    Strings names;
    for (const SceneObject* object : list)
        names.push_back(object->name);
    return names;
}
} // namespace

TEST_F(SceneModelTest, SetParentRefusalsAndRoots)
{
    SceneObject& a = MakeObject("A", world);
    SceneObject& b = MakeObject("B", world, a.GetHandle());
    SceneObject& c = MakeObject("C", world, b.GetHandle());
    SceneObject& doomed = MakeObject("Doomed", world);
    doomed.Destroy();

    struct Case
    {
        const char* Name;
        SceneObject* Object;
        uint64_t Parent;
        SceneObject* ExpectedParent;
    };
    const Case cases[] = {
        {"itself", &a, a.GetHandle(), nullptr},
        {"its own descendant", &a, c.GetHandle(), nullptr},
        {"0 on a root", &a, 0, nullptr},
        {"a destroyed parent", &c, doomed.GetHandle(), &b},
        {"the current parent", &c, b.GetHandle(), &b},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.Name);
        t.Object->SetParent(t.Parent, false);
        EXPECT_EQ(t.Object->parent, t.ExpectedParent);
        EXPECT_EQ(Names(Scene::Resolve(world)->roots), (Strings{"A", "Doomed"}));
    }

    // A stale parent handle counts as 0: the child becomes a root, appended last.
    const uint64_t stale = doomed.GetHandle();
    EndFrame();
    c.SetParent(stale, false);
    EXPECT_EQ(c.parent, nullptr);
    EXPECT_TRUE(b.children.empty());
    EXPECT_EQ(Names(Scene::Resolve(world)->roots), (Strings{"A", "C"}));

    // Sibling order: a large index moves to the end.
    SceneObject& d = MakeObject("D", world);
    a.SetSiblingIndex(100);
    EXPECT_EQ(Names(Scene::Resolve(world)->roots), (Strings{"C", "D", "A"}));
    EXPECT_EQ(a.GetSiblingIndex(), 2u);
    d.SetSiblingIndex(0);
    EXPECT_EQ(Names(Scene::Resolve(world)->roots), (Strings{"D", "C", "A"}));
}

TEST_F(SceneModelTest, SetParentKeepsTheWorldPose)
{
    struct Case
    {
        const char* Name;
        Vec3 ParentScale;
        Vec3 ExpectedLocalScale;
    };
    const Case cases[] = {
        {"uniform (2, 2, 2)", {2, 2, 2}, {0.75f, 1.5f, 0.5f}},
        {"zero x component", {0, 2, 2}, {1.5f, 1.5f, 0.5f}}, // x of the local scale stays what it was
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.Name);
        SceneObject& parent = MakeObject("Parent", world);
        parent.SetLocalPosition({1, 2, 3});
        parent.SetLocalRotation(Quat::AngleAxis(90.0f, {0, 1, 0}));
        parent.SetLocalScale(t.ParentScale);
        SceneObject& child = MakeObject("Child", world);
        child.SetLocalPosition({4, 5, 6});
        child.SetLocalRotation(Quat::AngleAxis(30.0f, {1, 0, 0}));
        child.SetLocalScale({1.5f, 3, 1});
        const Vec3 position = child.GetWorldPosition();
        const Quat rotation = child.GetWorldRotation();

        child.SetParent(parent.GetHandle(), true);
        EXPECT_EQ(child.parent, &parent);
        ExpectNear(child.GetLocalScale(), t.ExpectedLocalScale);
        EXPECT_EQ(child.scaleKind, 2);
        ExpectSameRotation(child.GetWorldRotation(), rotation);
        if (t.ParentScale.x != 0.0f)
        {
            ExpectNear(child.GetWorldPosition(), position);
            ExpectNear(child.GetWorldScale(), {1.5f, 3, 1});
        }

        // Back to a root: the world values become the local ones.
        child.SetParent(0, true);
        ExpectSameRotation(child.GetLocalRotation(), rotation);
        if (t.ParentScale.x != 0.0f)
            ExpectNear(child.GetLocalPosition(), position);
        parent.Destroy();
        child.Destroy();
        EndFrame();
    }

    // Without keepWorldPose the local values stay and the world pose follows the parent.
    SceneObject& parent = MakeObject("Moved", world);
    parent.SetLocalPosition({10, 0, 0});
    SceneObject& child = MakeObject("Follower", world);
    child.SetLocalPosition({1, 0, 0});
    ExpectNear(child.GetWorldPosition(), {1, 0, 0});
    child.SetParent(parent.GetHandle(), false);
    ExpectNear(child.GetLocalPosition(), {1, 0, 0});
    ExpectNear(child.GetWorldPosition(), {11, 0, 0});
    parent.SetLocalPosition({20, 0, 0}); // marks the child dirty with its parent
    ExpectNear(child.GetWorldPosition(), {21, 0, 0});
}

TEST_F(SceneModelTest, SetParentIntoAnotherSceneMovesTheSubtree)
{
    const uint64_t other = SceneSystem::CreateScene("Other");
    SceneObject& mover = MakeObject("Mover", world);
    SceneObject& inner = MakeObject("Inner", world, mover.GetHandle());
    SceneObject& target = MakeObject("Target", other);
    SmTraceBehavior& outerTicker = Add<SmTraceBehavior>(mover, "outer");
    SmTraceBehavior& innerTicker = Add<SmTraceBehavior>(inner, "inner");
    Scene& from = *Scene::Resolve(world);
    Scene& to = *Scene::Resolve(other);
    TakeJournal();

    mover.SetParent(target.GetHandle(), false);
    EXPECT_EQ(inner.scene, &to);
    EXPECT_TRUE(from.objects.empty());
    EXPECT_EQ(to.objects.size(), 3u);
    for (uint64_t handle : {mover.GetHandle(), inner.GetHandle(), outerTicker.GetHandle(), innerTicker.GetHandle()})
        EXPECT_EQ(SceneSystem::FindSceneOfHandle(handle), &to);
    EndFrame();
    EXPECT_TRUE(from.updateList.empty());
    EXPECT_EQ(to.updateList, (std::pmr::vector<Behavior*>{&outerTicker, &innerTicker}));
    EXPECT_EQ(to.lateUpdateList.size(), 2u);
    // The activity did not change: no OnDisable/OnEnable.
    EXPECT_TRUE(TakeJournal().empty());
}

TEST_F(SceneModelTest, AnInstanceRootTakesItsRecordToTheNewScene)
{
    const uint64_t other = SceneSystem::CreateScene("Other");
    Scene& from = *Scene::Resolve(world);
    Scene& to = *Scene::Resolve(other);
    // Stand-in record addresses: only their slots are compared, and they are cleared before teardown.
    auto* record = reinterpret_cast<PrefabInstanceRecord*>(uintptr_t{0x1000});
    auto* resident = reinterpret_cast<PrefabInstanceRecord*>(uintptr_t{0x2000});
    SceneObject& instance = MakeObject("Instance", world);
    from.instances.push_back(record);
    instance.instanceIndex = 1;
    to.instances.push_back(resident);
    SceneObject& target = MakeObject("Target", other);

    instance.SetParent(target.GetHandle(), false);
    EXPECT_EQ(instance.instanceIndex, 2u);
    EXPECT_EQ(from.instances, (std::pmr::vector<PrefabInstanceRecord*>{nullptr}));
    EXPECT_EQ(to.instances, (std::pmr::vector<PrefabInstanceRecord*>{resident, record}));
    to.instances.assign({nullptr, nullptr});
}

TEST_F(SceneModelTest, ActivationPropagates)
{
    SceneObject& root = MakeObject("Root", world);
    SceneObject& mid = MakeObject("Mid", world, root.GetHandle());
    SceneObject& leaf = MakeObject("Leaf", world, mid.GetHandle());
    Add<SmTraceComponent>(root, "root");
    SmTraceBehavior& midTicker = Add<SmTraceBehavior>(mid, "mid");
    SmTraceComponent& leafComp = Add<SmTraceComponent>(leaf, "leaf");
    Add<SmTraceComponent>(leaf, "off").SetEnabled(false);
    mid.SetActive(false);
    TakeJournal();
    EXPECT_EQ(midTicker.updateIndex, -1);

    // Enabling under an inactive object stores the switch only.
    leafComp.SetEnabled(false);
    leafComp.SetEnabled(true);
    EXPECT_TRUE(TakeJournal().empty());

    root.SetActive(false);
    EXPECT_EQ(TakeJournal(), Strings{"root.OnDisable"});
    EXPECT_EQ((std::vector<int>{root.activeInHierarchy, mid.activeInHierarchy, leaf.activeInHierarchy}),
              (std::vector<int>{0, 0, 0}));
    mid.SetActive(true); // its parent is still inactive
    EXPECT_TRUE(TakeJournal().empty());
    root.SetActive(true);
    EXPECT_EQ(TakeJournal(), (Strings{"root.OnEnable", "mid.OnEnable", "leaf.OnEnable"}));
    EXPECT_EQ(midTicker.updateIndex, 1); // re-appended after its earlier, nulled slot
    root.SetActive(false);
    EXPECT_EQ(TakeJournal(), (Strings{"root.OnDisable", "mid.OnDisable", "leaf.OnDisable"}));
}

TEST_F(SceneModelTest, TreeBuiltOutsideCreationGetsEveryOnCreateFirst)
{
    Scene* scene = Scene::Resolve(world);
    auto* root = static_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    auto* child = static_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    child->_activeSelf = false;
    for (auto [object, tag] : {std::pair{root, "r"}, std::pair{child, "k"}})
    {
        PendingTag() = tag;
        object->AttachComponent(SmTraceBehavior::StaticType(),
                                SceneObject::CreateComponentInstance(SmTraceBehavior::StaticType()));
    }
    root->children.push_back(child);
    child->parent = root;
    root->AttachToScene(scene, nullptr, 0);
    root->RefreshActiveInHierarchy();
    EXPECT_EQ(child->activeInHierarchy, 0);
    EXPECT_TRUE(TakeJournal().empty());
    root->RunCreateCallbacks();
    EXPECT_EQ(TakeJournal(), (Strings{"r.OnCreate", "k.OnCreate", "r.OnEnable"}));
    EXPECT_EQ(scene->updateList.size(), 1u);
    EXPECT_EQ(SceneSystem::FindSceneOfHandle(child->GetHandle()), scene);
    EXPECT_EQ(SceneSystem::FindSceneOfHandle(child->GetComponentAt(0)), scene);
}

TEST_F(SceneModelTest, ComponentLookup)
{
    SceneObject& root = MakeObject("Root", world);
    SceneObject& hidden = MakeObject("Hidden", world, root.GetHandle());
    SceneObject& shown = MakeObject("Shown", world, root.GetHandle());
    const uint64_t inHidden = Add<SmLateTicker>(hidden, "h").GetHandle();
    const uint64_t inShown = Add<SmLateTicker>(shown, "s").GetHandle();
    Add<SmTraceComponent>(root, "plain");
    hidden.SetActive(false);

    EXPECT_EQ(root.GetComponent<SmLateTicker>(), 0u);
    EXPECT_EQ(hidden.GetComponent<SmTraceBehavior>(), inHidden); // derived types match their bases
    EXPECT_EQ(root.GetComponentInChildren<SmLateTicker>(false), inShown);
    EXPECT_EQ(root.GetComponentInChildren<SmLateTicker>(true), inHidden);
    EXPECT_EQ(root.FindChild("Shown"), shown.GetHandle());
    Component::Resolve(inHidden)->Destroy();
    EXPECT_EQ(root.GetComponentInChildren<SmLateTicker>(true), inShown);
    hidden.Destroy();
    EXPECT_EQ(root.FindChild("Hidden"), 0u);
    EXPECT_EQ(Scene::Resolve(world)->CountLiveObjects(), 2u);
    EXPECT_EQ(Scene::Resolve(world)->FindObject("Hidden"), 0u);

    // Component order: moving one, and lookups by position.
    SceneObject& holder = MakeObject("Holder", world);
    const uint64_t first = Add<SmTraceComponent>(holder, "1").GetHandle();
    const uint64_t second = Add<SmTraceComponent>(holder, "2").GetHandle();
    holder.SetComponentIndex(first, 9);
    EXPECT_EQ((std::vector<uint64_t>{holder.GetComponentAt(0), holder.GetComponentAt(1), holder.GetComponentAt(2)}),
              (std::vector<uint64_t>{second, first, 0}));
}

TEST_F(SceneModelTest, AddComponentRejectsWhatIsNotAConcreteComponent)
{
    // A type marked as a component that does not derive from Component.
    TypeInfo impostor;
    impostor.Hash = 0x1234abcdull;
    impostor.Flags = TypeComponent;
    impostor.Create = [](uint8_t) -> Object* { return nullptr; };

    struct Case
    {
        const char* Name;
        const TypeInfo* Type;
        std::string Expected;
    };
    const Case cases[] = {
        {"null", nullptr, "AddComponent: null type"},
        {"abstract", Behavior::StaticType(),
         fmt::format("AddComponent: type hash {:x} isn't a concrete creatable component", Behavior::StaticType()->Hash)},
        {"not a component", SceneObject::StaticType(),
         fmt::format("AddComponent: type hash {:x} isn't a concrete creatable component", SceneObject::StaticType()->Hash)},
        {"not creatable", UnresolvedComponent::StaticType(),
         fmt::format("AddComponent: type hash {:x} isn't a concrete creatable component",
                     UnresolvedComponent::StaticType()->Hash)},
        {"does not derive from Component", &impostor, "AddComponent: type hash 1234abcd doesn't derive from Component"},
    };
    SceneObject& object = MakeObject("Holder", world);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Testing::ScopedLogCapture capture;
        EXPECT_EQ(object.AddComponent(c.Type), 0u);
        const std::vector<Testing::CapturedLogRecord> records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Warn);
        EXPECT_EQ(records[0].Category, "Scene");
        EXPECT_EQ(records[0].Message, c.Expected);
    }
    EXPECT_TRUE(object.components.empty());
}

// The change counters caches rely on: each change moves its counter, reads and refused changes move neither.
TEST_F(SceneModelTest, ChangeCountersMoveWithTheirChanges)
{
    SceneObject& root = MakeObject("Root", world);
    SceneObject& other = MakeObject("Other", world);
    SceneObject& child = MakeObject("Child", world, root.GetHandle());
    SmTraceComponent& first = Add<SmTraceComponent>(child, "1");
    Add<SmTraceComponent>(child, "2");
    child.GetWorldMatrix();
    enum Moves
    {
        Neither,
        Hierarchy,
        Transform,
    };
    const struct
    {
        const char* what;
        std::function<void()> change;
        Moves moves;
    } cases[] = {
        {"reads", [&] { (void)child.GetWorldPosition(), (void)root.GetComponentInChildren<SmTraceComponent>(false); },
         Neither},
        {"refused: same parent, same activity", [&] { child.SetParent(root.GetHandle(), false), child.SetActive(true); },
         Neither},
        {"a new object", [&] { MakeObject("New", world); }, Hierarchy},
        {"reparenting", [&] { child.SetParent(other.GetHandle(), false); }, Hierarchy},
        {"a sibling order", [&] { other.SetSiblingIndex(0); }, Hierarchy},
        {"deactivating", [&] { other.SetActive(false); }, Hierarchy},
        {"a new component", [&] { Add<SmTraceComponent>(root, "3"); }, Hierarchy},
        {"a component order", [&] { child.SetComponentIndex(first.GetHandle(), 1); }, Hierarchy},
        {"destroying a component", [&] { first.Destroy(); }, Hierarchy},
        {"destroying an object", [&] { root.Destroy(); }, Hierarchy},
        {"the end of the frame frees them", [&] { EndFrame(); }, Hierarchy},
        {"a local position", [&] { child.SetLocalPosition({1, 2, 3}); }, Transform},
        {"a second write to a still dirty object", [&] { child.SetLocalPosition({1, 2, 4}); }, Transform},
        {"a local rotation", [&] { child.SetLocalRotation(Quat::AngleAxis(30, {0, 1, 0})); }, Transform},
        {"a local scale", [&] { child.SetLocalScale({2, 2, 2}); }, Transform},
        {"a world position", [&] { other.SetWorldPosition({5, 0, 0}); }, Transform},
        {"a world rotation", [&] { child.SetWorldRotation(Quat::AngleAxis(10, {1, 0, 0})); }, Transform},
        {"a reflected write", [&] { child._localScale = {3, 3, 3}, child.RefreshScaleKind(); }, Transform},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint64_t hierarchy = SceneObject::HierarchyVersion();
        const uint64_t transforms = SceneObject::TransformChanges();
        c.change();
        EXPECT_EQ(SceneObject::HierarchyVersion() != hierarchy, c.moves == Hierarchy);
        if (c.moves != Hierarchy) // hierarchy changes may also mark transforms
        {
            EXPECT_EQ(SceneObject::TransformChanges() != transforms, c.moves == Transform);
        }
    }
    // The written object and those below it whose matrix was read carry the count of the write; an
    // object elsewhere keeps its own.
    SceneObject& top = MakeObject("Top", world);
    SceneObject& below = MakeObject("Below", world, top.GetHandle());
    SceneObject& aside = MakeObject("Aside", world);
    (void)below.GetWorldMatrix();
    const uint64_t untouched = aside.transformVersion;
    const uint64_t before = SceneObject::TransformChanges();
    top.SetLocalPosition({0, 1, 0});
    EXPECT_GT(top.transformVersion, before);
    EXPECT_GT(below.transformVersion, before);
    EXPECT_EQ(aside.transformVersion, untouched);
}

TEST(SceneObjectTransform, ScaleKinds)
{
    struct Case
    {
        Vec3 Scale;
        uint8_t Kind;
    };
    const Case cases[] = {{{1.000005f, 1, 1}, 0}, {{1, 1, 1}, 0},  {{2, 2, 2}, 1},
                          {{1, 2, 1}, 2},         {{1, -1, 1}, 3}, {{-2, -2, -2}, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("({}, {}, {})", c.Scale.x, c.Scale.y, c.Scale.z));
        SceneObject object;
        object.SetLocalScale(c.Scale);
        EXPECT_EQ(object.scaleKind, c.Kind);
    }
}

TEST(SceneObjectTransform, WorldReadsAndTheirInverses)
{
    SceneObject parent;
    SceneObject child;
    child.parent = &parent;
    parent.children.push_back(&child);
    parent.SetLocalPosition({0, 0, 5});
    parent.SetLocalRotation(Quat::AngleAxis(90.0f, {0, 0, 1}));
    parent.SetLocalScale({2, 2, 2});
    child.SetLocalPosition({1, 0, 0});

    ExpectNear(child.GetWorldPosition(), {0, 2, 5});
    ExpectNear(child.TransformDirection({1, 0, 0}), {0, 1, 0});
    ExpectNear(child.InverseTransformPoint(child.TransformPoint({0.5f, 1, -1})), {0.5f, 1, -1});
    child.SetWorldPosition({4, 4, 4});
    ExpectNear(child.GetWorldPosition(), {4, 4, 4});
    const Quat target = Quat::AngleAxis(45.0f, {1, 0, 0});
    child.SetWorldRotation(target);
    ExpectSameRotation(child.GetWorldRotation(), target);

    // A singular matrix has the identity as its inverse: the point comes back unchanged.
    SceneObject flat;
    flat.SetLocalScale({0, 1, 1});
    ExpectNear(flat.InverseTransformPoint({3, 4, 5}), {3, 4, 5});
    parent.children.clear();
}

TEST(SceneObjectTransform, ConcurrentReadersAgreeOnADirtyMatrix)
{
    // A deep chain makes the rebuild long enough for the readers to overlap.
    std::vector<std::unique_ptr<SceneObject>> chain;
    for (int i = 0; i < 200; ++i)
    {
        chain.push_back(std::make_unique<SceneObject>());
        chain.back()->SetLocalPosition({1, 0, 0});
        chain.back()->SetLocalRotation(Quat::AngleAxis(1.0f, {0, 1, 0}));
        if (i > 0)
            chain.back()->parent = chain[i - 1].get();
    }
    Mat4 seen[4];
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] { seen[t] = chain.back()->GetWorldMatrix(); });
    for (std::thread& reader : readers)
        reader.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (const auto& link : chain)
        EXPECT_EQ(link->transformState.load(), 0);
}
} // namespace Quillfern::SceneModelTests
