#pragma once
// HudChat: the chat window of the in-game HUD and the player badges over the characters. It sends what the
// player types through the game client, keeps the lines the client receives (at most 100), shows them as
// rows (newest at the bottom) with names coloured by role and relative times, resizes by drag, opens on
// Enter or Slash, frees the cursor lock while the player types and reports typing for 4.5 s after each
// edit. The badges are a pool of 20 instantiated once and handed every frame to the own character and to
// characters within 8 units in front of the camera. Text that players write is never read as markup.
// The enabled instance is process-wide (HudChat::Instance, may be null). Times read the game UI's clock
// (WidgetInternal::Now). Main thread only.
#include "UI/Hud.h"
#include "UI/UINode.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class SceneObject;
class SpriteAsset;
class UIDocumentAsset;
} // namespace Quillfern
class GameClient;

struct ChatLine
{
    int32_t playerId = 0; // negative: no sender player (a system line)
    uint32_t role = 0;
    std::string name;
    std::string text;
    double receivedAt = 0;
};

struct ChatRow
{
    Quillfern::UINode root;
    Quillfern::UINode Background;
    Quillfern::UINode Selection;
    Quillfern::UINode LabelPanel;
    Quillfern::UINode LabelText;
    Quillfern::UINode DescriptionText;
    Quillfern::UINode TimeText;
    std::string shownTime;
    bool hovered = false;
    uint64_t lineIndex = 0;
};

struct PlayerBadge
{
    static constexpr int32_t Free = std::numeric_limits<int32_t>::min();

    int32_t playerId = Free;
    Quillfern::UINode root;
    Quillfern::UINode MessageTextPanel;
    Quillfern::UINode MessageColor;
    Quillfern::UINode ChatText;
    Quillfern::UINode PlayerNikNamePanel;
    Quillfern::UINode LabelColor;
    Quillfern::UINode PlayerNikName;
    Quillfern::UINode Inventory;
    Quillfern::UINode Chatting;
    double messageHideAt = 0;
    double nextTypingFrameAt = 0;
    uint32_t typingFrameCounter = 0;
};

// What the badge pass needs of the camera: its world matrix and vertical field of view.
struct BadgeCamera
{
    Quillfern::Mat4 world;
    float fieldOfViewDeg = 60;
};

// Reflected "HudChat": base Behavior, creatable, ticks OnUpdate and OnLateUpdate; the fields below.
class HudChat : public Quillfern::Behavior
{
    QF_REFLECTED(HudChat, Quillfern::Behavior)
public:
    static constexpr size_t MostLines = 100;
    static constexpr size_t LinesDroppedAtLimit = 10;
    static constexpr float LocalTabDistance = 5.0f;
    static constexpr double TypingSeconds = 4.5;
    static constexpr size_t BadgeCount = 20;

    HudChat() = default;
    ~HudChat() override = default;

    static HudChat* Instance();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;
    void OnLateUpdate() override;

    void Receive(int32_t playerId, uint32_t role, std::string_view name, std::string_view text);
    void Send();
    bool IsTyping() const;
    // The player edited the input: the typing indicator stays on for TypingSeconds from now.
    void NoteEdit();
    bool IsInputFocused() const;
    void LayOut(float width, float height);
    void LayOutToContent();
    void UpdateTimes(bool force);
    void RefreshRow(ChatRow& row);
    Quillfern::Color GetRoleColor(uint32_t role, uint32_t k) const;
    void Resize();

