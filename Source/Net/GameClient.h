#pragma once
// GameClient: the scene component that owns the connection to the game server while the game runs. It
// signs in with the hello frame, follows the server's commands (scenes, players, notices, refusals),
// hands snapshots, corrections, looks, stats, chat, weather and item events to the parts of the game
// that show them (through GameClient::Hooks), sends the player's own commands and keeps the
// connection alive. A process-wide singleton while enabled; main thread only.
//
//   GameClient::Instance()->Connect(ticket, pin);  // the load screen, after sign-in
//   TARNHOLM_DEV_TICKET=ticket.json                // {"host", "tcpPort", "udpPort", "ticket", "pin"}
//
// Without a connection the senders print what they would send: "send chat TEXT" for chat and
// "send HEX" for other frames.
#include "Net/GameClientHooks.h"
#include "Net/ServerLink.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/PrefabAsset.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class ClientState : uint8_t
{
    Idle = 0,
    Connecting = 1,
    HelloSent = 2,
    StreamSignedIn = 3,
    InPainter = 4,
    WorldRequested = 5,
    InWorld = 6,
    Resuming = 7,
};

// What a development ticket file names; ports of 0 and an empty host were not given.
struct DevTicket
{
    std::string host;
    int32_t tcpPort = 0;
    int32_t udpPort = 0;
    std::string ticket;
    std::string pin;
    // Reads the JSON text; false when it is not a JSON object.
    static bool Read(std::string_view text, DevTicket& out);
};

// Reflected "GameClient": base Behavior, creatable, ticks OnUpdate; fields _host, _tcpPort, _udpPort,
// _loader, _remoteMirl.
class GameClient : public Quillfern::Behavior
{
    QF_REFLECTED(GameClient, Quillfern::Behavior)
public:
    GameClient();
    ~GameClient() override;

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    static GameClient* Instance();
    // The slots every client dispatches through; filled where the game registers.
    static GameClientHooks& Hooks();

    void Connect(std::string_view ticket, std::string_view pin);
    // As Connect over a stream the caller made (tests).
    void ConnectOver(std::string_view ticket, std::string_view pin, std::unique_ptr<LinkStream> stream);
    void Disconnect();
    void CloseLink();
    void EnterWorld();
    void SetLocalPlayer(uint64_t local);
    uint64_t GetLocalPlayer() const;
    uint64_t FindRemotePlayer(int32_t id) const;
    void SendFrame(std::span<const uint8_t> payload);
    void SendCommand(std::string_view text);
    void SendChat(std::string_view text);
    void SavePlayerLook(std::string_view lookJson);
    void SendAction(uint8_t boop, uint8_t backHit);
    void SendItemUse();
    void SendWornItemFlag();
    void SendDatagram(std::span<const uint8_t> payload);
    // The update at a given real time (OnUpdate passes the clock's).
    void Update(double now);
    // Reads TARNHOLM_DEV_TICKET once and connects with it.
    void TryDevTicket();
    // One received stream frame, command text or verified datagram payload (Update feeds them in).
    void HandleFrame(std::span<const uint8_t> frame);
    void HandleCommand(std::string_view text);
    void HandleDatagram(std::span<const uint8_t> datagram);

    std::string _host;
    int32_t _tcpPort = 0;
    int32_t _udpPort = 0;
    // The scene's world loader component.
    Quillfern::Handle<Quillfern::Component> _loader;
    Quillfern::Handle<Quillfern::PrefabAsset> _remoteMirl;

    ServerLink link;
    ClientState state = ClientState::Idle;
    std::string ticket;
    std::string pin;
    std::pmr::vector<uint8_t> udpHello;
    float helloTimer = 0.0f;
    float pingTimer = 0.0f;
    float keepAliveTimer = 0.0f;
    double lastTime = -1.0;
    bool inWorld = false;
    bool worldLoadPending = false;
    bool painterLoadPending = false;
    bool devTicketTried = false;
    bool resuming = false;
    bool resumingAfterUpdate = false;
    int32_t ownId = -1;
    std::string lookJson;
    uint64_t localPlayer = 0;
    std::pmr::unordered_map<int32_t, uint64_t> remotePlayers;
    std::vector<uint8_t> scratch;

private:
    friend class GameClientFrames;
    void StartConnect(std::string_view ticket, std::string_view pin, std::unique_ptr<LinkStream> stream);
    void HandleNotice(std::string_view command, std::string_view arguments);
    void RemovePlayer(int32_t id);
    void RemoveAllPlayers();
    void EndConnection();
    void UnloadScenes();
};
