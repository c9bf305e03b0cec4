#include <Quillfern/Core/GltfImport.h>

#include <tiny_gltf.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace Quillfern::Gltf
{
namespace
{
struct Entry
{
    std::string name;
    Contributor contributor;
};

std::mutex& ContributorMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<Entry>& Contributors()
{
    static std::vector<Entry> entries;
    return entries;
}

// Buffer URIs come from the file: they may only name files inside the document's own folder, so a
// crafted document can't read anything else on the machine. tinygltf's own path expansion (shell-style
// word expansion) is replaced by the identity.
struct FolderScope
{
    std::string canonicalFolder; // empty: no file may be read
};

bool IsInsideFolder(const std::string& path, const FolderScope& scope)
{
    if (scope.canonicalFolder.empty())
        return false;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return false;
    const std::string_view candidate(resolved);
    const std::string_view folder(scope.canonicalFolder);
    return candidate.size() > folder.size() && candidate.substr(0, folder.size()) == folder &&
           (folder.back() == '/' || candidate[folder.size()] == '/');
}

bool ScopedFileExists(const std::string& path, void* user)
{
    return IsInsideFolder(path, *static_cast<const FolderScope*>(user));
}

std::string IdentityPath(const std::string& path, void*)
{
    return path;
}

bool ScopedReadWholeFile(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user)
{
    if (!IsInsideFolder(path, *static_cast<const FolderScope*>(user)))
    {
        if (error)
            *error += "buffer '" + path + "' is outside the document's folder\n";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        if (error)
            *error += "couldn't open '" + path + "'\n";
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool RefuseWrite(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (error)
        *error += "writing is not supported\n";
    return false;
}

// Images stay encoded in the model: textures are imported from their own files.
bool KeepImageEncoded(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*)
{
    return true;
}

bool LoadBytes(std::span<const uint8_t> bytes, const std::string& baseDirectory, tinygltf::Model& model,
               std::string& error)
{
    model = tinygltf::Model();
    error.clear();
    FolderScope scope;
    if (!baseDirectory.empty())
    {
        char resolved[PATH_MAX];
        if (realpath(baseDirectory.c_str(), resolved) != nullptr)
            scope.canonicalFolder = resolved;
    }
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepImageEncoded, nullptr);
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&ScopedFileExists, &IdentityPath, &ScopedReadWholeFile, &RefuseWrite, &scope});

    std::string warnings;
    bool loaded = false;
    if (bytes.size() > UINT_MAX)
    {
        error = "file too large";
        return false;
    }
    const bool binary = bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F';
    if (binary)
        loaded = loader.LoadBinaryFromMemory(&model, &error, &warnings, bytes.data(), static_cast<unsigned>(bytes.size()),
                                             baseDirectory);
    else
        loaded = loader.LoadASCIIFromString(&model, &error, &warnings, reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<unsigned>(bytes.size()), baseDirectory);
    if (!loaded)
    {
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
            error.pop_back();
        if (error.empty())
            error = "not a glTF 2.0 document";
        model = tinygltf::Model();
    }
    return loaded;
}
} // namespace

void AddContributor(std::string_view name, Contributor contributor)
{
    std::lock_guard lock(ContributorMutex());
    for (Entry& entry : Contributors())
    {
        if (entry.name == name)
        {
            entry.contributor = contributor;
            return;
        }
    }
    Contributors().push_back(Entry{std::string(name), contributor});
}

void RemoveContributor(std::string_view name)
{
    std::lock_guard lock(ContributorMutex());
    std::erase_if(Contributors(), [&](const Entry& entry) { return entry.name == name; });
}

bool HasContributor(std::string_view name)
{
    std::lock_guard lock(ContributorMutex());
    for (const Entry& entry : Contributors())
        if (entry.name == name)
            return true;
    return false;
}

bool RunContributors(const Document& document, ImportContext& context)
{
    std::vector<Contributor> order;
    {
        std::lock_guard lock(ContributorMutex());
        for (const Entry& entry : Contributors())
            order.push_back(entry.contributor);
    }
    for (Contributor contributor : order)
        if (!contributor(document, context))
            return false;
    return true;
}

bool LoadFile(std::string_view absolutePath, tinygltf::Model& model, std::string& error)
{
    const std::string path(absolutePath);
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        model = tinygltf::Model();
        error = "couldn't open '" + path + "'";
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    return LoadBytes(bytes, folder, model, error);
}

bool LoadMemory(std::span<const uint8_t> bytes, std::string_view baseDirectory, tinygltf::Model& model, std::string& error)
{
    return LoadBytes(bytes, std::string(baseDirectory), model, error);
}
} // namespace Quillfern::Gltf
