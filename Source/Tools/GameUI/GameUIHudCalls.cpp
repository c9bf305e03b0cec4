// qfgameui's entries for the HUD and the chat: a Hud and a HudChat bound to the loaded document by element
// ids (the names the sample documents use), with an offline game client that prints what it would send.
// With a scene loaded, its enabled Hud, HudChat and GameClient serve the entries instead of the tool's.
#include "Net/GameClient.h"
#include "Tools/GameUI/GameUICalls.h"
#include "Tools/GameUI/GameUIScene.h"
#include "UI/Hud.h"
#include "UI/HudChat.h"
#include "Net/GameClientHooks.h"
#include "UI/GameScreenHooks.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/UIContext.h>

#include <map>
#include <memory>

using namespace Quillfern;

namespace
{
struct HudScreens
{
    uint64_t scene = 0; // the characters' scene, made by the first Client.Local or Client.Remote
    bool ownsSceneSystem = false; // started for that scene (a loaded scene's may run already)
    std::map<uint64_t, int32_t> roles; // remote character object -> role
    GameClientHooks savedClientHooks;
    GameScreenHooks savedScreenHooks;
    std::unique_ptr<GameClient> client;
    std::unique_ptr<Hud> hud;
    std::unique_ptr<HudChat> chat;
};

HudScreens& Screens()
{
    static HudScreens screens;
    return screens;
}

ElementFinder FinderOf(Tools::WidgetsRunnerSession& s)
{
    return [&s](std::string_view name) {
        const UI::ElementHandle handle = s.find("#" + std::string(name));
        return s.context != nullptr && s.context->IsValid(handle) ? UINode{s.context, handle} : UINode{};
    };
}

// The tool's own client, unless the loaded scene has one (its own then sends).
void EnsureClient()
{
    HudScreens& screens = Screens();
    if (screens.client || GameUIScene::FirstEnabled<GameClient>() != nullptr)
        return;
    screens.client = std::make_unique<GameClient>();
    screens.client->devTicketTried = true;
    screens.client->OnEnable();
    GameUICalls::OnClose([] {
        HudScreens& all = Screens();
        if (all.chat)
            all.chat->OnDisable();
        if (all.hud)
            all.hud->OnDisable();
        if (all.client)
            all.client->OnDisable();
        all.chat.reset();
        all.hud.reset();
        all.client.reset();
        if (all.scene != 0)
        {
            GameClient::Hooks() = all.savedClientHooks;
            GameScreenHooks::Get() = all.savedScreenHooks;
            if (all.ownsSceneSystem)
            {
                SceneSystem::UnloadAllScenes();
                while (!SceneSystem::Get().destroyQueue.empty())
                    SceneSystem::FlushDestroyQueue();
                SceneSystem::Terminate();
            }
            else if (SceneSystem::IsInitialized() && Scene::Resolve(all.scene) != nullptr)
                SceneSystem::UnloadScene(all.scene);
            all.scene = 0;
            all.ownsSceneSystem = false;
        }
    });
}

GameClient* TheClient()
{
    EnsureClient();
    return GameUICalls::ScreenOf<GameClient>([] { return Screens().client.get(); });
}

Hud* OwnHud(Tools::WidgetsRunnerSession& s)
{
    HudScreens& screens = Screens();
    if (!screens.hud)
    {
        screens.hud = std::make_unique<Hud>();
        Hud& hud = *screens.hud;
        hud._fps = "FpsText";
        hud._bits = "BitsText";
        hud._gameLayout = "GameLayout";
        for (const char* n : {"1", "2", "3", "4"})
        {
            hud._fills.push_back(std::string("Fill") + n);
            hud._backgrounds.push_back(std::string("FillBack") + n);
        }
        hud._fillColors.colorKeys = {{Color{1, 0.3f, 0.3f, 1}, 0}, {Color{0.3f, 1, 0.3f, 1}, 1}};
        hud._normalColor = {1, 1, 1, 1};
        hud._emptyColor = {1, 0, 0, 1};
        hud.finder = FinderOf(s);
        hud.OnEnable();
    }
    if (!screens.hud->IsBound())
        screens.hud->BindTo(screens.hud->finder);
    return screens.hud->IsBound() ? screens.hud.get() : nullptr;
}

// The scene's HUD once it has bound to its panel, else the tool's own.
Hud* TheHud(Tools::WidgetsRunnerSession& s)
{
    EnsureClient();
    Hud* hud = GameUICalls::ScreenOf<Hud>([&s] { return OwnHud(s); });
    return hud != nullptr && hud->IsBound() ? hud : nullptr;
}

// A chat row made in code, with the element names the row document uses.
UINode MakeRow(const UINode& parent)
{
    UI::Context& c = *parent.context;
    const UI::ElementHandle root = c.CreateElement();
    c.AppendChild(parent.element, root);
    for (const char* name : {"Background", "Selection", "LabelPanel", "LabelText", "DescriptionText", "TimeText"})
    {
        const UI::ElementHandle child = c.CreateElement();
        c.AppendChild(root, child);
        c.SetId(child, UI::StyleHash(name));
        c.SetRichText(child, true);
    }
    return {&c, root};
}

HudChat* OwnChat(Tools::WidgetsRunnerSession& s)
{
    HudScreens& screens = Screens();
    if (!screens.chat)
    {
        screens.chat = std::make_unique<HudChat>();
        HudChat& chat = *screens.chat;
        chat._scroll = "ChatScroll";
        chat._input = "ChatInput";
        chat._send = "ChatSend";
        chat._closed = "ChatClose";
        chat._localTab = "ChatLocalTab";
        chat._friendsTab = "ChatFriendsTab";
        chat._badges = "Badges";
        chat._resizePanel = "ChatPanel";
        chat._resizeButton = "ChatResize";
        chat.rowFactory = &MakeRow;
        chat.finder = FinderOf(s);
        chat.OnEnable();
    }
    if (!screens.chat->ready)
        screens.chat->SetupWith(screens.chat->finder);
    return screens.chat->ready ? screens.chat.get() : nullptr;
}

// The scene's chat once it is set up on its panel, else the tool's own.
HudChat* TheChat(Tools::WidgetsRunnerSession& s)
{
    EnsureClient();
    HudChat* chat = GameUICalls::ScreenOf<HudChat>([&s] { return OwnChat(s); });
    return chat != nullptr && chat->ready ? chat : nullptr;
}

// A character object at (x, y, z) in the tool's scene, which the first call makes.
SceneObject* MakeCharacter(const char* name, const Vec3& position)
{
    HudScreens& screens = Screens();
    if (screens.scene == 0)
    {
        if (!SceneSystem::IsInitialized())
        {
            if (!SceneSystem::Initialize())
                return nullptr;
            screens.ownsSceneSystem = true;
        }
        screens.scene = SceneSystem::CreateScene("Characters");
        // The characters' own slots, as their components fill them in the game.
        screens.savedClientHooks = GameClient::Hooks();
        screens.savedScreenHooks = GameScreenHooks::Get();
        GameClient::Hooks().localResolves = [](uint64_t local) { return Component::Resolve(local) != nullptr; };
        GameScreenHooks::Get().remoteRole = [](uint64_t object) {
            const auto found = Screens().roles.find(object);
            return found != Screens().roles.end() ? found->second : -1;
        };
    }
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, screens.scene, 0));
    if (object != nullptr)
        object->SetLocalPosition(position);
    return object;
}

