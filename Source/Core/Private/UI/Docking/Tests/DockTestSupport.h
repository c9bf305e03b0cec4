#pragma once
// A dock manager on a headless 800 x 600 context: panels named by letters whose builders log
// "build(NAME)", a host filling the viewport, and frames that run the context's input, then Update and
// Build.
#include "../DockManagerImpl.h"
#include "../../Widgets/Tests/WidgetTestSupport.h"

#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Testing/LogCapture.h>

#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::UI::DockTesting
{
inline uint64_t Id(std::string_view name) { return StyleHash(name); }

struct DockFixture : WidgetTesting::WidgetFixture
{
    DockManager dock;
    ElementHandle host{};
    bool held = false;

    void SetUp() override
    {
        WidgetFixture::SetUp();
        host = context.CreateElement();
        context.AppendChild(context.GetRoot(), host);
        Size(host, 800, 600);
        dock = DockManager::Create(context, 0);
    }
    void TearDown() override
    {
        dock.Destroy();
        WidgetFixture::TearDown();
    }
    void Register(std::initializer_list<std::string_view> names)
    {
        for (std::string_view name : names)
            dock.RegisterPanel(Id(name), name, [this, n = std::string(name)](Context&, ElementHandle) {
                calls.push_back("build(" + n + ")");
            });
    }
    DockManagerImpl& Impl() { return *dock.GetImpl(); }
    const DockNode& Node(int32_t id) { return *Impl().Find(id); }
    std::vector<uint64_t> Tabs(int32_t id)
    {
        const DockNode& node = Node(id);
        return std::vector<uint64_t>(node.tabs.begin(), node.tabs.end());
    }
    // Update and Build, then a layout pass so the next frame sees the new elements placed.
    void Frame(Vec2 at)
    {
        dock.Update(at.x, at.y, Vec2I{int32_t(at.x) + 1000, int32_t(at.y) + 500}, held);
        dock.Build(host);
        Layout();
    }
    void PointerDown(Vec2 at)
    {
        held = true;
        Down(at);
        Frame(at);
    }
    void PointerMove(Vec2 at)
    {
        Move(at);
        Frame(at);
    }
    void PointerUp(Vec2 at)
    {
        held = false;
        Up(at);
        Frame(at);
    }
    ElementHandle TabElement(uint64_t panel)
    {
        const int32_t leaf = dock.FindPanelLeaf(panel);
        if (leaf == -1)
            return {};
        const DockNode& node = Node(leaf);
        for (size_t i = 0; i < node.tabs.size() && i < node.tabElements.size(); ++i)
            if (node.tabs[i] == panel)
                return node.tabElements[i];
        return {};
    }
    // Presses a panel's tab at its centre and moves through the given points with the button held.
    void DragTab(uint64_t panel, std::initializer_list<Vec2> path)
    {
        const Vec2 start = Centre(TabElement(panel));
        PointerMove(start);
        PointerDown(start);
        for (Vec2 p : path)
            PointerMove(p);
    }
};
} // namespace Quillfern::UI::DockTesting
