#pragma once
// Swap chains: one per presented window (an Xlib window, or the headless surface when there is no display).
// Per frame: AcquireNextImage after BeginFrame, EndFrame, Present, then PaceFrames over what was presented.
// The handle stays valid across recreation, resizes and device rebuilds; image handles change with them.

#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <span>

namespace Quillfern::RHI
{
struct SwapChainRecord;
using SwapChain = SwapChainRecord*;

struct SwapChainDesc
{
    NativeWindow window;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t vsync = 1;
};

SwapChain CreateSwapChainForWindow(Device& device, const SwapChainDesc* desc);
void DestroySwapChain(Device& device, SwapChain swapChain);
// The acquired image's texture, 0 when there is none this frame (minimized, out of date, lost).
TextureHandle AcquireNextImage(SwapChain swapChain);
void Present(SwapChain swapChain);
void ResizeSwapChain(SwapChain swapChain, uint64_t extent, uint8_t vsync); // width low, height high
PixelFormat GetSwapChainFormat(SwapChain swapChain);
uint64_t GetSwapChainExtent(SwapChain swapChain);
uint8_t GetSwapChainVsync(SwapChain swapChain);
// Successful present waits in the high 32 bits, swap chains with present wait in the low 32 bits.
uint64_t PaceFrames(Device& device, std::span<const SwapChain> presented, double targetFrameTime, uint64_t frameStartTick);
} // namespace Quillfern::RHI
