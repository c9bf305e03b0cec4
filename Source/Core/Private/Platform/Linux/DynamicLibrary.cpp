// Dynamic libraries over the ELF loader. A module handle is what dlopen returns; with glibc that is the
// loader's link_map record of the image, which is also what dladdr1 reports for an address, so
// GetModuleOf and Load agree on handles without touching reference counts.
#include <Quillfern/Core/DynamicLibrary.h>

#include <cerrno>
#include <cstdint>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <fmt/format.h>

namespace Quillfern::DynamicLibrary
{
namespace
{
thread_local std::string LastLoadError;

struct ImageQuery
{
    // Identify the image either by its loader record or by its start address.
    const link_map* Map = nullptr;
    uintptr_t Start = 0;
    ImageRange Found;
};

// The image spans its loadable segments: from the lowest segment's page to the end of the highest.
int VisitImage(dl_phdr_info* info, size_t, void* data)
{
    auto* query = static_cast<ImageQuery*>(data);
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    uintptr_t dynamic = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD)
        {
            const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
            low = begin < low ? begin : low;
            high = begin + header.p_memsz > high ? begin + header.p_memsz : high;
        }
        else if (header.p_type == PT_DYNAMIC)
        {
            dynamic = info->dlpi_addr + header.p_vaddr;
        }
    }
    if (low >= high)
        return 0;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    low &= ~(page - 1);

    bool match = false;
    if (query->Map != nullptr)
    {
        // The load bias alone is shared by every image mapped at its linked address (bias 0), so the
        // dynamic section, which each image has at its own address, decides.
        match = query->Map->l_addr == info->dlpi_addr && dynamic != 0 &&
                reinterpret_cast<uintptr_t>(query->Map->l_ld) == dynamic;
    }
    else
    {
        match = query->Start == low;
    }
    if (!match)
        return 0;
    query->Found.start = reinterpret_cast<void*>(low);
    query->Found.end = reinterpret_cast<void*>(high);
    return 1;
}

// Whether a handle is one of the loader's records. Only pointers are compared: an arbitrary value is
// never read through.
const link_map* FindLoadedMap(const void* handle)
{
    link_map* map = nullptr;
    if (::dlinfo(GetExecutableModule(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return nullptr;
    while (map->l_prev != nullptr)
        map = map->l_prev;
    for (; map != nullptr; map = map->l_next)
    {
        if (map == handle)
            return map;
    }
    return nullptr;
}
// The loader reports failures as text only, so the code is recovered: a path that can't be reached
// gives the file system's own error (ENOENT for a missing file); a file that exists but was refused
// is "not an executable format".
int LoadErrorCode(const std::string& path, const std::string& message)
{
    if (path.find('/') != std::string::npos)
        return ::access(path.c_str(), R_OK) != 0 ? errno : ENOEXEC;
    // A bare name is searched along the library path; the message tells whether anything was found.
    return message.find("No such file") != std::string::npos ? ENOENT : ENOEXEC;
}
} // namespace

ModuleHandle Load(std::string_view path, std::string* errorText)
{
    LastLoadError.clear();
    int code = ENOENT;
    void* module = nullptr;
    // An empty name would make dlopen hand back the executable itself.
    if (!path.empty())
    {
        const std::string terminated(path);
        module = ::dlopen(terminated.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            const char* message = ::dlerror();
            LastLoadError = message != nullptr ? message : "";
            code = LoadErrorCode(terminated, LastLoadError);
        }
    }
    else
    {
        LastLoadError = "empty library path";
    }
    if (module == nullptr && errorText != nullptr)
        *errorText = fmt::format("error {}", code);
    return module;
}

const std::string& GetLastLoadError() { return LastLoadError; }

void Free(ModuleHandle module)
{
    if (module != nullptr)
        ::dlclose(module);
}

void* GetSymbol(ModuleHandle module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(module, name);
}

ModuleHandle GetExecutableModule()
{
    static void* const self = ::dlopen(nullptr, RTLD_NOW);
    return self;
}

ModuleHandle GetModuleOf(const void* address)
{
    if (address == nullptr)
        return nullptr;
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return nullptr;
    return map;
}

ImageRange GetImageRange(ModuleHandle module)
{
    if (module == nullptr)
        return {};
    ImageQuery query;
    query.Map = FindLoadedMap(module);
    if (query.Map == nullptr)
        query.Start = reinterpret_cast<uintptr_t>(module);
    ::dl_iterate_phdr(VisitImage, &query);
    return query.Found;
}

const char* GetExtension() { return ".so"; }

std::string MakeFileName(std::string_view name)
{
    std::string fileName(name);
    fileName += GetExtension();
    return fileName;
}

const char* GetSymbolFileExtension() { return ".debug"; }
} // namespace Quillfern::DynamicLibrary
