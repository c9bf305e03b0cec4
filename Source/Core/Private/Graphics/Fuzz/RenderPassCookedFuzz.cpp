// Fuzzes the pass readers: the first byte picks the cooked record of an ObjectPass or a FullScreenPass, or
// the .qfpass document reader; what loads must cook again.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
template <typename T> void RenderPassFuzzLoad(const uint8_t* data, size_t size)
{
    T pass;
    CookedReader record(data, size);
    CookedReader payload(nullptr, 0);
    if (pass.LoadCooked(record, payload))
    {
        std::vector<uint8_t> bytes, more;
        CookedStringTable strings;
        CookedWriter recordWriter(bytes, strings);
        CookedWriter payloadWriter(more, strings);
        pass.Cook(recordWriter, payloadWriter);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        TypeRegistry::RunStaticRegistrars();
        return true;
    }();
    (void)started;
    if (size < 1)
        return 0;
    switch (data[0] % 3)
    {
    case 0:
        RenderPassFuzzLoad<ObjectPass>(data + 1, size - 1);
        break;
    case 1:
        RenderPassFuzzLoad<FullScreenPass>(data + 1, size - 1);
        break;
    default:
    {
        std::string error;
        if (RenderPass* pass = RenderPass::ReadDocument(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), error))
            TypeRegistry::DestroyInstance(pass);
        break;
    }
    }
    return 0;
}
