// The dock tree: node slots that are reused, the panel registry, docking, closing, collapsing emptied
// leaves, and saved layouts with their checked reader.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIStyle.h>

#include "DockManagerImpl.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Quillfern::UI
{
namespace
{
bool DockTreeHolds(const DockNode& node, uint64_t panel)
{
    return std::find(node.tabs.begin(), node.tabs.end(), panel) != node.tabs.end();
}

float DockTreeRestoredRatio(float ratio)
{
    if (!std::isfinite(ratio))
        return 0.5f; // a NaN would pass the clamp and reach the layout
    return std::clamp(ratio, 0.1f, 0.9f);
}

void DockTreeFree(DockManagerImpl* impl)
{
    impl->~DockManagerImpl();
    Memory::Free(impl);
}
} // namespace

DockBusyScope::~DockBusyScope()
{
    if (--m_impl.busy == 0 && m_impl.destroyPending)
        DockTreeFree(&m_impl);
}

DockNode* DockManagerImpl::Find(int32_t id)
{
    if (id == -1)
        return nullptr;
    for (DockNode& node : nodes)
        if (node.id == id)
            return &node;
    return nullptr;
}

const DockNode* DockManagerImpl::Find(int32_t id) const
{
    return const_cast<DockManagerImpl*>(this)->Find(id);
}

DockPanelEntry* DockManagerImpl::FindPanel(uint64_t id)
{
    for (DockPanelEntry& entry : panels)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

int32_t DockManagerImpl::CreateNode()
{
    DockNode* slot = nullptr;
    for (DockNode& node : nodes)
        if (!node.IsLive())
        {
            slot = &node;
            break;
        }
    if (slot == nullptr)
        slot = &nodes.emplace_back();
    *slot = DockNode{};
    slot->id = nextId++;
    return slot->id;
}

void DockManagerImpl::FreeNode(int32_t id)
{
    if (DockNode* node = Find(id))
    {
        node->id = -1;
        node->tabs.clear();
        node->tabElements.clear();
    }
}

void DockManagerImpl::DropElements()
{
    if (context->IsValid(dockRoot))
        context->DestroyElement(dockRoot);
    dockRoot = {};
    for (DockPanelEntry& entry : panels)
        entry.content = {};
}

void DockManagerImpl::ForgetZones()
{
    // Zones name node ids, and a new tree may give those ids to other nodes.
    zone = DockZone{};
    previewZone = DockZone{};
}

void DockManagerImpl::ResetTree()
{
    ForgetZones();
    nodes.clear();
    DropElements();
    root = CreateNode();
}

int32_t DockManagerImpl::FindLeafHolding(uint64_t panel) const
{
    for (const DockNode& node : nodes)
        if (node.IsLive() && DockTreeHolds(node, panel))
            return node.id;
    return -1;
}

void DockManagerImpl::RemovePanelTab(uint64_t panel)
{
    DockNode* node = Find(FindLeafHolding(panel));
    if (node == nullptr)
        return;
    node->tabs.erase(std::find(node->tabs.begin(), node->tabs.end(), panel));
    if (!node->tabs.empty() && node->active >= node->tabs.size())
        node->active = uint32_t(node->tabs.size() - 1);
    node->dirty = true;
    if (node->tabs.empty() && node->id != root)
        Collapse(node->id);
}

bool DockManagerImpl::Collapse(int32_t leafId)
{
    DockNode* leaf = Find(leafId);
    if (leaf == nullptr || !leaf->IsLeaf() || !leaf->tabs.empty() || leaf->id == root)
        return false;
    DockNode* parent = Find(leaf->parent);
    if (parent == nullptr || parent->IsLeaf())
        return false;
    const int32_t siblingId = parent->first == leafId ? parent->second : parent->first;
    DockNode* sibling = Find(siblingId);
    if (sibling == nullptr)
        return false;
    parent->kind = sibling->kind;
    parent->ratio = sibling->ratio;
    parent->tabs = sibling->tabs;
    parent->active = sibling->active;
    parent->first = sibling->first;
    parent->second = sibling->second;
    const int32_t parentId = parent->id;
    if (!parent->IsLeaf())
    {
        if (DockNode* child = Find(parent->first))
            child->parent = parentId;
        if (DockNode* child = Find(parent->second))
            child->parent = parentId;
    }
    FreeNode(leafId);
    FreeNode(siblingId);
    if (DockNode* p = Find(parentId))
        p->dirty = true;
    lastAbsorbed = siblingId;
    lastAbsorber = parentId;
    return true;
}

void DockManagerImpl::CollapseAll()
{
    for (bool changed = true; changed;)
    {
        changed = false;
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const DockNode& node = nodes[i];
            if (!node.IsLive() || !node.IsLeaf() || !node.tabs.empty() || node.id == root)
                continue;
            const DockNode* parent = Find(node.parent);
            if (parent == nullptr || parent->IsLeaf())
                continue;
            if (Collapse(node.id))
            {
                changed = true;
                break;
            }
        }
    }
}

void DockManagerImpl::Dock(uint64_t panel, int32_t targetId, DockSide side)
{
    if (targetId == -1)
        targetId = root;
    const int32_t holderId = FindLeafHolding(panel);
    if (holderId != -1 && holderId == targetId)
    {
        DockNode* holder = Find(holderId);
        if (side == DockSide::Tab)
        {
            holder->active = uint32_t(std::find(holder->tabs.begin(), holder->tabs.end(), panel) - holder->tabs.begin());
            holder->dirty = true;
            return;
        }
        if (holder->tabs.size() == 1)
            return;
    }
    uint64_t anchor = 0;
    if (const DockNode* target = Find(targetId); target != nullptr && !target->tabs.empty())
        anchor = target->tabs.front();

    lastAbsorbed = -1;
    lastAbsorber = -1;
    RemovePanelTab(panel);
    DockNode* target = Find(targetId);
    if (target == nullptr && lastAbsorbed == targetId)
        target = Find(lastAbsorber); // the target's place (and content) went to the parent that absorbed it
    if (target == nullptr && anchor != 0)
        target = Find(FindLeafHolding(anchor));
    if (target == nullptr)
        target = Find(root);
    if (target == nullptr)
        return;

    if (side == DockSide::None || side == DockSide::Tab || (target->IsLeaf() && target->tabs.empty()))
    {
        while (!target->IsLeaf())
        {
            DockNode* first = Find(target->first);
            if (first == nullptr)
                return;
            target = first;
        }
        target->tabs.push_back(panel);
        target->active = uint32_t(target->tabs.size() - 1);
        target->dirty = true;
        return;
    }

    const int32_t splitId = target->id;
    const int32_t aId = CreateNode(); // may move the storage: look nodes up again below
    const int32_t bId = CreateNode();
    DockNode& split = *Find(splitId);
    DockNode& a = *Find(aId);
    DockNode& b = *Find(bId);
    a.kind = split.kind;
    a.ratio = split.ratio;
    a.tabs = split.tabs;
    a.active = split.active;
    a.first = split.first;
    a.second = split.second;
    a.parent = splitId;
    if (!a.IsLeaf())
    {
        if (DockNode* child = Find(a.first))
            child->parent = aId;
        if (DockNode* child = Find(a.second))
            child->parent = aId;
    }
    b.tabs.push_back(panel);
    b.active = 0;
    b.parent = splitId;
    split.tabs.clear();
    split.active = 0;
    split.content = {};
    split.ratio = 0.5f;
    const bool newFirst = side == DockSide::Left || side == DockSide::Top;
    split.kind = uint8_t(side == DockSide::Left || side == DockSide::Right ? DockNodeKind::Horizontal : DockNodeKind::Vertical);
    split.first = newFirst ? bId : aId;
    split.second = newFirst ? aId : bId;
    split.dirty = true;
}

int32_t DockManagerImpl::WriteLayout(std::vector<DockLayoutNode>& out, int32_t id) const
{
    const DockNode* node = Find(id);
    if (node == nullptr)
        return -1;
    const int32_t index = int32_t(out.size());
    DockLayoutNode& record = out.emplace_back();
    record.kind = node->kind;
    record.ratio = node->ratio;
    record.tabs.assign(node->tabs.begin(), node->tabs.end());
    record.active = node->active;
    if (!node->IsLeaf())
    {
        const int32_t first = WriteLayout(out, node->first);
        out[size_t(index)].first = first;
        const int32_t second = WriteLayout(out, node->second);
        out[size_t(index)].second = second;
    }
    return index;
}

std::string_view DockManagerImpl::FindBrokenInvariant() const
{
    const DockNode* rootNode = Find(root);
    if (rootNode == nullptr || rootNode->parent != -1)
        return "the root is missing or has a parent";
    size_t live = 0;
    std::vector<uint64_t> seen;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const DockNode& node = nodes[i];
        if (!node.IsLive())
            continue;
        ++live;
        if (node.id < 1 || node.id >= nextId)
            return "a node id outside the ids given out";
        for (size_t j = i + 1; j < nodes.size(); ++j)
            if (nodes[j].id == node.id)
                return "two live nodes share an id";
        if (node.id != root)
        {
            const DockNode* parent = Find(node.parent);
            if (parent == nullptr || parent->IsLeaf() || (parent->first != node.id && parent->second != node.id))
                return "a live node its parent does not hold";
        }
        if (!node.IsLeaf())
        {
            const DockNode* first = Find(node.first);
            const DockNode* second = Find(node.second);
            if (first == nullptr || second == nullptr || first == second || first->parent != node.id ||
                second->parent != node.id)
                return "a split without two live children of its own";
            if (!node.tabs.empty())
                return "a split with tabs";
            if (!std::isfinite(node.ratio))
                return "a split with a non-finite ratio";
            continue;
        }
        if (node.tabs.empty() && node.id != root)
            return "an empty leaf that did not collapse";
        if (!node.tabs.empty() && node.active >= node.tabs.size())
            return "an active index past the tabs";
        for (const uint64_t tab : node.tabs)
        {
            if (std::find(seen.begin(), seen.end(), tab) != seen.end())
                return "a panel in two places";
            if (std::find_if(panels.begin(), panels.end(), [tab](const DockPanelEntry& e) { return e.id == tab; }) ==
                panels.end())
                return "a tab of an unregistered panel";
            seen.push_back(tab);
        }
    }
    // Every live node hangs under the root: count them walking down, bounded so a cycle ends.
    size_t reached = 0;
    std::vector<int32_t> pending{root};
    while (!pending.empty() && reached <= live)
    {
        const DockNode* node = Find(pending.back());
        pending.pop_back();
        if (node == nullptr)
            continue;
        ++reached;
        if (!node->IsLeaf())
        {
            pending.push_back(node->first);
            pending.push_back(node->second);
        }
    }
    if (reached != live)
        return "live nodes the root does not reach";
    return {};
}

