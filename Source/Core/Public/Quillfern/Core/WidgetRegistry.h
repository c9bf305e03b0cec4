#pragma once
// Widget kinds by tag: what a document element named "slider" is built from. One process-wide list of
// registrations, shared with modules through the module service table, in front of the built-in kinds.
//
//   UI::WidgetDesc gauge;                           // every view must outlive the registration
//   gauge.tag = "gauge";
//   gauge.factory = &BuildGauge;
//   gauge.attributes = GaugeAttributes;             // a static array of UI::WidgetAttributeDesc
//   gauge.attributeCount = 2;
//   WidgetRegistry::Register(gauge, ownerToken);    // the module's token; nullptr for no owner
//   ...
//   WidgetRegistry::UnregisterOwner(ownerToken);    // on unload; a replaced owner-less kind comes back

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Asset;
struct ModuleApi;
} // namespace Quillfern

namespace Quillfern::UI
{
enum class AttributeKind : uint8_t
{
    String = 0,
    Boolean = 1,
    Number = 2,
    Choice = 3,
    Color = 4,
    AssetPath = 5,
};

struct WidgetAttributeDesc
{
    std::string_view name;
    AttributeKind kind = AttributeKind::String;
    const std::string_view* choices = nullptr; // the allowed values of a Choice, in order
    uint32_t choiceCount = 0;
    const std::string_view* assetTypes = nullptr; // asset type names an AssetPath may resolve to; none: any
    uint32_t assetTypeCount = 0;
    std::string_view defaultValue; // for tools; factories apply their own defaults

    // The strict check documents get: see the value table in WidgetValues.cpp.
    bool Accepts(std::string_view value) const;
};

// One attribute handed to a factory; `object` is the resolved asset of an AssetPath attribute, if any.
struct WidgetArgEntry
{
    std::string_view name;
    std::string_view value;
    Asset* object = nullptr;
};

// The font, size and colour a caller instantiates with.
struct TextDefaults
{
    uint64_t font = 0; // FontAsset handle; 0 is none
    float fontSizePx = 0;
    Color textColor{1, 1, 1, 1};
};

// A factory's arguments. The getters read the first entry of a name and fall back to the default on a
// missing or unreadable value: factories read leniently.
struct WidgetArgs
{
    const TextDefaults* textDefaults = nullptr;
    const WidgetArgEntry* entries = nullptr;
    uint32_t entryCount = 0;
    bool richText = true;

    std::string_view Get(std::string_view name, std::string_view fallback) const;
    bool GetBool(std::string_view name, bool fallback) const;
    double GetNumber(std::string_view name, double fallback) const;
    Color GetColor(std::string_view name, Color fallback) const;
    Asset* GetReference(std::string_view name) const;

private:
    const WidgetArgEntry* FindEntry(std::string_view name) const;
};

// What a factory made: the root element, the element that receives the document element's children and
// the one that receives its text; the invalid handle where the kind has no separate one.
struct WidgetParts
{
    ElementHandle root;
    ElementHandle content;
    ElementHandle textTarget;
};

using WidgetFactory = WidgetParts (*)(Context& context, ElementHandle parent, const WidgetArgs& args);
// Checks a whole element; false with `error` filled refuses it.
using WidgetValidator = bool (*)(const WidgetArgEntry* entries, uint32_t entryCount, uint32_t childCount,
                                 std::string& error);

struct WidgetDesc
{
    std::string_view tag;
    WidgetFactory factory = nullptr;
    const WidgetAttributeDesc* attributes = nullptr; // in declaration order
    uint32_t attributeCount = 0;
    const std::string_view* classes = nullptr; // classes the kind's root carries; they count against the 4
    uint32_t classCount = 0;
    std::string_view category; // "Controls", "Containers", ...
    WidgetValidator validate = nullptr;
};

// The locale-free number syntax of Number attributes and the getters: an optional "-", digits, an
// optional "." with digits, an optional exponent ("e" or "E", an optional sign, digits); nothing else,
// no whitespace. ".5" and "1." are not numbers. A value past the range of a double is not a number; one
// too small to represent reads as zero of its sign.
bool ParseNumber(std::string_view text, double& out);
} // namespace Quillfern::UI

namespace Quillfern::WidgetRegistry
{
// One registration. `saved` holds the owner-less registration a module's registration replaced, so the
// module's unregistration can put it back.
struct Entry
{
    std::string tag;
    UI::WidgetDesc desc;
    const void* owner = nullptr;
    bool hasSaved = false;
    UI::WidgetDesc saved;
};

// False with one warning for a descriptor without tag or factory. A later registration of a tag always
// replaces the earlier one.
bool Register(const UI::WidgetDesc& desc, const void* owner);
// The kind in force for a tag: a registration, else the built-in kind, else null. A pointer into the
// registrations stays valid until the next Register, UnregisterOwner or Clear.
const UI::WidgetDesc* Find(std::string_view tag);
// The built-in kind of "button", "checkbox", "slider", "dropdown", "scroll-view" or "image", or null.
const UI::WidgetDesc* FindBuiltIn(std::string_view tag);
// Every kind in force, once each: the built-in tags first in their fixed order, then the other
// registrations in registration order. `out` is emptied first.
void List(std::pmr::vector<const UI::WidgetDesc*>& out);
// Takes back every registration of an owner; restores what it had replaced. Returns how many it held.
uint32_t UnregisterOwner(const void* owner);
// Removes every registration and releases the list's storage; the built-in kinds remain.
void Clear();

// The widget-registry slot (18) of the module service table: the host publishes its list, a module
// adopts it and registers into the same list from then on.
void ExportInstance(ModuleApi& api);
void ImportInstance(const ModuleApi& api);
} // namespace Quillfern::WidgetRegistry
