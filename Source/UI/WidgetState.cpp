// The widget state's lifetime, the live-state list, lookups, the colour fade and the control tick.
#include "WidgetState.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIPaintPass.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISystem.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <memory_resource>
#include <utility>
#include <string>
#include <unordered_set>

namespace Quillfern::WidgetInternal
{
namespace
{
// The list and, beside it, a set of the same addresses: a user value is dereferenced only once the set
// knows it, so a value left behind by a state that died (or written by other code) is never read.
struct LiveRegistry
{
    std::pmr::vector<WidgetState*> list{Memory::GetResource(MemoryTag::UI)};
    std::pmr::unordered_set<const WidgetState*> known{Memory::GetResource(MemoryTag::UI)};
};

LiveRegistry& Registry()
{
    static LiveRegistry registry;
    return registry;
}

double (*CurrentClock)() = nullptr;
// The pass PaintNow last read the clock for (0: none since the clock was set) and what it read.
uint64_t ClockReadPass = 0;
double ClockReadNow = 0;
uint64_t BestFitSearches = 0;

bool Usable(UI::Context* context, UI::ElementHandle element)
{
    return context != nullptr && UISystem::IsLiveContext(context) && context->IsValid(element);
}
} // namespace

WidgetState::WidgetState() : text(Memory::GetResource(MemoryTag::UI)), clickActions(Memory::GetResource(MemoryTag::UI))
{
    LiveRegistry& registry = Registry();
    registry.list.push_back(this);
    registry.known.insert(this);
}

WidgetState::~WidgetState()
{
    tag = 0;
    if (assetReference != nullptr)
        AssetDatabase::ReleaseRef(assetReference);
    assetReference = nullptr;
    LiveRegistry& registry = Registry();
    registry.known.erase(this);
    registry.list.erase(std::remove(registry.list.begin(), registry.list.end(), this), registry.list.end());
    ReleaseDropdown(*this);
    // A state dies with its paint handler; when the element itself lives on (the handler was replaced),
    // its user value must not keep pointing here.
    if (Usable(context, element))
        if (const UI::ElementNode* node = context->GetElement(element);
            node != nullptr && node->userData == reinterpret_cast<uint64_t>(this))
            context->SetUserData(element, 0);
}

void* StatePool::do_allocate(size_t bytes, size_t alignment)
{
    const size_t block = Block(bytes);
    if (alignment > alignof(std::max_align_t) || (blockSize != 0 && block != blockSize))
        return upstream->allocate(bytes, alignment);
    blockSize = block;
    if (free != nullptr)
        return std::exchange(free, free->next);
    if (used == kBlocksPerChunk)
    {
        chunk = static_cast<unsigned char*>(upstream->allocate(blockSize * kBlocksPerChunk, alignof(std::max_align_t)));
        chunks.push_back(chunk);
        used = 0;
    }
    return chunk + blockSize * used++;
}

StatePool::~StatePool()
{
    for (unsigned char* each : chunks)
        upstream->deallocate(each, blockSize * kBlocksPerChunk, alignof(std::max_align_t));
}

void StatePool::do_deallocate(void* pointer, size_t bytes, size_t alignment)
{
    // The same test as the allocation, so that a block goes back where it came from.
    if (alignment > alignof(std::max_align_t) || Block(bytes) != blockSize)
        return upstream->deallocate(pointer, bytes, alignment);
    free = new (pointer) FreeBlock{free};
}

std::shared_ptr<WidgetState> CreateState()
{
    // Outlives every state, also those freed during exit.
    static StatePool* pool = new StatePool(Memory::GetResource(MemoryTag::UI));
    return std::allocate_shared<WidgetState>(std::pmr::polymorphic_allocator<WidgetState>(pool));
}

const std::pmr::vector<WidgetState*>& LiveStates() { return Registry().list; }

WidgetState* GetState(UI::Context& context, UI::ElementHandle element)
{
    const UI::ElementNode* node = context.GetElement(element);
    if (node == nullptr || node->userData == 0)
        return nullptr;
    auto* state = reinterpret_cast<WidgetState*>(node->userData);
    if (!Registry().known.contains(state))
        return nullptr;
    if (state->tag != kStateTag || state->context != &context || state->element != element)
        return nullptr;
    return state;
}

WidgetState* GetStateIfLive(WidgetState* state) { return Registry().known.contains(state) ? state : nullptr; }

bool IsInternalChild(UI::Context& context, uint32_t index)
{
    const UI::ElementHandle handle = context.HandleFromIndex(index);
    const UI::ElementNode* node = context.GetElement(handle);
    if (node == nullptr || node->parent == UI::NoIndex)
        return false;
    const WidgetState* parent = GetState(context, context.HandleFromIndex(node->parent));
    return parent != nullptr && parent->internalChild == handle;
}

double Now() { return CurrentClock != nullptr ? CurrentClock() : Time::GetRealtime(); }

void SetClock(double (*clock)())
{
    CurrentClock = clock;
    ClockReadPass = 0;
}

double PaintNow()
{
    const uint64_t pass = UI::GetPaintPass();
    if (pass == 0)
        return Now();
    if (pass != ClockReadPass)
    {
        ClockReadNow = Now();
        ClockReadPass = pass;
    }
    return ClockReadNow;
}

UI::ElementHandle FindDescendant(UI::Context& context, UI::ElementHandle element, uint64_t idHash)
{
    const UI::ElementNode* node = context.GetElement(element);
    if (node == nullptr)
        return {};
    for (uint32_t child = node->firstChild; child != UI::NoIndex;)
    {
        const UI::ElementHandle handle = context.HandleFromIndex(child);
        const UI::ElementNode* childNode = context.GetElement(handle);
        if (childNode == nullptr)
            return {};
        if (childNode->idHash == idHash)
            return handle;
        if (const UI::ElementHandle found = FindDescendant(context, handle, idHash); found.index != UI::NoIndex)
            return found;
        child = childNode->nextSibling;
    }
    return {};
}

UI::ElementHandle FindReferenced(UI::Context& context, UI::ElementHandle widget, uint64_t idHash,
                                 UI::ElementHandle cached)
{
    if (idHash == 0)
        return {};
    if (context.IsValid(cached))
        return cached;
    if (const UI::ElementHandle found = FindDescendant(context, widget, idHash); found.index != UI::NoIndex)
        return found;
    // Documents share the context root: the search stays inside the widget's own top-level element, so
    // an id of another document under the same root is not taken.
    const uint32_t root = context.GetRoot().index;
    UI::ElementHandle top = widget;
    for (const UI::ElementNode* node = context.GetElement(top); node != nullptr && node->parent != UI::NoIndex &&
                                                                 node->parent != root;
         node = context.GetElement(top))
        top = context.HandleFromIndex(node->parent);
    const UI::ElementNode* topNode = context.GetElement(top);
    if (topNode == nullptr || top.index == root)
        return {};
    if (topNode->idHash == idHash)
        return top;
    return FindDescendant(context, top, idHash);
}

Color FadeColorAt(const WidgetState& state, double now)
{
    if (!(state.fadeDuration > 0))
        return state.fadeTarget;
    const float t = float(std::clamp((now - state.fadeStartTime) / double(state.fadeDuration), 0.0, 1.0));
    const Color& a = state.fadeStart;
    const Color& b = state.fadeTarget;
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

void FadeTo(WidgetState& state, Color target, float duration, bool immediate, double now)
{
    state.fadeStart = immediate ? target : FadeColorAt(state, now);
    state.fadeTarget = target;
    state.fadeStartTime = now;
    state.fadeDuration = immediate ? 0.0f : duration;
}

double ParseNumberOr(std::string_view text, double fallback)
{
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    return end != copy.c_str() ? value : fallback;
}

Color ParseColorOr(std::string_view text, Color fallback)
{
    Color color = fallback;
    if (text.empty() || !ParseHexColor(text, color))
        return fallback;
    return color;
}

uint64_t GetBestFitSearchCount() { return BestFitSearches; }

// Counted by the paint handler each time it runs a search.
void CountBestFitSearch() { ++BestFitSearches; }

} // namespace Quillfern::WidgetInternal
