// The render system's lifecycle: the state record, the device (or headless), engine shaders, fallback
// textures and samplers, the frame-stage callbacks and event handlers, and the teardown.
#include "RenderState.h"

#include <Quillfern/Core/MaterialAsset.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/ScreenCapture.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>

#include <array>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* LifecycleCategory = "Graphics";
constexpr const char* LifecycleFile = "Source/Core/Private/Graphics/RenderSystem";

RenderSystem::RenderState* LiveState = nullptr;
RenderSystem::RenderState** AdoptedState = nullptr;

// The owner token of the frame-stage callbacks and the owner id of the event delegates.
const int LifecycleOwner = 0;
constexpr uint64_t LifecycleEventOwner = 0x52454e4445525359ull; // no object has this handle

const std::array<RenderSystem::EngineShaderInfo, RenderSystem::EngineShaderCount> LifecycleEngineShaders{{
    {"PresentPass", "376e2ff23e456f74-32aa3655589414a0"},
    {"Lit", "5d0eee565c0eb506-d813bbcaa86ba3a8"},
    {"DebugLines", "5c1d9a4e7b30f682-a41f6d28c95e0b73"},
    {"Wireframe", "7d41ba60e2c85f39-1ab7e594cd06283f"},
    {"Sky", "9c4b17e6a2d05f38-64e18b3cf7a9d201"},
    {"SkyPrefilter", "6a3f1c9e2b847d05-e1c74b2a90f36d18"},
    {"Outline", "de0ec401677a49c2-a4490098cd78380f"},
    {"DebugView", "e579e36a1ff6b994-b51481f739564cc8"},
    {"DebugOverlay", "3f6c02b8ad415e79-c7d9418ba2e60f35"},
    {"DepthCopy", "8f67be9cadb890a4-98b2bb207a41f7e2"},
    {"DepthRange", "8eb34c5451694467-b5d0ba59fe5da069"},
    {"DepthRangeMS", "4e8bcc81de9c4b4b-ba784b5c914b51c9"},
    {"Blit", "ab2785d7cb197a4c-024a0663fec99085"},
    {"Skinning", "7cb3d340a65e4637-4efde93d781eaa22"},
    {"MomentResolve", "3b000d9d71e9ac00-2d611a3275e557c5"},
}};

constexpr std::array<std::array<uint8_t, 4>, 5> LifecycleFallbackColors{{
    {255, 255, 255, 255},
    {0, 0, 0, 255},
    {128, 128, 255, 255},
    {0, 0, 0, 0},
    {128, 128, 128, 255},
}};

// A delegate bound to the render system rather than an object: it lives as long as its subscription.
template <typename Event> class LifecycleDelegate final : public IEventDelegate
{
public:
    explicit LifecycleDelegate(void (*handler)(const Event&)) : Handler(handler) {}
    bool Invoke(const void* event) override
    {
        Handler(*static_cast<const Event*>(event));
        return true;
    }
    uint64_t GetOwnerId() const override { return LifecycleEventOwner; }

private:
    void (*Handler)(const Event&);
};

template <typename Event> void LifecycleSubscribe(void (*handler)(const Event&))
{
    EventBus::Get().Subscribe(Event::Id, std::make_shared<LifecycleDelegate<Event>>(handler));
}

void OnSettingChanged(const SettingChangedEvent& event)
{
    if (RenderSystem::RenderState* state = RenderSystem::GetState(); state != nullptr && event.categoryPath == "Graphics")
        state->configDirty = 1;
}

void OnWindowResized(const WindowResizedEvent& event)
{
    RenderSystem::RenderState* state = RenderSystem::GetState();
    if (state == nullptr || event.interactive)
        return;
    const auto found = state->windowTargets.find(event.window);
    if (found == state->windowTargets.end() || found->second.swapChain == nullptr)
        return;
    uint8_t vsync = 1;
    if (state->presentOverride >= 0)
        vsync = state->presentOverride != 0 ? 1 : 0;
    else if (auto* window = dynamic_cast<Window*>(ObjectRegistry::Resolve(event.window)))
        vsync = window->GetVsync();
    const uint64_t extent = static_cast<uint64_t>(static_cast<uint32_t>(event.width)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(event.height)) << 32;
    RHI::ResizeSwapChain(found->second.swapChain, extent, vsync);
}

void OnWindowDestroying(const WindowDestroyingEvent& event) { RenderSystem::ReleaseWindowTarget(event.window); }

void RecoverOnUIUpdate(void*, void*)
{
    RenderSystem::RenderState* state = RenderSystem::GetState();
    if (state != nullptr && state->device != nullptr && RHI::IsDeviceLost(*state->device))
        RenderSystem::RecoverDevice();
}