// ---------------------------------------------------------------------------------------------------------

DockManager& DockManager::operator=(DockManager&& other) noexcept
{
    if (this != &other)
    {
        Destroy();
        m_impl = other.m_impl;
        other.m_impl = nullptr;
    }
    return *this;
}

DockManager DockManager::Create(Context& context, uint64_t font)
{
    DockManager manager;
    void* memory = Memory::Allocate(sizeof(DockManagerImpl), MemoryTag::UI, 16);
    manager.m_impl = new (memory) DockManagerImpl();
    manager.m_impl->self = std::make_shared<DockManagerImpl*>(manager.m_impl);
    manager.m_impl->context = &context;
    manager.m_impl->font = font;
    manager.Reset();
    InstallStyleSheet(context);
    return manager;
}

void DockManager::Destroy()
{
    if (m_impl == nullptr)
        return;
    DockManagerImpl* impl = m_impl;
    m_impl = nullptr;
    *impl->self = nullptr; // handlers still in the context find the manager gone
    if (impl->busy > 0)
        impl->destroyPending = true; // a callback of a running call destroyed it: that call frees it
    else
        DockTreeFree(impl);
}

void DockManager::Reset() { m_impl->ResetTree(); }

void DockManager::RegisterPanel(uint64_t id, std::string_view title, PanelBuilder builder, uint64_t icon, float iconSize)
{
    DockPanelEntry* entry = m_impl->FindPanel(id);
    if (entry == nullptr)
    {
        entry = &m_impl->panels.emplace_back();
        entry->id = id;
    }
    entry->title = title;
    entry->builder = std::move(builder);
    entry->icon = icon;
    entry->iconSize = iconSize;
}

