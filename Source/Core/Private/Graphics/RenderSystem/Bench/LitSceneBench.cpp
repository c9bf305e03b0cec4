// A lit frame of a boot-like scene (a plinth on a checkered-size ground, the sun, a point light, the
// default gradient-sky environment and a ground decal) drawn into a 640 x 360 view by the render system's
// whole frame, against the bare clear-and-present loop of a 640 x 360 headless swap chain on the same
// device (the frame floor the scene's cost is measured over), on the Low quality profile (no shadows).
#include "RenderState.h"
#include "../Tests/SceneTestProject.h"

#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RHISwapChain.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeInfo.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Quillfern;

namespace
{
constexpr uint32_t LitBenchWidth = 640;
constexpr uint32_t LitBenchHeight = 360;

struct LitBenchWorld
{
    bool ready = false;
    uint64_t scene = 0;
    uint32_t view = 0;
    MeshAsset box;
    MaterialAsset white, decal;
};

void LitBenchCube(MeshAsset& mesh)
{
    // Six faces of a unit cube, each facing out.
    const float faces[6][3][3] = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                                  {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
                                  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}};
    for (const auto& face : faces)
    {
        const uint32_t base = uint32_t(mesh.vertices.size());
        for (const auto& corner : {std::pair{-1.f, -1.f}, std::pair{1.f, -1.f}, std::pair{1.f, 1.f}, std::pair{-1.f, 1.f}})
        {
            MeshVertex vertex{};
            for (int a = 0; a < 3; ++a)
            {
                vertex.position[a] = 0.5f * (face[0][a] + corner.first * face[1][a] + corner.second * face[2][a]);
                vertex.normal[a] = face[0][a];
            }
            vertex.tangent[3] = 1.0f;
            vertex.color[0] = vertex.color[1] = vertex.color[2] = vertex.color[3] = 255;
            mesh.vertices.push_back(vertex);
        }
        for (uint32_t index : {0u, 2u, 1u, 0u, 3u, 2u})
            mesh.indices.push_back(base + index);
    }
    mesh.submeshes.push_back({0, uint32_t(mesh.indices.size()), 0});
    mesh.ComputeBounds();
}

SceneObject* LitBenchObject(LitBenchWorld& world, const char* name, const Vec3& position, const Vec3& scale)
{
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, world.scene, 0));
    object->SetLocalPosition(position);
    object->SetLocalScale(scale);
    return object;
}

LitBenchWorld& LitBenchRecord()
{
    static LitBenchWorld world;
    return world;
}

// The world's scene, view and mesh go while the device lives, then the device stops, as the scene tests'
// suites end. Left to the static destructors, the device would stop first and the world's assets would
// outlive the asset database.
void LitBenchTearDown()
{
    LitBenchWorld& world = LitBenchRecord();
    if (RenderSystem::IsAvailable())
    {
        if (world.view != 0)
            RenderSystem::DestroyView(world.view);
        if (world.scene != 0)
            SceneSystem::UnloadScene(world.scene);
        RenderSystem::RenderAll(nullptr, nullptr);
        world.box.ReleaseGpu();
    }
    world.view = 0;
    world.scene = 0;
    world.ready = false;
    RenderSystem::StopSceneTestProject({});
}

// Registered after a benchmark has drawn, so the teardown runs before the destructors of every static the
// frame made on first use (atexit handlers and static destructors run in the reverse order of their making).
void LitBenchTearDownAtExit()
{
    static const bool registered = std::atexit(LitBenchTearDown) == 0;
    (void)registered;
}

