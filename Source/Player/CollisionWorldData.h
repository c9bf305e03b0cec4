#pragma once
// CollisionWorldData: a level's static collision world as an asset. A ".collision" file imports into it,
// its cooked payload is the same "THCW" bytes, and loading the cooked record rebuilds the run-time world
// the movement simulation, the camera rig and the pose query.
#include "Player/CollisionWorld.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>

#include <cstdint>
#include <string_view>

// Reflected "CollisionWorldData": base Asset, creatable, no fields of its own.
class CollisionWorldData : public Quillfern::Asset
{
    QF_REFLECTED(CollisionWorldData, Quillfern::Asset)
public:
    CollisionWorldData() = default;
    ~CollisionWorldData() override = default;

    // Registers the ".collision" importer under the owner token.
    static void RegisterImporter(uint64_t owner);

    // Reads the whole file; a missing, empty or refused file logs one ERROR and leaves the world empty.
    bool Import(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    // Header: the payload's length as a u64; payload: the file form of the world.
    bool Cook(Quillfern::CookedWriter& record, Quillfern::CookedWriter& payload) override;
    // False (and the short input marked failed) when either input is short, or when the bytes are no world.
    bool LoadCooked(Quillfern::CookedReader& record, Quillfern::CookedReader& payload) override;

    CollisionWorld world;
};

class CollisionWorldImporter final : public Quillfern::IAssetImporter
{
public:
    static CollisionWorldImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    // A new CollisionWorldData read from the file, or null (the half-built asset destroyed).
    Quillfern::Asset* ImportPath(std::string_view absolutePath) override;
};
