// The badge pass of the chat against the bare projection it is built on. PlaceBadges: a frame of the
// badges for 60 remote players (the nearness test for each, then the 20 used badges projected, shown and
// their zero-size anchors written into their base styles, their bubbles aged), against a bare loop
// projecting the same 60 points to the screen.
#include "UI/HudChat.h"

#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kPlayers = 60;
constexpr float kWidth = 1280;
constexpr float kHeight = 720;

std::vector<Vec3> Players()
{
    std::vector<Vec3> players;
    for (int i = 0; i < kPlayers; ++i)
        players.push_back({float(i % 10) - 4.5f, 1.0f, 1.0f + float(i / 10)});
    return players;
}

struct BadgeScene
{
    int32_t surface = 0;
    std::unique_ptr<HudChat> chat;

    BadgeScene()
    {
        WindowSystem::Initialize(WindowSystemConfig{true});
        Settings::Initialize({});
        UISystem::Initialize();
        surface = UISystem::CreateSurface({int32_t(kWidth), int32_t(kHeight)}, 1.0f);
        UI::Context* context = UISystem::GetSurfaceContext(surface);
        const UI::ElementHandle badges = context->CreateElement();
        context->AppendChild(context->GetRoot(), badges);
        chat = std::make_unique<HudChat>();
        chat->badgeFactory = [](const UINode& parent) {
            UI::Context& c = *parent.context;
            const UI::ElementHandle root = c.CreateElement();
            c.AppendChild(parent.element, root);
            for (const char* name : {"MessageTextPanel", "Inventory", "Chatting"})
            {
                const UI::ElementHandle child = c.CreateElement();
                c.AppendChild(root, child);
                c.SetId(child, UI::StyleHash(name));
            }
            return UINode{&c, root};
        };
        // The finder answers the container for every name, so setup finds its elements and makes the badges.
        chat->finder = [context, badges](std::string_view) { return UINode{context, badges}; };
        chat->_badges = "badges";
        chat->SetupWith(chat->finder);
        for (size_t i = 0; i < chat->badges.size(); ++i)
            chat->badges[i].playerId = int32_t(i);
    }
    ~BadgeScene()
    {
        chat.reset();
        UISystem::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
    }
};

void PlaceBadges_Ours(benchmark::State& state)
{
    BadgeScene scene;
    const std::vector<Vec3> players = Players();
    const Mat4 view = Mat4::Identity();
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    for (auto _ : state)
    {
        int near = 0;
        for (const Vec3& p : players)
            near += HudChat::IsNear(p, {0, 0, 0}, {0, 0, 1}) ? 1 : 0;
        for (size_t i = 0; i < scene.chat->badges.size(); ++i)
            scene.chat->PlaceBadge(scene.chat->badges[i], players[i], view, f, kWidth, kHeight, 1.0f, 100.0);
        benchmark::DoNotOptimize(near);
    }
}

void PlaceBadges_Peer(benchmark::State& state)
{
    const std::vector<Vec3> players = Players();
    const Mat4 view = Mat4::Identity();
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const float fx = f / (kWidth / kHeight);
    for (auto _ : state)
    {
        float sum = 0;
        for (const Vec3& p : players)
        {
            const Vec3 v = view.TransformPoint(p);
            if (v.z > 0)
                sum += ((fx * v.x / v.z) * 0.5f + 0.5f) * kWidth + ((-f * v.y / v.z) * 0.5f + 0.5f) * kHeight;
        }
        benchmark::DoNotOptimize(sum);
    }
}
} // namespace

BENCHMARK(PlaceBadges_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlaceBadges_Peer)->Unit(benchmark::kMicrosecond);
