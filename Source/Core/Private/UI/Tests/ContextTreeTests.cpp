// The element tree: handles and generations, linking, destruction and what it clears, classes and flag
// setters; then handler records, attachments and linked elements.
#include "../ContextState.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
struct TreeFixture : ::testing::Test
{
    Context context;
    void SetUp() override { Context::Create(context, ContextSettings{}, nullptr, nullptr); }

    std::vector<uint32_t> Children(ElementHandle parent)
    {
        std::vector<uint32_t> out;
        for (uint32_t c = context.GetElement(parent)->firstChild; c != NoIndex; c = context.state->nodes[c].nextSibling)
            out.push_back(c);
        return out;
    }
};

TEST_F(TreeFixture, FreshContextHasOnlyTheRoot)
{
    EXPECT_EQ(context.GetElementCount(), 0u);
    EXPECT_TRUE(context.IsValid(context.GetRoot()));
    EXPECT_EQ(context.state->layoutPending, 1);
    Context other;
    Context::Create(other, ContextSettings{}, nullptr, nullptr);
    EXPECT_NE(other.GetContextId(), context.GetContextId());
}

TEST_F(TreeFixture, DestroyedHandleGoesStaleAndTheSlotIsReusedWithANewGeneration)
{
    const ElementHandle a = context.CreateElement();
    context.AppendChild(context.GetRoot(), a);
    EXPECT_EQ(context.GetElementCount(), 1u);
    context.DestroyElement(a);
    EXPECT_FALSE(context.IsValid(a));
    EXPECT_EQ(context.GetElement(a), nullptr);
    EXPECT_EQ(context.GetElementCount(), 0u);
    const ElementHandle b = context.CreateElement();
    EXPECT_EQ(b.index, a.index);
    EXPECT_EQ(b.generation, a.generation + 1);
    // A free slot answers to a handle carrying its current generation.
    context.DestroyElement(b);
    EXPECT_TRUE(context.IsValid(context.HandleFromIndex(b.index)));
    EXPECT_FALSE(context.IsValid(context.HandleFromIndex(NoIndex)));
    EXPECT_FALSE(context.IsValid(context.HandleFromIndex(1000)));
}

// Fault: a handle made for a free slot passed every check, so destroying it put the slot on the free list
// twice (two new elements then shared one slot), appending it linked a free slot into the tree, and
// handlers or attachments given to it were inherited by the next element created there.
TEST_F(TreeFixture, FreeSlotHandlesLinkDestroyAndAttachNothing)
{
    const ElementHandle parent = context.CreateElement();
    context.AppendChild(context.GetRoot(), parent);
    const ElementHandle gone = context.CreateElement();
    context.DestroyElement(gone);
    const ElementHandle free = context.HandleFromIndex(gone.index);
    ASSERT_TRUE(context.IsValid(free));
    const uint32_t version = context.GetStructureVersion();
    context.DestroyElement(free);
    context.DestroyLater(free);
    context.AppendChild(parent, free);
    context.AppendChild(free, parent);
    context.GetHandlers(free).onClick = [] {};
    context.SetAttachment(free, this, std::make_shared<int>(1));
    context.SetLinkedElement(free, parent);
    context.SetLinkedElement(parent, free);
    EXPECT_EQ(context.GetStructureVersion(), version);
    EXPECT_TRUE(context.state->destroyQueue.empty());
    EXPECT_EQ(context.GetElement(parent)->firstChild, NoIndex);
    EXPECT_EQ(context.GetElement(parent)->parent, context.GetRoot().index);
    EXPECT_FALSE(context.GetLinkedElement(parent).index != NoIndex);

    const ElementHandle x = context.CreateElement();
    const ElementHandle y = context.CreateElement();
    EXPECT_EQ(x.index, gone.index);
    EXPECT_NE(x.index, y.index);
    EXPECT_EQ(context.GetElementCount(), 3u);
    EXPECT_FALSE(context.HasHandlers(x));
    EXPECT_EQ(context.GetAttachment(x, this), nullptr);
    EXPECT_FALSE(context.IsValid(context.GetLinkedElement(x)));
}

