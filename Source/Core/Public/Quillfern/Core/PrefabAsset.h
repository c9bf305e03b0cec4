#pragma once
// Prefab assets: a prefab document loaded by guid; composition builds live objects from it.
#include <Quillfern/Core/Asset.h>

namespace Quillfern
{
// Reflected "PrefabAsset": base Asset, creatable, no fields of its own.
class PrefabAsset : public Asset
{
    QF_REFLECTED(PrefabAsset, Asset)
public:
    PrefabAsset() = default;
    ~PrefabAsset() override = default;
};
} // namespace Quillfern
