// The game module's two exports. The player finds QuillfernRegisterCoreExtensions by name in its own
// executable (exported with -rdynamic) and calls it after the engine modules have registered.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void QuillfernRegisterCoreExtensions(void* module)
{
    // The game's importers, element kinds and benchmark register here as their subsystems arrive.
    (void)module;
}
