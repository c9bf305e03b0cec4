// The localization service: language selection, the fallback chain and lookups over string tables.
#include <Quillfern/Core/Localization.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/StringTableAsset.h>

#include <algorithm>
#include <new>

namespace Quillfern
{
QF_REFLECT(LocalizationSettings)
{
    type.Constructible();
    type.TypeAttribute(Attr::SettingsCategory("Localization"));
    QF_FIELD(defaultLanguage, Attr::Mutability(0));
}

namespace
{
constexpr const char* LogCategory = "Localization";
constexpr std::string_view CategoryPath = "Localization";
constexpr std::string_view FallbackDefaultLanguage = "en";

using CoreString = std::pmr::string;
template <typename T> using CoreVector = std::pmr::vector<T>;

struct LocalizationState
{
    explicit LocalizationState(std::pmr::memory_resource* resource)
        : currentLanguage(resource), systemLanguage(resource), explicitTables(resource), discoveredTables(resource),
          chainKey(resource), chain(resource), rawDefault(resource), defaultLanguage(resource), searchOrder(resource),
          searchRows(resource)
    {
    }

    CoreString currentLanguage;
    bool followSystem = true;
    CoreString systemLanguage;
    bool systemLanguageRead = false;
    CoreVector<uint64_t> explicitTables;   // oldest first
    CoreVector<uint64_t> discoveredTables; // each holds one asset reference
    bool tablesLoaded = false;
    uint32_t revision = 0;
    CoreString chainKey; // "current|default" the chain was built for
    CoreVector<CoreString> chain;

    // The setting's text as last read and its normal form: a lookup re-reads the setting every time but
    // normalizes it only when it changed.
    CoreString rawDefault;
    CoreString defaultLanguage;
    bool defaultRead = false;

