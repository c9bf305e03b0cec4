// qfgpu: probes the graphics device. `info` prints every adapter and whether the device contract accepts
// it; `mips` fills a texture, generates its mip chain on the device and prints texel (0, 0) of each mip;
// `pass` reads a render-pass document and prints where in a view's frame it runs.
#include "TriangleCommand.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <string>

#include <bit>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
// Exit status of a refused command line, apart from the 1 of a command that ran and failed.
constexpr int BadUsage = 2;

int Usage()
{
    std::fprintf(stderr, "usage: qfgpu info\n       qfgpu mips --size WxH --fill R,G,B,A\n"
                         "       qfgpu triangle --size WxH [--msaa N] [--frames N] [--out F.png] [--dump-graph]\n"
                         "       qfgpu pass FILE.qfpass\n");
    return BadUsage;
}

// One line that says what was wrong, then the usage.
int Refuse(const char* what, std::string_view text)
{
    std::fprintf(stderr, "qfgpu: %s '%.*s' (nothing done)\n", what, static_cast<int>(text.size()), text.data());
    return Usage();
}

bool ParseInt(std::string_view text, int32_t& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseSize(std::string_view text, int32_t& width, int32_t& height)
{
    const size_t x = text.find('x');
    return x != std::string_view::npos && ParseInt(text.substr(0, x), width) && ParseInt(text.substr(x + 1), height) &&
           width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

bool ParseColor(std::string_view text, uint8_t (&rgba)[4])
{
    for (int i = 0; i < 4; ++i)
    {
        const size_t comma = i < 3 ? text.find(',') : text.size();
        int32_t value = 0;
        if (comma == std::string_view::npos || !ParseInt(text.substr(0, comma), value) || value < 0 || value > 255)
            return false;
        rgba[i] = static_cast<uint8_t>(value);
        text = i < 3 ? text.substr(comma + 1) : std::string_view();
    }
    return true;
}

int Info(RHI::Device& device)
{
    const std::span<const RHI::AdapterInfo> adapters = RHI::GetAdapters(device);
    for (size_t i = 0; i < adapters.size(); ++i)
    {
        const RHI::AdapterInfo& adapter = adapters[i];
        std::printf("adapter %zu: '%s' (%llu MiB, %s, api %u.%u.%u): %s\n", i, adapter.name.c_str(),
                    static_cast<unsigned long long>(adapter.deviceLocalBytes >> 20),
                    adapter.discrete ? "discrete" : "integrated", adapter.apiVersion >> 22,
                    (adapter.apiVersion >> 12) & 0x3ff, adapter.apiVersion & 0xfff,
                    adapter.usable ? "usable" : adapter.rejection.c_str());
    }
    const RHI::VideoMemoryUsage memory = RHI::GetVideoMemoryUsage(device);
    std::printf("video memory: %llu MiB in use, %llu MiB budget\n",
                static_cast<unsigned long long>(memory.usage >> 20), static_cast<unsigned long long>(memory.budget >> 20));
    return 0;
}

int Mips(RHI::Device& device, int32_t width, int32_t height, const uint8_t (&rgba)[4])
{
    RHI::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferSrc | RHI::TextureUsage::TransferDst;
    desc.mips = static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(std::max(width, height))));
    desc.name = "qfgpu mips";
    const RHI::TextureHandle texture = RHI::CreateTextureResource(device, &desc);
    if (!texture)
        return 1;
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < texels.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            texels[i + c] = rgba[c];
    RHI::UploadTexture(device, texture, texels, 0, 0);
    RHI::GenerateMips(device, texture);
    for (uint32_t mip = 0; mip < desc.mips; ++mip)
    {
        const int32_t w = std::max(width >> mip, 1);
        const int32_t h = std::max(height >> mip, 1);
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        RHI::ReadbackTexture(device, texture, out, mip, 0);
        std::printf("mip %u %dx%d: %u %u %u %u\n", mip, w, h, out[0], out[1], out[2], out[3]);
    }
    RHI::DestroyResource(device, texture);
    return 0;
}
} // namespace

