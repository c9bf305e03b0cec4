#include <Quillfern/Tools/ContentCook.h>

#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Audio/AudioModule.h>
#include <Quillfern/VisualEffects/EffectSource.h>

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/PostProcessing/PostProcessing.h>
#include <Quillfern/Physics3D/PhysicsMaterial.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/PackageWriter.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace Quillfern
{
namespace
{
constexpr uint32_t ManifestDocument = 1;
constexpr uint32_t ProjectSettingsDocument = 2;
constexpr uint32_t WindowIconsDocument = 3;
constexpr std::string_view SourcePrefix = "project://Assets/";
constexpr uint64_t SceneAssetHash = HashName("SceneAsset");
constexpr uint32_t LargestIconSide = 1024;

// Document-local ids and paths inside prefab instances name no asset, so neither is a dependency.
bool IsMarkedReference(const Guid& guid)
{
    return guid.B == LocalReferenceMarker || guid.B == PrefabReferenceMarker;
}

// The owner of the importers the engine modules register for the cook.
constexpr uint8_t CookModuleToken = 0;

// The services one cook needs, stopped again in reverse order whatever happens.
class CookServices
{
public:
    explicit CookServices(const std::string& root)
    {
        PathSchemes::Register("project", root);
        Glsl::InstallShaderAssetCompiler(); // shaders compile here, never in the player
        SceneSystem::Initialize(); // starts the type registry and registers the scene and prefab importers
        // The engine modules' importers, so what cooks is what the player's modules load.
        AnimationImpl::RegisterImporters(&CookModuleToken);
        AudioImpl::RegisterImporters(&CookModuleToken);
        PhysicsMaterial::RegisterImporter(reinterpret_cast<uint64_t>(&CookModuleToken));
        EffectSource::RegisterImporter(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&CookModuleToken)));
        PostProcessingImpl::RegisterImporters(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&CookModuleToken)));
        AssetDatabase::Initialize();
    }
    ~CookServices()
    {
        AnimationImpl::UnregisterImporters();
        AudioImpl::UnregisterImporters();
        ImporterRegistry::Unregister(DeclaredImporterOf(PhysicsMaterial::StaticType()));
        EffectSource::UnregisterImporter();
        PostProcessingImpl::UnregisterImporters();
        AssetDatabase::Terminate();
        SceneSystem::Terminate();
        PathSchemes::Unregister("project");
    }
    CookServices(const CookServices&) = delete;
    CookServices& operator=(const CookServices&) = delete;
};

struct CookedProduct
{
    PackageWriterAsset entry;
    std::vector<Guid> references;
    std::string source;
};

// An advisory lock on the content root for the whole cook: two cooks of one folder would otherwise
// hand out ids and write sidecars and the index at once. A second cook waits for the first.
class ContentRootLock
{
public:
    explicit ContentRootLock(const std::string& root)
    {
        Descriptor = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Descriptor < 0)
            return;
        if (::flock(Descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            Held = true;
            return;
        }
        // A warning: the tools show nothing less, and a cook that waits silently looks hung.
        QF_LOG_WARN("Cook", "another cook of '{}' is running. Waiting for it to finish", root);
        while (!Held)
        {
            if (::flock(Descriptor, LOCK_EX) == 0)
                Held = true;
            else if (errno != EINTR)
                break;
        }
    }
    ~ContentRootLock()
    {
        if (Descriptor >= 0)
            ::close(Descriptor); // closing the last descriptor releases the lock
    }
    ContentRootLock(const ContentRootLock&) = delete;
    ContentRootLock& operator=(const ContentRootLock&) = delete;
    bool IsHeld() const { return Held; }

private:
    int Descriptor = -1;
    bool Held = false;
};

// A killed cook leaves its staging file behind: staging files of processes that no longer run are
// removed, so the output folder doesn't collect a package-sized file per interrupted cook.
void RemoveAbandonedStaging(const std::string& folder)
{
    std::error_code code;
    std::filesystem::directory_iterator walk(folder, code);
    for (; !code && walk != std::filesystem::directory_iterator(); walk.increment(code))
    {
        const std::string name = walk->path().filename().string();
        unsigned long process = 0;
        unsigned count = 0;
        int end = 0;
        if (std::sscanf(name.c_str(), ".qfcook-%lu-%u.cooking%n", &process, &count, &end) != 2 ||
            size_t(end) != name.size() || process == 0 || process > 0x7fffffff)
            continue;
        if (::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH)
        {
            std::error_code removeError;
            std::filesystem::remove(walk->path(), removeError);
        }
    }
}