TEST_F(TreeFixture, HandlesOfAnotherContextAreIgnored)
{
    Context other;
    Context::Create(other, ContextSettings{}, nullptr, nullptr);
    const ElementHandle mine = context.CreateElement();
    const ElementHandle theirs = other.CreateElement();
    ASSERT_EQ(mine.index, theirs.index);
    ASSERT_EQ(mine.generation, theirs.generation);
    EXPECT_FALSE(context.IsValid(theirs));
    context.AddClass(theirs, 1);
    context.DestroyElement(theirs);
    context.AppendChild(context.GetRoot(), theirs);
    EXPECT_FALSE(context.HasClass(mine, 1));
    EXPECT_TRUE(context.IsValid(mine));
    EXPECT_EQ(context.GetElement(context.GetRoot())->firstChild, NoIndex);
}

TEST_F(TreeFixture, AppendMovesBetweenParentsAndKeepsLinksRight)
{
    const ElementHandle p1 = context.CreateElement();
    const ElementHandle p2 = context.CreateElement();
    const ElementHandle a = context.CreateElement();
    const ElementHandle b = context.CreateElement();
    const ElementHandle c = context.CreateElement();
    for (ElementHandle h : {a, b, c})
        context.AppendChild(p1, h);
    EXPECT_EQ(Children(p1), (std::vector<uint32_t>{a.index, b.index, c.index}));
    context.AppendChild(p2, c); // the last child leaves: lastChild moves back to b
    EXPECT_EQ(Children(p1), (std::vector<uint32_t>{a.index, b.index}));
    EXPECT_EQ(context.GetElement(p1)->lastChild, b.index);
    context.AppendChild(p1, a); // the first child is appended again: it becomes last
    EXPECT_EQ(Children(p1), (std::vector<uint32_t>{b.index, a.index}));
    context.AppendChild(p1, a); // already last: re-linked in place
    EXPECT_EQ(Children(p1), (std::vector<uint32_t>{b.index, a.index}));
    EXPECT_EQ(context.GetElement(c)->parent, p2.index);

    const uint32_t version = context.GetStructureVersion();
    context.AppendChild(a, a);
    const ElementHandle stale{a.index, a.generation + 5, a.contextId};
    context.AppendChild(stale, b);
    EXPECT_EQ(context.GetStructureVersion(), version);
    EXPECT_EQ(Children(p1), (std::vector<uint32_t>{b.index, a.index}));
}

// Fault: appending under one's own descendant, or moving or destroying the root, left a cycle or a
// rootless context. Each is refused and the tree stays as it was.
TEST_F(TreeFixture, CyclesAndRootMovesAreRefused)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle a = context.CreateElement();
    const ElementHandle b = context.CreateElement();
    const ElementHandle c = context.CreateElement();
    context.AppendChild(root, a);
    context.AppendChild(a, b);
    context.AppendChild(b, c);
    struct Case
    {
        const char* name;
        ElementHandle parent;
        ElementHandle child;
    };
    const Case cases[] = {{"under its child", b, a}, {"under its grandchild", c, a}, {"root under a child", a, root},
                          {"root under a detached element", context.CreateElement(), root}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        context.AppendChild(k.parent, k.child);
        EXPECT_EQ(context.GetElement(root)->parent, NoIndex);
        EXPECT_EQ(context.GetElement(a)->parent, root.index);
        EXPECT_EQ(context.GetElement(b)->parent, a.index);
        EXPECT_EQ(context.GetElement(c)->parent, b.index);
    }
    context.DestroyElement(root);
    EXPECT_TRUE(context.IsValid(root));
    EXPECT_TRUE(context.IsValid(c));
}

TEST_F(TreeFixture, DestroyingClearsEveryReferenceToTheElement)
{
    const ElementHandle host = context.CreateElement();
    const ElementHandle e = context.CreateElement();
    context.AppendChild(context.GetRoot(), host);
    context.AppendChild(host, e);
    ContextState& s = *context.state;
    for (uint32_t* ref : {&s.hovered, &s.pressed, &s.focused, &s.dropTarget, &s.tooltipTarget, &s.tooltipElement,
                          &s.backdrop, &s.lastClicked})
        *ref = e.index;
    s.tooltipVisible = s.tooltipAttempted = 1;
    s.popups.push_back({host.index});
    s.popups.push_back({e.index});
    s.linkedElements[host.index] = e.index;
    context.DestroyElement(e);
    for (uint32_t ref : {s.hovered, s.pressed, s.focused, s.dropTarget, s.tooltipTarget, s.tooltipElement, s.backdrop,
                         s.lastClicked})
        EXPECT_EQ(ref, NoIndex);
    EXPECT_EQ(s.tooltipVisible, 0);
    EXPECT_EQ(s.tooltipAttempted, 0);
    ASSERT_EQ(s.popups.size(), 1u);
    EXPECT_EQ(s.popups[0].element, host.index);
    EXPECT_TRUE(s.linkedElements.empty());
    EXPECT_EQ(context.GetElement(host)->firstChild, NoIndex);
}

