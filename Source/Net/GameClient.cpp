#include "Net/GameClient.h"

#include "Net/Endpoints.h"
#include "Render/DeviceWatch.h"
#include "UI/Lang.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIStyle.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

using namespace Quillfern;
using GameProtocol::FrameType;

QF_REFLECT(GameClient)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_host);
    QF_FIELD(_tcpPort);
    QF_FIELD(_udpPort);
    QF_FIELD(_loader);
    QF_FIELD(_remoteMirl);
}

namespace
{
constexpr float PingInterval = 4.0f;
constexpr float KeepAliveInterval = 3.0f;
constexpr float DatagramHelloInterval = 0.3f;

GameClient* ClientInstance = nullptr;

// Calls the slot when it is filled; an empty slot does nothing and answers with a zero value.
template <typename Slot, typename... Args> auto CallHook(const Slot& slot, Args&&... args)
{
    using Result = decltype(slot(std::forward<Args>(args)...));
    if (!slot)
        return Result();
    return slot(std::forward<Args>(args)...);
}

bool ClientParseInt(std::string_view text, int32_t& value)
{
    int64_t parsed = 0;
    if (!GameProtocol::ParseDecimal(text, parsed) || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = int32_t(parsed);
    return true;
}

// The leading decimal number of a restart notice ("90", "-5", "12.5"); 0 when none reads.
double ClientParseSeconds(std::string_view text)
{
    double seconds = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    return seconds;
}

void ClientPrintUnsent(std::span<const uint8_t> payload)
{
    std::string hex;
    hex.reserve(payload.size() * 2);
    for (uint8_t b : payload)
        hex += fmt::format("{:02x}", b);
    std::printf("send %s\n", hex.c_str());
    std::fflush(stdout);
}
} // namespace

// Routes each decoded server frame to the client. Bundles stop as soon as a frame ends the connection.
class GameClientFrames final : public GameProtocol::FrameSink
{
public:
    explicit GameClientFrames(GameClient& client) : Client(client) {}

