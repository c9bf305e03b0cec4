// Fuzz target: loads the input as a scene document, then writes the live scene back in both forms, as
// subtree documents and as a play snapshot. A written text document must parse again, and writing the
// same scene twice must give the same text.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace Quillfern
{
// A component with a handle field, so document-local references are written back.
class FuzzWriteComponent : public Component
{
    QF_REFLECTED(FuzzWriteComponent, Component)
public:
    Handle<Object> target;
    std::string label;
    float weight = 0.0f;
};

QF_REFLECT(FuzzWriteComponent)
{
    type.Creatable();
    QF_FIELD(target);
    QF_FIELD(label);
    QF_FIELD(weight);
}
} // namespace Quillfern

using namespace Quillfern;

namespace
{
std::string WriteText(Scene& scene)
{
    RefreshAllInstanceOverrides(scene);
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(scene, DocumentForm::Text);
    return SceneSerializer::WriteDocumentJSON(*document);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    SceneSystem::Initialize();
    FuzzWriteComponent::StaticType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<SceneDocument> source = SceneSerializer::ParseDocument(std::span<const uint8_t>(data, size));
    if (!source || source->kind != DocumentKind::Scene)
        return 0;
    Scene* scene = SceneSystem::CreateSceneRecord("Fuzz", false, false);
    source->IntegrateAll(*scene);
    SceneSystem::RegisterScene(scene);
    source.reset();

    const std::string first = WriteText(*scene);
    if (SceneSerializer::ParseTextDocument(first) == nullptr)
        std::abort(); // the writer produced text its own reader rejects
    if (WriteText(*scene) != first)
        std::abort(); // ids or order drifted between two writes of an unchanged scene
    {
        std::unique_ptr<SceneDocument> cooked = SceneSerializer::BuildSceneDocument(*scene, DocumentForm::Cooked);
        SceneSerializer::WriteDocumentBinary(*cooked);
    }
    for (size_t i = 0; i < scene->roots.size(); ++i)
        if (SceneObject* root = scene->roots[i])
            SceneSerializer::BuildSubtreeDocument(*root, DocumentForm::Text);

    MemoryBlock snapshot;
    if (SceneSerializer::SaveSceneSnapshot(scene->GetHandle(), snapshot))
    {
        const uint64_t loaded = SceneSerializer::LoadSceneFromMemory({snapshot.Data(), snapshot.Size()});
        if (Scene* copy = Scene::Resolve(loaded))
            WriteText(*copy);
    }
    SceneSystem::UnloadAllScenes();
    SceneSystem::FlushDestroyQueue();
    return 0;
}
