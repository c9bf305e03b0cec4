// qfeffect preview [--package PKG] EFFECT OUT.png [--frames N] [--size WxH]
//     draws one effect as a scene plays it: the visual-effects module registered over the content package PKG
//     (default Data/Content.qfpak beside the tool), an isolated scene holding one object at the origin with a
//     VisualEffect playing EFFECT (a packaged path or guid, or a .qfvfx source compiled here) from start seed
//     0 without a fresh seed on play, N frames (60) of a fixed 1/60 s delta through the LateUpdate stage, each
//     rendered from a fixed camera into an offscreen view of W x H pixels (256 x 256). The last frame's colour
//     is read back and written to OUT.png, so two runs write the same bytes. Prints
//     "preview EFFECT: N frames WxH, L lit pixels -> OUT" (L: pixels brighter than the clear colour).
//     Errors print "qfeffect preview: ..." and exit 1; no Vulkan device exits 2.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/VisualEffects/VisualEffect.h>
#include <Quillfern/VisualEffects/VisualEffectsModule.h>

#include "EffectToolServices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr uint32_t PreviewMaxSide = 4096;
const Color PreviewClear{0.02f, 0.02f, 0.03f, 1.0f};

// "WxH", each side 1 to PreviewMaxSide.
bool PreviewSize(std::string_view text, uint32_t& width, uint32_t& height)
{
    const size_t x = text.find('x');
    if (x == std::string_view::npos)
        return false;
    const auto side = [](std::string_view part, uint32_t& out) {
        const auto result = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && result.ec == std::errc() && result.ptr == part.data() + part.size() && out >= 1 &&
               out <= PreviewMaxSide;
    };
    return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

// Renders the frames and leaves the last one's RGBA8 colour in pixels; false (printed) when the view can't
// be read back.
bool PreviewRun(const VisualEffectAsset& asset, uint32_t frames, uint32_t width, uint32_t height, std::vector<uint8_t>& pixels)
{
    const uint64_t scene = SceneSystem::CreateIsolatedScene("EffectPreview");
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Effect", scene, 0));
    auto* effect = static_cast<VisualEffect*>(Component::Resolve(object->AddComponent(VisualEffect::StaticType())));
    // The stage builds the instance on its first update, from these fixed seeds.
    effect->startSeed = 0;
    effect->resetSeedOnPlay = false;
    effect->asset = Handle<VisualEffectAsset>(const_cast<VisualEffectAsset*>(&asset));

    const uint32_t view = RenderSystem::CreateView(uint64_t{width} | uint64_t{height} << 32);
    ViewSubmission submission;
    // Three metres back and a little above the effect's origin, looking slightly down at it.
    const Vec3 eye{0.0f, 0.6f, -3.2f};
    const Mat4 world = Mat4::TRS(eye, Quat::AngleAxis(8.0f, {1, 0, 0}), {1, 1, 1});
    Mat4::Inverse(world, submission.view);
    submission.projection = RenderSystem::PerspectiveReversed(50.0f, float(width) / float(height), 0.05f, 100.0f);
    submission.position = eye;
    submission.clearColor = PreviewClear;
    submission.scenes = std::span(&scene, 1);
    for (uint32_t frame = 0; frame < frames && EffectToolStopSignal() == 0; ++frame)
    {
        Time::BeginFrame(1.0 / 60.0);
        FrameStages::Run(FrameStage::LateUpdate, nullptr);
        RenderSystem::SubmitView(view, submission);
        RenderSystem::RenderAll(nullptr, nullptr);
    }
    uint64_t size = 0;
    const bool read = EffectToolStopSignal() == 0 && RenderSystem::ReadViewColor(view, pixels, size) &&
                      pixels.size() >= size_t(width) * height * 4;
    if (!read && EffectToolStopSignal() == 0)
        std::fprintf(stderr, "qfeffect preview: the view's colour couldn't be read back\n");
    RenderSystem::DestroyView(view);
    SceneSystem::UnloadScene(scene);
    RenderSystem::RenderAll(nullptr, nullptr);
    return read;
}

// Pixels with some channel clearly above the clear colour's, as the view stores it (sRGB-encoded bytes).
uint32_t PreviewLitPixels(const std::vector<uint8_t>& pixels, size_t count)
{
    const auto encoded = [](float linear) {
        const float c = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
        return int(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
    };
    const int clear[3] = {encoded(PreviewClear.r), encoded(PreviewClear.g), encoded(PreviewClear.b)};
    uint32_t lit = 0;
    for (size_t p = 0; p < count; ++p)
        for (int c = 0; c < 3; ++c)
            if (pixels[p * 4 + c] > clear[c] + 24)
            {
                ++lit;
                break;
            }
    return lit;
}
} // namespace

int EffectPreviewCommand(int argc, char** argv)
{
    EffectToolOptions options;
    options.frames = 60;
    if (!EffectToolParseOptions(argc, argv, EffectToolOptions::Frames | EffectToolOptions::Size, 2, options) ||
        options.positional.size() != 2)
        return -1;
    const std::string& effect = options.positional[0];
    const std::string& out = options.positional[1];
    uint32_t width = 256, height = 256;
    if (!options.size.empty() && !PreviewSize(options.size, width, height))
    {
        std::fprintf(stderr, "qfeffect preview: bad size '%s' (WxH, each side 1 to %u)\n", options.size.c_str(), PreviewMaxSide);
        return 1;
    }
    if (options.frames == 0)
    {
        std::fprintf(stderr, "qfeffect preview: --frames must be at least 1\n");
        return 1;
    }
    const std::string package = EffectToolPackage(options.package);

    EffectToolServices services;
    int status = 1;
    if (!services.Start(package))
    {
        if (AssetDatabase::IsPackageMounted())
        {
            std::fprintf(stderr, "qfeffect preview: no Vulkan device\n");
            status = 2;
        }
        else
            std::fprintf(stderr, "qfeffect preview: the package '%s' can't be mounted\n", package.c_str());
    }
    else
    {
        static const int owner = 0;
        VisualEffects::RegisterPackage(&owner);
        std::unique_ptr<VisualEffectAsset> owned;
        Asset* loaded = nullptr;
        std::vector<uint8_t> pixels;
        if (const VisualEffectAsset* asset = EffectToolLoadEffect(effect, {}, owned, loaded, *services.errors); asset == nullptr)
            std::fprintf(stderr, "qfeffect preview: '%s' is no effect here\n", effect.c_str());
        else if (PreviewRun(*asset, options.frames, width, height, pixels))
        {
            const size_t count = size_t(width) * height;
            if (!ImageFile::WritePng(out, width, height, std::span(pixels.data(), count * 4)))
                std::fprintf(stderr, "qfeffect preview: '%s' can't be written\n", out.c_str());
            else
            {
                std::printf("preview %s: %u frames %ux%u, %u lit pixels -> %s\n", effect.c_str(), options.frames, width, height,
                            PreviewLitPixels(pixels, count), out.c_str());
                status = 0;
            }
        }
        VisualEffects::UnregisterPackage();
        FrameStages::Unregister(&owner);
        owned.reset();
        if (loaded != nullptr)
            AssetDatabase::ReleaseRef(loaded);
    }
    services.Stop();
    return EffectToolStopSignal() != 0 ? 128 + EffectToolStopSignal() : status;
}
