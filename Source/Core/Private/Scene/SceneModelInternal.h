#pragma once
// Helpers shared by the scene model's source files.
#include <Quillfern/Core/Math.h>

#include <algorithm>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class Scene;
class SceneObject;
class TypeInfo;

namespace SceneModel
{
// The pair type is Behavior or derives from it.
bool IsBehaviorType(const TypeInfo* type);
// The parent's children, the scene's roots for a root, or null for a detached root.
std::pmr::vector<SceneObject*>* SiblingList(SceneObject& object);

template <typename T> bool EraseFirst(std::pmr::vector<T>& list, const T& value)
{
    const auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

// Takes a freed object out of its scene's object list. A scene being torn down (state 2) keeps its
// slots and has this one nulled instead: erasing one by one from the front would move the rest of the
// list each time, so a whole-scene unload would cost the square of its size. Readers skip null slots
// and the teardown drops the list at the end.
void ForgetSceneObject(Scene& scene, SceneObject* object);

// Conjugate over squared length; the identity when the length is (almost) zero.
inline Quat InverseRotation(const Quat& q)
{
    const float lengthSquared = Quat::Dot(q, q);
    if (!(lengthSquared > 1e-5f))
        return Quat::Identity();
    const Quat c = q.Conjugate();
    return {c.x / lengthSquared, c.y / lengthSquared, c.z / lengthSquared, c.w / lengthSquared};
}
} // namespace SceneModel
} // namespace Quillfern
