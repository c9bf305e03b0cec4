// qfgametool look-render --package PK --out PNG [--look FILE] [--size WxH]: the sample mirl of a content
// package with a look applied (the default look without FILE), drawn offscreen on the device after a fixed
// number of fixed-length frames, so the same package and look always give the same image.
#include "GameToolNet.h"

#include "Player/MirlCustomization.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>

#include <charconv>
#include <cstdio>
#include <string_view>

using namespace Quillfern;

namespace
{
// The sample model's prefab, Prefabs/Mirl.prefab (its id is fixed by its generator).
constexpr const char* MirlPrefabGuid = "6958537414cdf3ae-a6ef4c9c2bfda9fe";
// Enough fixed steps for the first blink to close and open again and the tail to settle.
constexpr int Frames = 40;
constexpr float FrameSeconds = 0.02f;
// Exit codes as every qfgametool command gives them.
constexpr int LookRenderFailed = 1;
constexpr int LookRenderBadUsage = 2;

bool LookRenderSize(std::string_view text, uint32_t& width, uint32_t& height)
{
    const size_t x = text.find('x');
    if (x == std::string_view::npos)
        return false;
    auto number = [](std::string_view digits, uint32_t& out) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return error == std::errc() && end == digits.data() + digits.size() && out >= 1 && out <= 4096;
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

template <typename T> T* LookRenderAdd(SceneObject& object)
{
    return dynamic_cast<T*>(ObjectRegistry::Resolve(object.AddComponent(T::StaticType())));
}

int LookRenderUsage()
{
    std::fputs("usage: qfgametool look-render --package PK --out PNG [--look FILE] [--size WxH]\n", stderr);
    return LookRenderBadUsage;
}
} // namespace

int GameToolLookRender(const std::vector<std::string>& args)
{
    std::string package, out, lookPath;
    uint32_t width = 256, height = 256;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--package" && hasValue)
            package = args[++i];
        else if (args[i] == "--out" && hasValue)
            out = args[++i];
        else if (args[i] == "--look" && hasValue)
            lookPath = args[++i];
        else if (args[i] == "--size" && hasValue)
        {
            if (!LookRenderSize(args[++i], width, height))
            {
                std::fprintf(stderr, "look-render: bad size '%s' (WxH, 1 to 4096 each). Nothing rendered\n", args[i].c_str());
                return LookRenderBadUsage;
            }
        }
        else
            return LookRenderUsage();
    }
    if (package.empty() || out.empty())
        return LookRenderUsage();
    MirlLook look;
    if (!lookPath.empty())
    {
        std::vector<uint8_t> bytes;
        if (!GameToolRead(lookPath, bytes))
        {
            std::fprintf(stderr, "look-render: can't read '%s'. Nothing rendered\n", lookPath.c_str());
            return LookRenderFailed;
        }
        look = MirlLook::FromJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    Tools::HeadlessDevice device;
    if (!device.StartOnPackage("look-render", package, false))
        return LookRenderFailed;
    int status = LookRenderFailed;
    const uint64_t scene = SceneSystem::CreateScene("LookRender");
    SceneSystem::SetPrimaryScene(scene);
    SceneObject* mirl = SceneObject::Resolve(PrefabCompose::Instantiate(Guid::Parse(MirlPrefabGuid), scene, 0, {0, 0, 0},
                                                                        Quat::Identity()));
    auto* custom = mirl != nullptr ? static_cast<MirlCustomization*>(Component::Resolve(mirl->GetComponent<MirlCustomization>()))
                                   : nullptr;
    if (custom == nullptr)
        std::fprintf(stderr, "look-render: '%s' holds no sample mirl. Nothing rendered\n", package.c_str());
    else
    {
        SceneObject* sun = SceneObject::Resolve(SceneSystem::CreateObject("Sun", scene, 0));
        sun->SetLocalRotation(Quat::LookRotation({-0.4f, -1.0f, -0.7f}, {0, 0, 1}));
        if (Light* light = LookRenderAdd<Light>(*sun))
        {
            light->_castShadows = false;
            light->_intensity = 1.2f;
        }
        custom->SetLook(look);

        const uint32_t view = RenderSystem::CreateView(uint64_t{width} | uint64_t{height} << 32);
        ViewSubmission submission;
        // A three-quarter view from the front left, the whole model in frame.
        const Vec3 eye{1.5f, 1.1f, 2.1f};
        const Vec3 target{0.0f, 0.6f, 0.0f};
        const Mat4 world = Mat4::TRS(eye, Quat::LookRotation(target - eye, {0, 1, 0}), {1, 1, 1});
        Mat4::Inverse(world, submission.view);
        submission.projection = RenderSystem::PerspectiveReversed(40.0f, float(width) / float(height), 0.05f, 50.0f);
        submission.position = eye;
        submission.clearColor = {0.2f, 0.25f, 0.3f, 1.0f};
        const uint64_t scenes[1] = {scene};
        submission.scenes = scenes;
        const double clock = 1.0; // whatever animates by the view's clock draws the same every run
        submission.timeOverride = &clock;
        TimeState* time = Time::GetState();
        for (int frame = 0; frame < Frames; ++frame)
        {
            time->deltaTime = FrameSeconds;
            time->time += FrameSeconds;
            custom->OnUpdate();
            SceneSystem::FlushDestroyQueue();
            RenderSystem::SubmitView(view, submission);
            RenderSystem::RenderAll(nullptr, nullptr);
        }
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        if (!RenderSystem::ReadViewColor(view, pixels, size) || pixels.size() < size_t(width) * height * 4)
            std::fprintf(stderr, "look-render: the view's colour couldn't be read back\n");
        else if (!ImageFile::WritePng(out, width, height, std::span(pixels.data(), size_t(width) * height * 4)))
            std::fprintf(stderr, "look-render: '%s' can't be written\n", out.c_str());
        else
        {
            std::printf("rendered %ux%u -> %s\n", width, height, out.c_str());
            status = 0;
        }
        RenderSystem::DestroyView(view);
    }
    // The model's meshes and textures go before the device does.
    SceneSystem::UnloadScene(scene);
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    for (int pass = 0; pass < 3; ++pass)
    {
        AssetDatabase::Pump();
        RenderSystem::RenderAll(nullptr, nullptr);
    }
    device.Stop();
    return status;
}
