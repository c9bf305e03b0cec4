#pragma once
// Helpers shared by the composition's source files.
#include <functional>
#include <memory_resource>

namespace Quillfern
{
class SceneObject;

namespace PrefabComposeInternal
{
std::pmr::memory_resource* SceneResource();
// Parents before children, children in sibling order.
void ForEachObjectInSubtree(SceneObject* root, const std::function<void(SceneObject*)>& visit);
void ClassifySubtree(SceneObject* root);
} // namespace PrefabComposeInternal
} // namespace Quillfern