    void OnPlayerEvent(const GameProtocol::PlayerEventFrame& e) override
    {
        GameClientHooks& hooks = GameClient::Hooks();
        if (e.full && e.weight * e.weight + e.maximumWeight * e.maximumWeight > 0.01f)
        {
            if (CallHook(hooks.localResolves, Client.localPlayer))
                CallHook(hooks.localSetWeight, Client.localPlayer, e.weight, e.maximumWeight);
            if (CallHook(hooks.inventoryExists))
                CallHook(hooks.inventorySetWeight, e.weight, e.maximumWeight);
            return;
        }
        if (e.full && e.playerId == Client.ownId)
        {
            if (e.death && CallHook(hooks.inventoryExists))
                CallHook(hooks.inventoryShowDeath);
            return;
        }
        const uint64_t object = Client.FindRemotePlayer(e.playerId);
        if (object != 0)
            CallHook(hooks.remotePlayActions, object, e.boop, e.backHit);
    }
    void OnWeather(uint32_t hour, bool rain, bool third) override
    {
        CallHook(GameClient::Hooks().weatherSetAll, int32_t(hour), rain, third);
    }
    void OnCommand(std::string_view text) override { Client.HandleCommand(text); }
    void OnItemEvent(const WireItemEvent& event, std::span<const Item> items) override
    {
        GameClientHooks& hooks = GameClient::Hooks();
        if (CallHook(hooks.inventoryExists))
            CallHook(hooks.inventoryApplyItemEvent, event, items);
    }
    void OnStatus(bool signedInElsewhere, bool entered) override
    {
        GameClientHooks& hooks = GameClient::Hooks();
        if (signedInElsewhere)
        {
            QF_LOG_WARN("Net", "signed in from another window, quitting");
            if (CallHook(hooks.painterExists))
                CallHook(hooks.painterSaveBackup);
            if (CallHook(hooks.loadScreenExists))
                CallHook(hooks.loadScreenQuit);
            else
                Client.Disconnect();
            return;
        }
        if (!entered)
            return;
        if (Client.state == ClientState::InPainter)
        {
            if (CallHook(hooks.loadScreenExists))
                CallHook(hooks.loadScreenOnEnteredGame);
        }
        else if (Client.state == ClientState::WorldRequested)
        {
            Client.state = ClientState::InWorld;
            Client.inWorld = true;
            if (CallHook(hooks.loadScreenExists))
                CallHook(hooks.loadScreenOnEnteredGame);
            QF_LOG_INFO("Net", "in the world as player {}", Client.ownId);
        }
    }
    void OnWornItems(int32_t playerId, uint64_t mask) override
    {
        GameClientHooks& hooks = GameClient::Hooks();
        uint64_t object = 0;
        if (playerId == Client.ownId && CallHook(hooks.localResolves, Client.localPlayer))
            object = CallHook(hooks.localObject, Client.localPlayer);
        else
            object = Client.FindRemotePlayer(playerId);
        if (object != 0)
            CallHook(hooks.setWornItems, object, mask);
    }
    void OnStats(const GameProtocol::StatsFrame& stats) override
    {
        GameClientHooks& hooks = GameClient::Hooks();
        if (CallHook(hooks.localResolves, Client.localPlayer))
            CallHook(hooks.localSetEnergy, Client.localPlayer, stats.energy);
        if (stats.hasCapacity && CallHook(hooks.inventoryExists))
            CallHook(hooks.inventorySetBaseCapacity, int32_t(stats.baseCapacity));
        if (CallHook(hooks.hudExists))
            CallHook(hooks.hudSetStats, stats.bars, int32_t(Client.remotePlayers.size()) + 1);
    }
    void OnChat(const GameProtocol::ChatFrame& chat) override
    {
        GameClientHooks& hooks = GameClient::Hooks();
        if (CallHook(hooks.chatExists))
            CallHook(hooks.chatReceive, chat.playerId, chat.channel, chat.name, chat.text);
    }
    bool Stopped() const override { return Client.state == ClientState::Idle; }

private:
    GameClient& Client;
};

GameClient::GameClient()
    : udpHello(Memory::GetResource(MemoryTag::Game)), remotePlayers(Memory::GetResource(MemoryTag::Game))
{
    remotePlayers.max_load_factor(1.0f);
}

GameClient::~GameClient()
{
    if (ClientInstance == this)
        ClientInstance = nullptr;
}

GameClient* GameClient::Instance() { return ClientInstance; }

GameClientHooks& GameClient::Hooks()
{
    static GameClientHooks hooks;
    return hooks;
}

void GameClient::OnEnable() { ClientInstance = this; }

void GameClient::OnDisable()
{
    if (ClientInstance == this)
        ClientInstance = nullptr;
    link.Close();
    state = ClientState::Idle;
    inWorld = false;
}

void GameClient::OnUpdate()
{
    DeviceWatch::Update();
    Update(Time::GetRealtime());
}

void GameClient::Connect(std::string_view newTicket, std::string_view newPin)
{
    StartConnect(newTicket, newPin, nullptr);
}

void GameClient::ConnectOver(std::string_view newTicket, std::string_view newPin, std::unique_ptr<LinkStream> stream)
{
    StartConnect(newTicket, newPin, std::move(stream));
}

void GameClient::StartConnect(std::string_view newTicket, std::string_view newPin, std::unique_ptr<LinkStream> stream)
{
    ticket = newTicket;
    pin = newPin;
    ServerLink::Target target;
    target.host = !_host.empty() ? _host : Endpoints::GameHost();
    target.tcpPort = _tcpPort > 0 ? uint16_t(_tcpPort) : uint16_t(25567);
    target.udpPort = _udpPort > 0 ? uint16_t(_udpPort) : uint16_t(25568);
    target.pin = pin;
    if (stream != nullptr)
        link.ConnectOver(target, std::move(stream));
    else
        link.Connect(target);
    state = ClientState::Connecting;
    QF_LOG_INFO("Net", "connecting to {}:{}", target.host, target.tcpPort);
}

void GameClient::UnloadScenes()
{
    GameClientHooks& hooks = Hooks();
    if (CallHook(hooks.loaderResolves, _loader.Value))
    {
        CallHook(hooks.loaderUnloadWorld, _loader.Value);
        CallHook(hooks.loaderUnloadPainter, _loader.Value);
    }
}

void GameClient::Disconnect()
{
    link.Close();
    state = ClientState::Idle;
    inWorld = false;
    resuming = false;
    RemoveAllPlayers();
    UnloadScenes();
}

void GameClient::CloseLink()
{
    link.Close();
    state = ClientState::Idle;
    inWorld = false;
}

void GameClient::EnterWorld()
{
    GameClientHooks& hooks = Hooks();
    if (CallHook(hooks.loaderResolves, _loader.Value))
    {
        if (!CallHook(hooks.loaderHasWorld, _loader.Value))
            CallHook(hooks.loaderLoadWorld, _loader.Value);
        SetLocalPlayer(CallHook(hooks.loaderLocalPlayer, _loader.Value));
    }
    resuming = true;
    resumingAfterUpdate = true;
}

void GameClient::SetLocalPlayer(uint64_t local)
{
    if (local == localPlayer)
        return;
    localPlayer = local;
    GameClientHooks& hooks = Hooks();
    if (!lookJson.empty() && CallHook(hooks.localResolves, localPlayer))
        CallHook(hooks.localSetLook, localPlayer, lookJson);
}

uint64_t GameClient::GetLocalPlayer() const
{
    return CallHook(Hooks().localResolves, localPlayer) ? localPlayer : 0;
}

uint64_t GameClient::FindRemotePlayer(int32_t id) const
{
    const auto it = remotePlayers.find(id);
    return it != remotePlayers.end() ? it->second : 0;
}

void GameClient::SendFrame(std::span<const uint8_t> payload)
{
    if (state == ClientState::Idle)
    {
        ClientPrintUnsent(payload);
        return;
    }
    link.SendFrame(payload);
}

void GameClient::SendCommand(std::string_view text) { SendFrame(GameProtocol::MakeCommand(text)); }

void GameClient::SendChat(std::string_view text)
{
    if (state == ClientState::Idle)
    {
        std::printf("send chat %.*s\n", int(text.size()), text.data());
        std::fflush(stdout);
        return;
    }
    link.SendFrame(GameProtocol::MakeChat(text));
}

void GameClient::SavePlayerLook(std::string_view look)
{
    lookJson = look;
    SendCommand(fmt::format("sys|SavePlayerCustomsOnServer:{}", look));
}

void GameClient::SendAction(uint8_t boop, uint8_t backHit)
{
    SendFrame(GameProtocol::MakeAction(uint32_t(ownId), boop != 0, backHit != 0));
}

void GameClient::SendItemUse() { SendFrame(GameProtocol::MakeItemUse(uint32_t(ownId))); }

void GameClient::SendWornItemFlag() { SendFrame(GameProtocol::MakeWornItemFlag()); }

void GameClient::SendDatagram(std::span<const uint8_t> payload) { link.SendDatagram(payload); }

void GameClient::TryDevTicket()
{
    if (devTicketTried)
        return;
    devTicketTried = true;
    const char* variable = std::getenv("TARNHOLM_DEV_TICKET");
    if (variable == nullptr || *variable == '\0')
        return;
    std::string text;
    DevTicket devTicket;
    if (!FileSystem::TryReadText(variable, text) || !DevTicket::Read(text, devTicket))
    {
        QF_LOG_ERROR("Net", "'{}' isn't a dev ticket", variable);
        return;
    }
    if (!devTicket.host.empty())
        _host = devTicket.host;
    if (devTicket.tcpPort > 0)
        _tcpPort = devTicket.tcpPort;
    if (devTicket.udpPort > 0)
        _udpPort = devTicket.udpPort;
    Connect(devTicket.ticket, devTicket.pin);
}

bool DevTicket::Read(std::string_view text, DevTicket& out)
{
    out = DevTicket{};
    Arena arena(text.size() + 256, MemoryTag::Game);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
        return false;
    if (const JSON::Value* host = root.Find("host"); host != nullptr && host->IsString())
        out.host = std::string(host->AsString());
    // Ports outside 1..65535 count as not given; a cast would wrap them to another port.
    const auto port = [&](const char* key, int32_t& field) {
        const JSON::Value* value = root.Find(key);
        if (value != nullptr && value->IsNumber() && value->AsNumber() >= 1.0 && value->AsNumber() <= 65535.0)
            field = int32_t(value->AsNumber());
    };
    port("tcpPort", out.tcpPort);
    port("udpPort", out.udpPort);
    if (const JSON::Value* ticket = root.Find("ticket"); ticket != nullptr)
        out.ticket = std::string(ticket->AsString());
    if (const JSON::Value* pin = root.Find("pin"); pin != nullptr)
        out.pin = std::string(pin->AsString());
    return true;
}

void GameClient::Update(double now)
{
    GameClientHooks& hooks = Hooks();
    CallHook(hooks.deviceWatchUpdate);
    TryDevTicket();
    if (state == ClientState::Idle)
        return;
    link.Poll();
    if (link.state == ServerLink::State::Failed || link.state == ServerLink::State::Ended)
    {
        while (link.NextFrame(scratch))
        {
            HandleFrame(scratch);
            if (state == ClientState::Idle)
                return;
        }
        EndConnection();
        return;
    }
    if (state == ClientState::Connecting && link.state == ServerLink::State::Open)
    {
        link.SendFrame(GameProtocol::MakeHello(ticket, Endpoints::ClientVersion()));
        state = ClientState::HelloSent;
    }
    const float dt = lastTime < 0.0 ? 0.0f : float(now - lastTime);
    lastTime = now;
    pingTimer -= dt;
    if (pingTimer <= 0.0f && state != ClientState::Connecting)
    {
        pingTimer = PingInterval;
        link.SendFrame(std::vector<uint8_t>{0, 0});
    }
    keepAliveTimer -= dt;
    if (keepAliveTimer <= 0.0f && state != ClientState::Connecting && state != ClientState::HelloSent &&
        state != ClientState::StreamSignedIn)
    {
        keepAliveTimer = KeepAliveInterval;
        link.SendDatagram(std::vector<uint8_t>{0});
    }
    while (link.NextFrame(scratch))
    {
        HandleFrame(scratch);
        if (state == ClientState::Idle)
            return;
    }
    while (link.NextDatagram(scratch))
        HandleDatagram(scratch);
    if (state == ClientState::StreamSignedIn && !udpHello.empty())
    {
        helloTimer -= dt;
        if (helloTimer <= 0.0f)
        {
            helloTimer = DatagramHelloInterval;
            link.SendDatagram(udpHello);
        }
    }
    if (painterLoadPending)
    {
        painterLoadPending = false;
        if (CallHook(hooks.loaderResolves, _loader.Value))
            CallHook(hooks.loaderLoadPainter, _loader.Value);
        link.SendFrame(std::vector<uint8_t>{uint8_t(FrameType::PainterLoaded)});
    }
    if (state == ClientState::WorldRequested && worldLoadPending)
    {
        if (CallHook(hooks.loaderResolves, _loader.Value))
        {
            if (!CallHook(hooks.loaderHasWorld, _loader.Value))
                CallHook(hooks.loaderLoadWorld, _loader.Value);
            SetLocalPlayer(CallHook(hooks.loaderLocalPlayer, _loader.Value));
        }
        worldLoadPending = false;
        link.SendFrame(std::vector<uint8_t>{uint8_t(FrameType::WorldLoaded)});
    }
}

void GameClient::HandleFrame(std::span<const uint8_t> frame)
{
    GameClientFrames sink(*this);
    GameProtocol::DispatchServerFrame(frame, sink);
}

void GameClient::RemovePlayer(int32_t id)
{
    GameClientHooks& hooks = Hooks();
    if (CallHook(hooks.chatExists))
        CallHook(hooks.chatForgetPlayer, id);
    const auto it = remotePlayers.find(id);
    if (it == remotePlayers.end())
        return;
    CallHook(hooks.destroyObject, it->second);
    remotePlayers.erase(it);
}

void GameClient::RemoveAllPlayers()
{
    GameClientHooks& hooks = Hooks();
    for (const auto& [id, object] : remotePlayers)
    {
        if (CallHook(hooks.chatExists))
            CallHook(hooks.chatForgetPlayer, id);
        CallHook(hooks.destroyObject, object);
    }
    remotePlayers.clear();
}

void GameClient::HandleCommand(std::string_view text)
{
    const GameProtocol::CommandLine line = GameProtocol::SplitCommand(text);
    if (!GameProtocol::IsKnownChannel(line.channel))
        return;
    GameClientHooks& hooks = Hooks();
    const std::string_view channel = line.channel;
    const std::string_view command = line.command;
    const std::string_view args = line.arguments;
    const bool loadScreen = CallHook(hooks.loadScreenExists);

    if (channel == "pl")
    {
        if (command == "CreatePlayer")
        {
            const size_t colon = args.find(':');
            int32_t id = 0;
            if (colon == std::string_view::npos || !ClientParseInt(args.substr(0, colon), id))
                return;
            RemovePlayer(id);
            if (id == ownId)
                return;
            const uint64_t scene = CallHook(hooks.loaderResolves, _loader.Value)
                                       ? CallHook(hooks.loaderWorldScene, _loader.Value)
                                       : 0;
            const uint64_t object = CallHook(hooks.instantiate, _remoteMirl.Value, scene);
            if (object == 0)
                return;
            CallHook(hooks.remoteSetLook, object, args.substr(colon + 1));
            remotePlayers[id] = object;
        }
        else if (command == "RemovePlayer")
        {
            int32_t id = 0;
            if (ClientParseInt(args, id))
                RemovePlayer(id);
        }
        else if (command == "SetRole")
        {
            const size_t colon = args.find(':');
            int32_t id = 0;
            int32_t role = 0;
            if (colon == std::string_view::npos || !ClientParseInt(args.substr(0, colon), id) ||
                !ClientParseInt(args.substr(colon + 1), role))
                return;
            if (const uint64_t object = FindRemotePlayer(id); object != 0)
                CallHook(hooks.remoteSetRole, object, role);
            if (CallHook(hooks.chatExists))
                CallHook(hooks.chatSetPlayerRole, id, role);
        }
        return;
    }
    if (channel == "sys")
    {
        if (command == "Quit" || command == "Banned" || command == "Kicked" || command == "FailAuth" ||
            command == "PlayersMaxLimit")
        {
            // The server's words go into the log with their control characters escaped, so a line break
            // in them cannot pass off the rest as a log line of the client's own.
            QF_LOG_WARN("Net", "the server said {} {}", UI::EscapeForLog(command), UI::EscapeForLog(args));
            if (loadScreen)
                CallHook(hooks.loadScreenShowServerReason, command, args);
        }
        else if (command == "UdpKey")
        {
            const size_t first = args.find(':');
            const size_t second = first == std::string_view::npos ? first : args.find(':', first + 1);
            if (second == std::string_view::npos || args.find(':', second + 1) != std::string_view::npos)
                return;
            std::vector<uint8_t> token, sendKey, receiveKey;
            if (!GameProtocol::DecodeHex(args.substr(0, first), token) || token.size() != 8 ||
                !GameProtocol::DecodeHex(args.substr(first + 1, second - first - 1), sendKey) ||
                !GameProtocol::DecodeHex(args.substr(second + 1), receiveKey))
                return;
            link.SetDatagramKeys(sendKey, receiveKey);
            udpHello.assign(1, uint8_t(GameProtocol::DatagramType::Hello));
            udpHello.insert(udpHello.end(), token.begin(), token.end());
        }
        else if (command == "Resumed")
        {
            resuming = false;
            state = ClientState::InWorld;
            inWorld = true;
            QF_LOG_INFO("Net", "resumed as player {}", ownId);
            if (loadScreen)
                CallHook(hooks.loadScreenOnResumed);
        }
        else if (command == "LoadScene")
        {
            if (loadScreen)
                CallHook(hooks.loadScreenOnLoadScene);
            if (args == "World")
            {
                state = ClientState::WorldRequested;
                worldLoadPending = true;
            }
            else if (args == "Painter")
            {
                state = ClientState::InPainter;
                painterLoadPending = true;
                RemoveAllPlayers();
            }
        }
        else if (command == "MirlSavedOnServer")
        {
            if (CallHook(hooks.painterExists))
                CallHook(hooks.painterOnSavedOnServer);
        }
        else if (command == "SetMainPlayerSelfId")
        {
            if (!ClientParseInt(args, ownId))
                return;
            if (resuming)
            {
                RemoveAllPlayers();
                if (CallHook(hooks.inventoryExists))
                    CallHook(hooks.inventoryResetSession);
            }
        }
        else if (command == "LoadPlayerCustomsFromServer")
        {
            lookJson = args;
            if (CallHook(hooks.painterExists))
                CallHook(hooks.painterLoadCustoms, args);
            if (CallHook(hooks.localResolves, localPlayer))
                CallHook(hooks.localSetLook, localPlayer, lookJson);
        }
        return;
    }
    if (channel == "notice")
    {
        HandleNotice(command, args);
        return;
    }
    if (channel == "auth_tcp")
    {
        if (command == "Valid")
        {
            state = ClientState::StreamSignedIn;
            helloTimer = 0.0f;
            if (CallHook(hooks.noticesExist))
                CallHook(hooks.noticesRemoveRestart);
            if (loadScreen)
                CallHook(hooks.loadScreenOnTcpAuth, true);
        }
        else
        {
            QF_LOG_WARN("Net", "sign-in refused: {}", UI::EscapeForLog(command));
            if (loadScreen)
                CallHook(hooks.loadScreenOnTcpAuth, false);
        }
        return;
    }
    if (channel == "auth_udp")
    {
        if (command != "Valid")
            return;
        if (loadScreen)
            CallHook(hooks.loadScreenOnGameConfirmed);
        SendCommand(fmt::format("sys|{}", Lang::LanguageName()));
        const bool hasLoader = CallHook(hooks.loaderResolves, _loader.Value);
        if (resuming)
        {
            state = ClientState::Resuming;
            if (hasLoader && CallHook(hooks.loaderHasWorld, _loader.Value))
                SendCommand(resumingAfterUpdate ? "sys|Resume:World:Update" : "sys|Resume:World");
            else
                SendCommand("sys|Resume:Painter");
        }
        else
        {
            state = ClientState::InPainter;
            SendCommand("sys|InToThePaintScene");
        }
        return;
    }
    if (channel == "push_notifi")
    {
        if (CallHook(hooks.noticesExist))
            CallHook(hooks.noticesPush, text.substr(text.find('|') + 1), NoticeKind::Timed);
    }
}

void GameClient::HandleNotice(std::string_view command, std::string_view arguments)
{
    GameClientHooks& hooks = Hooks();
    if (!CallHook(hooks.noticesExist))
        return;
    if (command == "restart")
    {
        const size_t colon = arguments.find(':');
        const double seconds = ClientParseSeconds(arguments.substr(0, colon));
        const std::string_view reason = colon == std::string_view::npos ? std::string_view() : arguments.substr(colon + 1);
        CallHook(hooks.noticesPushRestart, seconds < 0.0 ? 0.0 : seconds, reason);
    }
    else if (command == "admin")
        CallHook(hooks.noticesPush, arguments, NoticeKind::Sticky);
    else if (command == "items")
    {
        const size_t colon = arguments.find(':');
        std::string text(Lang::Get(arguments.substr(0, colon)));
        std::string_view list = colon == std::string_view::npos ? std::string_view() : arguments.substr(colon + 1);
        while (!list.empty())
        {
            const size_t comma = list.find(',');
            std::string_view entry = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (entry.empty())
                continue;
            text += '\n';
            if (entry.front() == '+' || entry.front() == '-')
            {
                text += entry.front() == '+' ? "(+) " : "(   ) ";
                entry.remove_prefix(1);
            }
            int32_t kind = 0;
            ClientParseInt(entry, kind);
            text += WireItem::KeyText(kind);
        }
        CallHook(hooks.noticesPush, text, NoticeKind::Timed);
    }
}

void GameClient::HandleDatagram(std::span<const uint8_t> datagram)
{
    if (datagram.empty())
        return;
    GameClientHooks& hooks = Hooks();
    const auto type = GameProtocol::DatagramType(datagram[0]);
    if (type == GameProtocol::DatagramType::RemoteStates)
    {
        if (datagram.size() < 6 || datagram[5] == 0)
            return;
        const uint32_t tick = GameProtocol::ReadU32(datagram, 1);
        const uint32_t count = datagram[5];
        for (uint32_t i = 0; i < count && 6 + GameProtocol::RemoteStateRecordSize * (i + 1) <= datagram.size(); ++i)
        {
            const size_t at = 6 + GameProtocol::RemoteStateRecordSize * i;
            const int32_t id = int32_t(datagram[at] | datagram[at + 1] << 8);
            if (const uint64_t object = FindRemotePlayer(id); object != 0)
                CallHook(hooks.remoteApplyState, object, tick, datagram.subspan(at + 2, 25));
        }
    }
    else if (type == GameProtocol::DatagramType::Correction && datagram.size() == GameProtocol::CorrectionSize)
    {
        if (CallHook(hooks.localResolves, localPlayer))
            CallHook(hooks.localApplyServerState, localPlayer, GameProtocol::ReadU32(datagram, 5), datagram[9],
                     datagram.subspan(10, 145));
    }
}

void GameClient::EndConnection()
{
    QF_LOG_WARN("Net", "the game server link ended: {}",
                link.state == ServerLink::State::Failed ? link.error : std::string("closed"));
    const bool wasConnecting = state == ClientState::Connecting;
    link.Close();
    state = ClientState::Idle;
    inWorld = false;
    GameClientHooks& hooks = Hooks();
    if (CallHook(hooks.loadScreenExists) && CallHook(hooks.loadScreenOnConnectionLost, wasConnecting))
        return;
    Disconnect();
}
