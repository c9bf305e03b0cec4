#pragma once
// A throwaway project holding the engine shaders, with the services the scene pass needs started over
// it (headless window system, scenes, the render system); the device tests of the scene pass share it.
#include "RenderState.h"

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Quillfern::RenderSystem
{
// The device the scene tests share: one suite's at a time.
inline Tools::HeadlessDevice& SceneTestDevice()
{
    static Tools::HeadlessDevice device;
    return device;
}

// Makes the project under the temporary directory (named by tag and process) and starts the services; what
// failed is on stderr, and the tests that need the device fail on it.
inline std::filesystem::path StartSceneTestProject(const char* tag)
{
    Tools::HeadlessDevice& device = SceneTestDevice();
    device.Start(tag, std::filesystem::path(QF_ENGINE_CONTENT_DIR).parent_path().string(), false);
    return device.Root();
}

// Stops the services in reverse and removes the project.
inline void StopSceneTestProject(const std::filesystem::path&) { SceneTestDevice().Stop(); }

// The test views' camera: at (0, 0, -4) looking along +z at the origin, over a blue clear colour.
inline ViewSubmission SceneTestSubmission()
{
    ViewSubmission submission;
    submission.view = Mat4::Translation({0, 0, 4});
    submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
    submission.position = {0, 0, -4};
    submission.clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    return submission;
}

// One vertex record of ProceduralContext::DrawTriangles (52 bytes).
struct SceneTestSurfaceVertex
{
    float position[3];
    float u;
    float normal[3];
    float v;
    float tangent[4];
    uint32_t color;
};
static_assert(sizeof(SceneTestSurfaceVertex) == 52);

// The vertex records of a square of the half size around the centre in an xy plane, facing -z and wound
// for a camera on the -z side.
inline std::vector<SceneTestSurfaceVertex> SceneTestSquareVertices(float half, const Vec3& centre = {})
{
    std::vector<SceneTestSurfaceVertex> vertices;
    const float corners[6][2] = {{-1, -1}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
    for (const auto& corner : corners)
    {
        SceneTestSurfaceVertex vertex{};
        vertex.position[0] = centre.x + corner[0] * half;
        vertex.position[1] = centre.y + corner[1] * half;
        vertex.position[2] = centre.z;
        vertex.normal[2] = -1.0f;
        vertex.tangent[0] = vertex.tangent[3] = 1.0f;
        vertex.color = 0xFFFFFFFFu;
        vertices.push_back(vertex);
    }
    return vertices;
}

// A quad of the half size (1: a unit quad) in the xy plane facing -z (towards a camera on the -z side), wound
// for that camera.
inline void SceneTestQuad(MeshAsset& mesh, float halfSize = 1.0f)
{
    const float corners[4][2] = {{-halfSize, -halfSize}, {halfSize, -halfSize}, {halfSize, halfSize}, {-halfSize, halfSize}};
    for (const auto& corner : corners)
    {
        MeshVertex vertex{};
        vertex.position[0] = corner[0];
        vertex.position[1] = corner[1];
        vertex.normal[2] = -1.0f;
        vertex.tangent[0] = 1.0f;
        vertex.tangent[3] = 1.0f;
        vertex.color[0] = vertex.color[1] = vertex.color[2] = vertex.color[3] = 255;
        mesh.vertices.push_back(vertex);
    }
    for (uint32_t index : {0u, 2u, 1u, 0u, 3u, 2u})
        mesh.indices.push_back(index);
    mesh.submeshes.push_back({0, 6, 0});
    mesh.ComputeBounds();
}

// A scene, the Lit shader, a white Lit material and a 64 x 64 offscreen view for device tests of the scene
// pass; a test fixture starts them in its SetUp and stops them in its TearDown.
struct SceneViewFixture
{
    uint64_t scene = 0;
    ShaderAsset* lit = nullptr;
    MaterialAsset white;
    uint32_t view = 0;

    // Adds a failure and returns false when something can't be made.
    bool Start(const char* sceneName)
    {
        scene = SceneSystem::CreateScene(sceneName);
        lit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderLit));
        EXPECT_NE(lit, nullptr);
        if (lit == nullptr)
            return false;
        white.shader = lit->GetHandle();
        white.virtualPath = "project://Assets/White.mat";
        white.SetVector4("baseColor", 1, 1, 1, 1);
        view = CreateView(uint64_t{64} | uint64_t{64} << 32);
        EXPECT_NE(view, 0u);
        return view != 0;
    }
    // Drops the view and the scene and runs the frame that ends the unload; then releases the mesh.
    void Stop(MeshAsset& mesh)
    {
        if (view != 0)
            DestroyView(view);
        if (scene != 0)
            SceneSystem::UnloadScene(scene);
        RenderAll(nullptr, nullptr);
        mesh.ReleaseGpu();
    }
};
} // namespace Quillfern::RenderSystem