// Cooks one loaded product into a package entry; every record shares the package's string table.
bool CookProduct(Asset& asset, const Guid& guid, const std::string& name, CookedStringTable& strings,
                 CookedProduct& out, std::string& error)
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    CookedWriter recordWriter(record, strings, &out.references);
    CookedWriter payloadWriter(payload, strings, &out.references);
    if (!asset.Cook(recordWriter, payloadWriter))
    {
        error = fmt::format("'{}' ({}) couldn't be cooked", name, guid.ToString());
        return false;
    }
    out.entry.Id = guid;
    out.entry.TypeHash = asset.GetTypeHash();
    out.entry.Name = name;
    out.entry.Descriptor = std::move(record);
    out.entry.HasRegion = !payload.empty();
    out.entry.Payload = std::move(payload);
    out.entry.Streamed = payloadWriter.Streamed && out.entry.HasRegion;
    // The writer keeps a page stored when LZ4 doesn't pay; a streamed payload is always stored.
    out.entry.Codec = out.entry.Streamed ? PackageCodec::None : PackageCodec::Lz4Block;
    out.source = name;
    return true;
}

// Imports every source under Assets/ that has an importer, and every extra product its import offers.
bool CookSources(std::vector<CookedProduct>& products, CookedStringTable& strings, std::string& error)
{
    std::vector<SourceListing> sources;
    AssetDatabase::ListSources(sources);
    for (const SourceListing& source : sources)
    {
        if (!source.path.starts_with(SourcePrefix) || !AssetDatabase::CanImport(source.path))
            continue;
        Asset* main = AssetDatabase::LoadProduct(source.assetId);
        if (main == nullptr)
        {
            error = fmt::format("'{}' didn't import", source.path);
            return false;
        }
        CookedProduct cooked;
        const bool ok = CookProduct(*main, source.assetId, source.path, strings, cooked, error);
        AssetDatabase::ReleaseRef(main);
        if (!ok)
            return false;
        products.push_back(std::move(cooked));

        std::vector<ProductListing> extras;
        AssetDatabase::ListProductsOfSource(source.assetId, extras);
        for (const ProductListing& extra : extras)
        {
            // A product extracted into a file under Assets/ is that file's main asset from then on,
            // cooked once as its own source.
            if (extra.guid == source.assetId ||
                (extra.extractedPath.starts_with(SourcePrefix) && AssetDatabase::CanImport(extra.extractedPath)))
                continue;
            Asset* asset = AssetDatabase::LoadProduct(extra.guid);
            const std::string name = fmt::format("{}:{}", source.path, extra.name.empty() ? extra.key : extra.name);
            // The source imported, so a product it doesn't load is one its latest import no longer makes (a
            // mesh removed from a glTF file): the database has said so, its sidecar keeps the id in case it
            // returns, and the package leaves it out. Anything still referring to it fails the resolve check.
            if (asset == nullptr)
                continue;
            CookedProduct product;
            const bool cookedExtra = CookProduct(*asset, extra.guid, name, strings, product, error);
            AssetDatabase::ReleaseRef(asset);
            if (!cookedExtra)
                return false;
            products.push_back(std::move(product));
        }
    }
    return true;
}

// Turns references into package dependencies: each must name a product of this package.
bool LinkDependencies(std::vector<CookedProduct>& products, std::string& error)
{
    std::unordered_set<Guid, GuidHash> cooked;
    for (const CookedProduct& product : products)
        cooked.insert(product.entry.Id);
    for (CookedProduct& product : products)
    {
        std::unordered_set<Guid, GuidHash> seen;
        for (const Guid& reference : product.references)
        {
            if (reference.IsZero() || IsMarkedReference(reference) || reference == product.entry.Id ||
                !seen.insert(reference).second)
                continue;
            if (!cooked.contains(reference))
            {
                error = fmt::format("'{}' refers to {}, which isn't in the content", product.source, reference.ToString());
                return false;
            }
            product.entry.Dependencies.push_back(reference);
        }
    }
    return true;
}

