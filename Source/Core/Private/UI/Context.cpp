// The element tree: the pool of parallel per-element arrays with its free list and generations, the tree
// operations, the simple per-element setters and the dirty-marking primitives the other passes rely on;
// also the handler records, attachments and linked elements kept per element.
#include "ContextState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <new>

namespace Quillfern::UI
{
namespace
{
// Context ids come from one process-wide counter so that a handle of one context never names an element
// of another; it is touched only on the main thread.
uint32_t UIContextIdCounter = 0;

void ResetContextElementSlot(ContextState& state, uint32_t index)
{
    const uint32_t generation = state.nodes[index].generation;
    state.nodes[index] = ElementNode{};
    state.nodes[index].generation = generation;
    // Copied from one default record: g++ 12 fails on a value-initialised Style temporary here.
    static const Style defaults;
    state.baseStyles[index] = defaults;
    state.computedStyles[index] = defaults;
    state.hitStyles[index] = HitStyle::Of(defaults);
    state.hitData[index] = HitBounds{};
    state.inheritance[index] = InheritRecord{};
    state.layoutBoxes[index] = LayoutBox{};
    state.measureCaches[index] = MeasureCache{};
    state.slotFree[index] = 0;
}

uint32_t AllocateContextElementSlot(ContextState& state)
{
    uint32_t index = 0;
    if (!state.freeElements.empty())
    {
        index = state.freeElements.back();
        state.freeElements.pop_back();
        ResetContextElementSlot(state, index);
    }
    else
    {
        index = uint32_t(state.nodes.size());
        state.nodes.emplace_back();
        state.baseStyles.emplace_back();
        state.computedStyles.emplace_back();
        state.hitStyles.push_back(HitStyle::Of(state.computedStyles.back()));
        state.hitData.emplace_back();
        state.inheritance.emplace_back();
        state.slotFree.push_back(0);
        state.layoutBoxes.emplace_back();
        state.measureCaches.emplace_back();
    }
    state.MarkStyleDirty(index);
    ++state.structureVersion;
    return index;
}

void DetachContextElement(ContextState& state, uint32_t index)
{
    ElementNode& node = state.nodes[index];
    const uint32_t parentIndex = node.parent;
    if (index == state.root || parentIndex == NoIndex)
        return;
    ++state.treeStats.linkOperations;
    ElementNode& parent = state.nodes[parentIndex];
    if (parent.firstChild == index)
    {
        parent.firstChild = node.nextSibling;
        if (parent.lastChild == index)
            parent.lastChild = NoIndex;
    }
    else
    {
        uint32_t sibling = parent.firstChild;
        while (sibling != NoIndex && state.nodes[sibling].nextSibling != index)
        {
            ++state.treeStats.siblingSteps;
            sibling = state.nodes[sibling].nextSibling;
        }
        if (sibling != NoIndex)
        {
            ++state.treeStats.siblingSteps;
            state.nodes[sibling].nextSibling = node.nextSibling;
            if (parent.lastChild == index)
                parent.lastChild = sibling;
        }
    }
    node.parent = NoIndex;
    node.nextSibling = NoIndex;
    ++state.structureVersion;
    state.MarkLayoutDirty(parentIndex);
}

void ClearContextElementReference(uint32_t& reference, uint32_t index)
{
    if (reference == index)
        reference = NoIndex;
}

void FreeContextElementSlot(ContextState& state, uint32_t index)
{
    ++state.structureVersion;
    // Set aside, not erased: a handler of this element may be the one destroying it (itself, its parent
    // or all its parent's children), and its callable must outlive the call.
    if (auto record = state.handlers.extract(index))
        state.retiredHandlers.insert(std::move(record));
    state.attachments.erase(index);
    for (uint32_t* reference : {&state.hovered, &state.pressed, &state.contextMenuTarget, &state.middleDragElement,
                                &state.focused, &state.lastClicked, &state.dropTarget, &state.backdrop})
        ClearContextElementReference(*reference, index);
    if (state.tooltipElement == index)
    {
        state.tooltipElement = NoIndex;
        state.tooltipVisible = 0;
    }
    if (state.tooltipTarget == index)
    {
        state.tooltipTarget = NoIndex;
        state.tooltipAttempted = 0;
    }
    state.tooltipTexts.erase(index);
    state.linkedElements.erase(index);
    std::erase_if(state.linkedElements, [index](const auto& link) { return link.second == index; });
    const auto popup = std::find_if(state.popups.begin(), state.popups.end(),
                                    [index](const PopupRecord& record) { return record.element == index; });
    if (popup != state.popups.end())
        state.popups.erase(popup);
    state.FreeText(index);
    state.FreeContent(index);
    state.localizedTexts.erase(index);
    state.scrollNotified.erase(index);
    ElementNode& node = state.nodes[index];
    ++node.generation;
    node.textIndex = NoIndex;
    node.editIndex = NoIndex;
    node.parent = node.firstChild = node.lastChild = node.nextSibling = NoIndex;
    node.flags &= uint16_t(~ElementFlags::Visible);
    state.slotFree[index] = 1;
    state.freeElements.push_back(index);
}

// Depth-first in sibling order, each slot freed after everything below it, without recursion: a deep
// chain of elements must not exhaust the call stack.
void DestroyContextSubtree(ContextState& state, uint32_t top)
{
    struct Frame
    {
        uint32_t index;
        uint32_t nextChild;
    };
    ContextVector<Frame> stack(ContextResource());
    stack.push_back({top, state.nodes[top].firstChild});
    while (!stack.empty())
    {
        const uint32_t child = stack.back().nextChild;
        if (child != NoIndex)
        {
            // The next sibling is read before the child's subtree is freed.
            stack.back().nextChild = state.nodes[child].nextSibling;
            stack.push_back({child, state.nodes[child].firstChild});
            continue;
        }
        const uint32_t index = stack.back().index;
        stack.pop_back();
        FreeContextElementSlot(state, index);
    }
}

bool IsInContextSubtree(const ContextState& state, uint32_t top, uint32_t index)
{
    for (uint32_t at = index; at != NoIndex; at = state.nodes[at].parent)
        if (at == top)
            return true;
    return false;
}

bool SetElementFlagBit(ElementNode& node, uint16_t bit, bool on)
{
    if (((node.flags & bit) != 0) == on)
        return false;
    node.flags = on ? uint16_t(node.flags | bit) : uint16_t(node.flags & ~bit);
    return true;
}

ElementHandlers& UnattachedContextHandlers(ContextState& state) { return state.handlers[NoIndex]; }
} // namespace

void ContextState::Detach(uint32_t index) { DetachContextElement(*this, index); }

// ---------------------------------------------------------------------------------------------------------
// Dirty marking

void ContextState::MarkLayoutDirty(uint32_t index)
{
    for (uint32_t at = index; at != NoIndex; at = nodes[at].parent)
    {
        nodes[at].flags |= ElementFlags::LayoutDirty;
        measureCaches[at].Invalidate();
    }
    layoutPending = 1;
}

void ContextState::MarkStyleDirty(uint32_t index)
{
    ElementNode& node = nodes[index];
    node.flags |= ElementFlags::StyleDirty;
    // Descendants take values over from this element, so they are re-resolved through the queue.
    if (node.firstChild != NoIndex && (node.flags & ElementFlags::RestyleQueued) == 0)
    {
        node.flags |= ElementFlags::RestyleQueued;
        restyleQueue.push_back(MakeHandle(index));
    }
    MarkLayoutDirty(index);
}

void ContextState::QueueRestyle(uint32_t index)
{
    ElementNode& node = nodes[index];
    if ((node.flags & ElementFlags::RestyleQueued) != 0)
        return;
    node.flags |= ElementFlags::RestyleQueued;
    restyleQueue.push_back(MakeHandle(index));
}

void ContextState::RestyleInheritingState(uint32_t index)
{
    ContextVector<uint32_t> pending(ContextResource());
    pending.push_back(index);
    while (!pending.empty())
    {
        const uint32_t at = pending.back();
        pending.pop_back();
        MarkStyleDirty(at);
        for (uint32_t child = nodes[at].firstChild; child != NoIndex; child = nodes[child].nextSibling)
            if ((nodes[child].flags & ElementFlags::InheritsState) != 0)
                pending.push_back(child);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Creation and destruction

Context::~Context() { Destroy(*this); }

void Context::Create(Context& out, const ContextSettings& settings, IFontSystem* fontSystem,
                     IVectorIconSystem* iconSystem)
{
    Destroy(out);
    void* memory = Memory::Allocate(sizeof(ContextState), MemoryTag::UI, alignof(ContextState));
    auto* state = new (memory) ContextState();
    state->owner = &out;
    state->contextId = ++UIContextIdCounter;
    state->viewportSize[0] = settings.viewportWidth;
    state->viewportSize[1] = settings.viewportHeight;
    state->scale = settings.scale;
    state->multiClickTime = settings.multiClickTime;
    state->multiClickDistance = settings.multiClickDistance;
    state->tooltipFont = settings.tooltipFont;
    state->tooltipFontSize = settings.tooltipFontSize;
    state->tooltipDelay = settings.tooltipDelay;
    state->fontSystem = fontSystem;
    // The font system's generation is read once it exists; until then no text was laid out with it.
    state->fontRevision = 0;
    state->iconSystem = iconSystem;
    state->nodes.reserve(256);
    state->baseStyles.reserve(256);
    state->computedStyles.reserve(256);
    state->handlers.max_load_factor(1.0f);
    state->attachments.max_load_factor(1.0f);
    state->linkedElements.max_load_factor(1.0f);
    state->tooltipTexts.max_load_factor(1.0f);
    state->styleEnvironment.SetVariables(GetDefaultTheme());
    state->root = AllocateContextElementSlot(*state);
    out.state = state;
}

void Context::Destroy(Context& context)
{
    if (context.state == nullptr)
        return;
    context.state->~ContextState();
    Memory::Free(context.state);
    context.state = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Tree

ElementHandle Context::CreateElement()
{
    if (state == nullptr)
        return {};
    return state->MakeHandle(AllocateContextElementSlot(*state));
}

void Context::AppendChild(ElementHandle parent, ElementHandle child)
{
    if (state == nullptr || !state->ResolvesLive(parent) || !state->ResolvesLive(child) || parent.index == child.index)
        return;
    ContextState& s = *state;
    // Moving the root, or moving an element under its own subtree, would leave a cycle or a rootless tree.
    if (child.index == s.root || IsInContextSubtree(s, child.index, parent.index))
        return;
    DetachContextElement(s, child.index);
    ElementNode& node = s.nodes[child.index];
    ElementNode& parentNode = s.nodes[parent.index];
    node.parent = parent.index;
    node.nextSibling = NoIndex;
    ++s.treeStats.linkOperations;
    if (parentNode.lastChild == NoIndex)
        parentNode.firstChild = child.index;
    else
        s.nodes[parentNode.lastChild].nextSibling = child.index;
    parentNode.lastChild = child.index;
    ++s.structureVersion;
    s.MarkLayoutDirty(parent.index);
    if ((node.flags & ElementFlags::StyleDirty) == 0)
    {
        node.flags |= ElementFlags::InheritDirty;
        s.QueueRestyle(child.index);
    }
    if ((node.flags & ElementFlags::InheritsState) != 0)
        s.RestyleInheritingState(child.index);
}

namespace
{
// Destroys a subtree that may hold open popups. Their records go with their elements, and what closing a
// popup would have settled is settled here: the focus goes back to where it was before the lowest of them
// opened, and the modal backdrop follows the popups that are left (else it would stay up and swallow every
// press).
void DestroyContextSubtreeWithPopups(Context& context, ContextState& s, uint32_t top)
{
    ContextVector<PopupRecord> going(ContextResource());
    for (const PopupRecord& record : s.popups)
        if (IsInContextSubtree(s, top, record.element))
            going.push_back(record);
    const bool focusInside = IsInContextSubtree(s, top, s.focused);
    DetachContextElement(s, top);
    DestroyContextSubtree(s, top);
    if (going.empty())
        return;
    const bool pressedInside = std::any_of(going.begin(), going.end(), [](const PopupRecord& r) { return r.pressedInside != 0; });
    if (focusInside || (s.focused == NoIndex && pressedInside))
    {
        const ElementHandle target = going.front().restoreFocus;
        bool attached = false;
        if (s.ResolvesLive(target) && (s.nodes[target.index].flags & ElementFlags::Focusable) != 0)
            attached = IsInContextSubtree(s, s.root, target.index);
        context.SetFocusIndex(attached ? target.index : NoIndex);
    }
    context.UpdateModalBackdrop();
}
} // namespace

void Context::DestroyElement(ElementHandle element)
{
    // A free slot is refused too: freeing it again would put it twice on the free list.
    if (state == nullptr || !state->ResolvesLive(element) || element.index == state->root)
        return;
    DestroyContextSubtreeWithPopups(*this, *state, element.index);
}

void Context::DestroyLater(ElementHandle element)
{
    if (state != nullptr && state->ResolvesLive(element))
        state->destroyQueue.push_back(element);
}

void Context::ProcessDestroyQueue()
{
    if (state == nullptr)
        return;
    // A destruction may not queue more, but the queue is swapped out so that it could.
    ContextVector<ElementHandle> queue(ContextResource());
    queue.swap(state->destroyQueue);
    for (ElementHandle element : queue)
        DestroyElement(element);
    // No handler runs at the start of an input pass, so the records set aside can go now.
    state->retiredHandlers.clear();
}

void Context::DestroyChildren(ElementHandle element)
{
    if (state == nullptr || !state->Resolves(element))
        return;
    while (state->nodes[element.index].firstChild != NoIndex)
    {
        const uint32_t child = state->nodes[element.index].firstChild;
        DestroyContextSubtreeWithPopups(*this, *state, child);
    }
}

ElementHandle Context::GetRoot() const { return state != nullptr ? state->MakeHandle(state->root) : ElementHandle{}; }

ElementHandle Context::HandleFromIndex(uint32_t index) const
{
    if (state == nullptr || index == NoIndex || index >= state->nodes.size())
        return {};
    return state->MakeHandle(index);
}

bool Context::IsValid(ElementHandle element) const { return state != nullptr && state->Resolves(element); }

const ElementNode* Context::GetElement(ElementHandle element) const
{
    return IsValid(element) ? &state->nodes[element.index] : nullptr;
}

uint32_t Context::GetElementCount() const
{
    return state != nullptr ? uint32_t(state->nodes.size() - state->freeElements.size() - 1) : 0;
}

uint32_t Context::GetStructureVersion() const { return state != nullptr ? state->structureVersion : 0; }
uint32_t Context::GetContextId() const { return state != nullptr ? state->contextId : 0; }
TreeStats Context::GetTreeStats() const { return state != nullptr ? state->treeStats : TreeStats{}; }

// ---------------------------------------------------------------------------------------------------------
// Per-element setters

void Context::SetVisible(ElementHandle element, bool visible)
{
    if (IsValid(element) && SetElementFlagBit(state->nodes[element.index], ElementFlags::Visible, visible))
        state->MarkLayoutDirty(element.index);
}

void Context::SetInteractive(ElementHandle element, bool interactive)
{
    if (IsValid(element))
        SetElementFlagBit(state->nodes[element.index], ElementFlags::Interactive, interactive);
}

void Context::SetFocusable(ElementHandle element, bool focusable)
{
    if (IsValid(element))
        SetElementFlagBit(state->nodes[element.index], ElementFlags::Focusable, focusable);
}

void Context::SetInheritsState(ElementHandle element, bool inherits)
{
    if (IsValid(element) && SetElementFlagBit(state->nodes[element.index], ElementFlags::InheritsState, inherits))
        state->RestyleInheritingState(element.index);
}

void Context::SetUserData(ElementHandle element, uint64_t userData)
{
    if (IsValid(element))
        state->nodes[element.index].userData = userData;
}

void Context::SetId(ElementHandle element, uint64_t idHash)
{
    if (!IsValid(element))
        return;
    state->nodes[element.index].idHash = idHash;
    ++state->structureVersion;
    state->MarkStyleDirty(element.index);
}

void Context::SetTag(ElementHandle element, uint64_t tagHash)
{
    if (!IsValid(element))
        return;
    state->nodes[element.index].tagHash = tagHash;
    ++state->structureVersion;
    state->MarkStyleDirty(element.index);
}

void Context::AddClass(ElementHandle element, uint64_t classHash)
{
    if (!IsValid(element) || HasClass(element, classHash))
        return;
    ElementNode& node = state->nodes[element.index];
    if (node.classCount >= kMaxElementClasses)
    {
        if (Log::Admits(LogLevel::Warn))
            QF_LOG_AT(LogLevel::Warn, "UI", "Source/Core/Private/UI/Context", __LINE__, "AddClass",
                      "AddClass: element exceeds {} classes. Class dropped", kMaxElementClasses);
        return;
    }
    node.classHashes[node.classCount++] = classHash;
    ++state->structureVersion;
    state->MarkStyleDirty(element.index);
}

void Context::RemoveClass(ElementHandle element, uint64_t classHash)
{
    if (!IsValid(element))
        return;
    ElementNode& node = state->nodes[element.index];
    for (uint8_t i = 0; i < node.classCount; ++i)
    {
        if (node.classHashes[i] != classHash)
            continue;
        node.classHashes[i] = node.classHashes[node.classCount - 1];
        node.classHashes[node.classCount - 1] = 0;
        --node.classCount;
        ++state->structureVersion;
        state->MarkStyleDirty(element.index);
        return;
    }
}

bool Context::HasClass(ElementHandle element, uint64_t classHash) const
{
    const ElementNode* node = GetElement(element);
    if (node == nullptr)
        return false;
    return std::find(node->classHashes, node->classHashes + node->classCount, classHash) !=
           node->classHashes + node->classCount;
}

void Context::SetStateFlags(ElementHandle element, uint16_t stateBits, bool on)
{
    if (!IsValid(element))
        return;
    stateBits &= ElementFlags::Hover | ElementFlags::Active | ElementFlags::Focus | ElementFlags::DropTarget;
    ElementNode& node = state->nodes[element.index];
    const uint16_t before = node.flags;
    node.flags = on ? uint16_t(node.flags | stateBits) : uint16_t(node.flags & ~stateBits);
    const uint16_t changed = uint16_t(before ^ node.flags);
    if (changed == 0)
        return;
    bool childrenInherit = false;
    for (uint32_t child = node.firstChild; child != NoIndex && !childrenInherit; child = state->nodes[child].nextSibling)
        childrenInherit = (state->nodes[child].flags & ElementFlags::InheritsState) != 0;
    if ((changed & (ElementFlags::Hover | ElementFlags::Active)) != 0 && childrenInherit)
        state->RestyleInheritingState(element.index);
    else
        state->MarkStyleDirty(element.index);
}

// ---------------------------------------------------------------------------------------------------------
// Handlers, attachments and links

ElementHandlers& Context::GetHandlers(ElementHandle element)
{
    // A free slot's record would be inherited by the next element created there.
    if (state == nullptr || !state->ResolvesLive(element))
    {
        // A record no element owns: handlers filled through a stale handle are never called.
        static ElementHandlers orphan;
        if (state == nullptr)
        {
            orphan = ElementHandlers{};
            return orphan;
        }
        return UnattachedContextHandlers(*state);
    }
    // An onPaint handler may draw outside the box, so the painter measures this branch again.
    for (uint32_t at = element.index; at != NoIndex; at = state->nodes[at].parent)
        state->hitData[at] = HitBounds{};
    return state->handlers[element.index];
}

bool Context::HasHandlers(ElementHandle element) const
{
    return IsValid(element) && state->handlers.find(element.index) != state->handlers.end();
}

void Context::SetAttachment(ElementHandle element, const void* key, std::shared_ptr<void> object)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    auto found = state->attachments.find(element.index);
    if (found == state->attachments.end())
    {
        if (!object)
            return; // removing what is not there leaves no empty list behind
        found = state->attachments.emplace(element.index, ContextVector<ElementAttachment>(ContextResource())).first;
    }
    ContextVector<ElementAttachment>& list = found->second;
    const auto entry = std::find_if(list.begin(), list.end(), [key](const ElementAttachment& a) { return a.key == key; });
    if (entry != list.end())
    {
        if (object)
            entry->object = std::move(object);
        else
            list.erase(entry);
    }
    else if (object)
        list.push_back({key, std::move(object)});
    if (list.empty())
        state->attachments.erase(found);
}

std::shared_ptr<void> Context::GetAttachment(ElementHandle element, const void* key) const
{
    if (!IsValid(element))
        return {};
    const auto found = state->attachments.find(element.index);
    if (found == state->attachments.end())
        return {};
    for (const ElementAttachment& entry : found->second)
        if (entry.key == key)
            return entry.object;
    return {};
}

void Context::SetLinkedElement(ElementHandle a, ElementHandle b)
{
    if (state == nullptr || !state->ResolvesLive(a))
        return;
    if (state->ResolvesLive(b))
        state->linkedElements[a.index] = b.index;
    else
        state->linkedElements.erase(a.index);
}

ElementHandle Context::GetLinkedElement(ElementHandle a) const
{
    if (!IsValid(a))
        return {};
    const auto found = state->linkedElements.find(a.index);
    return found != state->linkedElements.end() ? state->MakeHandle(found->second) : ElementHandle{};
}
} // namespace Quillfern::UI
