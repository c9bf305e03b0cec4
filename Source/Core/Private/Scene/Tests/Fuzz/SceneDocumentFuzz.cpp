// Fuzz target: reads the input as a scene or prefab document (text or cooked, chosen by its first byte),
// then writes what was read in both forms and reads each result again.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <span>

using namespace Quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A running log without sinks, so the readers' warnings are dropped instead of queued forever.
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(std::span(data, size));
    if (!document)
        return 0;
    const MemoryBlock cooked = SceneSerializer::WriteDocumentBinary(*document);
    if (cooked.Size() != 0)
        SceneSerializer::ParseDocument(std::span(cooked.Data(), cooked.Size()));
    const std::string text = SceneSerializer::WriteDocumentJSON(*document);
    SceneSerializer::ParseDocument(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return 0;
}