    // The tables of one lookup, resolved once and kept between lookups to avoid allocating.
    CoreVector<const StringTableAsset*> searchOrder;
    CoreVector<int64_t> searchRows; // per table of searchOrder: the key's row, -1 absent, -2 not probed yet
};

LocalizationState* State = nullptr;

uint64_t StringTableTypeHash() { return StringTableAsset::StaticType()->Hash; }

const StringTableAsset* ResolveTable(uint64_t handle)
{
    if (handle == 0)
        return nullptr;
    return dynamic_cast<const StringTableAsset*>(ObjectRegistry::Resolve(handle));
}

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

template <typename List> bool Contains(const List& chain, std::string_view tag)
{
    for (const auto& entry : chain)
        if (std::string_view(entry) == tag)
            return true;
    return false;
}

template <typename List> void AppendChain(std::string_view tag, List& chain)
{
    auto append = [&chain](std::string_view entry) {
        if (!entry.empty() && !Contains(chain, entry))
            chain.emplace_back(entry);
    };
    append(tag);
    if (tag.size() == 5)
    {
        if (tag == "zh-CN" || tag == "zh-SG")
            append("zh-Hans");
        else if (tag == "zh-TW" || tag == "zh-HK" || tag == "zh-MO")
            append("zh-Hant");
    }
    for (size_t cut = tag.rfind('-'); cut != std::string_view::npos; cut = tag.rfind('-'))
    {
        tag = tag.substr(0, cut);
        append(tag);
    }
}

void RefreshTables(LocalizationState& state)
{
    for (uint64_t handle : state.discoveredTables)
        if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
            AssetDatabase::ReleaseRef(asset);
    state.discoveredTables.clear();

    const uint64_t typeHash = StringTableTypeHash();
    std::vector<Guid> guids;
    AssetDatabase::ListAssetsOfType(typeHash, guids);
    for (const Guid& guid : guids)
    {
        Asset* asset = AssetDatabase::LoadProduct(guid);
        if (asset == nullptr)
            continue;
        if (asset->GetTypeHash() == typeHash && dynamic_cast<StringTableAsset*>(asset) != nullptr)
            state.discoveredTables.push_back(asset->GetHandle());
        else
            AssetDatabase::ReleaseRef(asset);
    }
    state.tablesLoaded = true;
    ++state.revision;
}

// The state, created on first use; the table lists are whatever they were.
LocalizationState& EnsureState()
{
    if (State == nullptr)
    {
        std::pmr::memory_resource* resource = Memory::GetResource(MemoryTag::Core);
        void* memory = resource->allocate(sizeof(LocalizationState), alignof(LocalizationState));
        State = new (memory) LocalizationState(resource);
    }
    return *State;
}

// The state with the content's tables loaded, and loaded again when one of them was destroyed behind
// the service's back. Everything that searches tables or sums revisions comes through here.
LocalizationState& GetState()
{
    LocalizationState& state = EnsureState();
    bool fresh = state.tablesLoaded;
    for (size_t i = 0; fresh && i < state.discoveredTables.size(); ++i)
        fresh = state.discoveredTables[i] != 0 && ObjectRegistry::Resolve(state.discoveredTables[i]) != nullptr;
    if (!fresh)
        RefreshTables(state);
    return state;
}

const CoreString& SystemLanguageOf(LocalizationState& state)
{
    if (!state.systemLanguageRead)
    {
        state.systemLanguage = Localization::NormalizeLanguageTag(Platform::GetUserLocaleName());
        state.systemLanguageRead = true;
    }
    return state.systemLanguage;
}

const CoreString& LanguageOf(LocalizationState& state)
{
    return state.followSystem ? SystemLanguageOf(state) : state.currentLanguage;
}

// The category's live instance, declared on first use; null when the path is taken by another type or
// the declaration is refused.
const LocalizationSettings* FindSettings()
{
    const TypeInfo* type = LocalizationSettings::StaticType();
    const SettingsCategoryRecord* record = Settings::FindCategoryRecord(CategoryPath);
    if (record == nullptr)
    {
        Settings::DeclareCategory(CategoryPath, type, static_cast<uint8_t>(SettingsScope::Project), 0);
        record = Settings::FindCategoryRecord(CategoryPath);
    }
    if (record == nullptr || record->type != type || record->live == nullptr)
        return nullptr;
    return static_cast<const LocalizationSettings*>(record->live);
}

const CoreString& DefaultLanguageOf(LocalizationState& state)
{
    const LocalizationSettings* settings = FindSettings();
    const std::string_view raw = settings != nullptr ? std::string_view(settings->defaultLanguage) : FallbackDefaultLanguage;
    if (!state.defaultRead || state.rawDefault != raw)
    {
        state.rawDefault.assign(raw);
        state.defaultLanguage.assign(Localization::NormalizeLanguageTag(raw));
        state.defaultRead = true;
    }
    return state.defaultLanguage;
}

bool ChainKeyMatches(const CoreString& key, std::string_view language, std::string_view defaultLanguage)
{
    return key.size() == language.size() + 1 + defaultLanguage.size() &&
           std::string_view(key).substr(0, language.size()) == language && key[language.size()] == '|' &&
           std::string_view(key).substr(language.size() + 1) == defaultLanguage;
}

const CoreVector<CoreString>& ChainOf(LocalizationState& state)
{
    const CoreString& language = LanguageOf(state);
    const CoreString& defaultLanguage = DefaultLanguageOf(state);
    if (state.chain.empty() || !ChainKeyMatches(state.chainKey, language, defaultLanguage))
    {
        state.chainKey.assign(language);
        state.chainKey.push_back('|');
        state.chainKey.append(defaultLanguage);
        state.chain.clear();
        AppendChain(language, state.chain);
        AppendChain(defaultLanguage, state.chain);
    }
    return state.chain;
}
} // namespace

namespace Localization
{
std::string NormalizeLanguageTag(std::string_view text)
{
    const size_t cut = text.find_first_of(".@");
    if (cut != std::string_view::npos)
        text = text.substr(0, cut);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text == "C" || text == "POSIX")
        return {};

