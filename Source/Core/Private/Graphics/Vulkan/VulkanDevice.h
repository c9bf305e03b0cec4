#pragma once
// The device record behind RHI::Device and the internal operations the device-layer units share.

#include "VulkanDescriptors.h"
#include "VulkanLoader.h"
#include "VulkanMemory.h"
#include "VulkanStruct.h"

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RHIRecording.h>

#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quillfern::RHI
{
// Every message of the device layer goes to this category ("Vulkan" is the validation layer's own).
inline constexpr const char* LogCategory = "Graphics";

template <typename T>
using GraphicsVector = std::pmr::vector<T>;
inline std::pmr::memory_resource* GraphicsResource() { return Memory::GetResource(MemoryTag::Graphics); }

struct StateInfo
{
    uint64_t stages = 0;
    uint64_t access = 0;
    uint32_t layout = 0;
};

struct AdapterCandidate
{
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    std::string name;
    uint64_t deviceLocalBytes = 0;
    bool discrete = false;
    uint32_t apiVersion = 0;
    uint32_t queueFamily = 0;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    bool usable = false;
    std::string rejection;
};

// What the adapter contract looks at, gathered from one physical device (or made up by a test).
struct AdapterProbe
{
    uint32_t apiVersion = 0;
    bool dynamicRendering = false;
    bool synchronization2 = false;
    bool shaderDemoteToHelperInvocation = false;
    bool bufferDeviceAddress = false;
    bool timelineSemaphore = false;
    bool descriptorIndexing = false;
    bool shaderInt64 = false;
    bool scalarBlockLayout = false;
    bool swapchainExtension = false;
    std::vector<VkQueueFlags> queueFamilies;
    std::vector<bool> presentSupport; // per family; missing entries mean no
};

struct ReleaseList
{
    struct BufferEntry
    {
        VkBuffer buffer;
        VulkanMemory::Allocation allocation;
    };
    struct ImageEntry
    {
        VkImage image;
        VkImageView view;
        VulkanMemory::Allocation allocation;
    };
    struct TableEntry
    {
        uint32_t binding;
        uint32_t index;
    };
    GraphicsVector<BufferEntry> buffers{GraphicsResource()};
    GraphicsVector<ImageEntry> images{GraphicsResource()};
    GraphicsVector<VkSampler> samplers{GraphicsResource()};
    GraphicsVector<VkPipeline> pipelines{GraphicsResource()};
    GraphicsVector<VkPipelineLayout> pipelineLayouts{GraphicsResource()};
    GraphicsVector<TableEntry> tableEntries{GraphicsResource()};
};

struct CommandList::State
{
    DeviceImpl* device = nullptr;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    uint32_t boundPipeline = 0;
    bool inPass = false;
    bool pipelineRefused = false;
    bool frontFaceKnown = false;
    uint8_t frontFace = 0;
    int32_t renderWidth = 0;
    int32_t renderHeight = 0;
    uint8_t colorFormats[4]{};
    uint32_t colorCount = 0;
    uint8_t depthFormat = 0;
    uint32_t samples = 1;
    uint64_t boundHandle = 0;  // the bound pipeline's whole handle, resolved with its generation
    uint32_t refusalsWarned = 0; // bits of the once-per-frame recording refusals already logged
    uint64_t recorded = 0;       // Vulkan commands recorded through this list (tests read it)
};

struct UploadBlock
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanMemory::Allocation allocation = nullptr;
    BufferHandle handle;
    uint8_t* mapped = nullptr;
    uint64_t size = 0;
    uint64_t used = 0;
    bool hostMemory = false; // mapped is a host stand-in (device lost when it was made)
};

struct FrameSlot
{
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkCommandBuffer uploadCommandBuffer = VK_NULL_HANDLE;
    CommandList commandList;
    CommandList::State commandState;
    ReleaseList releaseList;
    GraphicsVector<UploadBlock> uploadBlocks{GraphicsResource()};
    uint32_t uploadCursor = 0;
    uint64_t submitValue = 0;
    bool timestampsPending = false;
    GraphicsVector<VkSemaphore> waitSemaphores{GraphicsResource()};
    GraphicsVector<VkSemaphore> signalSemaphores{GraphicsResource()};
    bool recording = false;           // BeginFrame began the command buffer
    uint64_t uploadFailureFrame = 0;  // the frame whose failed upload block was already logged
};