LitBenchWorld& LitBenchSetUp()
{
    LitBenchWorld& world = LitBenchRecord();
    static bool started = false;
    if (started)
        return world;
    started = true;
    {
        LitBenchWorld& w = world;
        RenderSystem::StartSceneTestProject("qf-litbench");
        if (!RenderSystem::IsAvailable())
            return w;
        w.scene = SceneSystem::CreateScene("LitBench");
        LitBenchCube(w.box);
        auto* lit = dynamic_cast<ShaderAsset*>(RenderSystem::GetEngineShader(RenderSystem::ShaderLit));
        if (lit == nullptr || !w.box.Upload())
            return w;
        w.white.shader = lit->GetHandle();
        w.white.SetVector4("baseColor", 0.8f, 0.8f, 0.8f, 1);
        w.decal.shaderId = Guid{0x9a59af4a6d601949ull, 0x887a56e24d68e9baull};
        w.decal.SetVector4("baseColor", 0.85f, 0.3f, 0.1f, 0.9f);
        const auto addBox = [&](const char* name, const Vec3& position, const Vec3& scale) {
            auto* renderer = dynamic_cast<MeshRenderer*>(
                ObjectRegistry::Resolve(LitBenchObject(w, name, position, scale)->AddComponent(TypeOf<MeshRenderer>())));
            renderer->_mesh = Handle<MeshAsset>(&w.box);
            renderer->_materials.push_back(Handle<MaterialAsset>(&w.white));
        };
        addBox("Ground", {0, -0.05f, 0}, {40, 0.1f, 40});
        addBox("Plinth", {0, 0.5f, 0}, {1, 1, 1});
        addBox("Lantern", {0, 1.25f, 0}, {0.2f, 0.5f, 0.2f});
        SceneObject* sun = LitBenchObject(w, "Sun", {0, 5, 0}, {1, 1, 1});
        sun->SetLocalRotation(Quat::AngleAxis(50.0f, {1, 0, 0}));
        sun->AddComponent(TypeOf<Light>());
        auto* lamp = dynamic_cast<Light*>(ObjectRegistry::Resolve(LitBenchObject(w, "Lamp", {0.8f, 1.2f, -0.8f}, {1, 1, 1})->AddComponent(TypeOf<Light>())));
        lamp->_lightType = LightType::Point;
        lamp->_intensity = 2.0f;
        lamp->_range = 6.0f;
        LitBenchObject(w, "Environment", {0, 0, 0}, {1, 1, 1})->AddComponent(TypeOf<Environment>());
        SceneObject* decalObject = LitBenchObject(w, "Decal", {1.2f, 0, -1.4f}, {1, 1, 1});
        decalObject->SetLocalRotation(Quat::AngleAxis(90.0f, {1, 0, 0}));
        auto* decal = dynamic_cast<Decal*>(ObjectRegistry::Resolve(decalObject->AddComponent(TypeOf<Decal>())));
        decal->_material = Handle<MaterialAsset>(&w.decal);
        decal->_size = {1.2f, 1.2f, 1};
        // The Low quality profile: the built-in one without shadows.
        RenderSystem::GetState()->defaultProfile->shadowDistance = 0.0f;
        w.view = RenderSystem::CreateView(uint64_t{LitBenchWidth} | uint64_t{LitBenchHeight} << 32);
        w.ready = w.view != 0;
    }
    return world;
}

void LitScene_Ours(benchmark::State& state)
{
    LitBenchWorld& world = LitBenchSetUp();
    if (!world.ready)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    ViewSubmission submission;
    Mat4::Inverse(Mat4::TRS({0, 3, -6}, Quat::AngleAxis(20.0f, {1, 0, 0}), {1, 1, 1}), submission.view);
    submission.projection = RenderSystem::PerspectiveReversed(60.0f, float(LitBenchWidth) / float(LitBenchHeight), 0.1f, 200.0f);
    submission.position = {0, 3, -6};
    for (auto _ : state)
    {
        RenderSystem::SubmitView(world.view, submission);
        RenderSystem::RenderAll(nullptr, nullptr);
    }
    RHI::WaitIdle(*RenderSystem::GetState()->device);
    LitBenchTearDownAtExit();
}

void LitScene_Peer(benchmark::State& state)
{
    LitBenchWorld& world = LitBenchSetUp();
    if (!world.ready)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    RHI::Device& device = *RenderSystem::GetState()->device;
    RHI::SwapChainDesc desc;
    desc.window.kind = RHI::NativeWindow::Headless;
    desc.width = LitBenchWidth;
    desc.height = LitBenchHeight;
    desc.vsync = 0;
    RHI::SwapChain swapChain = RHI::CreateSwapChainForWindow(device, &desc);
    for (auto _ : state)
    {
        RHI::CommandList& list = RHI::BeginFrame(device);
        const RHI::TextureHandle image = RHI::AcquireNextImage(swapChain);
        RHI::TransitionTexture(list, image, RHI::ResourceState::RenderTarget);
        RHI::ColorAttachment color;
        color.texture = image;
        color.load = static_cast<uint8_t>(RHI::AttachmentLoad::Clear);
        RHI::RenderPassDesc pass{&color, 1, nullptr};
        RHI::BeginRenderPass(list, &pass);
        RHI::EndRenderPass(list);
        RHI::TransitionTexture(list, image, RHI::ResourceState::Present);
        RHI::EndFrame(device);
        RHI::Present(swapChain);
    }
    RHI::WaitIdle(device);
    RHI::DestroySwapChain(device, swapChain);
    LitBenchTearDownAtExit();
}
} // namespace

BENCHMARK(LitScene_Ours)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(LitScene_Peer)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
