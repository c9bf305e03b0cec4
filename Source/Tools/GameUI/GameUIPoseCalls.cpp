// qfgameui's entries for the character pose: one MirlPose without a scene, grounded at gait 2, whose
// animator parameters are read from its parameter log.
#include "Player/MirlPose.h"
#include "Tools/GameUI/GameUICalls.h"

#include <memory>

namespace
{
struct PoseRig
{
    MirlPose pose;
    MirlPoseParamLog params;
    MirlPoseInput input;
};

PoseRig& Rig()
{
    static std::unique_ptr<PoseRig> rig;
    if (!rig)
    {
        rig = std::make_unique<PoseRig>();
        rig->pose.paramLog = &rig->params;
        rig->input.grounded = 1;
        rig->input.gait = 2;
        GameUICalls::OnClose([] { rig.reset(); });
    }
    return *rig;
}

void RegisterPoseCalls()
{
    using GameUICalls::Args;
    GameUICalls::Register("MirlPose.Speed", [](const Args& a) {
        return a.words.size() == 1 && GameUICalls::ReadFloat(a.words[0], Rig().input.speed);
    });
    GameUICalls::Register("MirlPose.Update", [](const Args& a) {
        float dt = 0;
        if (a.words.size() != 1 || !GameUICalls::ReadFloat(a.words[0], dt) || !(dt >= 0 && dt <= 10))
            return false;
        Rig().pose.Update(Rig().input, nullptr, dt);
        return true;
    });
    const auto action = [](const char* name, bool (MirlPose::*run)()) {
        GameUICalls::Register(name, [run](const Args& a) {
            if (!a.words.empty())
                return false;
            a.session.out(((Rig().pose).*run)() ? "true" : "false");
            return true;
        });
    };
    action("MirlPose.Lower", &MirlPose::LowerPosture);
    action("MirlPose.Raise", &MirlPose::RaisePosture);
    action("MirlPose.Boop", &MirlPose::Boop);
    action("MirlPose.BackHit", &MirlPose::BackHit);
    GameUICalls::Register("MirlPose.State", [](const Args& a) {
        if (!a.words.empty())
            return false;
        const MirlPose& pose = Rig().pose;
        a.session.out("posture " + std::to_string(pose.posture) + " busy " + std::to_string(pose.busy) + " seated " +
                      std::to_string(pose.seated));
        return true;
    });
    GameUICalls::Register("MirlPose.Params", [](const Args& a) {
        if (!a.words.empty())
            return false;
        for (const auto& [name, value] : Rig().params)
            a.session.out(name + " " + a.session.number(value));
        return true;
    });
}

const GameUICalls::Registrar PoseCallsRegistrar(&RegisterPoseCalls);
} // namespace
