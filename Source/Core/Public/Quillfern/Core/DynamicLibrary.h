#pragma once
// Shared libraries and the executable's own exported symbols: loading, finding exported functions,
// telling which module a piece of code belongs to (the owner recorded by registries), and the address
// range of a loaded image (to drop registrations that lie inside an image being unloaded).

#include <string>
#include <string_view>

namespace Quillfern::DynamicLibrary
{
using ModuleHandle = void*;

// The address range [start, end) of a loaded module image; both null when unknown.
struct ImageRange
{
    void* start = nullptr;
    void* end = nullptr;
};

// Loads a library by its UTF-8 path, resolving all of its symbols at once. On failure returns null and,
// when errorText is given, sets it to "error {}" with the system's error code (ENOENT for a missing
// file); the loader's own explanation is available from GetLastLoadError on the same thread.
ModuleHandle Load(std::string_view path, std::string* errorText = nullptr);
// The loader's message for the last failed Load on this thread; empty when none failed.
const std::string& GetLastLoadError();
// Frees a library loaded by Load; null is ignored.
void Free(ModuleHandle module);
// The exported symbol's address; null when either argument is null or nothing of that name is exported.
void* GetSymbol(ModuleHandle module, const char* name);
// The running executable itself; symbols exported with -rdynamic are found through it.
ModuleHandle GetExecutableModule();
// The module whose image holds the address, without changing its reference count; null for null or
// for an address in no module (heap, stack). Equal to the handle Load returned for that library.
ModuleHandle GetModuleOf(const void* address);
// The image range of a module handle (as Load, GetModuleOf or GetExecutableModule return it) or of an
// image's start address; both null for anything else, such as an address inside an image.
ImageRange GetImageRange(ModuleHandle module);

const char* GetExtension();                      // ".so"
std::string MakeFileName(std::string_view name); // name followed by ".so"
const char* GetSymbolFileExtension();            // ".debug": separated debug information
} // namespace Quillfern::DynamicLibrary
