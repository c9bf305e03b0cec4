#pragma once
// Scene assets. Their documents are cooked and loaded by their own code, not through
// reflected fields: the reflected types only make them creatable by hash.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/PrefabAsset.h>

namespace Quillfern
{
// Reflected "SceneAsset": base Asset, creatable, no fields of its own.
class SceneAsset : public Asset
{
    QF_REFLECTED(SceneAsset, Asset)
public:
    SceneAsset() = default;
    ~SceneAsset() override = default;
};

} // namespace Quillfern