// The manifest as the player reads it: every scene named by "path" gets the guid of its source.
bool BuildManifest(const std::string& manifestPath, const std::unordered_map<Guid, uint64_t, GuidHash>& types,
                   std::string& out, std::vector<Guid>& sceneGuids, std::string& error)
{
    std::string text;
    if (!Tools::ReadWholeFile(manifestPath, text))
    {
        error = fmt::format("'{}' couldn't be read", manifestPath);
        return false;
    }
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value document;
    if (!JSON::Parse(document, text, arena) || !document.IsObject())
    {
        error = fmt::format("'{}' isn't valid JSON", manifestPath);
        return false;
    }
    if (document.Get("formatVersion").AsNumber() != 2)
    {
        error = fmt::format("'{}' isn't a format 2 boot manifest", manifestPath);
        return false;
    }
    const JSON::Value& scenes = document.Get("scenes");
    if (!scenes.IsNull() && !scenes.IsArray())
    {
        error = fmt::format("'{}': \"scenes\" isn't an array", manifestPath);
        return false;
    }

    std::deque<std::string> texts; // the views of the written document point here
    JSON::Value written(JSON::Kind::Object);
    for (size_t member = 0; member < document.Size(); ++member)
    {
        const std::string_view key = document.MemberKey(member);
        if (key != "scenes")
        {
            written.Add(key, document.MemberValue(member));
            continue;
        }
        JSON::Value& list = written.Add(key, JSON::Value(JSON::Kind::Array));
        for (size_t index = 0; index < scenes.Size(); ++index)
        {
            const JSON::Value& entry = scenes.At(index);
            const std::string path = Path::Normalize(entry.Get("path").AsString());
            if (!entry.IsObject() || path.empty())
            {
                error = fmt::format("'{}': scene {} has no \"path\"", manifestPath, index);
                return false;
            }
            const Guid guid = AssetDatabase::FindGuidByPath(path);
            const auto type = types.find(guid);
            if (guid.IsZero() || type == types.end())
            {
                error = fmt::format("'{}': scene '{}' isn't a source of the content", manifestPath, path);
                return false;
            }
            if (type->second != SceneAssetHash)
            {
                error = fmt::format("'{}': '{}' isn't a scene", manifestPath, path);
                return false;
            }
            sceneGuids.push_back(guid);
            JSON::Value& scene = list.Append(JSON::Value(JSON::Kind::Object));
            scene.Add("path", JSON::Value(std::string_view(texts.emplace_back(path))));
            scene.Add("guid", JSON::Value(std::string_view(texts.emplace_back(guid.ToString()))));
        }
    }
    out = JSON::Serialize(written, true);
    return true;
}

bool ReadIcons(const std::string& root, std::vector<IconImageSource>& icons, std::string& error)
{
    const std::filesystem::path folder = std::filesystem::path(root) / "WindowIcons";
    std::error_code code;
    if (!std::filesystem::is_directory(folder, code))
        return true;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code))
        if (entry.is_regular_file(code) && entry.path().extension() == ".pam")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
    {
        std::vector<uint8_t> bytes;
        IconImageSource image;
        std::string reason;
        if (!Tools::ReadWholeFile(file, bytes) || !ParsePamIcon(bytes, image, reason))
        {
            error = fmt::format("'{}' isn't a window icon ({})", file, reason.empty() ? "unreadable" : reason);
            return false;
        }
        icons.push_back(std::move(image));
    }
    return true;
}

bool ReadPamToken(const std::vector<uint8_t>& bytes, size_t& cursor, std::string& token)
{
    token.clear();
    while (cursor < bytes.size() && (bytes[cursor] == ' ' || bytes[cursor] == '\t' || bytes[cursor] == '\r'))
        ++cursor;
    while (cursor < bytes.size() && bytes[cursor] != ' ' && bytes[cursor] != '\t' && bytes[cursor] != '\r' &&
           bytes[cursor] != '\n')
        token.push_back(static_cast<char>(bytes[cursor++]));
    return !token.empty();
}
} // namespace

bool ParsePamIcon(const std::vector<uint8_t>& bytes, IconImageSource& image, std::string& error)
{
    size_t cursor = 0;
    std::string token;
    if (!ReadPamToken(bytes, cursor, token) || token != "P7")
    {
        error = "not a PAM file";
        return false;
    }
    uint64_t width = 0, height = 0, depth = 0, maxValue = 0;
    std::string tupleType;
    bool ended = false;
    while (!ended && cursor < bytes.size())
    {
        if (bytes[cursor] == '\n')
        {
            ++cursor;
            continue;
        }
        if (bytes[cursor] == '#')
        {
            while (cursor < bytes.size() && bytes[cursor] != '\n')
                ++cursor;
            continue;
        }
        std::string key, value;
        if (!ReadPamToken(bytes, cursor, key))
            continue;
        if (key == "ENDHDR")
        {
            while (cursor < bytes.size() && bytes[cursor] != '\n')
                ++cursor;
            ++cursor; // the header ends with its line
            ended = true;
            break;
        }
        if (!ReadPamToken(bytes, cursor, value) || value.size() > 9)
        {
            error = fmt::format("header entry {} has no value", key);
            return false;
        }
        const uint64_t number = value.find_first_not_of("0123456789") == std::string::npos ? std::stoull(value) : 0;
        if (key == "WIDTH")
            width = number;
        else if (key == "HEIGHT")
            height = number;
        else if (key == "DEPTH")
            depth = number;
        else if (key == "MAXVAL")
            maxValue = number;
        else if (key == "TUPLTYPE")
            tupleType = value;
    }
    if (!ended || depth != 4 || maxValue != 255 || tupleType != "RGB_ALPHA")
    {
        error = "expected DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA";
        return false;
    }
    if (width == 0 || height == 0 || width > LargestIconSide || height > LargestIconSide)
    {
        error = fmt::format("size {}x{} is outside 1..{}", width, height, LargestIconSide);
        return false;
    }
    const uint64_t size = width * height * 4;
    if (cursor > bytes.size() || bytes.size() - cursor != size)
    {
        error = fmt::format("expected {} bytes of pixels", size);
        return false;
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(cursor), bytes.end());
    return true;
}