    // Badges.
    void SetBadgeIdentity(PlayerBadge& badge, uint32_t role, std::string_view name);
    void ShowBadgeMessage(PlayerBadge& badge, std::string_view text);
    // A bubble's width for its text's measured width: 32 px of padding, at most 800.
    static float BubbleWidth(float measured) { return measured < 768.0f ? measured + 32.0f : 800.0f; }
    void SetPlayerRole(int32_t playerId, uint32_t role);
    void ForgetPlayer(int32_t playerId);
    void AssignBadges(const GameClient& client, const Quillfern::SceneObject* localObject, bool includeOwn,
                      const Quillfern::SceneObject& cameraObject);
    void PlaceBadges();
    PlayerBadge* FindBadge(int32_t playerId, bool claim);
    void AddBadge(int32_t playerId, uint32_t role, std::string_view name);
    // Whether a character at `position` is near a camera at `cameraPosition` looking along `forward`.
    static bool IsNear(const Quillfern::Vec3& position, const Quillfern::Vec3& cameraPosition,
                       const Quillfern::Vec3& forward);
    // Places one used badge over `anchor` in a w x h pixel area seen by the camera; false when hidden.
    bool PlaceBadge(PlayerBadge& badge, const Quillfern::Vec3& anchor, const Quillfern::Mat4& view, float f,
                    float width, float height, float scale, double now);
    // The typing and inventory indicators from a snapshot's flags (no snapshot: both off).
    void ShowIndicators(PlayerBadge& badge, bool hasSnapshot, uint8_t flags, double now);

    // Finds elements and wires the handlers; false (retried next frame) while scroll or input is missing.
    bool SetupWith(const ElementFinder& find);
    // The keys of this frame after the input's focus was read (Enter, keypad Enter, Slash, Alt held).
    void HandleOpenKeys(bool enter, bool slash, bool alt);

    std::string _worldTab;
    std::string _localTab;
    std::string _friendsTab;
    std::string _scroll;
    std::string _input;
    std::string _send;
    std::string _closed;
    std::string _badges;
    std::string _resizePanel;
    std::string _resizeButton;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _row;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _badge;
    float _badgeHeight = 0.42f;
    std::pmr::vector<Quillfern::Color> _roleColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Color _selectedLabel{1, 1, 1, 1};
    Quillfern::Color _selectedMessage{1, 1, 1, 1};
    Quillfern::Color _selectedBackground{1, 1, 1, 1};
    std::pmr::vector<Quillfern::Handle<Quillfern::SpriteAsset>> _typingFrames{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    float _typingFrameSeconds = 0.5f;

    // Run-time state.
    bool ready = false;
    Quillfern::UINode scroll, content, input, closed, localTab, badgesRoot, resizePanel;
    std::pmr::vector<ChatLine> lines{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<ChatRow> rows{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<PlayerBadge> badges{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    bool layoutDirty = false;
    float lastLayoutWidth = 0;
    double typingUntil = 0;
    double nextTimeRefresh = 0;
    bool inputWasFocused = false;
    bool lockReleasedForChat = false;
    int32_t ownBadgePlayer = PlayerBadge::Free;

    // How rows and badges are made under a parent: the documents `_row` and `_badge` unless a tool or test
    // set its own; and how the document is searched (the panel's unless set).
    std::function<Quillfern::UINode(const Quillfern::UINode& parent)> rowFactory;
    std::function<Quillfern::UINode(const Quillfern::UINode& parent)> badgeFactory;
    ElementFinder finder;

private:
    bool Setup();
    void CreateBadges();
    bool SenderIsFar(const GameClient& client, int32_t playerId) const;
    void FreeBadge(int32_t playerId);
    void ClaimWithIdentity(int32_t playerId, uint32_t role, std::string_view name);
    PlayerBadge* BadgeOf(int32_t playerId);
    Quillfern::UINode MakeFromDocument(const Quillfern::Handle<Quillfern::UIDocumentAsset>& document,
                                       const Quillfern::UINode& parent) const;
};

// The game client's slots for the HUD and the chat (stats, chat lines, roles, players leaving).
struct GameClientHooks;
void FillScreenClientHooks(GameClientHooks& hooks);

// The position the chat and the badges take for a character: its pose's model root, else its own object.
Quillfern::Vec3 CharacterPosition(const Quillfern::SceneObject& object);
