#pragma once
// Process-wide scheme table: "name://rest" paths resolve against the root registered for name.
//
//   PathSchemes::Register("project", executableDirectory);
//   PathSchemes::Resolve("project://Data/a.bin");          // executableDirectory + "/Data/a.bin"
//   PathSchemes::ToSchemePath(executableDirectory + "/x"); // "project://x"
//
// Scheme names are compared exactly (letter case included); the name may be empty. Roots are stored
// as registered (callers register normalised absolute directories). A path whose scheme is not
// registered passes through unchanged, and the file operation that receives it fails as a missing
// file does. Every function may run on any thread: Register and Unregister take the table's lock
// exclusively, Resolve and ToSchemePath take it shared.

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillfern
{
struct ModuleApi;

class PathSchemes
{
public:
    // The instance every operation below works on: one adopted from a host when set, else this
    // process's own, created on first use.
    static PathSchemes& Get();

    // Sets the root of name, inserting or replacing it, and raises the generation by one.
    static void Register(std::string_view name, std::string_view root);
    // Removes name when present; raises the generation by one either way.
    static void Unregister(std::string_view name);
    // Counts every Register and Unregister, so a cache of resolved paths knows when to refresh.
    static uint64_t GetGeneration();

    // The file-system path of a registered scheme path, normalised (Path::Join of root and rest, so
    // "project://" alone is the root; a root of "/" gives "/rest"); any other text unchanged.
    static std::string Resolve(std::string_view path);
    // The scheme form of a path below a registered root, the longest matching root winning. The
    // root is matched byte for byte (letter case included, as the file system does) and must end at
    // a '/' of the path or with one ("/"); the path that is a root itself, or any text holding "://",
    // comes back unchanged.
    static std::string ToSchemePath(std::string_view path);

    // Sharing one table across code images through the module service table (slot 12): the host
    // publishes the instance Get returns, a module adopts it and from then on uses the host's table.
    static void PublishToModuleApi(ModuleApi& api);
    static void AdoptFromModuleApi(const ModuleApi& api);
    // The same without the table: AdoptInstance(null) goes back to the process's own instance.
    static PathSchemes* GetInstance();
    static void AdoptInstance(PathSchemes* instance);

    PathSchemes();
    ~PathSchemes();
    PathSchemes(const PathSchemes&) = delete;
    PathSchemes& operator=(const PathSchemes&) = delete;

private:
    struct Impl;
    Impl* State;
};
} // namespace Quillfern