struct BufferRecord
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanMemory::Allocation allocation = nullptr;
    uint64_t size = 0;
    uint8_t usage = 0;
    uint8_t memory = 0;
    void* mapped = nullptr;
    uint64_t deviceAddress = 0;
    uint8_t state = 0;
    uint32_t generation = 1;
    uint8_t alive = 0;
    bool ownedByRing = false; // an upload block's buffer: the ring destroys it
};

struct TextureRecord
{
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VulkanMemory::Allocation allocation = nullptr;
    GraphicsVector<VkImageView> subresourceViews{GraphicsResource()};
    int32_t width = 0;
    int32_t height = 0;
    uint8_t format = 0;
    uint8_t usage = 0;
    uint32_t mips = 1;
    uint32_t samples = 1;
    uint32_t layers = 1;
    uint32_t depth = 1;
    uint8_t shape = 0;
    int32_t tableIndex = -1;
    uint8_t swapChainImage = 0;
    uint8_t state = 0;
    uint8_t acquired = 0;
    uint32_t generation = 1;
    uint8_t alive = 0;
};

struct SamplerRecord
{
    VkSampler sampler = VK_NULL_HANDLE;
    int32_t tableIndex = -1;
    uint8_t filter = 1;
    uint8_t address = 0;
    uint8_t compare = 0;
    uint8_t mipLinear = 1;
    uint8_t maxAnisotropy = 1;
    uint32_t generation = 1;
    uint8_t alive = 0;
};

struct PipelineRecord
{
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    uint8_t bindPoint = 0; // graphics
    uint32_t pushStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayout setLayouts[4]{};
    uint32_t setCount = 0;
    uint8_t bindsTable = 0;
    std::vector<ShaderBinding> bindings;
    uint32_t pushSize = 0;
    uint8_t colorFormats[4]{};
    uint32_t colorCount = 0;
    uint8_t depthFormat = 0;
    uint8_t dynamicDepthBias = 0;
    uint32_t samples = 1;
    uint32_t generation = 1;
    uint8_t alive = 0;
};

template <typename Record>
struct ResourceTable
{
    GraphicsVector<Record> records{GraphicsResource()};
    GraphicsVector<uint32_t> freeIndices{GraphicsResource()};
    int32_t liveCount = 0;

    ResourceTable() { records.emplace_back(); } // slot 0 is never handed out

    Record* Resolve(uint64_t handle)
    {
        const uint32_t index = static_cast<uint32_t>(handle);
        const uint32_t generation = static_cast<uint32_t>(handle >> 32);
        if (index == 0 || index >= records.size())
            return nullptr;
        Record& record = records[index];
        return record.alive != 0 && record.generation == generation ? &record : nullptr;
    }
    uint64_t Allocate(Record&& record)
    {
        uint32_t index;
        if (!freeIndices.empty())
        {
            index = freeIndices.back();
            freeIndices.pop_back();
        }
        else
        {
            index = static_cast<uint32_t>(records.size());
            records.emplace_back();
        }
        const uint32_t generation = records[index].generation;
        records[index] = std::move(record);
        records[index].generation = generation;
        records[index].alive = 1;
        ++liveCount;
        return static_cast<uint64_t>(generation) << 32 | index;
    }
    void Release(uint32_t index)
    {
        const uint32_t generation = records[index].generation;
        records[index] = Record();
        records[index].generation = generation + 1;
        --liveCount;
        freeIndices.push_back(index);
    }
};

