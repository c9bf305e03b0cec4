#include "BootSamples.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

using namespace Quillfern;

QF_REFLECT(BootSamples)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(4));
}

bool BootSamples::IsAlone(uint64_t ownScene)
{
    // A scene being unloaded no longer counts: the samples come back in the frame the game leaves it.
    for (const uint64_t handle : SceneSystem::GetWorldScenes())
        if (handle != ownScene)
            if (const Scene* scene = Scene::Resolve(handle); scene != nullptr && scene->IsLoaded())
                return false;
    return true;
}

void BootSamples::OnLateUpdate()
{
    if (owner == nullptr)
        return;
    const bool alone = IsAlone(GetScene());
    if (alone && hiding)
        Show();
    else if (!alone && !hiding)
        Hide();
}

void BootSamples::Hide()
{
    hiding = true;
    hidden.clear();
    for (uint32_t index = 0; index < owner->GetChildCount(); ++index)
    {
        SceneObject* child = SceneObject::Resolve(owner->GetChild(index));
        if (child == nullptr || !child->IsActiveSelf())
            continue;
        hidden.push_back(child->GetHandle());
        child->SetActive(false);
    }
    QF_LOG_INFO("World", "BootSamples: {} sample(s) hidden under a game scene", hidden.size());
}

void BootSamples::Show()
{
    hiding = false;
    // A child destroyed meanwhile no longer resolves and is passed over.
    for (const uint64_t handle : hidden)
        if (SceneObject* child = SceneObject::Resolve(handle))
            child->SetActive(true);
    QF_LOG_INFO("World", "BootSamples: {} sample(s) shown again, the boot scene is alone", hidden.size());
    hidden.clear();
}