bool LifecycleQueryGpuMemory(uint64_t* usedBytes, uint64_t* budgetBytes)
{
    RenderSystem::RenderState* state = RenderSystem::GetState();
    if (state == nullptr || state->device == nullptr)
        return false;
    const RHI::VideoMemoryUsage usage = RHI::GetVideoMemoryUsage(*state->device);
    *usedBytes = usage.usage;
    *budgetBytes = usage.budget;
    return true;
}

RHI::SamplerHandle LifecycleSampler(RHI::Device& device, uint8_t filter, uint8_t address, const char* name)
{
    RHI::SamplerDesc desc;
    desc.filter = filter;
    desc.address = address;
    desc.mipLinear = filter;
    desc.name = name;
    return RHI::CreateSamplerResource(device, &desc);
}

RHI::TextureHandle LifecycleDefaultCube(RHI::Device& device, RHI::TextureShape shape, const char* name)
{
    RHI::TextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
    desc.layers = 6;
    desc.shape = static_cast<uint8_t>(shape);
    desc.name = name;
    return RHI::CreateTextureResource(device, &desc);
}

void LifecycleDestroy(RHI::Device& device, RHI::TextureHandle& texture)
{
    if (texture)
        RHI::DestroyResource(device, texture);
    texture = {};
}
void LifecycleDestroy(RHI::Device& device, RHI::SamplerHandle& sampler)
{
    if (sampler)
        RHI::DestroyResource(device, sampler);
    sampler = {};
}
} // namespace

namespace RHI
{
void SimulateDeviceLoss(Device* device, int32_t failRebuilds)
{
    if (device != nullptr)
        SimulateDeviceLoss(*device, static_cast<uint32_t>(failRebuilds > 0 ? failRebuilds : 0));
}
} // namespace RHI

namespace RenderSystem
{
RenderState* GetState() { return AdoptedState != nullptr ? *AdoptedState : LiveState; }

const EngineShaderInfo& GetEngineShaderInfo(uint32_t index) { return LifecycleEngineShaders[index]; }

Asset* LoadEngineShader(const char* guidText, const char* name)
{
    Asset* product = AssetDatabase::LoadProduct(Guid::Parse(guidText));
    if (product == nullptr)
    {
        QF_LOG_AT(LogLevel::Warn, LifecycleCategory, LifecycleFile, __LINE__, "LoadEngineShader",
                  "engine shader '{}' unavailable", name);
        return nullptr;
    }
    if (dynamic_cast<ShaderAsset*>(product) == nullptr)
    {
        AssetDatabase::ReleaseRef(product);
        return nullptr;
    }
    return product;
}

Asset* GetEngineShader(uint32_t index)
{
    RenderState* state = GetState();
    if (state == nullptr || index >= EngineShaderCount)
        return nullptr;
    LazyShader& entry = state->engineShaders[index];
    if (entry.tried == 0)
    {
        entry.tried = 1;
        entry.shader = LoadEngineShader(LifecycleEngineShaders[index].guid, LifecycleEngineShaders[index].name);
    }
    return entry.shader;
}

RHI::TextureHandle CreateFallbackTexture(uint8_t shape, uint8_t color, const char* name)
{
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr || shape > 4 || color > 4)
        return {};
    RHI::TextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
    desc.shape = shape;
    desc.name = name;
    const RHI::TextureHandle texture = RHI::CreateTextureResource(*state->device, &desc);
    if (!texture)
        return {};
    const bool cube = shape == static_cast<uint8_t>(RHI::TextureShape::Cube) ||
                      shape == static_cast<uint8_t>(RHI::TextureShape::CubeArray);
    for (uint32_t layer = 0; layer < (cube ? 6u : 1u); ++layer)
        RHI::UploadTexture(*state->device, texture, LifecycleFallbackColors[color], 0, layer);
    return texture;
}

void FillDefaultTextures()
{
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return;
    constexpr std::array<uint8_t, 8> texel{0xAE, 0x27, 0xAE, 0x27, 0xAE, 0x27, 0x00, 0x3C};
    for (RHI::TextureHandle texture : {state->defaultEnvironment, state->defaultReflectionProbes})
        if (texture)
            for (uint32_t face = 0; face < 6; ++face)
                RHI::UploadTexture(*state->device, texture, texel, 0, face);
    if (state->defaultAmbientOcclusion)
    {
        constexpr std::array<uint8_t, 1> white{255};
        RHI::UploadTexture(*state->device, state->defaultAmbientOcclusion, white, 0, 0);
    }
}

void ReleaseWindowTarget(uint64_t window)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    const auto found = state->windowTargets.find(window);
    if (found == state->windowTargets.end())
        return;
    if (state->device != nullptr)
    {
        LifecycleDestroy(*state->device, found->second.sceneColor);
        LifecycleDestroy(*state->device, found->second.frame);
        if (found->second.swapChain != nullptr)
            RHI::DestroySwapChain(*state->device, found->second.swapChain);
    }
    state->windowTargets.erase(found);
}