struct PendingBufferUpload
{
    VkBuffer staging = VK_NULL_HANDLE;
    VulkanMemory::Allocation stagingAllocation = nullptr;
    VkBuffer destination = VK_NULL_HANDLE;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct PendingTextureUpload
{
    VkBuffer staging = VK_NULL_HANDLE;
    VulkanMemory::Allocation stagingAllocation = nullptr;
    TextureHandle texture;
    uint8_t stateAtQueue = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t mip = 0;
    uint8_t recorded = 0;
};

struct StagingBuffer
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanMemory::Allocation allocation = nullptr;
    void* mapped = nullptr;
};

using Clock = uint64_t (*)(); // steady-clock nanoseconds

struct DeviceImpl
{
    // 1-3: the core block that DestroyCore zeroes.
    struct Core
    {
        VulkanLoader::InstanceTable fi;
        VulkanLoader::DeviceTable fd;
        VkInstance instance = VK_NULL_HANDLE;
        VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
        VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        VkQueue queue = VK_NULL_HANDLE;
        uint32_t queueFamily = 0;
    } core;
    VulkanLoader::InstanceTable& fi = core.fi;
    VulkanLoader::DeviceTable& fd = core.fd;
    VkInstance& instance = core.instance;
    VkPhysicalDevice& physicalDevice = core.physicalDevice;
    VkDevice& device = core.device;
    VkQueue& queue = core.queue;

    VulkanMemory::Allocator* allocator = nullptr;
    std::pmr::vector<AdapterInfo> adapters{GraphicsResource()};
    int32_t selectedAdapter = -1;
    bool validationRequested = false;
    int32_t forcedAdapter = -1;
    bool headlessRequested = false;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;

    bool validation = false;
    bool headless = false;
    bool textureTableSupported = false;
    bool textureTableInUse = false;
    bool deviceFault = false;
    bool checkpoints = false;
    bool surfaceCapabilities2 = false;
    uint8_t presentWaitMode = 0;
    bool memoryBudget = false;
    uint32_t apiVersion = 0; // the selected adapter's

    GraphicsVector<uint8_t> checkpointLabels{GraphicsResource()};
    uint32_t nextCheckpointLabel = 0;

    bool lost = false;
    bool simulated = false;
    bool stalePipelineWarned = false;
    std::string rebuildReason;
    uint32_t rebuildAttempts = 0;
    uint32_t failingRebuilds = 0;
    uint64_t lossTimes[3]{};
    uint32_t lossTimeCount = 0;
    uint64_t creationTime = 0;
    uint64_t lossTime = 0;
    uint64_t earliestRebuild = 0;

