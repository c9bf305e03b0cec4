#include <Quillfern/Core/DynamicLibrary.h>

#include <dlfcn.h>

namespace Quillfern::DynamicLibrary
{
ModuleHandle GetExecutableModule()
{
    static void* const self = ::dlopen(nullptr, RTLD_NOW);
    return self;
}

void* GetSymbol(ModuleHandle module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(module, name);
}
} // namespace Quillfern::DynamicLibrary