void DockManager::UnregisterPanel(uint64_t id)
{
    DockManagerImpl& impl = *m_impl;
    if ((impl.pressed || impl.dragging) && impl.draggedPanel == id)
    {
        impl.pressed = false; // a drag of a panel that is gone drops nothing
        impl.dragging = false;
        impl.zone = DockZone{};
    }
    m_impl->RemovePanelTab(id);
    auto& panels = m_impl->panels;
    panels.erase(std::remove_if(panels.begin(), panels.end(), [id](const DockPanelEntry& e) { return e.id == id; }),
                 panels.end());
}

bool DockManager::IsPanelRegistered(uint64_t id) const { return m_impl->FindPanel(id) != nullptr; }

void DockManager::DockPanel(uint64_t id, int32_t target, DockSide side)
{
    if (m_impl->FindPanel(id) == nullptr)
    {
        QF_LOG_WARN("UI", "DockPanel: unknown panel (hash {:x})", id);
        return;
    }
    m_impl->Dock(id, target, side);
}

void DockManager::ClosePanel(uint64_t id) { m_impl->RemovePanelTab(id); }

bool DockManager::IsPanelDocked(uint64_t id) const { return m_impl->FindLeafHolding(id) != -1; }

bool DockManager::ActivatePanel(uint64_t id)
{
    DockNode* node = m_impl->Find(m_impl->FindLeafHolding(id));
    if (node == nullptr)
        return false;
    const uint32_t index = uint32_t(std::find(node->tabs.begin(), node->tabs.end(), id) - node->tabs.begin());
    if (node->active != index)
    {
        node->active = index;
        node->dirty = true;
    }
    return true;
}

