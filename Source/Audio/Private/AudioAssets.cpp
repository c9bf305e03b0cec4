#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <string>

namespace Quillfern
{
QF_REFLECT(AudioConcurrency)
{
    type.Creatable();
    QF_FIELD(maxCount, Attr::Range(1.0f, 4096.0f));
    QF_FIELD(limitToOwner);
    QF_FIELD(resolutionRule);
    QF_FIELD(retriggerTime, Attr::Range(0.0f, 60.0f));
    QF_FIELD(voiceStealReleaseTime, Attr::Range(0.0f, 10.0f));
}

bool AudioConcurrency::Import(std::string_view sourcePath)
{
    return ReadJsonText(this, GetType(), FileSystem::ReadText(sourcePath, MemoryTag::Asset));
}

bool AudioConcurrency::Export(std::string_view sourcePath)
{
    std::string text;
    WriteJsonText(text, this, GetType());
    return FileSystem::WriteText(sourcePath, text);
}

bool AudioConcurrency::RegisterImporter(uint64_t owner)
{
    AudioConcurrencyImporter& importer = AudioConcurrencyImporter::Instance();
    const uint64_t hash = StaticType()->Hash;
    const IAssetImporter* byType = ImporterRegistry::FindByType(hash);
    const IAssetImporter* byExtension = ImporterRegistry::FindByExtension(".concurrency");
    if ((byType != nullptr && byType != &importer) || (byExtension != nullptr && byExtension != &importer))
        return false;
    ImporterRegistry::Register(hash, &importer, {".concurrency"}, owner);
    return true;
}

AudioConcurrencyImporter& AudioConcurrencyImporter::Instance()
{
    static AudioConcurrencyImporter importer;
    return importer;
}

uint64_t AudioConcurrencyImporter::GetAssetTypeHash() const { return AudioConcurrency::StaticType()->Hash; }

Asset* AudioConcurrencyImporter::ImportPath(std::string_view absolutePath)
{
    Asset* asset = CreateDraft();
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

Asset* AudioConcurrencyImporter::CreateDraft()
{
    return static_cast<Asset*>(TypeRegistry::CreateInstance(AudioConcurrency::StaticType(), MemoryTag::Asset));
}
} // namespace Quillfern
