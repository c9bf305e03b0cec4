// qfaudio render of a container source: the container is imported from under the root, and every asset it
// names by id (clips and nested containers) is found by the ids in the root's .meta sidecars and imported
// the same way. --switch NAME@SECONDS and --layer-volume L=V@SECONDS act on the playback at those times.
#include "AudioContainerRender.h"
#include "AudioTool.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

namespace Quillfern::AudioTool
{
namespace
{
struct ContainerImport
{
    std::map<std::string, std::string> pathById; // guid text -> source path
    std::map<std::string, uint64_t> handleById;
    std::vector<Object*>* made = nullptr;
    uint32_t depth = 0;
};

std::string RenderMetaText(const std::string& path)
{
    std::vector<uint8_t> bytes;
    return ReadWhole(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string();
}

const TypeInfo* RenderContainerType(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".randomcontainer")
        return AudioRandomContainer::StaticType();
    if (extension == ".layeredcontainer")
        return AudioLayeredContainer::StaticType();
    if (extension == ".interactivecontainer")
        return AudioInteractiveContainer::StaticType();
    return nullptr;
}

uint64_t RenderImport(ContainerImport& state, const std::string& path, const std::string& name);

bool RenderFromGuid(void* userData, const Guid& guid, uint64_t, uint64_t* handle)
{
    auto& state = *static_cast<ContainerImport*>(userData);
    const std::string id = guid.ToString();
    if (auto known = state.handleById.find(id); known != state.handleById.end())
    {
        *handle = known->second;
        return true;
    }
    const auto path = state.pathById.find(id);
    if (path == state.pathById.end() || state.depth >= 64)
        return false;
    state.handleById[id] = 0; // a container that names itself meets 0 while it is being read
    ++state.depth;
    *handle = RenderImport(state, path->second, std::filesystem::path(path->second).filename().string());
    --state.depth;
    state.handleById[id] = *handle;
    return *handle != 0;
}

uint64_t RenderImport(ContainerImport& state, const std::string& path, const std::string& name)
{
    if (const TypeInfo* type = RenderContainerType(path))
    {
        auto* container = static_cast<AudioContainer*>(TypeRegistry::CreateInstance(type, MemoryTag::Asset));
        if (container == nullptr)
            return 0;
        state.made->push_back(container);
        container->virtualPath = name;
        AssetReferenceResolver::PushScope(AssetReferenceResolver::ResolverScope{nullptr, RenderFromGuid, &state});
        const bool imported = container->Import(path);
        AssetReferenceResolver::PopScope();
        return imported ? container->GetHandle() : 0;
    }
    const std::string metaText = RenderMetaText(path + ".meta");
    Arena arena(metaText.size() + 64, MemoryTag::Core);
    JSON::Value meta;
    const JSON::Value none;
    const bool haveMeta = !metaText.empty() && JSON::Parse(meta, metaText, arena) && meta.IsObject();
    Asset* clip = AudioClipImporter::Instance().ImportWithSettings(path, name, haveMeta ? meta.Get("importer").Get("settings") : none);
    if (clip == nullptr)
        return 0;
    state.made->push_back(clip);
    clip->virtualPath = name;
    return clip->GetHandle();
}
} // namespace

bool IsContainerSource(const std::string& path) { return RenderContainerType(path) != nullptr; }

uint64_t ImportContainerSource(const std::string& root, const std::string& path, const std::string& name, std::vector<Object*>& made)
{
    ContainerImport state;
    state.made = &made;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::recursive_directory_iterator();
         it.increment(error))
    {
        const std::filesystem::path file = it->path();
        if (file.extension() != ".meta" || !it->is_regular_file(error))
            continue;
        const std::string text = RenderMetaText(file.string());
        Arena arena(text.size() + 64, MemoryTag::Core);
        JSON::Value meta;
        if (!JSON::Parse(meta, text, arena) || !meta.IsObject() || !meta.Get("assetId").IsString())
            continue;
        const std::string id = Guid::Parse(meta.Get("assetId").AsString()).ToString();
        std::filesystem::path source = file;
        source.replace_extension();
        state.pathById.emplace(id, source.string());
    }
    return RenderImport(state, path, name);
}

bool ParseContainerEvent(const std::string& option, const std::string& value, ContainerRenderEvent& event)
{
    const size_t at = value.rfind('@');
    if (at == std::string::npos || at == 0)
        return false;
    char* end = nullptr;
    const std::string secondsText = value.substr(at + 1);
    event.seconds = std::strtod(secondsText.c_str(), &end);
    if (end == secondsText.c_str() || *end != '\0' || !(event.seconds >= 0.0) || event.seconds > 3600.0)
        return false;
    const std::string what = value.substr(0, at);
    if (option == "--switch")
    {
        event.clip = what;
        return true;
    }
    const size_t equals = what.find('=');
    if (equals == std::string::npos)
        return false;
    uint64_t layer = 0;
    const std::string volumeText = what.substr(equals + 1);
    event.volume = std::strtof(volumeText.c_str(), &end);
    if (!ParseUnsigned(what.substr(0, equals), layer) || layer > UINT32_MAX || end == volumeText.c_str() || *end != '\0' ||
        !std::isfinite(event.volume))
        return false;
    event.layer = static_cast<uint32_t>(layer);
    event.isLayerVolume = true;
    return true;
}

void ApplyContainerEvents(std::vector<ContainerRenderEvent>& events, const std::vector<VoiceHandle>& voices, double seconds)
{
    for (ContainerRenderEvent& event : events)
    {
        if (event.done || event.seconds > seconds)
            continue;
        event.done = true;
        for (VoiceHandle voice : voices)
        {
            if (event.isLayerVolume)
                AudioPlayback::SetLayerVolume(voice, event.layer, event.volume);
            else
                AudioPlayback::SwitchToClip(voice, event.clip);
        }
    }
}
} // namespace Quillfern::AudioTool
