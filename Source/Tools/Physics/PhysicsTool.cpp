// qfphysics step SCENE --root DIR [--steps N] [--set Physics.KEY=VALUE]...
//   loads the scene (a path inside the content root DIR, which is also the "project" scheme) with the
//   project's settings and the --set values over them, runs N fixed steps of 1/60 s (default 60) and
//   prints each Rigidbody, ordered by its object's name:
//   '{name}' at ({x}, {y}, {z}) asleep|awake
// qfphysics ray SCENE --root DIR [--steps N] --from X,Y,Z --dir X,Y,Z --max D
// qfphysics cast SCENE --root DIR [--steps N] --from X,Y,Z --dir X,Y,Z --max D --radius R
// qfphysics overlap SCENE --root DIR [--steps N] --at X,Y,Z --radius R
//   the same load and steps, then one query against the world (Physics::Raycast, SphereCast or
//   OverlapSphere with the default filter):
//   hit '{object}' at ({x}, {y}, {z}) normal ({x}, {y}, {z}) distance {d}   or   no hit
//   overlap: '{object}' per collider touched, ordered by name, or "no overlap"
// qfphysics move SCENE --root DIR --controller NAME --motion X,Y,Z --times N [--steps M]
//   the same load and M steps, then N calls of CharacterController::Move with the motion on the named
//   object, each followed by one fixed step; prints
//   '{name}' at ({x}, {y}, {z}) flags {Sides+Above+Below of the last move, or none}
// qfphysics joints SCENE --root DIR [--steps N] [--every K] [--motor NAME TORQUE]... [--soft-weld NAME HZ,RATIO]...
//   the same load, then N fixed steps; after every K of them (default 10) one line per joint, ordered by
//   its object's name:
//   step {n} '{name}' {kind} angle {degrees} | position {metres} | length {metres} | turned {degrees} |
//   offset {metres} | broken | waiting
//   (hinges give their angle, prismatic joints their position, spring joints their length, character joints
//   how far their body turned since the start, fixed joints how far their body moved). --motor turns on the
//   motor of the character joint on object NAME with that largest torque, driving its body towards the
//   joint's target rotation; --soft-weld makes the fixed joint on object NAME a weld of that frequency and
//   damping ratio on all six axes. Both act on the library joint, which the components don't reach.
// Exit 0 on success; 1 with one message on bad arguments or a scene that does not load.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Joint.h>
#include <Quillfern/Physics3D/Physics.h>
#include <Quillfern/Physics3D/Physics3D.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace Quillfern;

