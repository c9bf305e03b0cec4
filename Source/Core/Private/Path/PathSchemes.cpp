// The scheme table: a name -> root map behind a reader-writer lock.
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Quillfern
{
namespace
{
constexpr std::string_view Separator = "://";
// Lets the map be searched with a string_view without building a std::string per lookup.
struct NameHash
{
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
};

std::atomic<PathSchemes*> AdoptedInstance{nullptr};

// The root a scheme path's rest is joined to: a root ending in '/' (the file-system root "/") loses
// that '/', since the join adds its own and "/" + "/" + rest would name "//rest".
std::string_view JoinableRoot(std::string_view root)
{
    if (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    return root;
}
} // namespace

struct PathSchemes::Impl
{
    mutable std::shared_mutex Lock;
    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> Roots;
    // Changed only inside the exclusive section, read without the lock.
    std::atomic<uint64_t> Generation{0};
};

PathSchemes::PathSchemes() : State(new Impl) {}

PathSchemes::~PathSchemes()
{
    delete State;
}

PathSchemes& PathSchemes::Get()
{
    if (PathSchemes* adopted = AdoptedInstance.load(std::memory_order_acquire))
        return *adopted;
    // Never destroyed: a file watcher or job thread still resolving a path while the process exits
    // would otherwise lock a destroyed mutex.
    static PathSchemes* const own = new PathSchemes;
    return *own;
}

void PathSchemes::PublishToModuleApi(ModuleApi& api)
{
    ModuleApi::WriteSlot(api, CoreService::PathSchemes, &Get());
}

void PathSchemes::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::PathSchemes))
        AdoptInstance(static_cast<PathSchemes*>(host));
}

PathSchemes* PathSchemes::GetInstance()
{
    return &Get();
}

void PathSchemes::AdoptInstance(PathSchemes* instance)
{
    AdoptedInstance.store(instance, std::memory_order_release);
}

void PathSchemes::Register(std::string_view name, std::string_view root)
{
    Impl& state = *Get().State;
    std::unique_lock lock(state.Lock);
    auto found = state.Roots.find(name);
    if (found != state.Roots.end())
        found->second.assign(root);
    else
        state.Roots.emplace(std::string(name), std::string(root));
    state.Generation.fetch_add(1, std::memory_order_acq_rel);
}

void PathSchemes::Unregister(std::string_view name)
{
    Impl& state = *Get().State;
    std::unique_lock lock(state.Lock);
    auto found = state.Roots.find(name);
    if (found != state.Roots.end())
        state.Roots.erase(found);
    state.Generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t PathSchemes::GetGeneration()
{
    return Get().State->Generation.load(std::memory_order_acquire);
}

std::string PathSchemes::Resolve(std::string_view path)
{
    if (path.size() < Separator.size())
        return std::string(path);
    const size_t at = path.find(Separator);
    if (at == std::string_view::npos)
        return std::string(path);
    const std::string_view name = path.substr(0, at);
    const std::string_view rest = path.substr(at + Separator.size());
    const Impl& state = *Get().State;
    std::shared_lock lock(state.Lock);
    auto found = state.Roots.find(name);
    if (found == state.Roots.end())
        return std::string(path);
    return Path::Join(JoinableRoot(found->second), rest);
}

std::string PathSchemes::ToSchemePath(std::string_view path)
{
    if (path.empty() || path.find(Separator) != std::string_view::npos)
        return std::string(path);
    const Impl& state = *Get().State;
    std::shared_lock lock(state.Lock);
    const std::string* bestName = nullptr;
    size_t bestLength = 0;
    for (const auto& [name, root] : state.Roots)
    {
        const size_t length = root.size();
        if (length == 0 || length > path.size() || length < bestLength)
            continue;
        // The root must end at a separator of the path, unless it ends with one itself ("/").
        if (length < path.size() && path[length] != '/' && root.back() != '/')
            continue;
        // Two roots of the same length that both match: the smaller name wins, so the answer does
        // not depend on the map's iteration order.
        if (length == bestLength && !(name < *bestName))
            continue;
        // Byte for byte, as the file system compares names: matching "/Game" against "/game" would
        // record a read of one folder under the scheme of another.
        if (path.compare(0, length, root) != 0)
            continue;
        bestName = &name;
        bestLength = length;
    }
    if (bestName == nullptr)
        return std::string(path);
    std::string_view rest = path.substr(bestLength);
    if (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    if (rest.empty())
        return std::string(path);
    std::string schemePath;
    schemePath.reserve(bestName->size() + Separator.size() + rest.size());
    schemePath.append(*bestName).append(Separator).append(rest);
    Path::NormalizeInPlace(schemePath);
    return schemePath;
}
} // namespace Quillfern
