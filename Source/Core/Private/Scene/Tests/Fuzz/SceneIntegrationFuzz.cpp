// Fuzz target: integrates the input as a scene document into a new scene, one unit per step, then gives
// the scene its callbacks and tears it down; the same bytes are also tried as a play snapshot.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace Quillfern
{
// A component with a handle field, so document-local references reach live objects.
class FuzzLinkComponent : public Component
{
    QF_REFLECTED(FuzzLinkComponent, Component)
public:
    Handle<Object> target;
    float weight = 0.0f;
};

QF_REFLECT(FuzzLinkComponent)
{
    type.Creatable();
    QF_FIELD(target);
    QF_FIELD(weight);
}
} // namespace Quillfern

using namespace Quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    SceneSystem::Initialize();
    FuzzLinkComponent::StaticType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    if (std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(bytes))
    {
        Scene* scene = SceneSystem::CreateSceneRecord("Fuzz", false, false);
        DocumentIntegration* integration = SceneSerializer::BeginIntegration(*document, *scene);
        for (uint32_t step = 0; step < 1000000 && !SceneSerializer::IntegrateStep(integration, 0); ++step)
            SceneSerializer::IntegrationProgress(integration);
        SceneSerializer::EndIntegration(integration);
        SceneSystem::RegisterScene(scene);
        for (size_t i = 0; i < scene->roots.size(); ++i)
        {
            scene->roots[i]->RefreshActiveInHierarchy();
            scene->roots[i]->RunCreateCallbacks();
            scene->roots[i]->GetWorldMatrix();
        }
    }
    SceneSerializer::LoadSceneFromMemory(bytes);
    SceneSystem::UnloadAllScenes();
    SceneSystem::FlushDestroyQueue();
    return 0;
}