bool ReadPosition(const std::vector<std::string>& words, size_t first, Vec3& out)
{
    return words.size() >= first + 3 && GameUICalls::ReadFloat(words[first], out.x) &&
           GameUICalls::ReadFloat(words[first + 1], out.y) && GameUICalls::ReadFloat(words[first + 2], out.z);
}

std::string ColorText(Tools::WidgetsRunnerSession& s, const Color& c)
{
    return s.number(c.r) + " " + s.number(c.g) + " " + s.number(c.b) + " " + s.number(c.a);
}

void RegisterHudCalls()
{
    using GameUICalls::Args;
    GameUICalls::Register("Hud.SetStats", [](const Args& a) {
        Hud* hud = TheHud(a.session);
        if (hud == nullptr || a.words.size() != 9)
            return false;
        Hud::Stats stats{};
        int32_t online = 0;
        for (size_t i = 0; i < 8; ++i)
            if (!GameUICalls::ReadFloat(a.words[i], stats[i]))
                return false;
        if (!GameUICalls::ReadInt(a.words[8], online))
            return false;
        hud->SetStats(stats, online);
        return true;
    });
    GameUICalls::Register("Hud.SetBits", [](const Args& a) {
        Hud* hud = TheHud(a.session);
        int32_t bits = 0;
        if (hud == nullptr || a.words.size() != 1 || !GameUICalls::ReadInt(a.words[0], bits))
            return false;
        hud->SetBits(bits);
        return true;
    });
    GameUICalls::Register("Hud.Text", [](const Args& a) {
        Hud* hud = TheHud(a.session);
        if (hud == nullptr || !a.words.empty())
            return false;
        a.session.out(hud->counter.GetText());
        a.session.out(hud->bitsText.GetText());
        return true;
    });
    GameUICalls::Register("Hud.Bars", [](const Args& a) {
        Hud* hud = TheHud(a.session);
        if (hud == nullptr || !a.words.empty())
            return false;
        for (size_t i = 0; i < hud->fills.size(); ++i)
        {
            const UINode& fill = hud->fills[i];
            const WidgetInternal::WidgetState* state =
                fill.IsValid() ? WidgetInternal::GetState(*fill.context, fill.element) : nullptr;
            std::string text = "bar" + std::to_string(i + 1) + " " + a.session.number(state ? state->fillAmount : 0) + " " +
                               ColorText(a.session, fill.GetWidgetColor());
            if (i < hud->backgrounds.size())
                text += " | " + ColorText(a.session, hud->backgrounds[i].GetWidgetColor());
            a.session.out(text);
        }
        return true;
    });

    GameUICalls::Register("HudChat.Receive", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        int32_t id = 0, role = 0;
        std::string text;
        if (chat == nullptr || a.words.size() < 3 || !GameUICalls::ReadInt(a.words[0], id) ||
            !GameUICalls::ReadInt(a.words[1], role) || role < 0 || !GameUICalls::RestOfLine(a.line, a.firstWord + 3, text))
            return false;
        chat->Receive(id, uint32_t(role), a.words[2], text);
        return true;
    });
    GameUICalls::Register("HudChat.Type", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        std::string text;
        if (chat == nullptr || !GameUICalls::RestOfLine(a.line, a.firstWord, text))
            return false;
        chat->input.SetText(text);
        chat->NoteEdit();
        return true;
    });
    GameUICalls::Register("HudChat.Send", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        if (chat == nullptr || !a.words.empty())
            return false;
        chat->Send();
        return true;
    });
    GameUICalls::Register("HudChat.SetLocalTab", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        if (chat == nullptr || a.words.size() != 1 || (a.words[0] != "0" && a.words[0] != "1"))
            return false;
        chat->localTab.SetToggle(a.words[0] == "1", false);
        return true;
    });
    GameUICalls::Register("HudChat.Rows", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        if (chat == nullptr || !a.words.empty())
            return false;
        // What the chat's frame would do: lay out new lines and refresh the times once a second.
        if (chat->layoutDirty)
            chat->LayOut(600, -1);
        chat->UpdateTimes(false);
        for (size_t i = 0; i < chat->rows.size() && i < chat->lines.size(); ++i)
        {
            const ChatRow& row = chat->rows[i];
            a.session.out(row.LabelText.GetText() + " | " + row.DescriptionText.GetText() + " | " + row.TimeText.GetText());
        }
        return true;
    });
    GameUICalls::Register("HudChat.Lines", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        if (chat == nullptr || !a.words.empty())
            return false;
        for (const ChatLine& line : chat->lines)
            a.session.out(std::to_string(line.playerId) + " " + std::to_string(line.role) + " " + line.name + ": " + line.text);
        return true;
    });
    GameUICalls::Register("HudChat.IsTyping", [](const Args& a) {
        HudChat* chat = TheChat(a.session);
        if (chat == nullptr || !a.words.empty())
            return false;
        a.session.out(chat->IsTyping() ? "true" : "false");
        return true;
    });
    GameUICalls::Register("Client.OwnId", [](const Args& a) {
        GameClient* client = TheClient();
        int32_t id = 0;
        if (client == nullptr || a.words.size() != 1 || !GameUICalls::ReadInt(a.words[0], id))
            return false;
        client->ownId = id;
        return true;
    });
    GameUICalls::Register("Client.Local", [](const Args& a) {
        GameClient* client = TheClient();
        Vec3 position;
        if (client == nullptr || a.words.size() != 3 || !ReadPosition(a.words, 0, position))
            return false;
        SceneObject* object = MakeCharacter("Local", position);
        if (object == nullptr)
            return false;
        // Any component stands for the local character here: the chat and the badges only need its object.
        client->localPlayer = object->AddComponent(Skeleton::StaticType());
        return true;
    });
    GameUICalls::Register("Client.Remote", [](const Args& a) {
        GameClient* client = TheClient();
        int32_t id = 0, role = 1;
        Vec3 position;
        if (client == nullptr || (a.words.size() != 4 && a.words.size() != 5) || !GameUICalls::ReadInt(a.words[0], id) ||
            !ReadPosition(a.words, 1, position) || (a.words.size() == 5 && !GameUICalls::ReadInt(a.words[4], role)))
            return false;
        SceneObject* object = MakeCharacter(("Remote" + std::to_string(id)).c_str(), position);
        if (object == nullptr)
            return false;
        client->remotePlayers[id] = object->GetHandle();
        Screens().roles[object->GetHandle()] = role;
        return true;
    });
}

const GameUICalls::Registrar HudCallsRegistrar(&RegisterHudCalls);
} // namespace