// The pass class, point, position and insertion slot of a .qfpass document (and an ObjectPass's layers).
int PassCommand(std::string_view path)
{
    TypeRegistry::Start();
    TypeRegistry::RunStaticRegistrars();
    std::string text;
    std::string error;
    RenderPass* pass = nullptr;
    if (!FileSystem::TryReadText(path, text))
        error = "can't be read";
    else
        pass = RenderPass::ReadDocument(text, error);
    if (pass == nullptr)
    {
        std::printf("pass refused: '%.*s' %s\n", static_cast<int>(path.size()), path.data(), error.c_str());
        return 1;
    }
    const auto enumName = [](const TypeInfo* type, int64_t value) -> std::string {
        for (uint32_t i = 0; type != nullptr && i < type->EnumCount; ++i)
            if (type->EnumEntries[i].Value == value)
                return type->EnumEntries[i].Name;
        return "?";
    };
    std::printf("pass %s at %s/%s slot %u\n", pass->GetType()->Name,
                enumName(QfReflectEnum(static_cast<PassPoint*>(nullptr)), int64_t(pass->point)).c_str(),
                enumName(QfReflectEnum(static_cast<FrameStagePosition*>(nullptr)), int64_t(pass->position)).c_str(),
                unsigned(pass->point) * 3 + unsigned(pass->position));
    if (auto* objects = dynamic_cast<ObjectPass*>(pass))
        std::printf("layerMask 0x%08x\n", objects->layerMask);
    TypeRegistry::DestroyInstance(pass);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "qfgpu: no command given (nothing done)\n");
        return Usage();
    }
    const std::string_view command = argv[1];
    if (command == "pass")
    {
        if (argc != 3)
            return Usage();
        Log::Initialize(LogConfig{false, false, "", false});
        return PassCommand(argv[2]);
    }
    int32_t width = 0;
    int32_t height = 0;
    uint8_t rgba[4]{};
    if (command == "triangle")
    {
        GpuTool::TriangleOptions options;
        bool sized = false;
        for (int i = 2; i < argc; ++i)
        {
            const std::string_view option = argv[i];
            if (option == "--dump-graph")
            {
                options.dumpGraph = true;
                continue;
            }
            if (option != "--size" && option != "--msaa" && option != "--frames" && option != "--out")
                return Refuse("triangle doesn't know the option", option);
            if (i + 1 == argc)
                return Refuse("triangle wants a value after", option);
            const std::string_view text = argv[++i];
            int32_t value = 0;
            if (option == "--size" && !(sized = ParseSize(text, options.width, options.height)))
                return Refuse("triangle --size wants WxH with sides 1 to 16384, not", text);
            if (option == "--msaa")
            {
                if (!ParseInt(text, value) || (value != 1 && value != 2 && value != 4 && value != 8))
                    return Refuse("triangle --msaa wants 1, 2, 4 or 8, not", text);
                options.msaa = static_cast<uint32_t>(value);
            }
            if (option == "--frames")
            {
                if (!ParseInt(text, value) || value < 1 || value > 100000)
                    return Refuse("triangle --frames wants 1 to 100000, not", text);
                options.frames = static_cast<uint32_t>(value);
            }
            if (option == "--out")
            {
                if (text.empty())
                    return Refuse("triangle --out wants a file name, not", text);
                options.out = std::string(text);
            }
        }
        if (!sized)
            return Refuse("triangle is missing", "--size");
        Log::Initialize(LogConfig{true, false, "", false});
        const int result = GpuTool::Triangle(options);
        Log::Terminate();
        return result;
    }
    if (command == "mips")
    {
        bool sized = false;
        bool filled = false;
        for (int i = 2; i < argc; i += 2)
        {
            const std::string_view option = argv[i];
            if (option != "--size" && option != "--fill")
                return Refuse("mips doesn't know the option", option);
            if (i + 1 == argc)
                return Refuse("mips wants a value after", option);
            if (option == "--size" && !(sized = ParseSize(argv[i + 1], width, height)))
                return Refuse("mips --size wants WxH with sides 1 to 16384, not", argv[i + 1]);
            if (option == "--fill" && !(filled = ParseColor(argv[i + 1], rgba)))
                return Refuse("mips --fill wants R,G,B,A with values 0 to 255, not", argv[i + 1]);
        }
        if (!sized || !filled)
            return Refuse("mips is missing", sized ? "--fill" : "--size");
    }
    else if (command != "info")
        return Refuse("unknown command", command);
    else if (argc != 2)
        return Refuse("info takes no arguments, not", argv[2]);

    Log::Initialize(LogConfig{true, false, "", false});
    RHI::Device* device = RHI::Device::Create(RHI::DeviceDesc{false, -1, true});
    int result = 1;
    if (device != nullptr)
    {
        Log::Flush();
        result = command == "info" ? Info(*device) : Mips(*device, width, height, rgba);
        RHI::WaitIdle(*device);
        RHI::Device::Destroy(device);
    }
    else
        std::printf("no usable Vulkan device\n");
    Log::Terminate();
    return result;
}