bool Initialize()
{
    if (GetState() != nullptr)
        return GetState()->available != 0;
    void* memory = Memory::Allocate(sizeof(RenderState), MemoryTag::Graphics, 8);
    LiveState = new (memory) RenderState();
    RenderState& state = *LiveState;

    FrameStages::Register(FrameStage::Render, 1, &RenderAll, nullptr, &LifecycleOwner);
    FrameStages::Register(FrameStage::UIUpdate, 0, &RecoverOnUIUpdate, nullptr, &LifecycleOwner);
    FrameStages::Register(FrameStage::EndFrame, 0, &ScreenCapture::DeliverPending, nullptr, &LifecycleOwner);

    state.graphicsSettings = GraphicsSettings::Declare();
    static GraphicsSettings standIn;
    const GraphicsSettings& settings = state.graphicsSettings != nullptr ? *state.graphicsSettings : standIn;
    state.defaultProfile = new GraphicsProfile();
    state.activeProfile = new GraphicsProfile();
    state.physicalLightUnits = settings.physicalLightUnits;
    state.colorSpace = settings.colorSpace == ColorSpace::Gamma ? 1 : 0;
    LifecycleSubscribe<SettingChangedEvent>(&OnSettingChanged);
    state.presentOverride = -1;
    if (state.graphicsSettings != nullptr && Screen::HasGameWindow())
        state.presentOverride = settings.vsync == VSyncMode::On ? 1 : settings.vsync == VSyncMode::Off ? 0 : -1;

    RHI::DeviceDesc desc;
    desc.validation = settings.validation != 0;
    desc.adapter = settings.adapter;
    state.device = RHI::Device::Create(desc);
    state.available = state.device != nullptr ? 1 : 0;
    LifecycleSubscribe<WindowResizedEvent>(&OnWindowResized);
    LifecycleSubscribe<WindowDestroyingEvent>(&OnWindowDestroying);
    if (state.device == nullptr)
    {
        QF_LOG_AT(LogLevel::Info, LifecycleCategory, LifecycleFile, __LINE__, "Initialize",
                  "RenderSystem initialized headless (no rendering available)");
        return false;
    }
    RHI::Device& device = *state.device;
    state.frameGraph.Initialize();
    Memory::SetGpuMemoryQuery(&LifecycleQueryGpuMemory);

    for (uint32_t index : {ShaderPresentPass, ShaderLit, ShaderDebugLines})
        GetEngineShader(index);

    constexpr std::array<const char*, 4> fallbackNames{"WhiteFallback", "BlackFallback", "NormalFallback",
                                                       "TransparentFallback"};
    for (uint8_t color = 0; color < 4; ++color)
    {
        state.fallbackTextures[0][color] = CreateFallbackTexture(0, color, fallbackNames[color]);
        state.fallbackFailed[0][color] = state.fallbackTextures[0][color] ? 0 : 1;
    }
    state.defaultRepeatSampler = LifecycleSampler(device, 1, 0, "DefaultRepeat");
    state.presentClampSampler = LifecycleSampler(device, 1, 1, "PresentClamp");

    ApplyProfile(*state.activeProfile);
    RebuildShadowAtlases();
    state.shadowGatherSampler = LifecycleSampler(device, 0, 1, "ShadowGather");

    state.defaultEnvironment = LifecycleDefaultCube(device, RHI::TextureShape::Cube, "DefaultEnvironment");
    state.defaultReflectionProbes = LifecycleDefaultCube(device, RHI::TextureShape::CubeArray, "DefaultReflectionProbes");
    RHI::TextureDesc ambient;
    ambient.width = 1;
    ambient.height = 1;
    ambient.format = static_cast<uint8_t>(RHI::PixelFormat::R8Unorm);
    ambient.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
    ambient.name = "DefaultAmbientOcclusion";
    state.defaultAmbientOcclusion = RHI::CreateTextureResource(device, &ambient);
    FillDefaultTextures();
    state.linearClampSampler = LifecycleSampler(device, 1, 1, "LinearClampSampler");

    QF_LOG_AT(LogLevel::Info, LifecycleCategory, LifecycleFile, __LINE__, "Initialize",
              "RenderSystem initialized on '{}' ({}x MSAA)", RHI::GetSelectedAdapter(device).name, state.profile.msaa);
    return true;
}

