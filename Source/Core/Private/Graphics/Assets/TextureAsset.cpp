#include <Quillfern/Core/TextureAsset.h>

#include "GraphicsAssetLabel.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/RenderSystem.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
// Import settings and pixels travel in the texture's own cooked form, not as reflected fields.
QF_REFLECT(TextureAsset) { type.Creatable(); }

namespace
{
constexpr uint32_t TextureMaxMips = 15; // 16384 wide
constexpr uint8_t TextureFormatUnorm = 2;
constexpr uint8_t TextureFormatSrgb = 3;
// The decoder sizes its output from the header before reading any pixel data, so the header's claim is
// checked first: at most 64 M pixels (256 MiB of RGBA) per source image.
constexpr uint64_t TextureMaxSourcePixels = uint64_t(8192) * 8192;

// Width and height from the PNG's IHDR chunk (signature, then length, "IHDR", width, height, big-endian).
bool TexturePngHeader(std::span<const uint8_t> file, uint32_t& width, uint32_t& height)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 24 || std::memcmp(file.data(), signature, 8) != 0 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return false;
    const auto word = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    width = word(16);
    height = word(20);
    return true;
}

uint32_t TextureMipCount(uint32_t width, uint32_t height)
{
    uint32_t mips = 1;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1)
        ++mips;
    return mips;
}

