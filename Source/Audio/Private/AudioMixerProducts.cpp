// The group and snapshot sub-assets of a mixer, their shared resolution of the mixer, and the ".mixer"
// importer that makes the mixer and offers one sub-asset per group and per snapshot.
#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#define QF_MIXER_PRODUCTS_LOG(level, function, ...)                                                                \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/AudioMixerProducts", __LINE__, function, __VA_ARGS__)

namespace Quillfern
{
QF_REFLECT(AudioMixerGroup) { type.Creatable(); }
QF_REFLECT(AudioMixerSnapshot) { type.Creatable(); }

namespace
{
void MixerProductCook(CookedWriter& record, const Guid& mixer, std::string_view id)
{
    record.Write(mixer.A);
    record.Write(mixer.B);
    if (!mixer.IsZero() && record.ReferencedAssets != nullptr)
        record.ReferencedAssets->push_back(mixer);
    record.WriteString(id);
}

bool MixerProductLoad(CookedReader& record, Guid& mixer, std::string& id)
{
    if (record.Failed)
        return false;
    Guid guid;
    if (!record.Read(guid.A) || !record.Read(guid.B) || record.Remaining() < 4)
    {
        record.Failed = true;
        return false;
    }
    const std::string_view text = record.ReadString();
    if (record.Failed || guid.IsZero() || text.empty())
        return false;
    mixer = guid;
    id = std::string(text);
    return true;
}

void MixerProductRelease(uint64_t& resolved, bool& holdsMixer, bool& resolveFailed)
{
    Object* object = ObjectRegistry::Resolve(resolved);
    if (object != nullptr && holdsMixer)
        AssetDatabase::ReleaseRef(static_cast<Asset*>(object));
    resolved = 0;
    holdsMixer = false;
    resolveFailed = false;
}
} // namespace

AudioMixer* ResolveProductMixer(const Guid& mixer, uint64_t& resolved, bool& holdsMixer, bool& resolveFailed,
                                std::string_view kindWord, std::string_view id, std::string_view consequence)
{
    if (Object* object = ObjectRegistry::Resolve(resolved); object != nullptr)
        return static_cast<AudioMixer*>(object);
    holdsMixer = false;
    if (mixer.IsZero() || resolveFailed)
        return nullptr;
    if (Asset* product = AssetDatabase::LoadProduct(mixer); product != nullptr)
    {
        if (product->GetTypeHash() == AudioMixer::StaticType()->Hash)
        {
            resolved = product->GetHandle();
            holdsMixer = true;
            return static_cast<AudioMixer*>(product);
        }
        AssetDatabase::ReleaseRef(product);
    }
    resolveFailed = true;
    QF_MIXER_PRODUCTS_LOG(LogLevel::Warn, "ResolveProductMixer", "the mixer {} '{}' uses mixer {} (not a loadable mixer, {})",
                          kindWord, id, mixer.ToString(), consequence);
    return nullptr;
}

bool AudioMixerGroup::Cook(CookedWriter& record, CookedWriter&)
{
    MixerProductCook(record, mixer, groupId);
    return true;
}

bool AudioMixerGroup::LoadCooked(CookedReader& record, CookedReader&) { return MixerProductLoad(record, mixer, groupId); }

void AudioMixerGroup::OnUnload()
{
    MixerProductRelease(resolvedMixer, holdsMixer, resolveFailed);
    cachedBus = 0;
    cachedGeneration = 0;
}

AudioMixer* AudioMixerGroup::GetMixer()
{
    return ResolveProductMixer(mixer, resolvedMixer, holdsMixer, resolveFailed, "group", groupId,
                               "routed sources play straight to the listener");
}

uint64_t AudioMixerGroup::GetMixerHandle()
{
    GetMixer();
    return resolvedMixer;
}

bool AudioMixerSnapshot::Cook(CookedWriter& record, CookedWriter&)
{
    MixerProductCook(record, mixer, snapshotId);
    return true;
}

bool AudioMixerSnapshot::LoadCooked(CookedReader& record, CookedReader&) { return MixerProductLoad(record, mixer, snapshotId); }

void AudioMixerSnapshot::OnUnload() { MixerProductRelease(resolvedMixer, holdsMixer, resolveFailed); }

AudioMixer* AudioMixerSnapshot::GetMixer()
{
    return ResolveProductMixer(mixer, resolvedMixer, holdsMixer, resolveFailed, "snapshot", snapshotId, "transitions do nothing");
}

uint64_t AudioMixerSnapshot::GetMixerHandle()
{
    GetMixer();
    return resolvedMixer;
}

bool AudioMixer::RegisterImporter(uint64_t owner)
{
    AudioMixerImporter& importer = AudioMixerImporter::Instance();
    const uint64_t hash = StaticType()->Hash;
    const IAssetImporter* byType = ImporterRegistry::FindByType(hash);
    const IAssetImporter* byExtension = ImporterRegistry::FindByExtension(".mixer");
    if ((byType != nullptr && byType != &importer) || (byExtension != nullptr && byExtension != &importer))
        return false;
    ImporterRegistry::Register(hash, &importer, {".mixer"}, owner);
    return true;
}

AudioMixerImporter& AudioMixerImporter::Instance()
{
    static AudioMixerImporter importer;
    return importer;
}

uint64_t AudioMixerImporter::GetAssetTypeHash() const { return AudioMixer::StaticType()->Hash; }

Asset* AudioMixerImporter::ImportPath(std::string_view absolutePath)
{
    auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    if (mixer != nullptr && mixer->Import(absolutePath))
        return mixer;
    TypeRegistry::DestroyInstance(mixer);
    return nullptr;
}

Asset* AudioMixerImporter::Import(std::string_view absolutePath, std::string_view projectPath, const JSON::Value&,
                                  ImportContext& context)
{
    auto* mixer = static_cast<AudioMixer*>(ImportPath(absolutePath));
    if (mixer == nullptr)
        return nullptr;
    Guid mixerGuid = AssetDatabase::FindGuidByPath(std::string(projectPath));
    if (mixerGuid.IsZero())
        mixerGuid = context.sourceId; // a source the database has not listed yet: the import's own id
    const auto offer = [&](std::string key, Asset* product, const std::string& name, std::string_view kindWord, const std::string& id) {
        const Guid guid = ImportContext::AddProduct(&context.handle, key, product, name);
        if (guid.IsZero())
            QF_MIXER_PRODUCTS_LOG(LogLevel::Warn, "operator()", "'{}': couldn't add the {} '{}' to the import", absolutePath, kindWord, id);
        else
            mixer->subAssets.push_back({std::move(key), guid});
    };
    for (const MixerGroup& group : mixer->groups)
    {
        auto* product = static_cast<AudioMixerGroup*>(TypeRegistry::CreateInstance(AudioMixerGroup::StaticType(), MemoryTag::Asset));
        product->mixer = mixerGuid;
        product->groupId = group.id;
        offer(fmt::format("Groups/{}", group.id), product, group.name.empty() ? group.id : group.name, "group", group.id);
    }
    for (const MixerSnapshot& snapshot : mixer->snapshots)
    {
        auto* product = static_cast<AudioMixerSnapshot*>(TypeRegistry::CreateInstance(AudioMixerSnapshot::StaticType(), MemoryTag::Asset));
        product->mixer = mixerGuid;
        product->snapshotId = snapshot.id;
        offer(fmt::format("Snapshots/{}", snapshot.id), product, snapshot.name.empty() ? snapshot.id : snapshot.name, "snapshot",
              snapshot.id);
    }
    return mixer;
}

Asset* AudioMixerImporter::CreateDraft()
{
    auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    if (mixer != nullptr)
        mixer->MakeDefault();
    return mixer;
}
} // namespace Quillfern
