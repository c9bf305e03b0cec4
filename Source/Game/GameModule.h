#pragma once
// The game module's registration into the engine, step by step: QuillfernRegisterCoreExtensions runs these
// in order with the handle of the module that holds the game, which every step records as its owner token.
#include <span>

namespace Quillfern
{
struct ModuleRecord;
}

namespace GameModule
{
struct RegistrationStep
{
    const char* name;
    void (*run)(void* module);
};

std::span<const RegistrationStep> RegistrationSteps();
} // namespace GameModule

// The two exports, found by name: the module record for a host that loads the game separately, and the
// registration the player calls after the engine modules.
extern "C" const Quillfern::ModuleRecord* QuillfernModuleGetApi();
extern "C" void QuillfernRegisterCoreExtensions(void* module);