    float maxSamplerAnisotropy = 1.0f;
    bool samplerAnisotropy = false; // the adapter's feature: anisotropic samplers need it enabled
    bool fillModeNonSolid = false;
    bool wireframeWarned = false;
    bool imageCubeArray = false;
    bool textureCompressionBC = false;
    uint32_t colorSampleCounts = 1;
    uint32_t depthSampleCounts = 1;
    // The adapter's image limits; unlimited until a core exists.
    uint32_t maxImageDimension2D = UINT32_MAX;
    uint32_t maxImageDimension3D = UINT32_MAX;
    uint32_t maxImageDimensionCube = UINT32_MAX;
    uint32_t maxImageArrayLayers = UINT32_MAX;
    // Thread groups one dispatch may ask for in x, y and z; unlimited until a core exists.
    uint32_t maxComputeWorkGroupCount[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
    uint8_t pipelineCacheUUID[VK_UUID_SIZE]{}; // the adapter's: cache data made elsewhere carries another
    // Optimal-tiling features of each PixelFormat on the adapter; every feature until a core exists.
    VkFormatFeatureFlags formatFeatures[15] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                                               ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

    ResourceTable<BufferRecord> buffers;
    ResourceTable<TextureRecord> textures;
    ResourceTable<SamplerRecord> samplers;
    ResourceTable<PipelineRecord> pipelines;

    std::unordered_map<uint64_t, VkDescriptorSetLayout> setLayouts;
    TextureTable table;
    TransientPools transientPools[2];
    KeptSets keptSets;
    NullResources nullResources;

    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    VkSemaphore timeline = VK_NULL_HANDLE;
    uint64_t timelineValue = 0;

    FrameSlot frames[2];
    uint32_t frameIndex = 0;
    bool inFrame = false;
    uint64_t frameCounter = 0; // BeginFrame calls, for once-per-frame messages

    uint32_t frameLatency = 1;
    uint32_t pacingCounters[2]{};

    VkQueryPool queryPool = VK_NULL_HANDLE;
    // Each frame copies its two timestamps here (slot i at 16 * i), so BeginFrame reads them from memory:
    // some drivers (lavapipe) wait for the whole device in vkGetQueryPoolResults. Null: results are read
    // from the pool.
    VkBuffer timestampBuffer = VK_NULL_HANDLE;
    VulkanMemory::Allocation timestampAllocation = nullptr;
    const uint64_t* timestampResults = nullptr;
    double secondsPerTick = 0.0;
    double gpuFrameTime = -1.0;

    VkCommandPool immediatePool = VK_NULL_HANDLE;
    VkCommandBuffer immediateBuffer = VK_NULL_HANDLE;
    VkFence immediateFence = VK_NULL_HANDLE;

    GraphicsVector<PendingBufferUpload> pendingBufferUploads{GraphicsResource()};
    GraphicsVector<PendingTextureUpload> pendingTextureUploads{GraphicsResource()};
    ReleaseList immediateReleaseList;

    GraphicsVector<void*> swapChains = GraphicsVector<void*>(GraphicsResource()); // not braces: that would list the resource
    uint32_t creatingThread = 0;

    Clock clock = nullptr;
    uint32_t injectedAllocationFailures = 0; // tests: the next allocator calls fail without a loss
    uint64_t Now() const;

    DeviceImpl();
    DeviceImpl(const DeviceImpl&) = delete;
    DeviceImpl& operator=(const DeviceImpl&) = delete;
};

// Shared vocabulary
VkFormat ToVkFormat(PixelFormat format);
inline VkFormat ToVkFormat(uint8_t format) { return ToVkFormat(static_cast<PixelFormat>(format)); }
bool IsDepthFormat(PixelFormat format);
bool IsBlockCompressed(uint8_t format);
StateInfo GetStateInfo(ResourceState state, bool depth);
void RecordImageTransition(DeviceImpl& impl, VkCommandBuffer commandBuffer, VkImage image, ResourceState from,
                           ResourceState to, bool depth, bool acquired);
// Makes a copy's writes to a buffer range visible to host reads after the submission completes.
void RecordHostReadBarrier(DeviceImpl& impl, VkCommandBuffer commandBuffer, VkBuffer buffer, uint64_t offset, uint64_t size);
const char* ResultName(VkResult result);
bool CheckDeviceLost(DeviceImpl& impl, VkResult result, const char* callText);
// The checking convention: marks a loss, else logs "{} failed: {}" unless the device is lost. True on success.
bool CheckResult(DeviceImpl& impl, VkResult result, const char* callText);
void SetObjectName(DeviceImpl& impl, uint64_t handle, VkObjectType type, const char* name);
VkImageUsageFlags ToVkImageUsage(uint8_t usage);
VkSampleCountFlagBits ToVkSampleCount(uint32_t samples);

// Creation and teardown
bool CreateCore(DeviceImpl& impl, bool rebuild);
bool CreateObjects(DeviceImpl& impl);
void DestroyObjects(DeviceImpl& impl);
void DestroyCore(DeviceImpl& impl);
VkBool32 VKAPI_PTR DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT types,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
void* VKAPI_PTR VulkanAllocate(void* user, size_t size, size_t alignment, VkSystemAllocationScope scope);
void* VKAPI_PTR VulkanReallocate(void* user, void* original, size_t size, size_t alignment,
                                 VkSystemAllocationScope scope);
void VKAPI_PTR VulkanFree(void* user, void* memory);
const VkAllocationCallbacks* GetGraphicsAllocationCallbacks();

// The core features the device is created with; the anisotropy maximum drops to 1 without samplerAnisotropy.
VkPhysicalDeviceFeatures ChooseCoreFeatures(const VkPhysicalDeviceFeatures& adapter, float* maxSamplerAnisotropy);
// The adapter contract: the first failing test's text, empty when usable; `family` gets the chosen family.
std::string EvaluateAdapter(const AdapterProbe& probe, bool headless, uint32_t* family);
// Index of the chosen candidate, or -1 with `failure` set (the rejection lines are logged, unless rebuilding).
int32_t SelectAdapter(const std::vector<AdapterCandidate>& candidates, int32_t forced, bool rebuild,
                      uint32_t vendorId, uint32_t deviceId, std::string& failure);

// Frames
bool WaitForSubmission(DeviceImpl& impl, uint64_t value, uint64_t timeout);
ReleaseList& GetReleaseList(DeviceImpl& impl);
void ProcessReleaseList(DeviceImpl& impl, ReleaseList& list);
UploadBlock* EnsureUploadSpace(DeviceImpl& impl, uint64_t size, uint64_t alignment);

// Loss
void MarkLost(DeviceImpl& impl, const char* callText);
void LogLossCause(DeviceImpl& impl);
bool RecreateObjects(DeviceImpl& impl);
// The fault-address lines: whether an address range falls inside a live buffer.
std::string DescribeFaultAddress(DeviceImpl& impl, const char* kind, uint64_t address, uint64_t precision);

// Resources
bool CreateBufferObject(DeviceImpl& impl, BufferRecord& record, const char* name);
bool CreateTextureObjects(DeviceImpl& impl, TextureRecord& record, const char* name);
bool CreateSamplerObject(DeviceImpl& impl, SamplerRecord& record, const char* name);
void DestroyRecordObjects(DeviceImpl& impl);

// Uploads
VkCommandBuffer BeginImmediate(DeviceImpl& impl);
void EndImmediate(DeviceImpl& impl);
StagingBuffer CreateStaging(DeviceImpl& impl, uint64_t size, uint32_t kind);
void DestroyStaging(DeviceImpl& impl, StagingBuffer& staging);
void RecordPendingUploads(DeviceImpl& impl, VkCommandBuffer commandBuffer, ReleaseList& list);
void FlushPendingUploads(DeviceImpl& impl);
void DropPendingUploads(DeviceImpl& impl);
void RecordMipChain(DeviceImpl& impl, VkCommandBuffer commandBuffer, TextureRecord& texture);

// Descriptors and pipelines
uint64_t ComputeSetLayoutKey(const ShaderBinding* bindings, size_t count);
VkDescriptorSetLayout GetOrCreateSetLayout(DeviceImpl& impl, const ShaderBinding* bindings, size_t count);
// The table's four capacities from the adapter's limits; false (with the warning) when too low.
bool ComputeTableSizes(uint32_t samplerLimit, uint32_t imageLimit, uint32_t out[4]);
bool CreateTable(DeviceImpl& impl);
void DestroyTable(DeviceImpl& impl);
void WriteTableEntry(DeviceImpl& impl, uint32_t binding, uint32_t index, VkImageView view, VkSampler sampler);
int32_t AllocateTableIndex(DeviceImpl& impl, uint32_t binding);
void ReleaseTableIndex(DeviceImpl& impl, uint32_t binding, uint32_t index);
bool BuildPipelineLayout(DeviceImpl& impl, const ShaderBinding* bindings, size_t count, uint32_t pushSize,
                         uint32_t pushStages, VkDescriptorSetLayout outLayouts[4], uint32_t* outSetCount,
                         VkPipelineLayout* outLayout);
VkDescriptorSet AllocateTransientSet(DeviceImpl& impl, VkDescriptorSetLayout layout);
void ResetTransientPools(DeviceImpl& impl, uint32_t slot);
void DestroyTransientPools(DeviceImpl& impl, uint32_t slot);
// Frees the kept sets no frame has bound for a while (called once the oldest frame in flight is done).
void SweepKeptSets(DeviceImpl& impl);
void DestroyKeptSets(DeviceImpl& impl);
void CreateNullResources(DeviceImpl& impl);
void DestroyNullResources(DeviceImpl& impl);
} // namespace Quillfern::RHI
