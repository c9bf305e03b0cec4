#pragma once
// Image files of captures and tools: 8-bit RGBA pixels, rows top to bottom, encoded as PNG.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Quillfern::ImageFile
{
// Empty when the pixel span doesn't hold width x height x 4 bytes or the encoder fails (logged).
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);
// False with one log line when encoding or writing fails; an existing file is replaced only on success.
bool WritePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);
// Decodes a PNG to 8-bit RGBA; false (logged) for anything that isn't one.
bool ReadPng(std::span<const uint8_t> file, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba);
} // namespace Quillfern::ImageFile