TEST_F(TreeFixture, DestroySubtreeLaterAndChildren)
{
    const ElementHandle a = context.CreateElement();
    const ElementHandle b = context.CreateElement();
    const ElementHandle c = context.CreateElement();
    const ElementHandle d = context.CreateElement();
    context.AppendChild(context.GetRoot(), a);
    context.AppendChild(a, b);
    context.AppendChild(b, c);
    context.AppendChild(a, d);
    context.DestroyLater(b);
    EXPECT_TRUE(context.IsValid(b)); // queued only
    context.ProcessDestroyQueue();
    EXPECT_FALSE(context.IsValid(b));
    EXPECT_FALSE(context.IsValid(c));
    EXPECT_EQ(context.GetElementCount(), 2u);
    context.DestroyLater(b); // stale: not queued
    EXPECT_TRUE(context.state->destroyQueue.empty());
    context.DestroyChildren(a);
    EXPECT_TRUE(context.IsValid(a));
    EXPECT_FALSE(context.IsValid(d));
    EXPECT_EQ(context.GetElementCount(), 1u);
}

TEST_F(TreeFixture, ClassesKeepFourAndWarnOnTheFifth)
{
    const ElementHandle e = context.CreateElement();
    Testing::ScopedLogCapture capture;
    for (uint64_t c = 1; c <= 4; ++c)
        context.AddClass(e, c);
    context.AddClass(e, 2); // already there: nothing, no warning
    EXPECT_TRUE(capture.Take().empty());
    context.AddClass(e, 5);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Category, "UI");
    EXPECT_EQ(records[0].Message, "AddClass: element exceeds 4 classes. Class dropped");
    EXPECT_FALSE(context.HasClass(e, 5));
    for (uint64_t c = 1; c <= 4; ++c)
        EXPECT_TRUE(context.HasClass(e, c));

    const ElementHandle f = context.CreateElement();
    for (uint64_t c : {10, 20, 30})
        context.AddClass(f, c);
    context.RemoveClass(f, 10);
    const ElementNode* node = context.GetElement(f);
    ASSERT_EQ(node->classCount, 2);
    EXPECT_EQ(node->classHashes[0], 30u);
    EXPECT_EQ(node->classHashes[1], 20u);
    EXPECT_EQ(node->classHashes[2], 0u);
}

TEST_F(TreeFixture, VisibilityMarksLayoutUpOnlyOnChange)
{
    const ElementHandle a = context.CreateElement();
    const ElementHandle b = context.CreateElement();
    context.AppendChild(context.GetRoot(), a);
    context.AppendChild(a, b);
    context.SetVisible(b, false);
    for (uint32_t i = 0; i < context.state->nodes.size(); ++i)
        context.state->nodes[i].flags &= uint16_t(~ElementFlags::LayoutDirty);
    context.state->layoutPending = 0;
    context.SetVisible(b, false); // no change
    EXPECT_EQ(context.state->layoutPending, 0);
    EXPECT_EQ(context.GetElement(a)->flags & ElementFlags::LayoutDirty, 0);
    context.SetVisible(b, true);
    EXPECT_EQ(context.state->layoutPending, 1);
    for (ElementHandle h : {b, a, context.GetRoot()})
        EXPECT_NE(context.GetElement(h)->flags & ElementFlags::LayoutDirty, 0);
}

TEST_F(TreeFixture, HandlerRecordsOnLiveAndStaleHandles)
{
    const ElementHandle e = context.CreateElement();
    EXPECT_FALSE(context.HasHandlers(e));
    context.GetHandlers(e);
    EXPECT_TRUE(context.HasHandlers(e));
    int clicks = 0;
    // Handlers are node-based: a handler may create elements (and so other records) while it runs.
    context.GetHandlers(e).onClick = [&] {
        for (int i = 0; i < 64; ++i)
            context.GetHandlers(context.CreateElement()).onPress = [] {};
        ++clicks;
    };
    context.GetHandlers(e).onClick();
    EXPECT_EQ(clicks, 1);

    const ElementHandle stale = e;
    context.DestroyElement(e);
    EXPECT_FALSE(context.HasHandlers(stale));
    ElementHandlers& orphan = context.GetHandlers(stale);
    orphan.onClick = [&] { ++clicks; };
    const ElementHandle reused = context.CreateElement();
    ASSERT_EQ(reused.index, stale.index);
    EXPECT_FALSE(context.HasHandlers(reused));
}

