// ApplyLook as the character editor runs it on every edit (same part ids, new colours and lengths) on the
// sample mirl, against a peer that writes the same material values by hand: what the full apply (poses,
// visibility, stretches, blend shapes) costs on top of the material writes it can't avoid. With
// QF_LOOK_BENCH_PACKAGE naming a cooked content package the model is the package's Mirl.prefab (its parts
// instantiated); without it, a model built here and wired the same way (body, eyes, horn and its light,
// both wing kinds, ears, six leg stretches, neck and spine), without parts.
#include "Player/MirlCustomization.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <Quillfern/Core/PrefabCompose.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Quillfern;

namespace
{
struct SampleModel
{
    SampleModel()
    {
        TypeRegistry::Start();
        SceneSystem::Initialize();
        AssetDatabase::Initialize();
        level = SceneSystem::CreateScene("Bench");
        SceneSystem::SetPrimaryScene(level);
        if (const char* package = std::getenv("QF_LOOK_BENCH_PACKAGE"); package != nullptr && package[0] != '\0')
        {
            std::string error;
            if (AssetDatabase::MountPackage(package, error))
                if (SceneObject* mirl = SceneObject::Resolve(PrefabCompose::Instantiate(
                        Guid::Parse("6958537414cdf3ae-a6ef4c9c2bfda9fe"), level, 0, {0, 0, 0}, Quat::Identity())))
                    custom = static_cast<MirlCustomization*>(Component::Resolve(mirl->GetComponent<MirlCustomization>()));
            if (custom == nullptr)
                std::fprintf(stderr, "MirlCustomizationBench: no sample mirl in '%s' (%s); timing the built model\n", package,
                             error.c_str());
            else
            {
                look.tailId = 1;
                look.maneId = 1;
                custom->SetLook(look);
                return;
            }
        }
        SceneObject& root = Make("Mirl", nullptr);
        custom = static_cast<MirlCustomization*>(Component::Resolve(root.AddComponent(MirlCustomization::StaticType())));
        SceneObject& bodyObject = Make("Body", &root);
        auto* body = Add<SkinnedMeshRenderer>(bodyObject);
        body->_materials.emplace_back(bodyShared.get());
        custom->_body = Handle<SkinnedMeshRenderer>(body);
        auto* eyes = Add<MeshRenderer>(Make("Eyes", &root));
        eyes->_materials.emplace_back(eyesShared.get());
        custom->_eyes = Handle<MeshRenderer>(eyes);
        SceneObject& horn = Make("Horn", &root);
        Add<MeshRenderer>(horn);
        custom->_horn = Handle<SceneObject>(&horn);
        SceneObject& glow = Make("HornLight", &horn);
        Add<MeshRenderer>(glow)->_materials.emplace_back(glowShared.get());
        Add<Light>(glow);
        custom->_hornLight = Handle<SceneObject>(&glow);
        for (const char* name : {"BatWing.L", "BatWing.R"})
        {
            SceneObject& wing = Make(name, &root);
            Add<SkinnedMeshRenderer>(wing)->_materials.emplace_back(wingsShared.get());
            custom->_wingsBat.emplace_back(&wing);
        }
        for (const char* name : {"Wing.L", "Wing.R"})
        {
            SceneObject& wing = Make(name, &Make("Mid", &Make("WingRoot", &root)));
            Add<SkinnedMeshRenderer>(wing);
            custom->_wingsPeg.emplace_back(&wing);
        }
        custom->_earLeft = Handle<SceneObject>(&Make("Ear.L", &root));
        custom->_earRight = Handle<SceneObject>(&Make("Ear.R", &root));
        for (int part = 1; part <= 8; ++part)
        {
            SceneObject& stretchRoot = Make("StretchRoot", &root);
            MirlStretch stretch;
            stretch.part = static_cast<MirlBodyPart>(part);
            stretch.maxValue = 0.1f;
            stretch.root = Handle<SceneObject>(&stretchRoot);
            stretch.direction = Handle<SceneObject>(&root);
            stretch.control = Handle<SceneObject>(&Make("Control", &stretchRoot));
            custom->_stretches.push_back(stretch);
        }
        custom->SetLook(look);
    }
    ~SampleModel()
    {
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }
    SceneObject& Make(const char* name, SceneObject* parent)
    {
        return *SceneObject::Resolve(SceneSystem::CreateObject(name, level, parent != nullptr ? parent->GetHandle() : 0));
    }
    template <typename T> T* Add(SceneObject& object)
    {
        return static_cast<T*>(Component::Resolve(object.AddComponent(T::StaticType())));
    }
    // The next edit: a slider moved.
    void Edit(int i)
    {
        look.bodyColor0.r = static_cast<float>(i & 255) / 255.0f;
        look.legsLength = static_cast<float>(i & 15) / 15.0f;
        look.blendShapes[3] = static_cast<float>(i & 63);
    }

    std::unique_ptr<MaterialAsset> bodyShared = std::make_unique<MaterialAsset>();
    std::unique_ptr<MaterialAsset> eyesShared = std::make_unique<MaterialAsset>();
    std::unique_ptr<MaterialAsset> glowShared = std::make_unique<MaterialAsset>();
    std::unique_ptr<MaterialAsset> wingsShared = std::make_unique<MaterialAsset>();
    uint64_t level = 0;
    MirlCustomization* custom = nullptr;
    MirlLook look;
};

void ApplyLook_Ours(benchmark::State& state)
{
    SampleModel model;
    int i = 0;
    for (auto _ : state)
    {
        model.Edit(++i);
        model.custom->SetLook(model.look);
    }
}
BENCHMARK(ApplyLook_Ours);

void ApplyLook_Peer(benchmark::State& state)
{
    SampleModel model;
    static constexpr const char* Names[6] = {"color0", "color1", "color2", "color3", "color4", "color5"};
    auto* body = static_cast<MaterialAsset*>(ObjectRegistry::Resolve(model.custom->_bodyMaterial));
    auto* eyes = static_cast<MaterialAsset*>(ObjectRegistry::Resolve(model.custom->_eyesMaterial));
    auto* wings = static_cast<MaterialAsset*>(ObjectRegistry::Resolve(model.custom->_wingsMaterial));
    auto* glow = static_cast<MaterialAsset*>(ObjectRegistry::Resolve(model.custom->_hornLightMaterial));
    int i = 0;
    for (auto _ : state)
    {
        model.Edit(++i);
        const MirlLook& look = model.look;
        model.custom->_look = look;
        body->SetVector4("pattern0", look.bodyColor0.r, look.bodyColor0.g, look.bodyColor0.b, look.bodyColor0.a);
        body->SetVector4("pattern1", look.bodyColor1.r, look.bodyColor1.g, look.bodyColor1.b, look.bodyColor1.a);
        eyes->SetVector4("eyesColor", 1, 1, 1, 1);
        eyes->SetVector4("color", 1, 1, 1, 1);
        eyes->SetFloat("eyeSize", look.pupilSize);
        for (int k = 0; k < 3; ++k)
            wings->SetVector4(Names[k], 1, 1, 1, 1);
        for (int k = 0; k < 6 * 3; ++k)
            glow->SetVector4(Names[k % 6], 1, 1, 1, 1); // stands in for the three parts' six colours
        glow->SetVector4("baseColor", 1, 0, 0, 1);
        glow->SetVector4("emissionColor", 25, 0, 0, 0);
        benchmark::DoNotOptimize(body->properties.data());
    }
}
BENCHMARK(ApplyLook_Peer);
} // namespace
