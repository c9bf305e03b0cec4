// The characters' side of the server's datagrams on arbitrary bytes, through the client's dispatch: server
// states reach a live prediction (synced, with recorded history) and snapshot records reach two remote
// tracks. Nothing may crash, hang or read past a datagram; the tracks stay ordered and the drawn remote
// pose stays finite (non-finite records are refused).
#include "Net/GameClient.h"
#include "Player/MirlPrediction.h"
#include "Player/RemoteMirl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
struct FuzzRig
{
    CollisionWorld world;
    MirlPrediction prediction;
    RemoteTrack tracks[2];
    GameClient client;

    struct Steps final : PredictionDriver
    {
        MirlPrediction* prediction = nullptr;
        uint8_t flags = 0;
        MovementSim::MoveInput BuildInput() override
        {
            MovementSim::MoveInput input;
            input.moveY = 1;
            input.cameraYaw = 30;
            input.flags = flags;
            MovementSim::QuantizeInput(input);
            return input;
        }
        void OnStepped(const MovementSim::MoveInput& input) override
        {
            if (prediction->synced != 0)
                prediction->Record(input);
        }
    };

    FuzzRig()
    {
        const float h = 50;
        world.triangles.push_back({{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 3});
        world.triangles.push_back({{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 3});
        world.BuildGrid();
        client.remotePlayers[8] = 1;
        client.remotePlayers[9] = 2;
        client.localPlayer = 3;
    }

    void Reset()
    {
        prediction = MirlPrediction{};
        prediction.Spawn({0, 0.01f, 0}, 0);
        tracks[0] = RemoteTrack{};
        tracks[1] = RemoteTrack{};
        std::vector<uint8_t> start(MovementSim::MoveStateWire::Size);
        const MovementSim::MoveStateWire wire = MovementSim::WriteStateWire(prediction.current);
        std::copy(wire.bytes, wire.bytes + wire.Size, start.begin());
        prediction.ApplyServerState(&world, 0, 1, start);
        Steps steps;
        steps.prediction = &prediction;
        for (int i = 0; i < 20; ++i)
            prediction.Simulate(world, 0.02f, steps);
    }
};

FuzzRig& Rig()
{
    static FuzzRig* rig = [] {
        auto* made = new FuzzRig;
        GameClientHooks& hooks = GameClient::Hooks();
        hooks.localResolves = [](uint64_t local) { return local == 3; };
        hooks.localApplyServerState = [](uint64_t, uint32_t sequence, uint8_t epoch, std::span<const uint8_t> state) {
            Rig().prediction.ApplyServerState(&Rig().world, sequence, epoch, state);
        };
        hooks.remoteApplyState = [](uint64_t object, uint32_t tick, std::span<const uint8_t> record) {
            Rig().tracks[object - 1].Apply(tick, record);
        };
        return made;
    }();
    return *rig;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRig& rig = Rig();
    rig.Reset();
    // The input is a run of datagrams, each prefixed by a one-byte length.
    size_t at = 0;
    while (at < size)
    {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        std::vector<uint8_t> datagram(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        rig.client.HandleDatagram(datagram);
    }
    FuzzRig::Steps steps;
    steps.prediction = &rig.prediction;
    rig.prediction.Simulate(rig.world, 0.05f, steps);
    (void)rig.prediction.ComputeVisual();
    for (RemoteTrack& track : rig.tracks)
    {
        for (uint32_t i = 1; i < track.count; ++i)
            if (track.history[i].tick <= track.history[i - 1].tick)
                std::abort();
        track.AdvanceClock(0.016f);
        const MirlPoseInput frame = track.BuildFrame();
        // Between positions of sane size the drawn pose is finite (far-apart extremes may overflow).
        bool sane = true;
        for (uint32_t i = 0; i < track.count; ++i)
        {
            const Quillfern::Vec3& p = track.history[i].position;
            sane = sane && std::fabs(p.x) < 1e6f && std::fabs(p.y) < 1e6f && std::fabs(p.z) < 1e6f;
        }
        if (sane && (!std::isfinite(frame.position.x) || !std::isfinite(frame.position.y) ||
                     !std::isfinite(frame.position.z) || !std::isfinite(frame.yaw)))
            std::abort();
    }
    return 0;
}
