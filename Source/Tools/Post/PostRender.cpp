#include "PostRender.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlarePass.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>

using namespace Quillfern;

namespace
{
constexpr const char* RenderLitGuid = "5d0eee565c0eb506-d813bbcaa86ba3a8";

void RenderAddTriangle(MeshAsset& mesh, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c, const Vec3& normal)
{
    const uint32_t first = uint32_t(mesh.vertices.size());
    const Vec3 pa{a.position[0], a.position[1], a.position[2]};
    const Vec3 pb{b.position[0], b.position[1], b.position[2]};
    const Vec3 pc{c.position[0], c.position[1], c.position[2]};
    const Vec3 e1 = pb - pa, e2 = pc - pa;
    const Vec3 cross{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const bool facing = cross.x * normal.x + cross.y * normal.y + cross.z * normal.z > 0.0f;
    mesh.vertices.push_back(a);
    mesh.vertices.push_back(facing ? b : c);
    mesh.vertices.push_back(facing ? c : b);
    for (uint32_t i = 0; i < 3; ++i)
        mesh.indices.push_back(first + i);
}

MeshVertex RenderVertex(const Vec3& p, const Vec3& n)
{
    MeshVertex v{};
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
    v.tangent[0] = 1.0f;
    v.tangent[3] = 1.0f;
    v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
    return v;
}

// A unit cube centred on the origin.
void RenderCube(MeshAsset& mesh)
{
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f})
        {
            float n[3] = {0, 0, 0};
            n[axis] = side;
            const Vec3 normal{n[0], n[1], n[2]};
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            MeshVertex corners[4];
            for (int k = 0; k < 4; ++k)
            {
                float p[3];
                p[axis] = 0.5f * side;
                p[u] = (k == 1 || k == 2) ? 0.5f : -0.5f;
                p[w] = k >= 2 ? 0.5f : -0.5f;
                corners[k] = RenderVertex({p[0], p[1], p[2]}, normal);
            }
            RenderAddTriangle(mesh, corners[0], corners[1], corners[2], normal);
            RenderAddTriangle(mesh, corners[0], corners[2], corners[3], normal);
        }
}

// A sphere of radius 0.5 centred on the origin.
void RenderSphere(MeshAsset& mesh)
{
    constexpr int rings = 12, segments = 20;
    const auto point = [](int ring, int segment) {
        const float theta = float(ring) / rings * std::numbers::pi_v<float>;
        const float phi = float(segment) / segments * 2.0f * std::numbers::pi_v<float>;
        return Vec3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
    };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            const Vec3 q[4] = {point(r, s), point(r + 1, s), point(r + 1, s + 1), point(r, s + 1)};
            const auto vertex = [](const Vec3& n) { return RenderVertex(n * 0.5f, n); };
            const Vec3 mid = (q[0] + q[2]) * 0.5f;
            RenderAddTriangle(mesh, vertex(q[0]), vertex(q[1]), vertex(q[2]), mid);
            RenderAddTriangle(mesh, vertex(q[0]), vertex(q[2]), vertex(q[3]), mid);
        }
}

// A floor of 20 x 20 in the xz plane facing up.
void RenderFloor(MeshAsset& mesh)
{
    const Vec3 up{0, 1, 0};
    const MeshVertex a = RenderVertex({-10, 0, -10}, up), b = RenderVertex({10, 0, -10}, up), c = RenderVertex({10, 0, 10}, up),
                     d = RenderVertex({-10, 0, 10}, up);
    RenderAddTriangle(mesh, a, b, c, up);
    RenderAddTriangle(mesh, a, c, d, up);
}

struct RenderObject
{
    MeshAsset mesh;
    MaterialAsset material;
};
} // namespace

