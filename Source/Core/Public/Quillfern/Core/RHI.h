#pragma once
// The graphics device: one Vulkan device with two frames in flight, reached through free functions over
// generational handles. Callers never see a Vulkan object; a handle stays valid across a device loss and
// rebuild until it is destroyed. Everything here runs on the main thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Quillfern::RHI
{
struct DeviceImpl;

// A resource handle: slot index in the low 32 bits, the slot's generation in the high 32. The value 0
// means no resource; one type per kind so a texture handle can't be passed where a buffer is expected.
template <typename Tag>
struct ResourceHandle
{
    uint64_t Value = 0;

    constexpr ResourceHandle() = default;
    constexpr explicit ResourceHandle(uint64_t value) : Value(value) {}
    constexpr uint32_t Index() const { return static_cast<uint32_t>(Value); }
    constexpr uint32_t Generation() const { return static_cast<uint32_t>(Value >> 32); }
    constexpr explicit operator bool() const { return Value != 0; }
    friend constexpr bool operator==(ResourceHandle a, ResourceHandle b) { return a.Value == b.Value; }
};
using BufferHandle = ResourceHandle<struct BufferTag>;
using TextureHandle = ResourceHandle<struct TextureTag>;
using SamplerHandle = ResourceHandle<struct SamplerTag>;
using PipelineHandle = ResourceHandle<struct PipelineTag>;

// Engine pixel formats; values above 14 are treated like Undefined.
enum class PixelFormat : uint8_t
{
    Undefined = 0,
    R8Unorm = 1,
    RGBA8Unorm = 2,
    RGBA8Srgb = 3,
    BGRA8Unorm = 4,
    BGRA8Srgb = 5,
    RGBA16Float = 6,
    RG16Float = 7,
    R32Uint = 8,
    D32Float = 9,
    BC5Unorm = 10,
    BC7Unorm = 11,
    BC7Srgb = 12,
    BC6HUfloat = 13,
    RGBA32Float = 14,
};

// States a barrier moves a texture or buffer between; values above 9 read as "?".
enum class ResourceState : uint8_t
{
    Undefined = 0,
    RenderTarget = 1,
    DepthWrite = 2,
    DepthRead = 3,
    ShaderResource = 4,
    TransferSrc = 5,
    TransferDst = 6,
    Present = 7,
    UnorderedAccess = 8,
    IndirectArgument = 9,
};
const char* GetStateName(ResourceState state);

namespace BufferUsage
{
enum : uint8_t
{
    Vertex = 1 << 0,
    Index = 1 << 1,
    Uniform = 1 << 2,
    Storage = 1 << 3,
    TransferSrc = 1 << 4,
    TransferDst = 1 << 5,
    DeviceAddress = 1 << 6,
    Indirect = 1 << 7,
};
}

enum class BufferMemory : uint8_t
{
    DeviceLocal = 0,
    Upload = 1,
    Readback = 2,
};

namespace TextureUsage
{
enum : uint8_t
{
    Sampled = 1 << 0,
    RenderTarget = 1 << 1,
    DepthStencil = 1 << 2,
    TransferSrc = 1 << 3,
    TransferDst = 1 << 4,
};
}

enum class TextureShape : uint8_t
{
    Texture2D = 0,
    Texture2DArray = 1,
    Texture3D = 2,
    Cube = 3,
    CubeArray = 4,
};

enum class SamplerFilter : uint8_t
{
    Nearest = 0,
    Linear = 1,
};
enum class SamplerAddress : uint8_t
{
    Repeat = 0,
    Clamp = 1,
    Mirror = 2,
};

struct BufferDesc
{
    uint64_t size = 0;
    uint8_t usage = 0;  // BufferUsage bits
    uint8_t memory = 0; // BufferMemory
    const char* name = nullptr;
};

struct TextureDesc
{
    int32_t width = 0;
    int32_t height = 0;
    uint8_t format = 0; // PixelFormat
    uint8_t usage = 0;  // TextureUsage bits
    uint32_t mips = 1;
    const char* name = nullptr;
    uint32_t samples = 1; // 0 and 1 both mean one
    uint32_t layers = 1;  // 0 and 1 both mean one
    uint8_t cube = 0;
    uint8_t cubeArray = 0;
    uint32_t depth = 1; // 0 and 1 both mean a flat texture
    std::optional<uint8_t> shape; // an explicit TextureShape value
};

struct SamplerDesc
{
    uint8_t filter = 1;  // SamplerFilter
    uint8_t address = 0; // SamplerAddress
    const char* name = nullptr;
    uint8_t compare = 0;
    uint8_t mipLinear = 1;
    uint8_t maxAnisotropy = 1;
};

struct TextureRegion
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What a window offers a surface. Kinds: 1 Win32 {module instance, window}, 2 Xlib {Display*, Window id},
// 3 headless (no window system).
struct NativeWindow
{
    enum : uint8_t
    {
        None = 0,
        Win32 = 1,
        Xlib = 2,
        Headless = 3,
    };
    uint8_t kind = None;
    void* instance = nullptr; // HINSTANCE or Display*
    void* window = nullptr;   // HWND or the X window id
};

struct DeviceDesc
{
    bool validation = false;
    int32_t adapter = -1; // index of an adapter to force, -1 for the scored choice
    bool headless = false;
};

struct AdapterInfo
{
    std::string name;
    uint64_t deviceLocalBytes = 0;
    bool discrete = false;
    uint32_t apiVersion = 0;
    bool usable = false;
    std::string rejection; // why the adapter contract refused it; empty when usable
};

struct VideoMemoryUsage
{
    uint64_t usage = 0;
    uint64_t budget = 0;
};

struct UploadAllocation
{
    BufferHandle buffer;
    uint64_t offset = 0;
    void* mapped = nullptr;
};

class CommandList
{
public:
    struct State;
    State* state = nullptr;
};

class Device
{
public:
    // Null on failure (logged); the caller then runs without rendering.
    static Device* Create(const DeviceDesc& desc);
    static void Destroy(Device* device);

    DeviceImpl* impl = nullptr;
};

const AdapterInfo& GetSelectedAdapter(Device& device);
std::span<const AdapterInfo> GetAdapters(Device& device);
uint32_t GetSupportedSampleCounts(Device& device, PixelFormat format, uint8_t usage);
VideoMemoryUsage GetVideoMemoryUsage(Device& device);
uint32_t GetBufferCount(Device& device);
uint32_t GetTextureCount(Device& device);
uint32_t GetSamplerCount(Device& device);
uint32_t GetPipelineCount(Device& device);
// Flushes pending uploads, then waits for the device to finish everything submitted.
void WaitIdle(Device& device);
void LoadPipelineCache(Device& device, std::span<const uint8_t> bytes);
uint64_t GetPipelineCacheData(Device& device, std::span<uint8_t> out);
// GPU time of the last measured frame in seconds; -1 until one is measured.
double GetGpuFrameTime(Device& device);
// Thread groups one dispatch may ask for along axis 0 (x), 1 (y) or 2 (z); 1 for another axis.
uint32_t GetMaxComputeGroups(Device& device, uint32_t axis);

// Frames
CommandList& BeginFrame(Device& device);
void EndFrame(Device& device);
bool IsInFrame(Device& device);
// Memory written until EndFrame and read by this frame's GPU work; reused two frames later. The alignment
// is a power of two. When no memory can be had (and the device is not lost) the result is {0, 0, null}.
UploadAllocation AllocateUpload(Device& device, uint64_t size, uint64_t alignment);

// Loss and rebuild
bool Recover(Device& device);
void SimulateDeviceLoss(Device& device, uint32_t failingRebuilds);
bool IsDeviceLost(Device& device);
uint32_t GetRebuildAttempts(Device& device);

// Resources
BufferHandle CreateBufferResource(Device& device, const BufferDesc* desc);
TextureHandle CreateTextureResource(Device& device, const TextureDesc* desc);
SamplerHandle CreateSamplerResource(Device& device, const SamplerDesc* desc);
void DestroyResource(Device& device, BufferHandle handle);
void DestroyResource(Device& device, TextureHandle handle);
void DestroyResource(Device& device, SamplerHandle handle);
void DestroyResource(Device& device, PipelineHandle handle);
uint64_t GetBufferDeviceAddress(Device& device, BufferHandle handle);
void* GetMappedPointer(Device& device, BufferHandle handle);
bool IsTextureAlive(Device& device, TextureHandle handle);
uint64_t GetTextureExtent(Device& device, TextureHandle handle); // width in the low half
PixelFormat GetTextureFormat(Device& device, TextureHandle handle);
uint8_t GetTextureUsage(Device& device, TextureHandle handle);
uint32_t GetTextureSamples(Device& device, TextureHandle handle); // 1 for a stale handle
ResourceState GetTextureState(Device& device, TextureHandle handle);

// Uploads, readbacks and mips
void UploadBuffer(Device& device, BufferHandle handle, std::span<const uint8_t> data, uint64_t offset);
void UploadTexture(Device& device, TextureHandle handle, std::span<const uint8_t> data, uint32_t mip,
                   uint32_t layer);
void UploadTextureRegion(Device& device, TextureHandle handle, std::span<const uint8_t> data,
                         const TextureRegion* region, uint32_t mip);
void GenerateMips(Device& device, TextureHandle handle);
void ReadbackTexture(Device& device, TextureHandle handle, std::span<uint8_t> out, uint32_t mip, uint32_t layer);
void ReadbackBuffer(Device& device, BufferHandle handle, std::span<uint8_t> out, uint64_t offset);
// Bytes of a width x height region of a format (block formats count started 4x4 blocks); 0 for Undefined.
uint64_t RegionByteSize(PixelFormat format, int32_t width, int32_t height);
} // namespace Quillfern::RHI
