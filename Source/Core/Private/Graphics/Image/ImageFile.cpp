#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/Log.h>

#include <spng.h>

#include <cstdio>
#include <filesystem>

namespace Quillfern::ImageFile
{
namespace
{
constexpr const char* LogCategory = "Graphics";
}

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, std::span<const uint8_t> rgba)
{
    if (width == 0 || height == 0 || rgba.size() != static_cast<uint64_t>(width) * height * 4)
    {
        QF_LOG_ERROR(LogCategory, "EncodePng: {} bytes for {}x{} RGBA pixels. Nothing encoded", rgba.size(), width, height);
        return {};
    }
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (context == nullptr)
        return {};
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(context, &header);
    int error = spng_encode_image(context, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::vector<uint8_t> out;
    if (error == 0)
    {
        size_t size = 0;
        void* bytes = spng_get_png_buffer(context, &size, &error);
        if (bytes != nullptr)
        {
            out.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
            free(bytes); // the encoder's buffer comes from malloc
        }
    }
    if (out.empty())
        QF_LOG_ERROR(LogCategory, "EncodePng: {}. Nothing encoded", spng_strerror(error));
    spng_ctx_free(context);
    return out;
}

bool WritePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba)
{
    const std::vector<uint8_t> bytes = EncodePng(width, height, rgba);
    if (bytes.empty())
        return false;
    // Written beside the target and renamed over it, so a failed write leaves an older file intact.
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr)
        written = std::fclose(file) == 0 && written;
    std::error_code error;
    if (written)
        std::filesystem::rename(temporary, path, error);
    if (!written || error)
    {
        std::filesystem::remove(temporary, error);
        QF_LOG_ERROR(LogCategory, "WritePng: couldn't write '{}'. Image not saved", path);
        return false;
    }
    return true;
}

bool ReadPng(std::span<const uint8_t> file, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba)
{
    spng_ctx* context = spng_ctx_new(0);
    if (context == nullptr)
        return false;
    spng_set_png_buffer(context, file.data(), file.size());
    spng_ihdr header{};
    size_t size = 0;
    int error = spng_get_ihdr(context, &header);
    if (error == 0)
        error = spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size);
    if (error == 0)
    {
        rgba.resize(size);
        error = spng_decode_image(context, rgba.data(), size, SPNG_FMT_RGBA8, 0);
    }
    spng_ctx_free(context);
    if (error != 0)
    {
        QF_LOG_ERROR(LogCategory, "ReadPng: {}. Image not read", spng_strerror(error));
        rgba.clear();
        return false;
    }
    width = header.width;
    height = header.height;
    return true;
}
} // namespace Quillfern::ImageFile