void Terminate()
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr)
        return;
    RenderState& state = *statePointer;
    EventBus::Get().UnsubscribeAll(LifecycleEventOwner);
    FrameStages::Unregister(&LifecycleOwner);
    ScreenCapture::CancelPending();
    Memory::SetGpuMemoryQuery(nullptr);

    delete state.activeProfile;
    delete state.defaultProfile;
    delete state.errorMaterial;
    state.errorMaterial = nullptr;
    state.activeProfile = nullptr;
    state.defaultProfile = nullptr;
    state.graphicsSettings = nullptr;

    if (state.device != nullptr)
    {
        RHI::Device& device = *state.device;
        RHI::WaitIdle(device);
        // Ended before us, the asset database took its assets (the engine shaders too) with it.
        const bool databaseLive = AssetDatabase::IsInitialized();
        for (LazyShader& shader : state.engineShaders)
        {
            if (shader.shader != nullptr && databaseLive)
                AssetDatabase::ReleaseRef(shader.shader);
            shader = {};
        }
        ReleaseViews();
        ReleasePassVolumes(state);
        ReleaseCameraDepths(state, true);
        ReleasePicks(state);
        ReleaseSkinning(state, device);
        ReleaseSkyCaptures(state, device);
        for (RHI::BufferHandle* buffer : {&state.depthRangeRing, &state.depthRangeScratch, &state.depthRangeSeed})
            if (*buffer)
                RHI::DestroyResource(device, *buffer);
        state.frameGraph.ReleaseTransients();
        ReleasePipelines();
        std::vector<uint64_t> windows;
        for (const auto& entry : state.windowTargets)
            windows.push_back(entry.first);
        for (uint64_t window : windows)
            ReleaseWindowTarget(window);
        for (auto& row : state.fallbackTextures)
            for (RHI::TextureHandle& texture : row)
                LifecycleDestroy(device, texture);
        LifecycleDestroy(device, state.defaultRepeatSampler);
        for (auto& entry : state.samplerCache)
            LifecycleDestroy(device, entry.second);
        state.samplerCache.clear();
        LifecycleDestroy(device, state.presentClampSampler);
        LifecycleDestroy(device, state.shadowAtlas);
        LifecycleDestroy(device, state.punctualShadowAtlas);
        LifecycleDestroy(device, state.shadowMomentAtlas);
        LifecycleDestroy(device, state.shadowMomentDepth);
        LifecycleDestroy(device, state.shadowGatherSampler);
        LifecycleDestroy(device, state.defaultAmbientOcclusion);
        LifecycleDestroy(device, state.defaultReflectionProbes);
        ReleaseReflectionProbeArray(state);
        LifecycleDestroy(device, state.defaultEnvironment);
        for (ProceduralSkyRecord& sky : state.proceduralSkies)
            LifecycleDestroy(device, sky.texture);
        state.proceduralSkies.clear();
        LifecycleDestroy(device, state.linearClampSampler);
        state.frameGraph.~FrameGraph();
        new (&state.frameGraph) FrameGraph();
        RHI::Device::Destroy(state.device);
        state.device = nullptr;
    }
    state.~RenderState();
    Memory::Free(statePointer);
    if (AdoptedState != nullptr)
        *AdoptedState = nullptr;
    LiveState = nullptr;
}

bool IsInitialized() { return GetState() != nullptr; }
bool IsAvailable() { return GetState() != nullptr && GetState()->available != 0; }
RHI::Device* GetDevice() { return GetState() != nullptr ? GetState()->device : nullptr; }
PresentStats GetPresentStats() { return IsAvailable() ? GetState()->presentStats : PresentStats{}; }
int32_t GetMsaaSamples() { return GetState() != nullptr ? GetState()->profile.msaa : 1; }
int32_t GetReflectionProbeResolution() { return GetState() != nullptr ? GetState()->profile.reflectionProbeResolution : 0; }

RenderStatistics GetStatistics()
{
    RenderStatistics stats;
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return stats;
    RHI::Device& device = *state->device;
    const RHI::VideoMemoryUsage usage = RHI::GetVideoMemoryUsage(device);
    stats.memoryInUse = usage.usage;
    stats.memoryBudget = usage.budget;
    stats.buffers = RHI::GetBufferCount(device);
    stats.textures = RHI::GetTextureCount(device);
    stats.samplers = RHI::GetSamplerCount(device);
    stats.pipelines = RHI::GetPipelineCount(device);
    stats.draws = static_cast<uint32_t>(state->frameDrawCounts);
    stats.triangles = static_cast<uint32_t>(state->frameDrawCounts >> 32);
    stats.shadowViews = state->lastShadowCounters[0];
    stats.shadowMaps = state->lastShadowCounters[1];
    stats.shadowRequestsWithoutTile = state->lastShadowCounters[2];
    stats.visibleProceduralItems = state->lastProceduralCounters[0];
    stats.culledProceduralItems = state->lastProceduralCounters[1];
    return stats;
}

// The module hand-over: the host publishes the address of its state pointer, a loaded module reads
// through it, so both see the same state even across Initialize and Terminate.
void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::RenderState, &LiveState); }
void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::RenderState))
        AdoptedState = static_cast<RenderState**>(host);
}
} // namespace RenderSystem

} // namespace Quillfern
