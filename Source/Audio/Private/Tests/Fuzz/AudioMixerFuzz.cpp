// The mixer readers on arbitrary bytes; the first byte picks the reader: 0 ".mixer" text, 1 the mixer's
// cooked record, 2 a group sub-asset's cooked record. Nothing may read outside its input, reserve by an
// unchecked count, or crash on what it refuses.
#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
// A small string table every cooked case reads its string indices against.
const uint32_t MixerFuzzOffsets[] = {0, 0, 6, 11, 15};
const char MixerFuzzBytes[] = "MasterMusicEcho";
} // namespace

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
    const uint8_t pick = data[0] % 3;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    CookedReader reader(rest, restSize);
    reader.SetStringTable(MixerFuzzOffsets, MixerFuzzBytes, 4, 15);
    CookedReader none;
    if (pick == 2)
    {
        auto* group = static_cast<AudioMixerGroup*>(TypeRegistry::CreateInstance(AudioMixerGroup::StaticType(), MemoryTag::Asset));
        (void)group->LoadCooked(reader, none);
        TypeRegistry::DestroyInstance(group);
        return 0;
    }
    auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    if (pick == 0)
    {
        if (mixer->ImportText(std::string_view(reinterpret_cast<const char*>(rest), restSize), "Fuzz.mixer"))
            (void)mixer->ExportText();
    }
    else
    {
        // Here the table lives on the heap and goes before the loaded mixer is used: what the mixer keeps
        // must not view it.
        bool loaded = false;
        {
            const std::vector<uint32_t> offsets(std::begin(MixerFuzzOffsets), std::end(MixerFuzzOffsets));
            const std::vector<char> bytes(MixerFuzzBytes, MixerFuzzBytes + 15);
            CookedReader cooked(rest, restSize);
            cooked.SetStringTable(offsets.data(), bytes.data(), 4, 15);
            loaded = mixer->LoadCooked(cooked, none);
        }
        if (loaded)
        {
            std::string message;
            if (!mixer->Validate(message))
                __builtin_trap(); // a loaded mixer is a valid one
            (void)mixer->ExportText();
        }
    }
    TypeRegistry::DestroyInstance(mixer);
    return 0;
}
