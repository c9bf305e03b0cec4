#include <Quillfern/Physics3D/PhysicsMaterial.h>

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeRegistry.h>

namespace Quillfern
{
namespace
{
// Created through the type registry, which destroys drafts the same way.
Asset* CreatePhysicsMaterialAsset()
{
    return static_cast<Asset*>(TypeRegistry::CreateInstance(PhysicsMaterial::StaticType(), MemoryTag::Asset));
}
} // namespace

QF_REFLECT(PhysicsMaterial)
{
    static const DeclaredAssetImporter importer(&PhysicsMaterial::StaticType, &CreatePhysicsMaterialAsset,
                                                "Physics/Physics Material", ".physmat", "New Physics Material.physmat");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(friction, Attr::Range(0.0f, 1.0f));
    QF_FIELD(bounciness, Attr::Range(0.0f, 1.0f));
    QF_FIELD(rollingResistance, Attr::Range(0.0f, 1.0f));
    QF_FIELD(frictionCombine);
    QF_FIELD(bounceCombine);
}

bool PhysicsMaterial::RegisterImporter(uint64_t owner) { return RegisterDeclaredImporter(StaticType(), owner); }

MaterialSummary PhysicsMaterial::Summary() const
{
    return {friction, bounciness, rollingResistance,
            static_cast<uint64_t>(static_cast<uint8_t>(frictionCombine) & 3u) |
                (static_cast<uint64_t>(static_cast<uint8_t>(bounceCombine) & 3u) << 2)};
}
} // namespace Quillfern
