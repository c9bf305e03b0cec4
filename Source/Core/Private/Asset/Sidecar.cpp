// Source sidecars (the source file name with ".meta" appended) and the project index ".assets.db".
// A sidecar holds a source's permanent identity: its asset id, its importer's type, the importer
// settings and the guid of every product its imports offered. Writers rebuild the whole document but
// keep every member they do not replace, including members they do not know.

#include "AssetDatabaseState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>

#include <fmt/format.h>

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

namespace Quillfern
{
namespace
{
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Guid GuidMember(const JSON::Value& object, std::string_view key) { return Guid::Parse(object.Get(key).AsString()); }

// JSON string values are views: every text a writer formats is kept here, where elements never move,
// until the document has been serialized.
using TextStore = std::deque<std::string>;

std::string_view Keep(TextStore& store, std::string text)
{
    store.push_back(std::move(text));
    return store.back();
}

IAssetImporter* ImporterForPath(std::string_view normalizedPath)
{
    return ImporterRegistry::FindByExtension(Path::Extension(normalizedPath));
}

// The importer's default settings for the source: an empty object when no importer claims it.
JSON::Value DefaultSettings(IAssetImporter* importer, std::string_view absolutePath)
{
    JSON::Value settings(JSON::Kind::Object);
    if (importer != nullptr)
        importer->FillDefaultSettings(absolutePath, settings);
    if (!settings.IsObject())
        settings = JSON::Value(JSON::Kind::Object);
    return settings;
}
} // namespace

void SidecarBuffer::Parse(std::string newText, JSON::Value& document)
{
    document = JSON::Value();
    arena.reset();
    hasArena = false;
    text = std::move(newText);
    arena = std::make_unique<Arena>(text.size() + 64, MemoryTag::Core);
    hasArena = true;
    const std::string_view body = AssetDatabaseDetail::WithoutByteOrderMark(text);
    if (!body.empty() && !JSON::Parse(document, body, *arena))
        document = JSON::Value();
}

std::string AssetDatabase::SidecarPath(std::string_view sourcePath)
{
    std::string path(sourcePath);
    path += ".meta";
    return Path::Normalize(path);
}

std::string AssetDatabase::FormatTypeHash(uint64_t typeHash) { return fmt::format("{:016x}", typeHash); }

void AssetDatabase::ParseTypeHash(std::string_view text, uint64_t& value)
{
    if (text.size() != 16)
        return;
    uint64_t parsed = 0;
    for (char c : text)
    {
        if (!IsHexDigit(c))
            return;
        const uint64_t digit = c <= '9' ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
        parsed = (parsed << 4) | digit;
    }
    value = parsed;
}

void AssetDatabase::ParseTypeHash(const JSON::Value& text, uint64_t& value)
{
    if (text.IsString())
        ParseTypeHash(text.string, value);
}

bool AssetDatabase::ReadSidecar(const std::string& sidecarPath, Guid& assetId, uint64_t& typeHash,
                                ProductRecordList* products)
{
    const std::string text = FileSystem::ReadText(sidecarPath, MemoryTag::Core);
    if (text.empty())
        return false;
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value document;
    if (!JSON::Parse(document, AssetDatabaseDetail::WithoutByteOrderMark(text), arena) || !document.IsObject())
        return false;
    assetId = GuidMember(document, "assetId");
    typeHash = 0;
    ParseTypeHash(document.Get("type"), typeHash);
    if (products != nullptr)
        ReadSidecarProducts(document, *products);
    return true;
}

void AssetDatabase::ReadSidecarProducts(const JSON::Value& sidecar, ProductRecordList& products)
{
    const JSON::Value& list = sidecar.Get("products");
    if (!list.IsArray())
        return;
    products.reserve(products.size() + list.Size());
    for (const JSON::Value& element : list.Elements())
    {
        ProductRecord record;
        record.key = std::string(element.Get("key").AsString());
        record.guid = GuidMember(element, "guid");
        record.name = std::string(element.Get("name").AsString());
        ParseTypeHash(element.Get("type"), record.typeHash);
        if (record.key.empty() || record.guid.IsZero())
            continue;
        products.push_back(std::move(record));
    }
}

bool AssetDatabase::WriteSidecar(const std::string& sidecarPath, const std::string& sourcePath, const Guid& assetId,
                                 uint64_t typeHash, const ProductRecordList* products, const JSON::Value* settings)
{
    // The old document's strings point into this text and arena; both outlive the serialization below.
    std::string oldText;
    if (FileSystem::Exists(sidecarPath))
        oldText = FileSystem::ReadText(sidecarPath, MemoryTag::Core);
    Arena arena(oldText.size() + 64, MemoryTag::Core);
    JSON::Value old;
    if (oldText.empty() || !JSON::Parse(old, AssetDatabaseDetail::WithoutByteOrderMark(oldText), arena) ||
        !old.IsObject())
        old = JSON::Value();

    TextStore texts;
    const std::string_view typeText = Keep(texts, FormatTypeHash(typeHash));

    JSON::Value document(JSON::Kind::Object);
    document.Add("assetId", JSON::Value(Keep(texts, assetId.ToString())));
    document.Add("type", JSON::Value(typeText));

    const JSON::Value& oldImporter = old.Get("importer");
    JSON::Value importer(JSON::Kind::Object);
    importer.Add("type", JSON::Value(typeText));
    if (settings != nullptr && settings->IsObject())
        importer.Add("settings", *settings);
    else if (oldImporter.IsObject() && oldImporter.Get("settings").IsObject())
        importer.Add("settings", oldImporter.Get("settings"));
    else
    {
        const std::string_view absolutePath = Keep(texts, PathSchemes::Resolve(sourcePath));
        importer.Add("settings", DefaultSettings(ImporterForPath(Path::Normalize(sourcePath)), absolutePath));
    }
    for (JSON::Member member : oldImporter.Members())
        if (member.key != "settings" && member.key != "type")
            importer.Add(member.key, member.value);
    document.Add("importer", std::move(importer));

    if (products != nullptr)
    {
        JSON::Value list(JSON::Kind::Array);
        for (const ProductRecord& record : *products)
        {
            JSON::Value product(JSON::Kind::Object);
            product.Add("key", JSON::Value(std::string_view(record.key)));
            product.Add("type", JSON::Value(Keep(texts, FormatTypeHash(record.typeHash))));
            product.Add("guid", JSON::Value(Keep(texts, record.guid.ToString())));
            if (!record.name.empty())
                product.Add("name", JSON::Value(std::string_view(record.name)));
            list.Append(std::move(product));
        }
        document.Add("products", std::move(list));
    }
    else if (const JSON::Value* oldProducts = old.Find("products"))
        document.Add("products", *oldProducts);

    const JSON::Value& oldDocument = old;
    for (JSON::Member member : oldDocument.Members())
        if (member.key != "type" && member.key != "importer" && member.key != "products" && member.key != "assetId")
            document.Add(member.key, member.value);

    return FileSystem::ReplaceText(sidecarPath, JSON::Serialize(document, true));
}

void AssetDatabase::Impl::ResolveIdentityLocked(SourceIdentity& out, const std::string& sourcePath,
                                                SidecarBuffer& buffer)
{
    out = SourceIdentity();
    const std::string normalized = Path::Normalize(sourcePath);
    out.absolutePath = PathSchemes::Resolve(normalized);
    std::error_code error;
    if (!std::filesystem::exists(out.absolutePath, error))
    {
        QF_DATABASE_LOG(Error, "ResolveIdentityLocked", "AssetDatabase: source '{}' doesn't exist", sourcePath);
        return;
    }

    const std::string sidecar = PathSchemes::Resolve(AssetDatabase::SidecarPath(normalized));
    buffer.Parse(FileSystem::ReadText(sidecar, MemoryTag::Core), out.sidecar);
    if (!out.sidecar.IsObject() && std::filesystem::is_regular_file(sidecar, error))
    {
        // Never overwritten: it holds the source's id, its settings and its products' ids.
        QF_DATABASE_LOG(Error, "ResolveIdentityLocked", "AssetDatabase: sidecar '{}' isn't readable JSON. '{}' is skipped",
                        sidecar, sourcePath);
        out = SourceIdentity();
        return;
    }

    bool hasId = false;
    if (out.sidecar.IsObject())
    {
        out.assetId = GuidMember(out.sidecar, "assetId");
        AssetDatabase::ParseTypeHash(out.sidecar.Get("type"), out.typeHash);
        hasId = !out.assetId.IsZero();
    }

    out.importer = ImporterForPath(normalized);
    if (out.importer == nullptr)
    {
        QF_DATABASE_LOG(Error, "ResolveIdentityLocked", "AssetDatabase: no importer for '{}'", sourcePath);
        out.assetId = Guid{};
        out.typeHash = 0;
        out.sidecar = JSON::Value();
        return;
    }

    if (!hasId || out.typeHash == 0)
    {
        // A packaged build never writes sidecars, whatever it finds beside its executable: a source
        // without a complete identity is not a source of this build.
        if (RefuseWriteLocked("ResolveIdentityLocked"))
        {
            out = SourceIdentity();
            return;
        }
        bool written = false;
        if (hasId)
        {
            // A good id without a usable type: the id stays, the settings are the defaults overlaid
            // with the old values, and old keys the defaults lack follow them.
            out.typeHash = out.importer->GetAssetTypeHash();
            const JSON::Value defaults = DefaultSettings(out.importer, out.absolutePath);
            const JSON::Value& oldSettings = out.sidecar.Get("importer").Get("settings");
            JSON::Value merged(JSON::Kind::Object);
            for (JSON::Member member : defaults.Members())
            {
                const JSON::Value* kept = oldSettings.IsObject() ? oldSettings.Find(member.key) : nullptr;
                merged.Add(member.key, kept != nullptr ? *kept : member.value);
            }
            if (oldSettings.IsObject())
                for (JSON::Member member : oldSettings.Members())
                    if (defaults.Find(member.key) == nullptr)
                        merged.Add(member.key, member.value);
            written = AssetDatabase::WriteSidecar(sidecar, normalized, out.assetId, out.typeHash, nullptr, &merged);
        }
        else
        {
            // An id this run gave the source while its sidecar could not be written is given again, so
            // the source does not take a new identity at every resolution.
            // A deleted sidecar gets back the id the database knows for the path, so references to the
            // source keep resolving.
            auto earlier = UnwrittenIdentities.find(sourcePath);
            auto known = SourcePaths.find(sourcePath);
            auto owner = known != SourcePaths.end() ? SourceIds.find(known->second) : SourceIds.end();
            ProductRecordList products;
            if (earlier != UnwrittenIdentities.end())
                out.assetId = earlier->second;
            else if (owner != SourceIds.end() && !owner->first.IsZero() && owner->second == sourcePath)
            {
                out.assetId = owner->first;
                KnownProductRecords(out.assetId, Products, products);
            }
            else
                out.assetId = AssetDatabase::NewGuid();
            out.typeHash = out.importer->GetAssetTypeHash();
            written = AssetDatabase::WriteSidecar(sidecar, normalized, out.assetId, out.typeHash,
                                                  products.empty() ? nullptr : &products, nullptr);
        }
        if (written)
            UnwrittenIdentities.erase(sourcePath);
        else if (UnwrittenIdentities.emplace(sourcePath, out.assetId).second)
            QF_DATABASE_LOG(Warn, "ResolveIdentityLocked",
                            "AssetDatabase: couldn't write sidecar '{}'. The id of '{}' lasts only until exit", sidecar,
                            sourcePath);
        out.sidecar = JSON::Value();
        buffer.Parse(FileSystem::ReadText(sidecar, MemoryTag::Core), out.sidecar);
    }

    RecordSourceLocked(out.assetId, sourcePath);
    out.valid = true;
}

void AssetDatabase::Impl::WriteIndex()
{
    // The index belongs to the source tree: a packaged build neither reads its ids into sources nor
    // writes it.
    if (Package.IsMounted())
        return;
    const std::string path = PathSchemes::Resolve(Path::Normalize("project://.assets.db"));
    // Unregistered scheme: the path comes back unchanged and names no project.
    if (path.find("://") != std::string::npos)
        return;

    auto isProjectPath = [](const std::string& sourcePath) {
        return sourcePath.size() >= 7 && sourcePath.compare(0, 7, "project") == 0;
    };

    TextStore texts;
    JSON::Value root(JSON::Kind::Object);
    root.Add("version", JSON::Value(1));

    JSON::Value entries(JSON::Kind::Object);
    for (const auto& [id, sourcePath] : SourceIds)
        if (isProjectPath(sourcePath))
            entries.Add(Keep(texts, id.ToString()), JSON::Value(std::string_view(sourcePath)));
    root.Add("entries", std::move(entries));

    JSON::Value products(JSON::Kind::Object);
    for (const auto& [guid, entry] : Products)
    {
        auto source = SourceIds.find(entry.sourceId);
        if (source == SourceIds.end() || !isProjectPath(source->second))
            continue;
        JSON::Value product(JSON::Kind::Object);
        product.Add("source", JSON::Value(Keep(texts, entry.sourceId.ToString())));
        product.Add("key", JSON::Value(std::string_view(entry.key)));
        if (!entry.name.empty())
            product.Add("name", JSON::Value(std::string_view(entry.name)));
        products.Add(Keep(texts, guid.ToString()), std::move(product));
    }
    root.Add("products", std::move(products));

    if (!FileSystem::ReplaceText(path, JSON::Serialize(root, true)))
        QF_DATABASE_LOG(Warn, "WriteIndex", "AssetDatabase: couldn't write the project index '{}'", path);
}

void AssetDatabase::WriteIndex()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (state.RefuseWriteLocked("WriteIndex"))
        return;
    state.WriteIndex();
}
} // namespace Quillfern
