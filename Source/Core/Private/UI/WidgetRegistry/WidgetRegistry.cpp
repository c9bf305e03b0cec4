// The widget registry: one list of registrations per process in front of the built-in kinds. A module
// that adopts the host's list through the service table registers into it, which is how the game's
// kinds reach the engine's document code.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/UIWidgets.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <array>

namespace Quillfern::WidgetRegistry
{
namespace
{
constexpr const char* SourcePath = "Source/Core/Private/UI/WidgetRegistry";

struct EntryList
{
    std::vector<Entry> entries;
};

EntryList* Adopted = nullptr;

EntryList& Entries()
{
    if (Adopted != nullptr)
        return *Adopted;
    static EntryList own; // a process that never adopts another list frees its own at exit
    return own;
}

// The built-in kinds, in the order List shows them; the widget library holds their descriptors.
constexpr std::array<std::string_view, 6> BuiltInTags = {"button", "checkbox", "slider", "dropdown", "scroll-view",
                                                         "image"};

Entry* FindEntry(std::string_view tag)
{
    for (Entry& entry : Entries().entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}
} // namespace

bool Register(const UI::WidgetDesc& desc, const void* owner)
{
    if (desc.tag.empty() || desc.factory == nullptr)
    {
        QF_LOG_AT(LogLevel::Warn, "UI", SourcePath, __LINE__, "Register",
                  "WidgetRegistry::Register: ignoring a widget with no tag or no factory");
        return false;
    }
    if (Entry* entry = FindEntry(desc.tag))
    {
        if (owner == nullptr)
            entry->hasSaved = false;
        else if (entry->owner == nullptr && !entry->hasSaved)
        {
            entry->saved = entry->desc;
            entry->hasSaved = true;
        }
        entry->desc = desc;
        entry->owner = owner;
        return true;
    }
    Entries().entries.push_back(Entry{std::string(desc.tag), desc, owner, false, UI::WidgetDesc{}});
    return true;
}

const UI::WidgetDesc* Find(std::string_view tag)
{
    if (tag.empty())
        return nullptr;
    if (const Entry* entry = FindEntry(tag))
        return &entry->desc;
    return FindBuiltIn(tag);
}

const UI::WidgetDesc* FindBuiltIn(std::string_view tag)
{
    for (std::string_view builtIn : BuiltInTags)
        if (builtIn == tag)
            return UI::Widgets::FindBuiltInKind(tag);
    return nullptr;
}

void List(std::pmr::vector<const UI::WidgetDesc*>& out)
{
    out.clear();
    for (std::string_view tag : BuiltInTags)
        if (const UI::WidgetDesc* desc = Find(tag))
            out.push_back(desc);
    for (const Entry& entry : Entries().entries)
    {
        bool builtIn = false;
        for (std::string_view tag : BuiltInTags)
            builtIn |= entry.tag == tag;
        if (!builtIn)
            out.push_back(&entry.desc);
    }
}

uint32_t UnregisterOwner(const void* owner)
{
    if (owner == nullptr)
        return 0;
    std::vector<Entry>& entries = Entries().entries;
    uint32_t count = 0;
    for (size_t i = entries.size(); i-- > 0;)
    {
        Entry& entry = entries[i];
        if (entry.owner != owner)
            continue;
        ++count;
        if (entry.hasSaved)
        {
            entry.desc = entry.saved;
            entry.owner = nullptr;
            entry.hasSaved = false;
            entry.saved = UI::WidgetDesc{};
        }
        else
            entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
    }
    return count;
}

void Clear() { std::vector<Entry>().swap(Entries().entries); }

void ExportInstance(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::WidgetRegistry, &Entries()); }

void ImportInstance(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::WidgetRegistry))
        Adopted = static_cast<EntryList*>(host);
}
} // namespace Quillfern::WidgetRegistry
