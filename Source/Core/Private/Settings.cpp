// Settings service: categories of reflected plain structs filled from three INI documents.
#include <Quillfern/Core/Config.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/DynamicLibrary.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/ScreenSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeInfo.h>

#include "TimeSettingsReflection.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

namespace Quillfern
{
namespace
{
constexpr const char* LogCategory = "Settings";

struct SettingsState
{
    SettingsPaths paths;
    Config documents[SettingsScopeCount];
    // The packaged project text as parsed; Save compares Project values against it.
    Config projectBaseline;
    // A document whose file exists but could not be read is never rewritten: its content is unknown, and
    // writing ours over it would wipe the user's values.
    bool unreadable[SettingsScopeCount] = {};
    bool initialized = false;
    std::pmr::vector<SettingsCategoryRecord*> categories{Memory::GetResource(MemoryTag::Core)};
};

SettingsState* AdoptedState = nullptr;

SettingsState& State()
{
    if (AdoptedState != nullptr)
        return *AdoptedState;
    static SettingsState own;
    return own;
}

// How a field's value is stored in the INI text.
enum class FieldForm : uint8_t
{
    Unsupported,
    Bool,
    Signed,
    Unsigned,
    Float32,
    Float64,
    String,
    Enum,
};

FieldForm FormOf(const FieldInfo& field)
{
    const TypeInfo* type = field.Type;
    if (type == nullptr || (field.Flags & FieldVector) != 0)
        return FieldForm::Unsupported;
    if ((type->Flags & TypeEnum) != 0)
        return field.Size >= 1 && field.Size <= 8 ? FieldForm::Enum : FieldForm::Unsupported;
    switch (type->Hash)
    {
    case BuiltinHash::Bool: return FieldForm::Bool;
    case BuiltinHash::I8:
    case BuiltinHash::I16:
    case BuiltinHash::I32:
    case BuiltinHash::I64: return FieldForm::Signed;
    case BuiltinHash::U8:
    case BuiltinHash::U16:
    case BuiltinHash::U32:
    case BuiltinHash::U64: return FieldForm::Unsigned;
    case BuiltinHash::F32: return FieldForm::Float32;
    case BuiltinHash::F64: return FieldForm::Float64;
    case BuiltinHash::Str: return FieldForm::String;
    default: return FieldForm::Unsupported;
    }
}

// Scratch storage for one value read from text, so a value is checked before it touches the live field.
struct ValueBuffer
{
    alignas(8) unsigned char bytes[8] = {};
    std::string text;
};

uint64_t LoadBits(const void* address, uint64_t size)
{
    uint64_t bits = 0;
    std::memcpy(&bits, address, size); // little-endian: the low bytes hold the value
    return bits;
}

int64_t SignExtend(uint64_t bits, uint64_t size)
{
    if (size >= 8)
        return static_cast<int64_t>(bits);
    const uint64_t shift = 64 - size * 8;
    return static_cast<int64_t>(bits << shift) >> shift;
}

bool FitsSigned(int64_t value, uint64_t size)
{
    if (size >= 8)
        return true;
    const int64_t limit = int64_t{1} << (size * 8 - 1);
    return value >= -limit && value < limit;
}

bool FitsUnsigned(int64_t value, uint64_t size)
{
    return value >= 0 && (size >= 8 || static_cast<uint64_t>(value) < (uint64_t{1} << (size * 8)));
}

// Reads text as the field's value into the buffer. False when the text does not read completely as the
// type or lies outside the field's range: an out-of-range number cut to the field's width would be a
// value nobody wrote.
bool ReadValue(const FieldInfo& field, FieldForm form, std::string_view text, ValueBuffer& out)
{
    switch (form)
    {
    case FieldForm::Bool:
    {
        bool value = false;
        if (!Config::TryParseBool(text, value))
            return false;
        out.bytes[0] = value ? 1 : 0;
        return true;
    }
    case FieldForm::Signed:
    case FieldForm::Unsigned:
    {
        int64_t value = 0;
        if (!Config::TryParseInt(text, value))
        {
            // u64 is written as the signed form of its bits, but a hand-written value above 2^63 - 1
            // means the same bits.
            uint64_t unsignedValue = 0;
            const char* end = text.data() + text.size();
            if (form != FieldForm::Unsigned || field.Size != 8 || text.empty() ||
                std::from_chars(text.data(), end, unsignedValue, 10).ptr != end)
                return false;
            value = static_cast<int64_t>(unsignedValue);
        }
        else if (form == FieldForm::Signed ? !FitsSigned(value, field.Size)
                                           : field.Size < 8 && !FitsUnsigned(value, field.Size))
        {
            return false;
        }
        std::memcpy(out.bytes, &value, field.Size);
        return true;
    }
    case FieldForm::Float32:
    {
        double value = 0.0;
        if (!Config::TryParseFloat(text, value))
            return false;
        if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
            return false;
        const float narrowed = static_cast<float>(value);
        std::memcpy(out.bytes, &narrowed, sizeof(narrowed));
        return true;
    }
    case FieldForm::Float64:
    {
        double value = 0.0;
        if (!Config::TryParseFloat(text, value))
            return false;
        std::memcpy(out.bytes, &value, sizeof(value));
        return true;
    }
    case FieldForm::String: out.text.assign(text); return true;
    case FieldForm::Enum:
    {
        const TypeInfo* type = field.Type;
        uint64_t value = 0;
        if (const EnumEntry* entry = type->FindEnumByName(text))
        {
            value = static_cast<uint64_t>(entry->Value);
        }
        else
        {
            int64_t number = 0;
            if (!Config::TryParseInt(text, number) || !(FitsSigned(number, field.Size) || FitsUnsigned(number, field.Size)))
                return false;
            value = static_cast<uint64_t>(number);
        }
        value = type->MaskEnumValue(value);
        std::memcpy(out.bytes, &value, field.Size);
        return true;
    }
    case FieldForm::Unsupported: return false;
    }
    return false;
}

void* FieldAddress(const FieldInfo& field, void* instance) { return field.AddressOf(instance); }

void StoreValue(const FieldInfo& field, FieldForm form, const ValueBuffer& value, void* instance)
{
    void* address = FieldAddress(field, instance);
    if (form == FieldForm::String)
        *static_cast<std::string*>(address) = value.text;
    else
        std::memcpy(address, value.bytes, field.Size);
}

bool ValueEquals(const FieldInfo& field, FieldForm form, const ValueBuffer& value, void* instance)
{
    const void* address = FieldAddress(field, instance);
    if (form == FieldForm::String)
        return *static_cast<const std::string*>(address) == value.text;
    return std::memcmp(address, value.bytes, field.Size) == 0;
}

bool FieldsEqual(const FieldInfo& field, FieldForm form, void* a, void* b)
{
    const void* left = FieldAddress(field, a);
    const void* right = FieldAddress(field, b);
    if (form == FieldForm::String)
        return *static_cast<const std::string*>(left) == *static_cast<const std::string*>(right);
    return std::memcmp(left, right, field.Size) == 0;
}

void CopyField(const FieldInfo& field, FieldForm form, void* from, void* to)
{
    void* target = FieldAddress(field, to);
    const void* source = FieldAddress(field, from);
    if (form == FieldForm::String)
        *static_cast<std::string*>(target) = *static_cast<const std::string*>(source);
    else
        std::memmove(target, source, field.Size);
}

void WriteValue(Config& document, std::string_view section, const FieldInfo& field, FieldForm form, void* instance)
{
    const void* address = FieldAddress(field, instance);
    const std::string_view key = field.Name;
    switch (form)
    {
    case FieldForm::Bool: document.SetBool(section, key, *static_cast<const unsigned char*>(address) != 0); break;
    case FieldForm::Signed: document.SetInt(section, key, SignExtend(LoadBits(address, field.Size), field.Size)); break;
    case FieldForm::Unsigned:
        // u64 above 2^63 - 1 is written as the negative number of the same bits; reading restores them.
        document.SetInt(section, key, static_cast<int64_t>(LoadBits(address, field.Size)));
        break;
    case FieldForm::Float32:
    {
        float value = 0.0f;
        std::memcpy(&value, address, sizeof(value));
        document.SetFloat(section, key, static_cast<double>(value));
        break;
    }
    case FieldForm::Float64:
    {
        double value = 0.0;
        std::memcpy(&value, address, sizeof(value));
        document.SetFloat(section, key, value);
        break;
    }
    case FieldForm::String: document.SetString(section, key, *static_cast<const std::string*>(address)); break;
    case FieldForm::Enum:
    {
        const uint64_t bits = LoadBits(address, field.Size);
        if (const EnumEntry* entry = field.Type->FindEnumByValue(bits); entry != nullptr && entry->Name != nullptr)
            document.SetString(section, key, entry->Name);
        else
            document.SetString(section, key, fmt::format("{}", bits));
        break;
    }
    case FieldForm::Unsupported: break;
    }
}

// Candidate scopes of a category, most specific first.
uint8_t FirstCandidate(const SettingsCategoryRecord& category)
{
    return category.lowerScopes != 0 ? uint8_t{0} : category.scope;
}

bool IsCandidate(const SettingsCategoryRecord& category, uint8_t scope)
{
    return scope < SettingsScopeCount && scope >= FirstCandidate(category) && scope <= category.scope;
}

std::string_view TypeName(const FieldInfo& field)
{
    return field.Type != nullptr && field.Type->Name != nullptr ? std::string_view(field.Type->Name) : "value";
}

std::string_view TypeNameOf(const TypeInfo* type)
{
    return type != nullptr && type->Name != nullptr ? std::string_view(type->Name) : "(unnamed)";
}

// Whether the live value is what the field would read as with no key in `target`: the value of the first
// less specific scope holding the key (the type's default when that text does not read), else the type's
// default. Mirrors ApplyDocuments, so a key dropped from `target` loads back as the live value. `from` gets
// the deciding scope, or NoSettingsScope for the default.
bool EqualsFallback(const SettingsState& state, const SettingsCategoryRecord& category, const FieldInfo& field,
                    FieldForm form, uint8_t target, uint8_t& from)
{
    from = NoSettingsScope;
    for (uint8_t scope = static_cast<uint8_t>(target + 1); scope <= category.scope; ++scope)
    {
        const std::string* text = state.documents[scope].Find(category.path, field.Name);
        if (text == nullptr)
            continue;
        ValueBuffer value;
        if (!ReadValue(field, form, *text, value))
            break;
        from = scope;
        return ValueEquals(field, form, value, category.live);
    }
    return FieldsEqual(field, form, category.live, category.defaults);
}

void ApplyDocuments(SettingsState& state, SettingsCategoryRecord& category)
{
    for (size_t i = 0; i < category.fields.size(); ++i)
    {
        const FieldInfo& field = *category.fields[i];
        const FieldForm form = FormOf(field);
        category.loadedFrom[i] = NoSettingsScope;
        CopyField(field, form, category.defaults, category.live);
        for (uint8_t scope = FirstCandidate(category); scope <= category.scope; ++scope)
        {
            const std::string* text = state.documents[scope].Find(category.path, field.Name);
            if (text == nullptr)
                continue;
            ValueBuffer value;
            if (ReadValue(field, form, *text, value))
            {
                StoreValue(field, form, value, category.live);
                category.loadedFrom[i] = scope;
            }
            else
            {
                // Zero for a misspelt value would be worse than the default: a fixed step of 0, a
                // resolution of 0 x 0. The next save drops the bad key, since the field holds its default.
                QF_LOG_WARN(LogCategory, "[{}] {} = '{}' doesn't read as {} (default kept)", category.path,
                            field.Name, *text, TypeName(field));
            }
            break;
        }
    }
}

void DestroyCategory(SettingsCategoryRecord* category)
{
    if (category->type != nullptr)
    {
        category->type->Destruct(category->live);
        category->type->Destruct(category->defaults);
    }
    Memory::Free(category->live);
    Memory::Free(category->defaults);
    category->~SettingsCategoryRecord();
    Memory::Free(category);
}

SettingsCategoryRecord* FindRecord(SettingsState& state, std::string_view path)
{
    for (SettingsCategoryRecord* category : state.categories)
        if (category->path == path)
            return category;
    return nullptr;
}

// Index of the field in the category, or -1.
int64_t FindFieldIndex(const SettingsCategoryRecord& category, std::string_view name)
{
    for (size_t i = 0; i < category.fields.size(); ++i)
        if (category.fields[i]->Name != nullptr && name == category.fields[i]->Name)
            return static_cast<int64_t>(i);
    return -1;
}

// A status error (no permission on a folder on the way) is told apart from a missing file.
enum class FileStatus : uint8_t
{
    Missing,
    Present,
    Unreadable,
};

FileStatus StatusOf(const std::string& path, std::string& reason)
{
    try
    {
        return FileSystem::Exists(path) ? FileStatus::Present : FileStatus::Missing;
    }
    catch (const std::exception& error)
    {
        reason = error.what();
        return FileStatus::Unreadable;
    }
}

void LoadDocument(SettingsState& state, uint8_t scope, const std::string& path)
{
    state.documents[scope].Clear();
    state.unreadable[scope] = false;
    if (path.empty())
        return;
    std::string reason = "the file can't be read";
    FileStatus status = StatusOf(path, reason);
    if (status == FileStatus::Present && !state.documents[scope].Load(path))
        status = FileStatus::Unreadable;
    if (status != FileStatus::Unreadable)
        return;
    state.documents[scope].Clear();
    state.unreadable[scope] = true;
    QF_LOG_ERROR(LogCategory, "settings document '{}' can't be read ({}). Its values stay at their defaults and it "
                              "won't be rewritten",
                 path, reason);
}

const std::string& PathOfScope(const SettingsState& state, uint8_t scope)
{
    switch (scope)
    {
    case 0: return state.paths.userProjectPath;
    case 1: return state.paths.userPath;
    default: return state.paths.projectPath;
    }
}

// Creates the document's folder, then replaces the file as a whole (temporary file and rename).
bool WriteDocument(const Config& document, const std::string& path)
{
    const std::string folder = Path::Parent(Path::Normalize(path));
    if (!folder.empty())
        FileSystem::CreateDirectories(folder);
    return document.Save(path);
}
} // namespace

namespace Settings
{
SettingsPaths GetDefaultPaths()
{
    SettingsPaths paths;
    paths.projectPath = PathSchemes::Resolve("project://ProjectSettings.ini");
    if (paths.projectPath.find("://") != std::string::npos)
        paths.projectPath.clear();
    paths.userProjectPath = PathSchemes::Resolve("project://Library/Editor/UserProjectSettings.ini");
    if (paths.userProjectPath.find("://") != std::string::npos)
        paths.userProjectPath.clear();
    if (paths.projectPath.empty())
        QF_LOG_INFO(LogCategory, "project:// isn't mounted (Project and UserProject settings unread, all at defaults)");
    const std::string appData = Platform::GetLocalAppDataPath();
    if (!appData.empty())
        paths.userPath = Path::Join(Path::Join(appData, "Quillfern"), "UserSettings.ini");
    return paths;
}

bool Initialize(const SettingsPaths& paths)
{
    SettingsState& state = State();
    // The core's own category types exist before any document is applied, so their declarations below
    // and by the screen service find them registered.
    PlayerSettings::StaticType();
    ScreenSettings::StaticType();
    state.paths = paths;
    for (uint8_t scope = 0; scope < SettingsScopeCount; ++scope)
        LoadDocument(state, scope, PathOfScope(state, scope));

    state.projectBaseline.Clear();
    if (!paths.projectText.empty())
    {
        if (paths.projectPath.empty())
        {
            state.documents[static_cast<uint8_t>(SettingsScope::Project)].Parse(paths.projectText);
            state.projectBaseline.Parse(paths.projectText);
        }
        else
        {
            QF_LOG_ERROR(LogCategory, "the Project document was given both as '{}' and as text (text ignored)",
                         paths.projectPath);
        }
    }
    state.initialized = true;

    for (size_t i = 0; i < state.categories.size(); ++i)
        ApplyDocuments(state, *state.categories[i]);
    // The time service only looks its category up each frame; declaring it here gives the project's step
    // settings to every frame from now on.
    DeclareCategory("Time", GetTimeSettingsType(), static_cast<uint8_t>(SettingsScope::Project), 0);
    return true;
}

void Terminate()
{
    SettingsState& state = State();
    for (SettingsCategoryRecord* category : state.categories)
        DestroyCategory(category);
    state.categories.clear();
    for (uint8_t scope = 0; scope < SettingsScopeCount; ++scope)
    {
        state.documents[scope].Clear();
        state.unreadable[scope] = false;
    }
    state.projectBaseline.Clear();
    state.paths = SettingsPaths{};
    state.initialized = false;
}

bool IsInitialized() { return State().initialized; }

[[gnu::noinline]] void* DeclareCategory(std::string_view path, const TypeInfo* type, uint8_t scope, uint8_t lowerScopes)
{
    // The module holding the caller's code owns the category, so unloading that module removes it.
    void* const owner = DynamicLibrary::GetModuleOf(__builtin_return_address(0));
    SettingsState& state = State();
    if (type == nullptr || path.empty())
    {
        QF_LOG_ERROR(LogCategory, "category declaration rejected: empty path or null type");
        return nullptr;
    }
    if (SettingsCategoryRecord* existing = FindRecord(state, path))
    {
        // The instance was built for its own type: handing it out as another would read and write it
        // with the wrong layout.
        if (existing->type != type)
        {
            QF_LOG_ERROR(LogCategory, "category '{}' rejected: it is already declared with type '{}', not '{}'", path,
                         TypeNameOf(existing->type), TypeNameOf(type));
            return nullptr;
        }
        return existing->live;
    }
    if (type->Construct == nullptr || type->Destruct == nullptr)
    {
        QF_LOG_ERROR(LogCategory,
                     "category '{}' has no placement trampolines. Add QFN_REFLECT_CONSTRUCTIBLE() to its reflect block",
                     path);
        return nullptr;
    }
    if (scope >= SettingsScopeCount)
    {
        QF_LOG_ERROR(LogCategory, "category '{}' rejected: scope {} isn't UserProject, User or Project", path, scope);
        return nullptr;
    }

    std::vector<const FieldInfo*> fields;
    CollectSerializedFields(type, fields);
    for (const FieldInfo* field : fields)
    {
        if (field->Name == nullptr || field->Name[0] == '\0')
        {
            QF_LOG_ERROR(LogCategory, "category '{}' rejected: a field has no source name", path);
            return nullptr;
        }
        if (FormOf(*field) == FieldForm::Unsupported || field->AddressOf == nullptr)
        {
            QF_LOG_ERROR(LogCategory, "category '{}' rejected: field '{}' isn't a scalar, a str or a reflected enum",
                         path, field->Name);
            return nullptr;
        }
    }

    const uint64_t alignment = type->Alignment != 0 ? type->Alignment : 16;
    void* live = Memory::Allocate(type->Size, MemoryTag::Core, alignment);
    void* defaults = Memory::Allocate(type->Size, MemoryTag::Core, alignment);
    void* recordMemory = Memory::Allocate(sizeof(SettingsCategoryRecord), MemoryTag::Core, alignof(SettingsCategoryRecord));
    if (live == nullptr || defaults == nullptr || recordMemory == nullptr)
    {
        Memory::Free(live);
        Memory::Free(defaults);
        Memory::Free(recordMemory);
        QF_LOG_ERROR(LogCategory, "category '{}' rejected: its instances couldn't be allocated", path);
        return nullptr;
    }
    type->Construct(live);
    type->Construct(defaults);

    auto* category = new (recordMemory) SettingsCategoryRecord(Memory::GetResource(MemoryTag::Core));
    category->path.assign(path);
    category->type = type;
    category->live = live;
    category->defaults = defaults;
    category->scope = scope;
    category->lowerScopes = lowerScopes != 0 ? 1 : 0;
    category->owner = owner;
    category->fields.assign(fields.begin(), fields.end());
    category->loadedFrom.assign(fields.size(), NoSettingsScope);
    category->saveTo.assign(fields.size(), NoSettingsScope);
    state.categories.push_back(category);

    ApplyDocuments(state, *category);
    return live;
}

void* FindCategory(std::string_view path)
{
    const SettingsCategoryRecord* category = FindRecord(State(), path);
    return category != nullptr ? category->live : nullptr;
}

const SettingsCategoryRecord* FindCategoryRecord(std::string_view path) { return FindRecord(State(), path); }

bool SetFieldScope(std::string_view path, std::string_view field, uint8_t scope)
{
    SettingsCategoryRecord* category = FindRecord(State(), path);
    if (category == nullptr || !IsCandidate(*category, scope))
        return false;
    const int64_t index = FindFieldIndex(*category, field);
    if (index < 0)
        return false;
    category->saveTo[static_cast<size_t>(index)] = scope;
    return true;
}

void NotifyChanged(std::string_view path, std::string_view field)
{
    EventBus::Get().Publish(SettingChangedEvent{path, field});
}

bool Save()
{
    SettingsState& state = State();
    bool stored = true;
    constexpr uint8_t ProjectScope = static_cast<uint8_t>(SettingsScope::Project);
    for (SettingsCategoryRecord* category : state.categories)
    {
        for (size_t i = 0; i < category->fields.size(); ++i)
        {
            const FieldInfo& field = *category->fields[i];
            const FieldForm form = FormOf(field);
            uint8_t target = category->saveTo[i];
            if (target == NoSettingsScope)
                target = category->loadedFrom[i];
            if (target == NoSettingsScope)
                target = category->scope;

            // At its default when the scopes less specific than its own would give the same value: only
            // the target's key (and any stale one shadowing it) goes. A user's value that happens to equal
            // the type's default while the project sets another is a choice, and the less specific
            // documents are never rewritten because of a more specific one.
            // A packaged key can't be dropped: the package gives it again at the next start. Such a value
            // is stored like any other, so a change that can't be kept fails the save.
            const bool packaged =
                target == ProjectScope && state.projectBaseline.Find(category->path, field.Name) != nullptr;
            uint8_t fallbackFrom = NoSettingsScope;
            if (!packaged && EqualsFallback(state, *category, field, form, target, fallbackFrom))
            {
                for (uint8_t scope = FirstCandidate(*category); scope <= target; ++scope)
                    state.documents[scope].Remove(category->path, field.Name);
                category->loadedFrom[i] = fallbackFrom;
                continue;
            }

            bool alreadyStored = false;
            if (target == ProjectScope)
            {
                ValueBuffer packaged;
                const std::string* text = state.projectBaseline.Find(category->path, field.Name);
                alreadyStored = text != nullptr && ReadValue(field, form, *text, packaged) &&
                                ValueEquals(field, form, packaged, category->live);
            }
            if (!alreadyStored && PathOfScope(state, target).empty())
            {
                QF_LOG_ERROR(LogCategory, "'{}' field '{}' belongs in a scope with no location here (value can't be stored)",
                             category->path, field.Name);
                stored = false;
            }
            WriteValue(state.documents[target], category->path, field, form, category->live);
            // A stale value in a more specific scope would shadow the one just stored.
            for (uint8_t scope = FirstCandidate(*category); scope < target; ++scope)
                state.documents[scope].Remove(category->path, field.Name);
            category->loadedFrom[i] = target;
        }
    }

    for (uint8_t scope = 0; scope < SettingsScopeCount; ++scope)
    {
        const std::string& path = PathOfScope(state, scope);
        if (path.empty())
            continue;
        if (state.unreadable[scope])
        {
            QF_LOG_ERROR(LogCategory, "failed to write settings document '{}' (it couldn't be read, so it's kept as is)",
                         path);
            stored = false;
            continue;
        }
        if (!WriteDocument(state.documents[scope], path))
        {
            QF_LOG_ERROR(LogCategory, "failed to write settings document '{}'", path);
            stored = false;
        }
    }
    return stored;
}

bool ResetField(std::string_view path, std::string_view field)
{
    SettingsCategoryRecord* category = FindRecord(State(), path);
    if (category == nullptr)
        return false;
    const int64_t index = FindFieldIndex(*category, field);
    if (index < 0)
        return false;
    const FieldInfo& info = *category->fields[static_cast<size_t>(index)];
    CopyField(info, FormOf(info), category->defaults, category->live);
    category->loadedFrom[static_cast<size_t>(index)] = NoSettingsScope;
    return true;
}

bool GetFieldScopeInfo(std::string_view path, std::string_view field, SettingsFieldScopeInfo& info)
{
    const SettingsCategoryRecord* category = FindRecord(State(), path);
    if (category == nullptr)
        return false;
    const int64_t index = FindFieldIndex(*category, field);
    if (index < 0)
        return false;
    const uint8_t loaded = category->loadedFrom[static_cast<size_t>(index)];
    const uint8_t chosen = category->saveTo[static_cast<size_t>(index)];
    info.fromDocument = loaded != NoSettingsScope;
    info.loadedFrom = info.fromDocument ? loaded : category->scope;
    info.saveTo = chosen != NoSettingsScope ? chosen : info.loadedFrom;
    return true;
}

bool GetProjectValue(std::string_view section, std::string_view key, std::string& value)
{
    const std::string* text = State().documents[static_cast<uint8_t>(SettingsScope::Project)].Find(section, key);
    if (text == nullptr)
        return false;
    value = *text;
    return true;
}

bool GetMutability(const FieldInfo* field, uint8_t& mutability)
{
    if (field == nullptr)
        return false;
    const Attribute* attribute = field->FindAttribute(AttributeHash::Mutability);
    if (attribute == nullptr || !attribute->Value.Is<int32_t>())
        return false;
    const int32_t level = attribute->Value.As<int32_t>();
    if (level < 0 || level > 3)
        return false;
    mutability = static_cast<uint8_t>(level);
    return true;
}

bool GetEnumField(const FieldInfo* field, uint8_t& value) { return GetMutability(field, value); }

uint32_t RemoveCategoriesOfModule(void* module)
{
    SettingsState& state = State();
    uint32_t removed = 0;
    for (size_t i = 0; i < state.categories.size();)
    {
        SettingsCategoryRecord* category = state.categories[i];
        if (category->owner != module)
        {
            ++i;
            continue;
        }
        state.categories.erase(state.categories.begin() + static_cast<std::ptrdiff_t>(i));
        DestroyCategory(category);
        ++removed;
    }
    return removed;
}

void ListCategories(std::vector<SettingsCategoryInfo>& categories)
{
    categories.clear();
    for (const SettingsCategoryRecord* category : State().categories)
        categories.push_back({category->path, category->type, category->live, category->scope, category->lowerScopes});
}

bool IsUsableFolderName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::Settings, &State()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::Settings))
        AdoptedState = static_cast<SettingsState*>(host);
}
} // namespace Settings
} // namespace Quillfern