// One 2x2 box step; odd edges repeat their last texel.
void TextureHalve(const uint8_t* source, uint32_t width, uint32_t height, std::vector<uint8_t>& out)
{
    const uint32_t w = std::max(width / 2, 1u);
    const uint32_t h = std::max(height / 2, 1u);
    out.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 4; ++c)
            {
                const uint32_t x0 = std::min(x * 2, width - 1), x1 = std::min(x * 2 + 1, width - 1);
                const uint32_t y0 = std::min(y * 2, height - 1), y1 = std::min(y * 2 + 1, height - 1);
                const uint32_t sum = source[(size_t(y0) * width + x0) * 4 + c] + source[(size_t(y0) * width + x1) * 4 + c] +
                                     source[(size_t(y1) * width + x0) * 4 + c] + source[(size_t(y1) * width + x1) * 4 + c];
                out[(size_t(y) * w + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
}

template <size_t N> void TextureReadWord(const JSON::Value& value, const char* const (&words)[N], uint8_t& out)
{
    for (size_t i = 0; i < N; ++i)
        if (value.AsString() == words[i])
            out = static_cast<uint8_t>(i);
}
} // namespace

void ReadTextureImportSettings(const JSON::Value& settings, TextureImportSettings& out)
{
    static const char* const filters[] = {"point", "bilinear", "trilinear"};
    static const char* const addresses[] = {"repeat", "clamp", "mirror"};
    static const char* const shapes[] = {"auto", "2d", "cube"};
    if (!settings.IsObject())
        return;
    out.sRGB = settings.Get("sRGB").AsBool(out.sRGB);
    out.generateMips = settings.Get("generateMips").AsBool(out.generateMips);
    TextureReadWord(settings.Get("filter"), filters, out.filter);
    TextureReadWord(settings.Get("addressMode"), addresses, out.addressMode);
    TextureReadWord(settings.Get("shape"), shapes, out.shape);
    if (settings.Get("anisoLevel").IsNumber())
        out.anisoLevel = static_cast<uint32_t>(std::clamp(settings.Get("anisoLevel").AsNumber(), 0.0, 16.0));
}

uint64_t TextureAsset::MipBytes(uint32_t mip) const
{
    const uint64_t w = std::max<uint64_t>(width >> std::min(mip, 31u), 1);
    const uint64_t h = std::max<uint64_t>(height >> std::min(mip, 31u), 1);
    return w * h * 4;
}

bool TextureAsset::Import(std::string_view sourcePath)
{
    const std::string resolved = PathSchemes::Resolve(sourcePath);
    MemoryBlock file = FileSystem::ReadBytes(resolved, MemoryTag::Asset);
    std::string error;
    const std::span<const uint8_t> bytes(file.Data(), file.Size());
    if (!ImportPng(bytes, importSettings, error))
    {
        QF_LOG_ERROR("Graphics", "TextureAsset::Import: '{}' {}. Texture not imported", sourcePath, error);
        return false;
    }
    return true;
}

bool TextureAsset::ImportPng(std::span<const uint8_t> file, const TextureImportSettings& settings, std::string& error)
{
    importSettings = settings;
    payload.clear();
    uint32_t imageWidth = 0, imageHeight = 0;
    if (!TexturePngHeader(file, imageWidth, imageHeight))
    {
        error = "isn't a PNG image";
        return false;
    }
    if (uint64_t(imageWidth) * imageHeight > TextureMaxSourcePixels)
    {
        error = fmt::format("is {}x{}, more than {} pixels", imageWidth, imageHeight, TextureMaxSourcePixels);
        return false;
    }
    std::vector<uint8_t> rgba;
    if (!ImageFile::ReadPng(file, imageWidth, imageHeight, rgba))
    {
        error = "isn't a PNG image";
        return false;
    }
    std::vector<std::vector<uint8_t>> faces;
    if (settings.shape == 2)
    {
        // Six square faces side by side or stacked.
        const bool across = imageWidth == imageHeight * 6;
        const bool down = imageHeight == imageWidth * 6;
        if (!across && !down)
        {
            error = fmt::format("is {}x{}, not six square cube faces in a strip", imageWidth, imageHeight);
            return false;
        }
        const uint32_t edge = across ? imageHeight : imageWidth;
        for (uint32_t face = 0; face < 6; ++face)
        {
            std::vector<uint8_t>& pixels = faces.emplace_back(size_t(edge) * edge * 4);
            for (uint32_t y = 0; y < edge; ++y)
            {
                const uint32_t sx = across ? face * edge : 0;
                const uint32_t sy = across ? y : face * edge + y;
                std::memcpy(&pixels[size_t(y) * edge * 4], &rgba[(size_t(sy) * imageWidth + sx) * 4], size_t(edge) * 4);
            }
        }
        imageWidth = imageHeight = edge;
        importSettings.cubeFaceSize = edge;
    }
    else
        faces.push_back(std::move(rgba));
    if (imageWidth > MaxTextureSide || imageHeight > MaxTextureSide)
    {
        error = fmt::format("is {}x{}, larger than {} on a side", imageWidth, imageHeight, MaxTextureSide);
        return false;
    }

    width = imageWidth;
    height = imageHeight;
    slices = static_cast<uint32_t>(faces.size());
    mipLevels = settings.generateMips ? TextureMipCount(width, height) : 1;
    format = settings.sRGB ? TextureFormatSrgb : TextureFormatUnorm;
    for (std::vector<uint8_t>& face : faces)
    {
        std::vector<uint8_t> level = std::move(face);
        uint32_t w = width, h = height;
        for (uint32_t mip = 0; mip < mipLevels; ++mip)
        {
            payload.insert(payload.end(), level.begin(), level.end());
            if (mip + 1 < mipLevels)
            {
                std::vector<uint8_t> next;
                TextureHalve(level.data(), w, h, next);
                level = std::move(next);
                w = std::max(w / 2, 1u);
                h = std::max(h / 2, 1u);
            }
        }
    }
    return true;
}

bool TextureAsset::Cook(CookedWriter& record, CookedWriter& out)
{
    record.Write<uint32_t>(TextureRecordVersion);
    record.Write<uint32_t>(width);
    record.Write<uint32_t>(height);
    record.Write<uint32_t>(slices);
    record.Write<uint32_t>(mipLevels);
    record.Write<uint32_t>(format);
    record.Write<uint8_t>(importSettings.filter);
    record.Write<uint8_t>(importSettings.addressMode);
    record.Write<uint32_t>(importSettings.anisoLevel);
    record.Write<uint8_t>(importSettings.sRGB ? 1 : 0);
    record.Write<uint32_t>(static_cast<uint32_t>(shCoefficients.size()));
    record.WriteBytes(shCoefficients.data(), shCoefficients.size() * sizeof(float));
    record.Write<uint64_t>(payload.size());
    out.WriteBytes(payload.data(), payload.size());
    return true;
}

bool TextureAsset::LoadCooked(CookedReader& record, CookedReader& in)
{
    payload.clear();
    shCoefficients.clear();
    uint32_t recordVersion = 0, shCount = 0;
    uint8_t sRGB = 0;
    uint64_t bytes = 0;
    bool ok = record.Read(recordVersion) && recordVersion == TextureRecordVersion && record.Read(width) && record.Read(height) &&
              record.Read(slices) && record.Read(mipLevels) && record.Read(format) && record.Read(importSettings.filter) &&
              record.Read(importSettings.addressMode) && record.Read(importSettings.anisoLevel) && record.Read(sRGB) &&
              record.Read(shCount) && (shCount == 0 || shCount == 27);
    if (ok)
    {
        shCoefficients.resize(shCount);
        ok = record.ReadBytes(shCoefficients.data(), shCount * sizeof(float)) && record.Read(bytes);
    }
    // Every size comes from the file: the pixel count it implies must be the bytes present, or an upload
    // would read past them.
    // A cube's faces are square: the device refuses any other cube image.
    ok = ok && width >= 1 && height >= 1 && width <= MaxTextureSide && height <= MaxTextureSide &&
         (slices == 1 || (slices == 6 && width == height)) &&
         mipLevels >= 1 && mipLevels <= std::min(TextureMipCount(width, height), TextureMaxMips) &&
         (format == TextureFormatUnorm || format == TextureFormatSrgb);
    uint64_t expected = 0;
    for (uint32_t mip = 0; ok && mip < mipLevels; ++mip)
        expected += MipBytes(mip) * slices;
    ok = ok && bytes == expected && in.Remaining() >= bytes;
    if (!ok)
    {
        QF_LOG_ERROR("Graphics", "TextureAsset::LoadCooked: {} has a damaged texture record. Texture left empty",
                     GraphicsAssetLabel(*this, "texture"));
        width = height = 0;
        slices = mipLevels = 1;
        shCoefficients.clear();
        return false;
    }
    importSettings.sRGB = sRGB != 0;
    importSettings.anisoLevel = std::min(importSettings.anisoLevel, 16u);
    payload.resize(bytes);
    in.ReadBytes(payload.data(), bytes);
    return true;
}

void TextureAsset::AdoptReimport(Asset& fresh)
{
    auto* other = dynamic_cast<TextureAsset*>(&fresh);
    if (other == nullptr || other == this)
        return;
    if (width == other->width && height == other->height && slices == other->slices &&
        mipLevels == other->mipLevels && format == other->format && payload == other->payload &&
        shCoefficients == other->shCoefficients && importSettings == other->importSettings &&
        std::equal(sprites.begin(), sprites.end(), other->sprites.begin(), other->sprites.end()))
        return;
    // The fresh instance leaves with the old content.
    std::swap(importSettings, other->importSettings);
    std::swap(width, other->width);
    std::swap(height, other->height);
    std::swap(slices, other->slices);
    std::swap(mipLevels, other->mipLevels);
    std::swap(format, other->format);
    std::swap(shCoefficients, other->shCoefficients);
    std::swap(sprites, other->sprites);
    std::swap(payload, other->payload);
    ++revision;
    const bool onDevice = bool(gpuTexture);
    ReleaseGpu();
    if (onDevice)
        Upload();
}

void TextureAsset::OnLoad() { Upload(); }
void TextureAsset::OnUnload() { ReleaseGpu(); }

bool TextureAsset::Upload() { return Upload(RenderSystem::GetDevice()); }

bool TextureAsset::Upload(RHI::Device* device)
{
    if (device == nullptr || payload.empty() || width == 0)
        return false;
    if (!gpuTexture || gpuDevice != device || !RHI::IsTextureAlive(*device, gpuTexture))
    {
        RHI::TextureDesc desc;
        desc.width = static_cast<int32_t>(width);
        desc.height = static_cast<int32_t>(height);
        desc.format = static_cast<uint8_t>(format);
        desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
        desc.mips = mipLevels;
        desc.layers = slices;
        desc.cube = IsCube() ? 1 : 0;
        desc.name = virtualPath.empty() ? "Texture" : virtualPath.c_str();
        gpuTexture = RHI::CreateTextureResource(*device, &desc);
        gpuDevice = device;
        if (!gpuTexture)
            return false;
    }
    uint64_t offset = 0;
    for (uint32_t layer = 0; layer < slices; ++layer)
        for (uint32_t mip = 0; mip < mipLevels; ++mip)
        {
            const uint64_t size = MipBytes(mip);
            RHI::UploadTexture(*device, gpuTexture, std::span<const uint8_t>(payload.data() + offset, size), mip, layer);
            offset += size;
        }
    ++version;
    return true;
}

void TextureAsset::ReleaseGpu()
{
    if (gpuTexture && gpuDevice != nullptr && gpuDevice == RenderSystem::GetDevice())
        RHI::DestroyResource(*gpuDevice, gpuTexture);
    gpuTexture = RHI::TextureHandle();
    gpuDevice = nullptr;
}
} // namespace Quillfern