int32_t DockManager::FindPanelLeaf(uint64_t id) const { return m_impl->FindLeafHolding(id); }

int32_t DockManager::GetRootNode() const { return m_impl->root; }

uint64_t DockManager::GetActivePanel(int32_t id) const
{
    const DockNode* node = m_impl->Find(id);
    if (node == nullptr || node->active >= node->tabs.size())
        return 0;
    return node->tabs[node->active];
}

void DockManager::CollectOpenPanels(std::vector<uint64_t>& out) const
{
    for (const DockNode& node : m_impl->nodes)
        if (node.IsLive() && node.IsLeaf())
            out.insert(out.end(), node.tabs.begin(), node.tabs.end());
}

int32_t DockManager::SaveLayout(std::vector<DockLayoutNode>& out) const
{
    out.clear();
    return m_impl->WriteLayout(out, m_impl->root);
}

bool DockManager::RestoreLayout(std::span<const DockLayoutNode> records)
{
    DockManagerImpl& impl = *m_impl;
    const size_t n = records.size();
    if (n == 0)
    {
        Reset();
        return true;
    }
    std::vector<uint8_t> referenced(n, 0);
    std::vector<uint32_t> depth(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        const DockLayoutNode& record = records[i];
        if ((i == 0 || referenced[i]) && depth[i] >= kDockMaxDepth)
        {
            QF_LOG_WARN("UI", "RestoreLayout: nested past 64 levels at node {}", i);
            return false;
        }
        if (record.kind != 0)
        {
            for (const int32_t child : {record.first, record.second})
            {
                if (child <= int32_t(i) || size_t(child) >= n || referenced[size_t(child)])
                {
                    QF_LOG_WARN("UI", "RestoreLayout: malformed child reference at node {}", i);
                    return false;
                }
                referenced[size_t(child)] = 1;
                depth[size_t(child)] = depth[i] + 1;
            }
        }
        else if (record.first != -1 || record.second != -1)
        {
            QF_LOG_WARN("UI", "RestoreLayout: leaf node {} has children", i);
            return false;
        }
    }
    for (size_t j = 1; j < n; ++j)
        if (!referenced[j])
        {
            QF_LOG_WARN("UI", "RestoreLayout: orphan node {}", j);
            return false;
        }

    impl.ForgetZones();
    impl.nodes.clear();
    impl.DropElements();
    impl.nextId = 1;
    impl.nodes.reserve(n);
    std::vector<uint64_t> kept;
    for (size_t i = 0; i < n; ++i)
    {
        const DockLayoutNode& record = records[i];
        DockNode& node = *impl.Find(impl.CreateNode());
        node.kind = record.kind;
        node.ratio = DockTreeRestoredRatio(record.ratio);
        if (record.kind != 0)
            continue;
        for (const uint64_t tab : record.tabs)
        {
            if (impl.FindPanel(tab) == nullptr)
                QF_LOG_WARN("UI", "RestoreLayout: dropping unknown panel (hash {:x})", tab);
            else if (std::find(kept.begin(), kept.end(), tab) != kept.end())
                QF_LOG_WARN("UI", "RestoreLayout: dropping repeated panel (hash {:x})", tab);
            else
            {
                node.tabs.push_back(tab);
                kept.push_back(tab);
            }
        }
        node.active = node.tabs.empty() ? 0 : std::min(record.active, uint32_t(node.tabs.size() - 1));
    }
    impl.root = impl.nodes[0].id;
    for (size_t i = 0; i < n; ++i)
    {
        if (records[i].kind == 0)
            continue;
        DockNode& node = impl.nodes[i];
        node.first = impl.nodes[size_t(records[i].first)].id;
        node.second = impl.nodes[size_t(records[i].second)].id;
        impl.nodes[size_t(records[i].first)].parent = node.id;
        impl.nodes[size_t(records[i].second)].parent = node.id;
    }
    impl.CollapseAll();
    return true;
}

void DockManager::SetOnDetach(std::function<void(uint64_t, Vec2I)> callback) { m_impl->onDetach = std::move(callback); }

void DockManager::SetOnCloseRequest(std::function<void(uint64_t)> callback)
{
    m_impl->onCloseRequest = std::move(callback);
}
} // namespace Quillfern::UI
