// qfpost: the post-processing passes from the command line. `plan` prints the bloom plan a profile gives a
// view, `ao` the ambient-occlusion plan, `white-balance` the white-balance matrix, `blend` the blend of
// profiles at weights as JSON, `flare` where a lens flare's copies land for a fixed camera, and `render`
// draws a fixed scene through the real passes into a PNG.
#include "PostRender.h"

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlareLayout.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>
#include <Quillfern/Tools/ToolSupport.h>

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
constexpr int PostBadUsage = 2;

int PostUsage()
{
    std::fprintf(stderr, "usage: qfpost plan PROFILE.qfpp --size WxH\n"
                         "       qfpost ao [--size WxH] [--no-downsample] [--after-opaque] [--point NAME]\n"
                         "       qfpost white-balance TEMPERATURE TINT\n"
                         "       qfpost blend A.qfpp@W [B.qfpp@W ...]\n"
                         "       qfpost flare ASSET.qfflare --position x,y,z [--light point|spot|directional] [--settings JSON]\n"
                         "                    [--size WxH]\n"
                         "       qfpost render [--profile P.qfpp] [--ao] [--flare ASSET.qfflare] OUT.png [--size WxH]\n");
    return PostBadUsage;
}

int PostRefuse(const char* what, std::string_view text)
{
    std::fprintf(stderr, "qfpost: %s '%.*s' (nothing done)\n", what, int(text.size()), text.data());
    return PostUsage();
}

bool PostParseFloat(std::string_view text, float& out)
{
    // from_chars takes "nan" and "inf" too; neither is a weight, temperature or tint.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

// Reads a profile source; false with the reason on stderr.
bool PostLoadProfile(const std::string& path, PostProcessProfile& profile)
{
    std::string text;
    if (!Tools::ReadWholeFile(path, text))
    {
        std::fprintf(stderr, "qfpost: '%s' can't be read\n", path.c_str());
        return false;
    }
    if (!ReadJsonText(&profile, PostProcessProfile::StaticType(), text))
    {
        std::fprintf(stderr, "qfpost: '%s' is not a post-process profile (a JSON object of its fields)\n", path.c_str());
        return false;
    }
    return true;
}

void PostPrintPlan(const PassPlan& plan)
{
    std::printf("targets %u steps %u\n", plan.targetCount, plan.stepCount);
}

int PostPlan(const std::vector<std::string_view>& args)
{
    std::string path;
    uint32_t width = 0, height = 0;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--size" && i + 1 < args.size())
        {
            if (!PostParseSize(args[++i], width, height))
                return PostRefuse("bad size", args[i]);
        }
        else if (path.empty() && !args[i].starts_with("--"))
            path = args[i];
        else
            return PostRefuse("unknown argument", args[i]);
    }
    if (path.empty() || width == 0)
        return PostUsage();
    auto profile = std::make_unique<PostProcessProfile>();
    if (!PostLoadProfile(path, *profile))
        return 1;
    PostProcessVolume volume;
    volume.profile = Handle<PostProcessProfile>(profile.get());
    volume.OnEnable();
    PostProcessPass pass;
    auto plan = std::make_unique<PassPlan>();
    plan->width = width;
    plan->height = height;
    pass.DeclarePlan(*plan);
    volume.OnDisable();
    PostPrintPlan(*plan);
    for (uint32_t i = 0; i < plan->stepCount; ++i)
        std::printf("%u %u %u mode %u\n", plan->steps[i].write, plan->steps[i].readA, plan->steps[i].readB,
                    PostProcessStepMode(i, plan->stepCount));
    ClearVolumes();
    return 0;
}

int PostOcclusion(const std::vector<std::string_view>& args)
{
    AmbientOcclusionPass pass;
    uint32_t width = 1280, height = 720;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--size" && i + 1 < args.size())
        {
            if (!PostParseSize(args[++i], width, height))
                return PostRefuse("bad size", args[i]);
        }
        else if (args[i] == "--no-downsample")
            pass.downsample = false;
        else if (args[i] == "--after-opaque")
            pass.afterOpaque = true;
        else if (args[i] == "--point" && i + 1 < args.size())
        {
            const std::string_view name = args[++i];
            uint8_t point = 0;
            while (point <= uint8_t(PassPoint::Present) && PassPointName(point) != name)
                ++point;
            if (point > uint8_t(PassPoint::Present))
                return PostRefuse("no such point", name);
            pass.point = PassPoint(point);
        }
        else
            return PostRefuse("unknown argument", args[i]);
    }
    auto plan = std::make_unique<PassPlan>();
    plan->width = width;
    plan->height = height;
    pass.DeclarePlan(*plan);
    std::printf("targets %u steps %u modes", plan->targetCount, plan->stepCount);
    for (uint32_t i = 0; i < plan->stepCount; ++i)
        std::printf(" %u", pass.StepMode(i));
    std::printf(" produces %u inputs %u\n", unsigned(plan->produced), unsigned(pass.GetSceneInputs()));
    return 0;
}

int PostWhiteBalance(const std::vector<std::string_view>& args)
{
    float temperature = 0.0f, tint = 0.0f;
    if (args.size() != 2)
        return PostUsage();
    if (!PostParseFloat(args[0], temperature))
        return PostRefuse("bad temperature", args[0]);
    if (!PostParseFloat(args[1], tint))
        return PostRefuse("bad tint", args[1]);
    const std::array<float, 9> m = WhiteBalanceMatrix(temperature, tint);
    for (int row = 0; row < 3; ++row)
        std::printf("%.6f %.6f %.6f\n", double(m[size_t(row * 3)]), double(m[size_t(row * 3 + 1)]), double(m[size_t(row * 3 + 2)]));
    return 0;
}

