#pragma once
// Shader texts that more than one tool or test draws with.

namespace Quillfern::Glsl
{
// Samples texture `textureIndex` of the bindless table with sampler `samplerIndex` (both push constants,
// in that order) at the interpolated uv of location 0.
inline constexpr const char* TablePixelSource = R"(#version 450
#extension GL_EXT_nonuniform_qualifier : require
layout(set = 3, binding = 0) uniform sampler samplers[];
layout(set = 3, binding = 1) uniform texture2D textures[];
layout(push_constant) uniform Push { uint textureIndex; uint samplerIndex; } push;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(textures[nonuniformEXT(push.textureIndex)], samplers[nonuniformEXT(push.samplerIndex)]), uv); }
)";
} // namespace Quillfern::Glsl
