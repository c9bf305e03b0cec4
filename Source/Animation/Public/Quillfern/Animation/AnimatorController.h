#pragma once
// AnimatorController: the parameters, layers, state machines, states and transitions that an
// AnimatorStateMachine runs. Read by its own reader (.controller) and cooked reader; a new controller
// is empty.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
// Reflected "AnimatorController": base Asset, creatable, no fields of its own.
class AnimatorController : public Asset
{
    QF_REFLECTED(AnimatorController, Asset)
public:
    AnimatorController() = default;
    ~AnimatorController() override = default;

    std::pmr::vector<uint64_t> parameters{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint32_t> layers{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint32_t> machines{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint32_t> states{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint32_t> transitions{Memory::GetResource(MemoryTag::Asset)};
    uint32_t defaultLayer = 0;
    uint32_t version = 0;
};
} // namespace Quillfern
