#pragma once
// qfpost render: a fixed scene (mid-grey background, a floor, a box, a bright sphere) drawn on the device
// through the real post-process, ambient-occlusion and lens-flare rows, written as a PNG.
#include <cstdint>
#include <string_view>
#include <vector>

// WxH with both sides 1..16384.
bool PostParseSize(std::string_view text, uint32_t& width, uint32_t& height);
int PostRender(const std::vector<std::string_view>& args);