namespace
{
struct PhysicsToolOptions
{
    std::string command;
    std::string scene;
    Vec3 from{};
    Vec3 direction{};
    float maxDistance = 0.0f;
    float radius = 0.0f;
    bool hasFrom = false;
    bool hasDirection = false;
    bool hasMax = false;
    bool hasRadius = false;
    std::string root;
    int steps = 60;
    std::string controller;
    Vec3 motion{};
    bool hasMotion = false;
    int times = -1;
    int every = 10;
    std::vector<std::pair<std::string, std::string>> settings; // key without "Physics.", value
    std::vector<std::pair<std::string, float>> motors;          // object name, torque
    std::vector<std::pair<std::string, std::pair<float, float>>> softWelds; // object name, hertz and ratio
};

int PhysicsToolUsage()
{
    std::fprintf(stderr, "usage: qfphysics step SCENE --root DIR [--steps N] [--set Physics.KEY=VALUE]...\n"
                         "       qfphysics ray SCENE --root DIR [--steps N] --from X,Y,Z --dir X,Y,Z --max D\n"
                         "       qfphysics cast SCENE --root DIR [--steps N] --from X,Y,Z --dir X,Y,Z --max D --radius R\n"
                         "       qfphysics overlap SCENE --root DIR [--steps N] --at X,Y,Z --radius R\n"
                         "       qfphysics move SCENE --root DIR --controller NAME --motion X,Y,Z --times N [--steps M]\n"
                         "       qfphysics joints SCENE --root DIR [--steps N] [--every K] [--motor NAME TORQUE]...\n"
                         "                        [--soft-weld NAME HZ,RATIO]...\n");
    return 1;
}

bool ParseFloatValue(std::string_view text, float& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseVectorValue(std::string_view text, Vec3& out)
{
    float values[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const size_t comma = i < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !ParseFloatValue(text.substr(0, comma), values[i]))
            return false;
        text = i < 2 ? text.substr(comma + 1) : std::string_view();
    }
    out = {values[0], values[1], values[2]};
    return true;
}

bool ParseIntValue(std::string_view text, int32_t& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseBoolValue(std::string_view text, bool& out)
{
    if (text == "1" || text == "true")
        out = true;
    else if (text == "0" || text == "false")
        out = false;
    else
        return false;
    return true;
}

// Applies one Physics.KEY=VALUE; false for an unknown key or a value its field cannot hold.
bool ApplyPhysicsSetting(PhysicsSettings& settings, const std::string& key, const std::string& value)
{
    const std::pair<const char*, float PhysicsSettings::*> floats[] = {
        {"gravityX", &PhysicsSettings::gravityX},
        {"gravityY", &PhysicsSettings::gravityY},
        {"gravityZ", &PhysicsSettings::gravityZ},
        {"bounceThreshold", &PhysicsSettings::bounceThreshold},
        {"hitEventThreshold", &PhysicsSettings::hitEventThreshold},
        {"contactHertz", &PhysicsSettings::contactHertz},
        {"contactDampingRatio", &PhysicsSettings::contactDampingRatio},
        {"contactSpeed", &PhysicsSettings::contactSpeed},
        {"maxLinearSpeed", &PhysicsSettings::maxLinearSpeed},
    };
    for (const auto& [name, member] : floats)
        if (key == name)
            return ParseFloatValue(value, settings.*member);
    const std::pair<const char*, bool PhysicsSettings::*> flags[] = {
        {"enableSleeping", &PhysicsSettings::enableSleeping},
        {"enableContinuous", &PhysicsSettings::enableContinuous},
        {"queriesHitTriggers", &PhysicsSettings::queriesHitTriggers},
    };
    for (const auto& [name, member] : flags)
        if (key == name)
            return ParseBoolValue(value, settings.*member);
    if (key == "substeps")
        return ParseIntValue(value, settings.substeps);
    if (key == "workerCount")
        return ParseIntValue(value, settings.workerCount);
    if (key == "categories")
    {
        settings.categories = value;
        return true;
    }
    return false;
}

bool ParsePhysicsToolArguments(int argc, char** argv, PhysicsToolOptions& options)
{
    if (argc < 3)
        return false;
    options.command = argv[1];
    if (options.command != "step" && options.command != "ray" && options.command != "cast" &&
        options.command != "overlap" && options.command != "move" && options.command != "joints")
        return false;
    options.scene = argv[2];
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view argument = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (argument == "--root")
        {
            options.root = value;
        }
        else if ((argument == "--motor" || argument == "--soft-weld") && options.command == "joints")
        {
            if (i + 1 >= argc)
                return false;
            const std::string_view number = argv[++i];
            const size_t comma = number.find(',');
            float first = 0.0f;
            float second = 0.0f;
            const bool motor = argument == "--motor";
            if (motor ? !ParseFloatValue(number, first)
                      : comma == std::string_view::npos || !ParseFloatValue(number.substr(0, comma), first) ||
                            !ParseFloatValue(number.substr(comma + 1), second))
            {
                std::fprintf(stderr, "qfphysics: %s %s needs %s, not '%s'\n", argv[i - 2], value.c_str(),
                             motor ? "a torque" : "HZ,RATIO", std::string(number).c_str());
                return false;
            }
            if (motor)
                options.motors.emplace_back(value, first);
            else
                options.softWelds.emplace_back(value, std::make_pair(first, second));
        }
        else if (argument == "--every")
        {
            if (!ParseIntValue(value, options.every) || options.every < 1)
            {
                std::fprintf(stderr, "qfphysics: --every needs a count of 1 or more, not '%s'\n", value.c_str());
                return false;
            }
        }
        else if (argument == "--steps")
        {
            if (!ParseIntValue(value, options.steps) || options.steps < 0)
            {
                std::fprintf(stderr, "qfphysics: --steps needs a count of 0 or more, not '%s'\n", value.c_str());
                return false;
            }
        }
        else if (argument == "--from" || argument == "--at")
        {
            options.hasFrom = ParseVectorValue(value, options.from);
            if (!options.hasFrom)
            {
                std::fprintf(stderr, "qfphysics: %s needs X,Y,Z, not '%s'\n", argv[i - 1], value.c_str());
                return false;
            }
        }
        else if (argument == "--controller")
        {
            options.controller = value;
        }
        else if (argument == "--motion")
        {
            options.hasMotion = ParseVectorValue(value, options.motion);
            if (!options.hasMotion)
            {
                std::fprintf(stderr, "qfphysics: --motion needs X,Y,Z, not '%s'\n", value.c_str());
                return false;
            }
        }
        else if (argument == "--times")
        {
            if (!ParseIntValue(value, options.times) || options.times < 0)
            {
                std::fprintf(stderr, "qfphysics: --times needs a count of 0 or more, not '%s'\n", value.c_str());
                return false;
            }
        }
        else if (argument == "--dir")
        {
            options.hasDirection = ParseVectorValue(value, options.direction);
            if (!options.hasDirection)
            {
                std::fprintf(stderr, "qfphysics: --dir needs X,Y,Z, not '%s'\n", value.c_str());
                return false;
            }
        }
        else if (argument == "--max" || argument == "--radius")
        {
            float number = 0.0f;
            if (!ParseFloatValue(value, number))
            {
                std::fprintf(stderr, "qfphysics: %s needs a number, not '%s'\n", argv[i - 1], value.c_str());
                return false;
            }
            (argument == "--max" ? options.maxDistance : options.radius) = number;
            (argument == "--max" ? options.hasMax : options.hasRadius) = true;
        }
        else if (argument == "--set")
        {
            const size_t equals = value.find('=');
            if (value.rfind("Physics.", 0) != 0 || equals == std::string::npos)
            {
                std::fprintf(stderr, "qfphysics: --set needs Physics.KEY=VALUE, not '%s'\n", value.c_str());
                return false;
            }
            options.settings.emplace_back(value.substr(8, equals - 8), value.substr(equals + 1));
        }
        else
        {
            return false;
        }
    }
    if (options.root.empty())
        return false;
    const bool cast = options.command == "ray" || options.command == "cast";
    if (cast && !(options.hasFrom && options.hasDirection && options.hasMax))
        return false;
    if ((options.command == "cast" || options.command == "overlap") && !options.hasRadius)
        return false;
    if (options.command == "move" && (options.controller.empty() || !options.hasMotion || options.times < 0))
        return false;
    return options.command != "overlap" || options.hasFrom;
}

// Two decimals, with a negative zero shown as 0.00.
float PhysicsToolShown(float value) { return std::fabs(value) < 0.005f ? 0.0f : value; }

std::string PhysicsFlagsText(uint8_t flags)
{
    std::string text;
    const std::pair<uint8_t, const char*> names[] = {
        {CollisionFlags::Sides, "Sides"}, {CollisionFlags::Above, "Above"}, {CollisionFlags::Below, "Below"}};
    for (const auto& [bit, name] : names)
        if ((flags & bit) != 0)
            text += text.empty() ? name : fmt::format("+{}", name);
    return text.empty() ? "none" : text;
}

// The moves of the move command; false, with one message, when the scene has no such controller.
bool RunPhysicsMoves(const PhysicsToolOptions& options, const Scene& scene)
{
    CharacterController* controller = nullptr;
    SceneObject* owner = nullptr;
    for (SceneObject* object : scene.objects)
        if (object != nullptr && object->name == options.controller && controller == nullptr)
            if (auto* found = static_cast<CharacterController*>(
                    Component::Resolve(object->GetComponent<CharacterController>())))
            {
                controller = found;
                owner = object;
            }
    if (controller == nullptr)
    {
        Log::Flush();
        std::fprintf(stderr, "qfphysics: no CharacterController on an object named '%s'\n", options.controller.c_str());
        return false;
    }
    uint8_t flags = 0;
    for (int i = 0; i < options.times; ++i)
    {
        flags = controller->Move(options.motion);
        PhysicsWorld::Instance().Step(1.0f / 60.0f);
    }
    Log::Flush();
    const Vec3 at = owner->GetWorldPosition();
    std::fputs(fmt::format("'{}' at ({:.2f}, {:.2f}, {:.2f}) flags {}\n", owner->name, PhysicsToolShown(at.x),
                           PhysicsToolShown(at.y), PhysicsToolShown(at.z), PhysicsFlagsText(flags))
                   .c_str(),
               stdout);
    return true;
}

std::string PhysicsObjectNameOf(uint64_t handle)
{
    const SceneObject* object = SceneObject::Resolve(handle);
    return object != nullptr ? object->name : std::string("<destroyed>");
}

void RunPhysicsQuery(const PhysicsToolOptions& options)
{
    if (options.command == "overlap")
    {
        std::vector<uint64_t> colliders;
        Physics::OverlapSphere(options.from, options.radius, colliders, {});
        std::vector<std::string> names;
        for (uint64_t handle : colliders)
            if (const Component* collider = Component::Resolve(handle))
                names.push_back(PhysicsObjectNameOf(collider->GetObject()));
        std::sort(names.begin(), names.end());
        Log::Flush();
        if (names.empty())
            std::fputs("no overlap\n", stdout);
        for (const std::string& name : names)
            std::fputs(fmt::format("'{}'\n", name).c_str(), stdout);
        return;
    }
    PhysicsHit hit;
    const Ray ray{options.from, options.direction};
    const bool found = options.command == "ray" ? Physics::Raycast(ray, hit, options.maxDistance, {})
                                                : Physics::SphereCast(ray, options.radius, hit, options.maxDistance, {});
    Log::Flush();
    if (!found)
    {
        std::fputs("no hit\n", stdout);
        return;
    }
    std::fputs(fmt::format("hit '{}' at ({:.2f}, {:.2f}, {:.2f}) normal ({:.2f}, {:.2f}, {:.2f}) distance {:.2f}\n",
                           PhysicsObjectNameOf(hit.object), PhysicsToolShown(hit.point.x), PhysicsToolShown(hit.point.y),
                           PhysicsToolShown(hit.point.z), PhysicsToolShown(hit.normal.x), PhysicsToolShown(hit.normal.y),
                           PhysicsToolShown(hit.normal.z), PhysicsToolShown(hit.distance))
                   .c_str(),
               stdout);
}

struct PhysicsToolRow
{
    std::string name;
    Vec3 position;
    bool asleep = false;
};

struct PhysicsToolJoint
{
    std::string name;
    uint64_t handle = 0;
    const char* kind = "";
    Vec3 startPosition{}; // of the joint's object, before the first step
    Quat startRotation{};
};

const char* PhysicsToolJointKind(const Joint& joint)
{
    const TypeInfo* type = joint.GetType();
    if (TypeRegistry::IsA(type, HingeJoint::StaticType()))
        return "hinge";
    if (TypeRegistry::IsA(type, PrismaticJoint::StaticType()))
        return "prismatic";
    if (TypeRegistry::IsA(type, CharacterJoint::StaticType()))
        return "character";
    if (TypeRegistry::IsA(type, SpringJoint::StaticType()))
        return "spring";
    return "fixed";
}

// The library joint of the kind on the named object remade or retuned as the options ask; false, with one
// message, when the scene has no such joint.
bool ApplyJointStandIns(const PhysicsToolOptions& options, const std::vector<PhysicsToolJoint>& joints)
{
    PhysicsWorld& world = PhysicsWorld::Instance();
    const auto find = [&](const std::string& name, const char* kind) -> Joint* {
        for (const PhysicsToolJoint& entry : joints)
            if (entry.name == name && std::string_view(entry.kind) == kind)
                if (Joint* joint = ResolveJointHandle(entry.handle); joint != nullptr && joint->jointId != 0)
                    return joint;
        std::fprintf(stderr, "qfphysics: the scene has no %s joint on '%s'\n", kind, name.c_str());
        return nullptr;
    };
    for (const auto& [name, torque] : options.motors)
    {
        Joint* joint = find(name, "character");
        if (joint == nullptr)
            return false;
        world.SetJointParam(*joint, static_cast<uint8_t>(JointParam::MaxMotorForce), {torque, 0.0f, 0.0f, 0.0f});
        world.SetJointParam(*joint, static_cast<uint8_t>(JointParam::MotorEnabled), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    for (const auto& [name, softness] : options.softWelds)
    {
        Joint* joint = find(name, "fixed");
        if (joint == nullptr)
            return false;
        // The record the world built the weld from, softened; the joint keeps its world-anchor reference.
        JointParams params;
        uint8_t usesAnchor = 0;
        uint8_t reason = 0;
        if (!world.BuildJointParams(*joint, params, usesAnchor, reason))
            return false;
        if (usesAnchor != 0)
            world.ReleaseWorldAnchor();
        params.weldLinearHertz = params.weldAngularHertz = softness.first;
        params.weldLinearDampingRatio = params.weldAngularDampingRatio = softness.second;
        BackendBullet::DestroyJoint(joint->jointId, false);
        if (!BackendBullet::CreateJoint(world.GetWorld(), params, joint->jointId))
        {
            std::fprintf(stderr, "qfphysics: the soft weld on '%s' was refused\n", name.c_str());
            return false;
        }
    }
    return true;
}

// Steps the scene, printing each joint's state after every options.every steps.
bool RunPhysicsJoints(const PhysicsToolOptions& options, Scene& scene)
{
    std::vector<PhysicsToolJoint> joints;
    for (const SceneObject* object : scene.objects)
    {
        if (object == nullptr)
            continue;
        for (uint32_t i = 0; i < object->GetComponentCount(); ++i)
            if (const Joint* joint = ResolveJointHandle(object->GetComponentAt(i)))
                joints.push_back({object->name, joint->GetHandle(), PhysicsToolJointKind(*joint),
                                  object->GetWorldPosition(), object->GetWorldRotation()});
    }
    if (!ApplyJointStandIns(options, joints))
        return false;
    std::stable_sort(joints.begin(), joints.end(),
                     [](const PhysicsToolJoint& a, const PhysicsToolJoint& b) { return a.name < b.name; });
    for (int step = 1; step <= options.steps; ++step)
    {
        PhysicsWorld::Instance().Step(1.0f / 60.0f);
        if (step % options.every != 0 && step != options.steps)
            continue;
        Log::Flush();
        for (const PhysicsToolJoint& entry : joints)
        {
            const Joint* joint = ResolveJointHandle(entry.handle);
            std::string state;
            if (joint == nullptr || joint->destroyed != 0)
                state = "broken";
            else if (joint->jointId == 0)
                state = "waiting";
            else if (std::string_view(entry.kind) == "hinge")
                state = fmt::format("angle {:.1f}", PhysicsToolShown(BackendBullet::GetJointPosition(joint->jointId) * 57.295776f));
            else if (std::string_view(entry.kind) == "prismatic")
                state = fmt::format("position {:.3f}", PhysicsToolShown(BackendBullet::GetJointPosition(joint->jointId)));
            else if (std::string_view(entry.kind) == "spring")
                state = fmt::format("length {:.3f}", PhysicsToolShown(BackendBullet::GetJointPosition(joint->jointId)));
            else if (const SceneObject* object = SceneObject::Resolve(joint->GetObject());
                     object != nullptr && std::string_view(entry.kind) == "character")
            {
                const float dot = std::min(1.0f, std::fabs(Quat::Dot(object->GetWorldRotation(), entry.startRotation)));
                state = fmt::format("turned {:.1f}", PhysicsToolShown(2.0f * std::acos(dot) * 57.295776f));
            }
            else if (object != nullptr)
                state = fmt::format("offset {:.3f}", PhysicsToolShown((object->GetWorldPosition() - entry.startPosition).Length()));
            else
                state = "broken";
            std::fputs(fmt::format("step {} '{}' {} {}\n", step, entry.name, entry.kind, state).c_str(), stdout);
        }
        std::fflush(stdout);
    }
    return true;
}

int RunPhysicsStep(const PhysicsToolOptions& options, Tools::StderrLogSink& sink)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(options.root, error);
    if (error || !std::filesystem::is_directory(root, error))
    {
        std::fprintf(stderr, "qfphysics: content root '%s' is not a directory\n", options.root.c_str());
        return 1;
    }
    PathSchemes::Register("project", Path::Normalize(root.string()));
    SettingsPaths paths;
    const std::filesystem::path projectSettings = root / "ProjectSettings.ini";
    if (std::filesystem::is_regular_file(projectSettings, error))
        paths.projectPath = projectSettings.string();
    Settings::Initialize(paths);
    PhysicsSettings* settings = Settings::DeclareCategory<PhysicsSettings>("Physics", SettingsScope::Project, true);
    if (settings != nullptr)
        for (const auto& [key, value] : options.settings)
            if (!ApplyPhysicsSetting(*settings, key, value))
            {
                std::fprintf(stderr, "qfphysics: 'Physics.%s=%s' is not a physics setting this build can apply\n",
                             key.c_str(), value.c_str());
                Settings::Terminate();
                PathSchemes::Unregister("project");
                return 1;
            }
    static const int owner = 0;
    Physics3D::RegisterPackage(&owner);

    AssetDatabase::Initialize();
    SceneSystem::Initialize();
    AssetDatabase::ScanProjectDirectory();
    std::filesystem::path scenePath(options.scene);
    if (scenePath.is_relative())
        scenePath = root / scenePath;
    int result = 1;
    Scene* scene = Scene::Resolve(SceneSerializer::LoadScene(scenePath.string()));
    if (scene == nullptr)
    {
        Log::Flush();
        std::fprintf(stderr, "qfphysics: '%s' could not be loaded\n", options.scene.c_str());
    }
    else
    {
        bool jointsRan = true;
        if (options.command == "joints")
            jointsRan = RunPhysicsJoints(options, *scene);
        else
            for (int i = 0; i < options.steps; ++i)
                PhysicsWorld::Instance().Step(1.0f / 60.0f);
        if (options.command == "joints")
        {
            result = jointsRan && sink.Errors == 0 ? 0 : 1;
        }
        else if (options.command == "move")
        {
            result = RunPhysicsMoves(options, *scene) && sink.Errors == 0 ? 0 : 1;
        }
        else if (options.command != "step")
        {
            RunPhysicsQuery(options);
            result = sink.Errors == 0 ? 0 : 1;
        }
        std::vector<PhysicsToolRow> rows;
        for (const SceneObject* object : scene->objects)
        {
            if (object == nullptr)
                continue;
            for (uint32_t i = 0; i < object->GetComponentCount(); ++i)
            {
                const Component* component = Component::Resolve(object->GetComponentAt(i));
                if (component == nullptr || !TypeRegistry::IsA(component->GetType(), Rigidbody::StaticType()))
                    continue;
                const Rigidbody* rigidbody = static_cast<const Rigidbody*>(component);
                rows.push_back({object->name, object->GetWorldPosition(), rigidbody->IsSleeping()});
            }
        }
        if (options.command != "step")
            rows.clear();

        std::stable_sort(rows.begin(), rows.end(),
                         [](const PhysicsToolRow& a, const PhysicsToolRow& b) { return a.name < b.name; });
        Log::Flush();
        for (const PhysicsToolRow& row : rows)
            std::fputs(fmt::format("'{}' at ({:.2f}, {:.2f}, {:.2f}) {}\n", row.name, PhysicsToolShown(row.position.x),
                                   PhysicsToolShown(row.position.y), PhysicsToolShown(row.position.z), row.asleep ? "asleep" : "awake")
                           .c_str(),
                       stdout);
        if (options.command == "step")
            result = sink.Errors == 0 ? 0 : 1;
    }
    Log::Flush();
    SceneSystem::Terminate();
    AssetDatabase::Terminate();
    Physics3D::Teardown();
    Settings::Terminate();
    PathSchemes::Unregister("project");
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    PhysicsToolOptions options;
    if (!ParsePhysicsToolArguments(argc, argv, options))
        return PhysicsToolUsage();
    Log::Initialize(LogConfig{false, false, "", false});
    auto sink = std::make_shared<Tools::StderrLogSink>();
    Log::AddSink(sink);
    TypeRegistry::Start();
    const int result = RunPhysicsStep(options, *sink);
    Log::Terminate();
    return result;
}
