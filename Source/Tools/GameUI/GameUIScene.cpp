#include "Tools/GameUI/GameUIScene.h"

#include <Quillfern/Audio/AudioModule.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/ToolScenePlayer.h>
#include <Quillfern/VisualEffects/VisualEffectsModule.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

extern "C" void QuillfernRegisterCoreExtensions(void* module);

using namespace Quillfern;

namespace
{
// One byte per engine module: their addresses are the modules' owner tokens.
const char SceneModuleTokens[6] = {};

struct LoadedScene
{
    bool modules = false; // the engine modules and the game registered (once, at the first scene)
    bool sceneSystem = false;
    uint64_t scene = 0;
    Asset* asset = nullptr;
    std::unique_ptr<FixedStepper> stepper;
    std::unordered_map<uint64_t, std::string> ids; // the panels' document ids, by style hash
};

LoadedScene& State()
{
    static LoadedScene state;
    return state;
}

void RegisterModules(const void* gameOwner)
{
    LoadedScene& state = State();
    if (state.modules)
        return;
    state.modules = true;
    RegisterEngineModules(SceneModuleTokens);
    // The game's kinds, importers and hooks, as the player registers them after the engine modules, under the
    // tool's own token for the game (its element kinds go with the tool's).
    QuillfernRegisterCoreExtensions(const_cast<void*>(gameOwner));
}

void NoteIds(const UIDocumentNode& node, std::unordered_map<uint64_t, std::string>& ids, int depth)
{
    if (depth > 256)
        return;
    if (!node.id.empty())
        ids.emplace(UI::StyleHash(node.id), std::string(node.id));
    for (const UIDocumentNode& child : node.children)
        NoteIds(child, ids, depth + 1);
}

// Every enabled panel renderer of the loaded scenes with a surface, in object order.
template <typename Visit> bool ForEachPanel(Visit&& visit)
{
    for (uint64_t handle : SceneSystem::GetWorldScenes())
    {
        const Scene* scene = Scene::Resolve(handle);
        if (scene == nullptr)
            continue;
        for (const SceneObject* object : scene->objects)
        {
            for (uint32_t i = 0; object != nullptr && i < object->GetComponentCount(); ++i)
            {
                auto* panel = dynamic_cast<UIPanelRenderer*>(Component::Resolve(object->GetComponentAt(i)));
                if (panel != nullptr && panel->IsActiveAndEnabled() && panel->GetContext() != nullptr && visit(*panel))
                    return true;
            }
        }
    }
    return false;
}
} // namespace

bool GameUIScene::Load(const std::string& path, const void* gameOwner, const UI::Context* view)
{
    LoadedScene& state = State();
    // The panels fill the UI screen, which is the tool's view (a stored screen: there is no window).
    if (view != nullptr)
        UISystem::SetScreen(UIScreenDesc{1, view->GetViewportSize(), view->GetScale()});
    // The scene system and the modules first: they bring the importers of scenes and what scenes use.
    if (!SceneSystem::IsInitialized())
    {
        SceneSystem::Initialize();
        state.sceneSystem = true;
    }
    RegisterModules(gameOwner);
    AssetDatabase::ScanProjectDirectory();
    Asset* asset = AssetDatabase::LoadByPath(path);
    if (asset == nullptr)
    {
        std::fprintf(stderr, "qfgameui: scene: no asset at this path: '%s'\n", path.c_str());
        return false;
    }
    if (dynamic_cast<SceneAsset*>(asset) == nullptr)
    {
        AssetDatabase::ReleaseRef(asset);
        std::fprintf(stderr, "qfgameui: scene: '%s' is not a scene\n", path.c_str());
        return false;
    }
    // One scene at a time: the one loaded before goes first, with what its loaders added.
    Unload();
    const uint64_t scene = SceneSerializer::LoadSceneByGuid(asset->assetId);
    if (Scene::Resolve(scene) == nullptr)
    {
        AssetDatabase::ReleaseRef(asset);
        std::fprintf(stderr, "qfgameui: scene: '%s' didn't load\n", path.c_str());
        return false;
    }
    state.scene = scene;
    state.asset = asset;
    SceneSystem::SetPrimaryScene(scene);
    Time::Reset();
    const TimeState* time = Time::GetState();
    state.stepper = std::make_unique<FixedStepper>(time->fixedDeltaTime, time->maximumDeltaTime);
    return true;
}

bool GameUIScene::Loaded() { return State().scene != 0 && SceneSystem::IsInitialized(); }

void GameUIScene::Frame(double dt)
{
    LoadedScene& state = State();
    if (!Loaded())
        return;
    // As the player's frame: events first (input is evaluated once per pump), then the engine's stages.
    WindowSystem::PumpEvents();
    Tools::RunToolFrame(*state.stepper, dt, nullptr);
    // Painting is what drives the game widgets on the panels, as on the tool's own surface.
    ForEachPanel([](UIPanelRenderer& panel) {
        UI::RenderList list;
        panel.GetContext()->Paint(list);
        return false;
    });
}

UI::Context* GameUIScene::Find(std::string_view id, UI::ElementHandle& element)
{
    if (!Loaded())
        return nullptr;
    UI::Context* context = nullptr;
    ForEachPanel([&](UIPanelRenderer& panel) {
        const UI::ElementHandle found = panel.FindElement(id);
        if (!panel.GetContext()->IsValid(found))
            return false;
        element = found;
        context = panel.GetContext();
        return true;
    });
    return context;
}

std::string GameUIScene::IdName(uint64_t hash)
{
    LoadedScene& state = State();
    if (!Loaded())
        return {};
    // The panels' documents are read again each time: a panel may have been given another one.
    ForEachPanel([&state](UIPanelRenderer& panel) {
        if (const UIDocumentAsset* document = panel._document.Resolve())
        {
            NoteIds(document->model, state.ids, 0);
            for (const UIDocumentTemplate& used : document->templates)
                if (const auto* nested = dynamic_cast<const UIDocumentAsset*>(ObjectRegistry::Resolve(used.handle)))
                    NoteIds(nested->model, state.ids, 0);
        }
        return false;
    });
    const auto found = state.ids.find(hash);
    return found != state.ids.end() ? found->second : std::string();
}

void GameUIScene::Unload()
{
    LoadedScene& state = State();
    if (state.scene == 0)
        return;
    if (SceneSystem::IsInitialized())
    {
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
    }
    state.scene = 0;
    state.ids.clear();
    if (state.asset != nullptr)
        AssetDatabase::ReleaseRef(state.asset);
    state.asset = nullptr;
}

void GameUIScene::Shutdown()
{
    Unload();
    LoadedScene& state = State();
    if (state.sceneSystem && SceneSystem::IsInitialized())
        SceneSystem::Terminate();
    state.sceneSystem = false;
    if (state.modules)
    {
        // As the player ends: the mix and its device, then the effects' buffers.
        AudioImpl::UnregisterPackage();
        VisualEffects::UnregisterPackage();
        for (const char& token : SceneModuleTokens)
            FrameStages::Unregister(&token);
        state.modules = false;
    }
}