int PostBlend(const std::vector<std::string_view>& args)
{
    if (args.empty() || args.size() > MaxVolumeContributions)
        return PostUsage();
    std::vector<std::unique_ptr<PostProcessProfile>> profiles;
    std::vector<VolumeContribution> contributions;
    for (std::string_view arg : args)
    {
        const size_t at = arg.rfind('@');
        float weight = 0.0f;
        if (at == std::string_view::npos || !PostParseFloat(arg.substr(at + 1), weight))
            return PostRefuse("expected PROFILE.qfpp@WEIGHT, got", arg);
        auto& profile = profiles.emplace_back(std::make_unique<PostProcessProfile>());
        if (!PostLoadProfile(std::string(arg.substr(0, at)), *profile))
            return 1;
        contributions.push_back({float(contributions.size()), weight, profile.get()});
    }
    PostProcessProfile blended;
    blended.SetValues(BlendProfiles(contributions));
    std::string text;
    WriteJsonText(text, &blended, PostProcessProfile::StaticType());
    std::printf("%s\n", text.c_str());
    return 0;
}
bool PostParsePosition(std::string_view text, Vec3& out)
{
    float v[3];
    for (int i = 0; i < 3; ++i)
    {
        const size_t comma = i < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !PostParseFloat(text.substr(0, comma), v[i]))
            return false;
        text = i < 2 ? text.substr(comma + 1) : std::string_view{};
    }
    out = {v[0], v[1], v[2]};
    return true;
}

// A camera at the origin looking along +z (60 degrees vertical, near 0.1, far 1000). A spot or directional
// light aims from its position at the camera; image elements are laid out without a texture.
int PostFlare(const std::vector<std::string_view>& args)
{
    std::string path, settings;
    std::string_view light;
    bool placed = false;
    Vec3 position{0, 0, 0};
    uint32_t width = 1280, height = 720;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--position" && i + 1 < args.size())
        {
            if (!PostParsePosition(args[++i], position))
                return PostRefuse("bad position", args[i]);
            placed = true;
        }
        else if (args[i] == "--light" && i + 1 < args.size())
        {
            light = args[++i];
            if (light != "point" && light != "spot" && light != "directional")
                return PostRefuse("no such light", light);
        }
        else if (args[i] == "--settings" && i + 1 < args.size())
            settings = args[++i];
        else if (args[i] == "--size" && i + 1 < args.size())
        {
            if (!PostParseSize(args[++i], width, height))
                return PostRefuse("bad size", args[i]);
        }
        else if (path.empty() && !args[i].starts_with("--"))
            path = args[i];
        else
            return PostRefuse("unknown argument", args[i]);
    }
    if (path.empty() || !placed)
        return PostUsage();
    auto asset = std::make_unique<LensFlareAsset>();
    std::string text;
    if (!Tools::ReadWholeFile(path, text))
    {
        std::fprintf(stderr, "qfpost: '%s' can't be read\n", path.c_str());
        return 1;
    }
    if (!ReadJsonText(asset.get(), LensFlareAsset::StaticType(), text))
    {
        std::fprintf(stderr, "qfpost: '%s' is not a lens flare (a JSON object of its fields)\n", path.c_str());
        return 1;
    }
    auto component = std::make_unique<LensFlare>();
    if (!settings.empty() && !ReadJsonText(component.get(), LensFlare::StaticType(), settings))
        return PostRefuse("settings are not a JSON object of the LensFlare fields:", settings);

    FlareView view;
    view.projection = FlarePerspective(60.0f, float(width) / float(height), 0.1f, 1000.0f);
    view.width = int32_t(width);
    view.height = int32_t(height);
    FlareSource source;
    FillFlareSettings(source, *component);
    source.position = position;
    if (!light.empty())
    {
        source.lightPresent = true;
        source.lightType = light == "directional" ? 0 : light == "spot" ? 2 : 1;
        if (source.lightType != 1)
            source.forward = position * -1.0f;
    }
    ProjectedFlare flare;
    if (!ProjectFlare(view, source, flare))
    {
        std::printf("rejected\n");
        return 0;
    }
    std::printf("flare screen %.7g %.7g depth %.7g radius %.7g %.7g samples %d attenuation %.7g scale %.7g\n", double(flare.screen.x),
                double(flare.screen.y), double(flare.depth), double(flare.occlusionRadius.x), double(flare.occlusionRadius.y),
                flare.sampleCount, double(flare.attenuation), double(flare.scale));
    std::vector<FlareInstance> copies;
    for (const LensFlareElement& element : asset->elements)
        BuildElementInstances(element, flare, float(width) / float(height), 0.0f, copies);
    for (const FlareInstance& c : copies)
        std::printf("copy %.7g %.7g %.7g %.7g %.7g %.7g %.7g %.7g %.7g\n", double(c.centre.x), double(c.centre.y), double(c.size.x),
                    double(c.size.y), double(c.rotation), double(c.color.r), double(c.color.g), double(c.color.b), double(c.color.a));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return PostUsage();
    const std::string_view command = argv[1];
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    if (command == "plan")
        return PostPlan(args);
    if (command == "ao")
        return PostOcclusion(args);
    if (command == "white-balance")
        return PostWhiteBalance(args);
    if (command == "blend")
        return PostBlend(args);
    if (command == "flare")
        return PostFlare(args);
    if (command == "render")
        return PostRender(args);
    return PostRefuse("unknown command", command);
}
