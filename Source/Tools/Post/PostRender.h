#pragma once
// qfpost render: a fixed scene (mid-grey background, a floor, a box, a bright sphere) drawn on the device
// through the real post-process and ambient-occlusion rows, written as a PNG.
#include <string_view>
#include <vector>

int PostRender(const std::vector<std::string_view>& args);
