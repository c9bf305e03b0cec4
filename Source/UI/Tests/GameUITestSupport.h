#pragma once
// What the game UI tests share: a headless UI system with one surface (a live context, as game code
// needs), widgets built straight through the kinds' build, and a clock the test moves.
#include "UI/UINode.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/WindowSystem.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillfern::GameUITesting
{
inline double TestNow = 0;
inline double TestClock() { return TestNow; }

class GameUIFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        ASSERT_TRUE(Settings::Initialize({}));
        ASSERT_TRUE(UISystem::Initialize());
        surface = UISystem::CreateSurface({800, 600}, 1.0f);
        ASSERT_NE(surface, 0);
        context = UISystem::GetSurfaceContext(surface);
        ASSERT_NE(context, nullptr);
        TestNow = 10;
        WidgetInternal::SetClock(&TestClock);
    }
    void TearDown() override
    {
        WidgetInternal::SetClock(nullptr);
        UISystem::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
    }

    // A game widget under the parent (the root by default) from "name=value" attribute pairs.
    UINode Widget(WidgetInternal::GraphicKind kind, std::vector<std::pair<std::string, std::string>> attributes = {},
                  UI::ElementHandle parent = {})
    {
        held.push_back(std::move(attributes));
        const WidgetInternal::AttributePairs pairs(held.back().begin(), held.back().end());
        const UI::WidgetParts parts = WidgetInternal::Build(*context, context->IsValid(parent) ? parent : context->GetRoot(),
                                                            pairs, kind, false);
        return {context, parts.root};
    }
    // A plain element under the parent, with an id when one is given.
    UINode Plain(UI::ElementHandle parent = {}, std::string_view id = {})
    {
        const UI::ElementHandle element = context->CreateElement();
        context->AppendChild(context->IsValid(parent) ? parent : context->GetRoot(), element);
        if (!id.empty())
            context->SetId(element, UI::StyleHash(id));
        return {context, element};
    }
    void Paint()
    {
        context->Update();
        context->Paint(list);
    }
    // Paints without an input pass, so that state flags a test set stay as set.
    void PaintOnly() { context->Paint(list); }
    WidgetInternal::WidgetState* State(const UINode& node) { return WidgetInternal::GetState(*context, node.element); }
    static UI::Length Px(float value) { return {uint8_t(UI::LengthUnit::Px), value}; }
    void SetBox(const UINode& node, float width, float height)
    {
        UI::Style style = node.GetStyle();
        style.width = Px(width);
        style.height = Px(height);
        node.SetStyle(style);
    }

    int32_t surface = 0;
    UI::Context* context = nullptr;
    UI::RenderList list;
    std::vector<std::vector<std::pair<std::string, std::string>>> held;
};
} // namespace Quillfern::GameUITesting
