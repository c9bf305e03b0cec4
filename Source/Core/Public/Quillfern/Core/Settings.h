#pragma once
// Settings service: reflected structs as persistent configuration.
//
// Code declares a category (a path such as "Graphics", a reflected plain struct, a storage scope) and
// gets the address of the one live instance, built from the type's defaults and the loaded documents.
// Each field is an INI key named like the field, in the section named like the path. Three scopes, each
// with its own document: UserProject (most specific), User, Project (shared); a value found in a more
// specific scope wins. Main thread only; no locks.
//
//   auto* graphics = Settings::DeclareCategory<GraphicsSettings>("Graphics", SettingsScope::Project, true);
//   Settings::SetFieldScope("Graphics", "qualityLevel", SettingsScope::UserProject);
//   graphics->qualityLevel = 2;
//   Settings::NotifyChanged("Graphics", "qualityLevel");
//   Settings::Save();
//
// Live pointers stay valid until Settings::Terminate or Settings::RemoveCategoriesOfModule destroys the
// category; look a category up again rather than keeping its pointer across those.

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class TypeInfo;
struct FieldInfo;
struct ModuleApi;
template <typename T> const TypeInfo* TypeOf();

enum class SettingsScope : uint8_t
{
    UserProject = 0,
    User = 1,
    Project = 2,
};
inline constexpr uint32_t SettingsScopeCount = 3;
// Stored in a scope byte: no scope (a field holding its default, no saving scope chosen).
inline constexpr uint8_t NoSettingsScope = 255;

// The locations handed to Settings::Initialize; an empty string means none.
struct SettingsPaths
{
    std::string userProjectPath; // file of the UserProject document
    std::string userPath;        // file of the User document
    std::string projectPath;     // file of the Project document
    std::string projectText;     // the Project document as INI text instead of a file (a package document)
};

// One declared category; owned by the service.
struct SettingsCategoryRecord
{
    std::pmr::string path;       // also the INI section name
    const TypeInfo* type = nullptr;
    void* live = nullptr;        // handed to the declaring code
    void* defaults = nullptr;    // constructed once, never changed
    uint8_t scope = 0;           // SettingsScope
    uint8_t lowerScopes = 0;     // 1: fields may also live in the more specific scopes below scope
    void* owner = nullptr;       // module whose code declared the category
    std::pmr::vector<const FieldInfo*> fields;
    std::pmr::vector<uint8_t> loadedFrom; // per field: scope the value was read from, else NoSettingsScope
    std::pmr::vector<uint8_t> saveTo;     // per field: scope chosen by SetFieldScope, else NoSettingsScope

    explicit SettingsCategoryRecord(std::pmr::memory_resource* resource)
        : path(resource), fields(resource), loadedFrom(resource), saveTo(resource)
    {
    }
};

struct SettingsCategoryInfo
{
    std::string_view path;
    const TypeInfo* type = nullptr;
    void* live = nullptr;
    uint8_t scope = 0;
    uint8_t lowerScopes = 0;
};

struct SettingsFieldScopeInfo
{
    bool fromDocument = false; // the value was read from a document (else it is the default)
    uint8_t loadedFrom = 0;    // the scope it was read from, else the category's scope
    uint8_t saveTo = 0;        // the scope a save would write it to
};

namespace Settings
{
// Project: "project://ProjectSettings.ini"; UserProject: "project://Library/Editor/UserProjectSettings.ini"
// (both empty when "project://" is not registered); User: <local app data>/Quillfern/UserSettings.ini.
SettingsPaths GetDefaultPaths();
// Loads the documents and fills every declared category. Files that are missing leave their scope
// empty; a file or folder that can't be read leaves its scope empty with one ERROR and is never
// rewritten by Save in this run. Always true.
bool Initialize(const SettingsPaths& paths);
// Destroys every category and forgets the documents and paths. Does not save.
void Terminate();
bool IsInitialized();

// The live instance of the category, declared now when the path is new; null (one ERROR) when refused:
// an empty path, a null type, a type without construct/destruct, or a field that is not a bool, an
// integer of 8 to 64 bits, f32, f64, str or reflected enum. An existing path returns its instance as is.
void* DeclareCategory(std::string_view path, const TypeInfo* type, uint8_t scope, uint8_t lowerScopes);
template <typename T> T* DeclareCategory(std::string_view path, SettingsScope scope, bool lowerScopes = false)
{
    return static_cast<T*>(DeclareCategory(path, TypeOf<T>(), static_cast<uint8_t>(scope), lowerScopes ? 1 : 0));
}
// The live instance of a declared category, or null.
void* FindCategory(std::string_view path);
const SettingsCategoryRecord* FindCategoryRecord(std::string_view path);

// Chooses the scope the field is saved to; false when the scope is not one the category may use or the
// field does not exist.
bool SetFieldScope(std::string_view path, std::string_view field, uint8_t scope);
inline bool SetFieldScope(std::string_view path, std::string_view field, SettingsScope scope)
{
    return SetFieldScope(path, field, static_cast<uint8_t>(scope));
}
// Publishes SettingChangedEvent synchronously on the calling thread.
void NotifyChanged(std::string_view path, std::string_view field);
// Stores every changed value in its scope's document and rewrites every document that has a file.
// True when every changed value had a place and every file was written.
bool Save();
// Copies the field's default into the live instance and forgets where its value came from; false when
// the category or field does not exist. Neither notifies nor saves.
bool ResetField(std::string_view path, std::string_view field);
bool GetFieldScopeInfo(std::string_view path, std::string_view field, SettingsFieldScopeInfo& info);
// The raw text of a key in the Project document.
bool GetProjectValue(std::string_view section, std::string_view key, std::string& value);
// The field's Mutability attribute (an i32 from 0 to 3); false when absent or malformed.
bool GetMutability(const FieldInfo* field, uint8_t& mutability);
// The small enum (0..3) attached to a reflected field, read as GetMutability reads it: how disruptive a
// change of the field is (a quality profile's change level). False, value untouched, when absent.
bool GetEnumField(const FieldInfo* field, uint8_t& value);
// Destroys every category declared by code of that module; returns how many.
uint32_t RemoveCategoriesOfModule(void* module);
// Clears the list, then one entry per category in declaration order.
void ListCategories(std::vector<SettingsCategoryInfo>& categories);

// Whether a name (a product name) can be used as one folder name under another folder: not empty,
// not "." or "..", and without '/', '\' or NUL, so it never climbs out of or past its parent.
bool IsUsableFolderName(std::string_view name);

// The settings slot (19) of the module service table.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Settings
} // namespace Quillfern