std::string BuildIconDocument(const std::vector<IconImageSource>& images)
{
    std::string document;
    for (const IconImageSource& image : images)
    {
        document.append(reinterpret_cast<const char*>(&image.width), 4);
        document.append(reinterpret_cast<const char*>(&image.height), 4);
        document.append(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
    }
    return document;
}

bool CookContent(const ContentCookOptions& options, ContentCookResult& result, std::string& error)
{
    result = {};
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(options.contentRoot, code);
    const std::string root = Path::Normalize(absolute.string());
    if (code || !std::filesystem::is_directory(absolute, code))
    {
        error = fmt::format("'{}' isn't a directory", options.contentRoot);
        return false;
    }

    const ContentRootLock lock(root);
    if (!lock.IsHeld())
    {
        error = fmt::format("'{}' couldn't be locked for the cook ({})", options.contentRoot, std::strerror(errno));
        return false;
    }

    std::vector<CookedProduct> products;
    CookedStringTable strings;
    std::unordered_map<Guid, uint64_t, GuidHash> types;
    std::string manifest;
    std::vector<Guid> sceneGuids;
    {
        CookServices services(root);
        if (!AssetDatabase::ScanProjectDirectory())
        {
            error = "a source's sidecar isn't readable JSON (the log names it); fix or delete the sidecar";
            return false;
        }
        if (!CookSources(products, strings, error) || !LinkDependencies(products, error))
            return false;
        for (const CookedProduct& product : products)
            types[product.entry.Id] = product.entry.TypeHash;
        if (!BuildManifest(Path::Join(root, "BootManifest.json"), types, manifest, sceneGuids, error))
            return false;
    }

    PackageWriter writer;
    for (const std::string& text : strings.Strings)
        writer.AddString(text); // first, so the indices the records hold are the package's
    std::vector<Guid> expected;
    for (CookedProduct& product : products)
    {
        expected.push_back(product.entry.Id);
        writer.AddAsset(std::move(product.entry));
    }
    writer.AddDocument(ManifestDocument, manifest);
    std::string settings;
    if (Tools::ReadWholeFile(Path::Join(root, "ProjectSettings.ini"), settings) && !settings.empty())
        writer.AddDocument(ProjectSettingsDocument, settings);
    std::vector<IconImageSource> icons;
    if (!ReadIcons(root, icons, error))
        return false;
    if (!icons.empty())
        writer.AddDocument(WindowIconsDocument, BuildIconDocument(icons));

    const std::string parent = Path::Parent(options.outputPath);
    if (!parent.empty())
        std::filesystem::create_directories(parent, code);
    // Each cook stages under a name of its own: cooks into one output never write one file at once.
    static std::atomic<uint32_t> stagingCount{0};
    const std::string folder = parent.empty() ? std::string(".") : parent;
    RemoveAbandonedStaging(folder);
    const std::string staging =
        Path::Join(folder, fmt::format(".qfcook-{}-{}.cooking", ::getpid(), stagingCount.fetch_add(1)));
    if (!writer.WriteFile(staging, error))
        return false;
    expected.insert(expected.end(), sceneGuids.begin(), sceneGuids.end());
    if (!AssetDatabase::CheckPackageResolves(staging, expected, error))
    {
        std::filesystem::remove(staging, code);
        return false;
    }
    std::filesystem::rename(staging, options.outputPath, code);
    if (code)
    {
        error = fmt::format("'{}' couldn't be replaced ({})", options.outputPath, code.message());
        std::filesystem::remove(staging, code);
        return false;
    }
    result.assetCount = static_cast<uint32_t>(products.size());
    result.sceneCount = static_cast<uint32_t>(sceneGuids.size());
    result.iconCount = static_cast<uint32_t>(icons.size());
    result.packageBytes = std::filesystem::file_size(options.outputPath, code);
    return true;
}
} // namespace Quillfern
