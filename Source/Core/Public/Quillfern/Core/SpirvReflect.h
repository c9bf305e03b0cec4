#pragma once
// Our own reader of SPIR-V modules: what the engine needs to build pipelines and bind materials, read
// from the module's decorations and types. It checks every word it reads against the module's length and
// never trusts a count or id from the module, so it may be handed bytes from anywhere.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Quillfern::Spirv
{
enum class ExecutionStage : uint8_t
{
    Vertex = 0,
    Pixel = 1,
    Compute = 2,
    Other = 3,
};

// A member of a block or struct with an explicit layout. kind is the material property kind (1 float,
// 2 vec2, 3 vec3, 4 vec4, 5 int or uint, 6 bool) or 0 for any other type.
struct Member
{
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint8_t kind = 0;
};

// Every struct type the module lays out explicitly (blocks and the structs inside them), by type name.
struct StructLayout
{
    std::string name;
    uint32_t size = 0;
    std::vector<Member> members;
};

// One resource binding. kind: RHI::BindingKind (0 uniform buffer, 1 storage buffer, 2 texture,
// 3 sampler). dimension is the SampleDimension of a texture (0 2D, 1 2D array, 2 3D, 3 cube, 4 cube
// array), else 0. A uniform buffer carries its block's size and members.
struct Binding
{
    uint32_t set = 0;
    uint32_t binding = 0;
    uint8_t kind = 0;
    uint8_t dimension = 0;
    std::string name; // the variable's name, else its block type's name
    uint32_t blockSize = 0;
    std::vector<Member> members;
};

struct Reflection
{
    ExecutionStage stage = ExecutionStage::Other;
    std::string entryPoint;
    uint32_t localSizeX = 1;
    uint32_t pushConstantSize = 0;
    std::vector<Binding> bindings; // sorted by set, then binding
    std::vector<StructLayout> structs;

    const StructLayout* FindStruct(std::string_view name) const;
    const Binding* FindBinding(uint32_t set, uint32_t binding) const;
};

// False, with error naming the first fault, for anything that isn't a well-formed module.
bool Reflect(std::span<const uint32_t> words, Reflection& out, std::string& error);
} // namespace Quillfern::Spirv
