// Fuzz target: the override-layer codecs. The first byte picks the form: even reads the rest as a cooked
// layer block, odd as a text layer; whatever was read is then written in both forms and read back.
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/OverrideLayer.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    SceneDocument document;
    OverrideLayer layer;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Arena arena(text.size() + 64, MemoryTag::Core);
    if ((data[0] & 1) == 0)
    {
        document.form = DocumentForm::Cooked;
        DocumentByteReader reader{data + 1, size - 1, 0};
        ReadOverrideLayerBinary(reader, layer, document);
    }
    else
    {
        JSON::Value value;
        if (!JSON::Parse(value, text, arena) || !ParseOverrideLayerJSON(value, layer, document))
            return 0;
    }
    std::vector<uint8_t> bytes;
    if (WriteOverrideLayerBinary(bytes, layer, document))
    {
        SceneDocument again;
        again.form = DocumentForm::Cooked;
        OverrideLayer read;
        DocumentByteReader reader{bytes.data(), bytes.size(), 0};
        ReadOverrideLayerBinary(reader, read, again);
    }
    JSON::Value written;
    WriteOverrideLayerJSON(written, layer, document);
    const std::string out = JSON::Serialize(written);
    Arena outArena(out.size() + 64, MemoryTag::Core);
    JSON::Value reparsed;
    SceneDocument textDocument;
    OverrideLayer fromText;
    if (JSON::Parse(reparsed, out, outArena))
        ParseOverrideLayerJSON(reparsed, fromText, textDocument);
    return 0;
}
