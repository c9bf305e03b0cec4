// 10 000 mesh renderers with 16 materials over a grid in front of a camera, most of them in view. Ours
// builds the view's draw list in chunks on the job workers (one material resolve per job and material,
// a sample-sort merge, instance records written by the merge); the peer walks the renderers on one
// thread, resolves every material, culls, std::sorts on the same keys and writes the records. Run it under
// `taskset -c` on quiet cores: the worker count follows the CPUs it is given.
#include "RenderState.h"

#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TypeInfo.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sched.h>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::RenderSystem;

namespace
{
constexpr int RendererCount = 10000;
constexpr int MaterialCount = 16;

struct DrawListScene
{
    RenderState state;
    ShaderAsset shader;
    MeshAsset mesh;
    std::vector<std::unique_ptr<MaterialAsset>> materials;
    DrawListInput input;
    std::vector<InstanceRecord> instances;
    uint32_t workers = 0;
};

DrawListScene& Shared()
{
    static DrawListScene* scene = [] {
        // One worker per CPU this process may run on, less the building thread: under taskset the
        // workers don't outnumber the cores they share.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cpus = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        JobSystemConfig jobs;
        jobs.WorkerCount = cpus > 1 ? uint32_t(cpus - 1) : 0;
        JobSystem::Initialize(jobs);
        SceneSystem::Initialize();
        auto* s = new DrawListScene;
        s->workers = JobSystem::GetWorkerCount();
        s->shader.templateKind = 1;
        s->shader.bindings = {{0, 0, uint8_t(RHI::BindingKind::UniformBuffer), 0}};
        s->shader.pushConstantSize = sizeof(QuillfernDrawHeader);
        s->mesh.vertexAddress = 1; // never read here: the list only needs the mesh to look uploaded
        s->mesh.indexBuffer.Value = 1;
        s->mesh.boundsMin = {-0.5f, -0.5f, -0.5f};
        s->mesh.boundsMax = {0.5f, 0.5f, 0.5f};
        s->mesh.submeshes.push_back({0, 36, 0});
        for (int m = 0; m < MaterialCount; ++m)
        {
            auto material = std::make_unique<MaterialAsset>();
            material->shader = s->shader.GetHandle();
            material->sortingPriority = m % 3 == 0 ? 1 : 0;
            if (m % 4 == 3)
            {
                material->overrides = MaterialOverride::Blend;
                material->overrideState.blend = uint8_t(RHI::BlendMode::Alpha);
            }
            s->materials.push_back(std::move(material));
        }
        const uint64_t sceneHandle = SceneSystem::CreateScene("DrawListBench");
        for (int i = 0; i < RendererCount; ++i)
        {
            SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Box", sceneHandle, 0));
            // A 100 x 100 grid in front of the camera; the outer columns fall outside the view.
            object->SetLocalPosition({float(i % 100) * 1.5f - 75.0f, float((i / 100) % 10) - 5.0f, 5.0f + float(i / 1000) * 8.0f});
            auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
            renderer->_mesh = Handle<MeshAsset>(&s->mesh);
            renderer->_materials.push_back(Handle<MaterialAsset>(s->materials[size_t(i * 7) % MaterialCount].get()));
            s->state.meshRenderers.push_back(renderer->GetHandle());
            object->GetWorldMatrix();
        }
        s->input.viewProjection = Mat4::Multiply(PerspectiveReversed(70.0f, 16.0f / 9.0f, 0.1f, 200.0f), Mat4::Identity());
        s->input.cameraPosition = {0, 0, 0};
        s->input.allocateUser = &s->instances;
        s->input.allocateInstances = [](void* user, size_t count) {
            auto& records = *static_cast<std::vector<InstanceRecord>*>(user);
            records.resize(count);
            return records.data();
        };
        return s;
    }();
    return *scene;
}

void BM_BuildDrawList_Ours(benchmark::State& bench)
{
    DrawListScene& s = Shared();
    std::vector<DrawRecord> draws;
    for (auto _ : bench)
    {
        BuildDrawList(s.state, s.input, draws);
        benchmark::DoNotOptimize(s.instances.data());
    }
    bench.counters["draws"] = double(draws.size());
    bench.counters["workers"] = double(s.workers);
}
BENCHMARK(BM_BuildDrawList_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BuildDrawList_Peer(benchmark::State& bench)
{
    DrawListScene& s = Shared();
    std::vector<DrawRecord> draws;
    std::vector<DrawItem> items;
    const Frustum frustum = Frustum::FromMatrix(s.input.viewProjection);
    for (auto _ : bench)
    {
        draws.clear();
        items.clear();
        for (uint64_t handle : s.state.meshRenderers)
        {
            auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(handle));
            SceneObject* owner = renderer != nullptr ? renderer->GetOwner() : nullptr;
            MeshAsset* mesh = renderer != nullptr ? renderer->_mesh.Resolve() : nullptr;
            if (owner == nullptr || mesh == nullptr || !mesh->HasGpuData())
                continue;
            const Mat4& world = owner->GetWorldMatrix();
            Vec3 boundsMin, boundsMax;
            TransformBounds(mesh->boundsMin, mesh->boundsMax, world, boundsMin, boundsMax);
            if (!Frustum::IntersectsBox(frustum, boundsMin, boundsMax))
                continue;
            for (const MeshSubmesh& submesh : mesh->submeshes)
            {
                DrawRecord record;
                MaterialAsset* material = submesh.materialSlot < renderer->_materials.size() ? renderer->_materials[submesh.materialSlot].Resolve() : nullptr;
                if (!ResolveMaterial(s.state, material, record.binding))
                    continue;
                record.mesh = mesh;
                record.renderer = handle;
                record.world = world;
                record.firstIndex = submesh.firstIndex;
                record.indexCount = submesh.indexCount;
                record.distanceSquared = ((boundsMin + boundsMax) * 0.5f - s.input.cameraPosition).LengthSquared();
                DrawItem item = ComputeDrawItem(record, false);
                item.record = uint32_t(draws.size());
                items.push_back(item);
                draws.push_back(record);
            }
        }
        std::sort(items.begin(), items.end(), DrawItemLess);
        s.instances.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            WriteInstanceRecord(draws[items[i].record], s.instances[i]);
        benchmark::DoNotOptimize(s.instances.data());
    }
    bench.counters["draws"] = double(draws.size());
}
BENCHMARK(BM_BuildDrawList_Peer)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