// A running handler may destroy its siblings, queue its parent's removal and give new elements records:
// its own record, called in place, stays put, and the queued removal takes it with the parent.
TEST_F(TreeFixture, HandlerDestroysSiblingsAndQueuesItsParentWhileRunning)
{
    const ElementHandle parent = context.CreateElement();
    context.AppendChild(context.GetRoot(), parent);
    std::vector<ElementHandle> items;
    for (int i = 0; i < 5; ++i)
    {
        items.push_back(context.CreateElement());
        context.AppendChild(parent, items.back());
        context.GetHandlers(items.back()).onPress = [] {};
    }
    int steps = 0;
    ElementHandlers& running = context.GetHandlers(items[2]);
    running.onClick = [&] {
        context.DestroyElement(items[0]);
        context.DestroyElement(items[4]);
        context.DestroyLater(parent);
        ++steps;
        for (int i = 0; i < 256; ++i)
            context.GetHandlers(context.CreateElement()).onPress = [] {};
        ++steps; // still running from the same record
    };
    running.onClick();
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(Children(parent), (std::vector<uint32_t>{items[1].index, items[2].index, items[3].index}));
    EXPECT_TRUE(context.IsValid(items[2]));
    context.ProcessDestroyQueue();
    EXPECT_FALSE(context.IsValid(parent));
    EXPECT_FALSE(context.IsValid(items[2]));
    EXPECT_FALSE(context.HasHandlers(items[2]));
}

// Fault: a handler that destroyed its own element directly (here by rebuilding its parent's children,
// as a list does when an item is clicked) destroyed the callable it was running from. The record now
// outlives the call and goes at the next input pass.
TEST_F(TreeFixture, HandlerThatDestroysItsOwnElementReturnsSafely)
{
    const ElementHandle list = context.CreateElement();
    context.AppendChild(context.GetRoot(), list);
    const ElementHandle item = context.CreateElement();
    context.AppendChild(list, item);
    auto token = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = token;
    bool capturesAlive = false;
    context.GetHandlers(item).onClick = [this, list, token, &watch, &capturesAlive] {
        context.DestroyChildren(list);
        capturesAlive = !watch.expired() && *token == 7;
    };
    token.reset();
    context.GetHandlers(item).onClick();
    EXPECT_TRUE(capturesAlive);
    EXPECT_FALSE(context.IsValid(item));
    EXPECT_FALSE(context.HasHandlers(item));
    context.ProcessDestroyQueue();
    EXPECT_TRUE(watch.expired());
}

TEST_F(TreeFixture, AttachmentsAreSetReplacedAndRemoved)
{
    static const char keyA = 0;
    static const char keyB = 0;
    const ElementHandle e = context.CreateElement();
    context.SetAttachment(e, &keyA, nullptr); // nothing there: no empty list left behind
    EXPECT_TRUE(context.state->attachments.empty());
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watch = first;
    context.SetAttachment(e, &keyA, std::move(first));
    context.SetAttachment(e, &keyB, std::make_shared<int>(2));
    EXPECT_EQ(*std::static_pointer_cast<int>(context.GetAttachment(e, &keyA)), 1);
    context.SetAttachment(e, &keyA, std::make_shared<int>(3));
    EXPECT_TRUE(watch.expired()); // the element held the last reference
    EXPECT_EQ(*std::static_pointer_cast<int>(context.GetAttachment(e, &keyA)), 3);
    context.SetAttachment(e, &keyA, nullptr);
    context.SetAttachment(e, &keyB, nullptr);
    EXPECT_TRUE(context.state->attachments.empty());
    EXPECT_EQ(context.GetAttachment(ElementHandle{}, &keyA), nullptr);
}

TEST_F(TreeFixture, LinksAreRemovedWithEitherElement)
{
    const ElementHandle dialog = context.CreateElement();
    const ElementHandle button = context.CreateElement();
    context.SetLinkedElement(dialog, button);
    EXPECT_EQ(context.GetLinkedElement(dialog), button);
    context.DestroyElement(button);
    EXPECT_EQ(context.GetLinkedElement(dialog), ElementHandle{});
    const ElementHandle other = context.CreateElement();
    context.SetLinkedElement(dialog, other);
    context.SetLinkedElement(dialog, ElementHandle{});
    EXPECT_EQ(context.GetLinkedElement(dialog), ElementHandle{});
}
} // namespace