    std::string tag;
    tag.reserve(text.size());
    bool first = true;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find_first_of("-_", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        if (first)
        {
            for (char c : piece)
                tag.push_back(ToLower(c));
            first = false;
            continue;
        }
        tag.push_back('-');
        if (piece.size() == 2)
        {
            for (char c : piece)
                tag.push_back(ToUpper(c));
        }
        else if (piece.size() == 4)
        {
            tag.push_back(ToUpper(piece[0]));
            for (char c : piece.substr(1))
                tag.push_back(ToLower(c));
        }
        else
        {
            tag.append(piece);
        }
    }
    return tag;
}

void AppendLanguageChain(std::string_view tag, std::vector<std::string>& chain) { AppendChain(tag, chain); }

void SetLanguage(std::string_view language)
{
    LocalizationState& state = EnsureState();
    const std::string tag = NormalizeLanguageTag(language);
    if (!state.followSystem && std::string_view(state.currentLanguage) == tag)
        return;
    state.currentLanguage.assign(tag);
    state.followSystem = false;
    ++state.revision;
}

void FollowSystemLanguage()
{
    LocalizationState& state = EnsureState();
    if (state.followSystem)
        return;
    state.followSystem = true;
    ++state.revision;
}

std::string GetLanguage() { return std::string(LanguageOf(EnsureState())); }

std::string GetSystemLanguage() { return std::string(SystemLanguageOf(EnsureState())); }

std::string GetDefaultLanguage() { return std::string(DefaultLanguageOf(EnsureState())); }

std::vector<std::string> GetLanguageChain()
{
    const CoreVector<CoreString>& chain = ChainOf(EnsureState());
    return std::vector<std::string>(chain.begin(), chain.end());
}

bool Localize(std::string_view key, std::string& out)
{
    if (key.empty())
        return false;
    LocalizationState& state = GetState();
    const CoreVector<CoreString>& chain = ChainOf(state);

    // Resolve each table once per lookup, in search order: added tables newest first, then the
    // content's tables in the database's order.
    state.searchOrder.clear();
    for (auto handle = state.explicitTables.rbegin(); handle != state.explicitTables.rend(); ++handle)
        if (const StringTableAsset* table = ResolveTable(*handle))
            state.searchOrder.push_back(table);
    for (uint64_t handle : state.discoveredTables)
        if (const StringTableAsset* table = ResolveTable(handle))
            state.searchOrder.push_back(table);

    // Each table's row of the key is found at most once per lookup, on the first language that has a
    // column there, and reused for the fallback languages.
    constexpr int64_t NotProbed = -2;
    state.searchRows.assign(state.searchOrder.size(), NotProbed);
    const uint64_t keyHash = StringTableAsset::HashKey(key);
    // The language order comes first: a text of the current language in any table beats a fallback
    // language's text in an earlier table.
    for (const CoreString& language : chain)
    {
        for (size_t i = 0; i < state.searchOrder.size(); ++i)
        {
            const StringTableAsset* table = state.searchOrder[i];
            int64_t& row = state.searchRows[i];
            if (row == -1)
                continue; // the key isn't in this table
            const int32_t column = table->FindLanguage(language);
            if (column < 0)
                continue;
            if (row == NotProbed)
                row = table->FindRow(key, keyHash);
            if (row < 0)
                continue;
            const std::string_view text = table->GetCell(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
            if (!text.empty())
            {
                out.assign(text);
                return true;
            }
        }
    }
    return false;
}

std::string LocalizeOrKey(std::string_view key)
{
    std::string text;
    if (Localize(key, text))
        return text;
    return std::string(key);
}

uint32_t GetRevision()
{
    LocalizationState& state = GetState();
    uint32_t revision = state.revision;
    // Each listed table adds (its revision + 1) x an odd constant. A term of 1 for an unchanged table
    // would cancel the + 1 of removing it and leave the sum where it was; this term never equals 1 in
    // practice, so a removal always shows.
    auto add = [&revision](uint64_t handle) {
        if (const StringTableAsset* table = ResolveTable(handle))
            revision += (table->GetRevision() + 1u) * 0x9E3779B1u;
    };
    for (uint64_t handle : state.explicitTables)
        add(handle);
    for (uint64_t handle : state.discoveredTables)
        add(handle);
    return revision;
}

void AddTable(uint64_t table)
{
    if (table == 0)
        return;
    Object* object = ObjectRegistry::Resolve(table);
    if (object == nullptr)
        return;
    if (dynamic_cast<StringTableAsset*>(object) == nullptr)
    {
        // Searching it would read some other object as a table.
        QF_LOG_WARN(LogCategory, "AddTable: object {:#x} isn't a string table (ignored)", table);
        return;
    }
    LocalizationState& state = EnsureState();
    std::erase(state.explicitTables, table);
    state.explicitTables.push_back(table);
    ++state.revision;
}

void RemoveTable(uint64_t table)
{
    LocalizationState& state = EnsureState();
    if (std::erase(state.explicitTables, table) != 0)
        ++state.revision;
}

void ReloadTables() { RefreshTables(EnsureState()); }

void Shutdown()
{
    if (State == nullptr)
        return;
    LocalizationState* state = State;
    State = nullptr;
    // The references go back while the database still runs (its Terminate calls this first); a table
    // it already destroyed no longer resolves and is skipped.
    for (uint64_t handle : state->discoveredTables)
        if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
            AssetDatabase::ReleaseRef(asset);
    std::pmr::memory_resource* resource = Memory::GetResource(MemoryTag::Core);
    state->~LocalizationState();
    resource->deallocate(state, sizeof(LocalizationState), alignof(LocalizationState));
}
} // namespace Localization
} // namespace Quillfern