bool PostParseSize(std::string_view text, uint32_t& width, uint32_t& height)
{
    const size_t x = text.find('x');
    if (x == std::string_view::npos)
        return false;
    const auto w = std::from_chars(text.data(), text.data() + x, width);
    const auto h = std::from_chars(text.data() + x + 1, text.data() + text.size(), height);
    return w.ec == std::errc() && w.ptr == text.data() + x && h.ec == std::errc() && h.ptr == text.data() + text.size() && width > 0 &&
           height > 0 && width <= 16384 && height <= 16384;
}

int PostRender(const std::vector<std::string_view>& args)
{
    std::string profilePath, flarePath, out, content = QF_POST_CONTENT_DIR;
    bool occlusion = false;
    uint32_t width = 320, height = 180;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--profile" && i + 1 < args.size())
            profilePath = args[++i];
        else if (args[i] == "--flare" && i + 1 < args.size())
            flarePath = args[++i];
        else if (args[i] == "--content" && i + 1 < args.size())
            content = args[++i];
        else if (args[i] == "--ao")
            occlusion = true;
        else if (args[i] == "--size" && i + 1 < args.size())
        {
            if (!PostParseSize(args[++i], width, height))
            {
                std::fprintf(stderr, "qfpost: bad size '%.*s' (nothing done)\n", int(args[i].size()), args[i].data());
                return 2;
            }
        }
        else if (out.empty() && !args[i].starts_with("--"))
            out = args[i];
        else
        {
            std::fprintf(stderr, "qfpost: unknown argument '%.*s' (nothing done)\n", int(args[i].size()), args[i].data());
            return 2;
        }
    }
    if (out.empty())
    {
        std::fprintf(stderr, "usage: qfpost render [--profile P.qfpp] [--ao] [--flare ASSET.qfflare] OUT.png [--size WxH]\n");
        return 2;
    }
    auto profile = std::make_unique<PostProcessProfile>();
    if (!profilePath.empty())
    {
        std::string text;
        if (!Tools::ReadWholeFile(profilePath, text) || !ReadJsonText(profile.get(), PostProcessProfile::StaticType(), text))
        {
            std::fprintf(stderr, "qfpost: '%s' is not a readable post-process profile\n", profilePath.c_str());
            return 1;
        }
    }
    auto flareAsset = std::make_unique<LensFlareAsset>();
    if (!flarePath.empty())
    {
        std::string text;
        if (!Tools::ReadWholeFile(flarePath, text) || !ReadJsonText(flareAsset.get(), LensFlareAsset::StaticType(), text))
        {
            std::fprintf(stderr, "qfpost: '%s' is not a readable lens flare\n", flarePath.c_str());
            return 1;
        }
    }

    Tools::HeadlessDevice device;
    int status = 1;
    if (device.Start("qfpost", content, true))
    {
        Asset* lit = AssetDatabase::LoadProduct(Guid::Parse(RenderLitGuid));
        const uint64_t scene = SceneSystem::CreateScene("PostRender");
        RenderObject floor, box, sphere;
        RenderFloor(floor.mesh);
        RenderCube(box.mesh);
        RenderSphere(sphere.mesh);
        const struct
        {
            RenderObject& object;
            const char* name;
            Vec3 position;
            Color color;
        } placed[] = {{floor, "Floor", {0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}},
                      {box, "Box", {-0.7f, 0.5f, 0.5f}, {0.8f, 0.55f, 0.35f, 1}},
                      {sphere, "Sphere", {0.9f, 0.5f, 0.0f}, {40, 40, 40, 1}}};
        for (const auto& entry : placed)
        {
            entry.object.mesh.submeshes.push_back({0, uint32_t(entry.object.mesh.indices.size()), 0});
            entry.object.mesh.ComputeBounds();
            entry.object.mesh.Upload();
            entry.object.material.shader = lit != nullptr ? lit->GetHandle() : 0;
            entry.object.material.virtualPath = std::string("project://Assets/") + entry.name + ".mat";
            entry.object.material.SetVector4("baseColor", entry.color.r, entry.color.g, entry.color.b, entry.color.a);
            SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(entry.name, scene, 0));
            object->SetLocalPosition(entry.position);
            auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
            renderer->_mesh = Handle<MeshAsset>(&entry.object.mesh);
            renderer->_materials.push_back(Handle<MaterialAsset>(&entry.object.material));
        }
        SceneObject* sun = SceneObject::Resolve(SceneSystem::CreateObject("Sun", scene, 0));
        sun->SetLocalRotation(Quat::LookRotation({0.4f, -1.0f, 0.6f}, {0, 0, 1}));
        auto* light = dynamic_cast<Light*>(ObjectRegistry::Resolve(sun->AddComponent(TypeOf<Light>())));
        light->_castShadows = false;
        light->_intensity = 0.9f;

        PostProcessVolume volume;
        volume.profile = Handle<PostProcessProfile>(profile.get());
        if (!profilePath.empty())
            volume.OnEnable();
        PostProcessPass post;
        post.virtualPath = "project://Assets/Post.qfpass";
        AmbientOcclusionPass ambient;
        ambient.virtualPath = "project://Assets/AmbientOcclusion.qfpass";
        ambient.point = PassPoint::AfterOpaque;
        ambient.afterOpaque = true;
        LensFlarePass flares;
        flares.virtualPath = "project://Assets/LensFlare.qfpass";
        std::vector<uint64_t> rows;
        if (occlusion)
            rows.push_back(ambient.GetHandle());
        rows.push_back(post.GetHandle());
        if (!flarePath.empty())
        {
            // A default flare on a point above the box, in clear view of the camera.
            SceneObject* source = SceneObject::Resolve(SceneSystem::CreateObject("Flare", scene, 0));
            source->SetLocalPosition({-1.6f, 2.2f, 2.0f});
            auto* flare = dynamic_cast<LensFlare*>(ObjectRegistry::Resolve(source->AddComponent(TypeOf<LensFlare>())));
            flare->flare = Handle<LensFlareAsset>(flareAsset.get());
            rows.push_back(flares.GetHandle());
        }

        const uint32_t view = RenderSystem::CreateView(uint64_t{width} | uint64_t{height} << 32);
        ViewSubmission submission;
        const Vec3 eye{0.0f, 1.6f, -4.5f};
        Mat4 world = Mat4::TRS(eye, Quat::AngleAxis(14.0f, {1, 0, 0}), {1, 1, 1});
        Mat4::Inverse(world, submission.view);
        submission.projection = RenderSystem::PerspectiveReversed(55.0f, float(width) / float(height), 0.1f, 100.0f);
        submission.position = eye;
        submission.clearColor = {0.214f, 0.214f, 0.214f, 1.0f}; // mid-grey once encoded
        submission.rows = rows;
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        for (int frame = 0; frame < 3; ++frame)
        {
            RenderSystem::SubmitView(view, submission);
            RenderSystem::RenderAll(nullptr, nullptr);
        }
        if (!RenderSystem::ReadViewColor(view, pixels, size) || pixels.size() < size_t(width) * height * 4)
            std::fprintf(stderr, "qfpost: the view's colour couldn't be read back\n");
        else if (!ImageFile::WritePng(out, width, height, std::span(pixels.data(), size_t(width) * height * 4)))
            std::fprintf(stderr, "qfpost: '%s' can't be written\n", out.c_str());
        else
        {
            std::printf("rendered %ux%u%s%s%s%s -> %s\n", width, height, profilePath.empty() ? "" : " with ", profilePath.c_str(),
                        flarePath.empty() ? "" : " and the flare ", flarePath.c_str(), out.c_str());
            status = 0;
        }
        volume.OnDisable();
        RenderSystem::DestroyView(view);
        SceneSystem::UnloadScene(scene);
        RenderSystem::RenderAll(nullptr, nullptr);
        for (const auto& entry : placed)
            entry.object.mesh.ReleaseGpu();
        if (lit != nullptr)
            AssetDatabase::ReleaseRef(lit);
    }
    device.Stop();
    ClearVolumes();
    LensFlare::ReleaseRegistry();
    return status;
}
