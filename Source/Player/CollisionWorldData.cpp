#include "Player/CollisionWorldData.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <vector>

using namespace Quillfern;

QF_REFLECT(CollisionWorldData)
{
    type.Creatable();
}

void CollisionWorldData::RegisterImporter(uint64_t owner)
{
    ImporterRegistry::Register(StaticType()->Hash, &CollisionWorldImporter::Instance(), {".collision"}, owner);
}

bool CollisionWorldData::Import(std::string_view sourcePath)
{
    const MemoryBlock bytes = FileSystem::ReadBytes(sourcePath, MemoryTag::Asset);
    // An empty file is no world even though a reader could make an empty one of nothing.
    if (bytes.Empty() || !world.Read(bytes.Data(), size_t(bytes.Size())))
    {
        QF_LOG_ERROR("Player", "'{}' isn't a collision world", sourcePath);
        return false;
    }
    return true;
}

uint64_t CollisionWorldData::GetTypeHash() const { return StaticType()->Hash; }

bool CollisionWorldData::Cook(CookedWriter& record, CookedWriter& payload)
{
    std::vector<uint8_t> bytes;
    world.Write(bytes);
    record.Write(uint64_t(bytes.size()));
    payload.WriteBytes(bytes.data(), bytes.size());
    return true;
}

bool CollisionWorldData::LoadCooked(CookedReader& record, CookedReader& payload)
{
    uint64_t length = 0;
    if (!record.Read(length))
        return false;
    // The length is checked against the payload before anything is sized from it; the bytes are read in
    // place.
    if (payload.Failed || payload.Remaining() < length)
    {
        payload.Failed = true;
        return false;
    }
    const uint8_t* bytes = payload.Data + payload.Cursor;
    payload.Cursor += length;
    return world.Read(bytes, size_t(length));
}

CollisionWorldImporter& CollisionWorldImporter::Instance()
{
    static CollisionWorldImporter importer;
    return importer;
}

uint64_t CollisionWorldImporter::GetAssetTypeHash() const { return CollisionWorldData::StaticType()->Hash; }

Asset* CollisionWorldImporter::ImportPath(std::string_view absolutePath)
{
    auto* asset = static_cast<CollisionWorldData*>(
        TypeRegistry::CreateInstance(CollisionWorldData::StaticType(), MemoryTag::Asset));
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}
