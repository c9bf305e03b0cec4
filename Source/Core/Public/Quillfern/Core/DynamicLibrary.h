#pragma once
// Shared libraries and the executable's own exported symbols.

#include <string>

namespace Quillfern::DynamicLibrary
{
using ModuleHandle = void*;
// The running executable itself; symbols exported with -rdynamic are found through it.
ModuleHandle GetExecutableModule();
void* GetSymbol(ModuleHandle module, const char* name);
} // namespace Quillfern::DynamicLibrary
