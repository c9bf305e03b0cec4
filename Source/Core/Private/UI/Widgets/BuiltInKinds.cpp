// The element kinds every document may use without registering them: five thin adapters over widget
// builders and the image element, the only kind with a whole-element check.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <array>
#include <cmath>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI
{
namespace
{
constexpr std::array<std::string_view, 5> KindScaleModes = {"stretch-to-fill", "scale-and-crop", "scale-to-fit",
                                                            "sliced", "tiled"};
constexpr std::array<std::string_view, 6> KindFillMethods = {"none",       "horizontal", "vertical",
                                                             "radial-90", "radial-180", "radial-360"};
constexpr std::array<std::string_view, 8> KindFillOrigins = {"left",     "right",     "top",         "bottom",
                                                             "top-left", "top-right", "bottom-left", "bottom-right"};

// The orders the image attributes declare their choices in (tools show them so).
constexpr std::string_view KindScaleChoices[] = {"scale-to-fit", "stretch-to-fill", "scale-and-crop", "sliced",
                                                 "tiled"};
constexpr std::string_view KindOriginChoices[] = {"bottom",      "top",          "left",     "right",
                                                  "bottom-left", "bottom-right", "top-left", "top-right"};
constexpr std::string_view KindImageTypes[] = {"TextureAsset", "SpriteAsset"};

const WidgetArgEntry* KindFind(const WidgetArgEntry* entries, uint32_t count, std::string_view name)
{
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].name == name)
            return &entries[i];
    return nullptr;
}

template <size_t N>
int KindIndexOf(const std::array<std::string_view, N>& table, const WidgetArgEntry* entry)
{
    if (entry == nullptr)
        return -1;
    for (size_t i = 0; i < N; ++i)
        if (table[i] == entry->value)
            return int(i);
    return -1;
}

std::string_view KindValue(const WidgetArgEntry* entries, uint32_t count, std::string_view name)
{
    const WidgetArgEntry* entry = KindFind(entries, count, name);
    return entry != nullptr ? entry->value : std::string_view();
}

WidgetArgs KindArgs(const WidgetArgEntry* entries, uint32_t count)
{
    WidgetArgs args;
    args.entries = entries;
    args.entryCount = count;
    return args;
}

WidgetParts KindButton(Context& context, ElementHandle parent, const WidgetArgs& args)
{
    Widgets::ButtonDesc desc;
    desc.text = args.Get("text", {});
    desc.font = 0;
    desc.fontSize = 13;
    desc.richText = args.richText;
    const ElementHandle button = Widgets::Button(context, parent, desc);
    WidgetParts parts;
    parts.root = button;
    const ElementNode* node = context.GetElement(button);
    if (node != nullptr && node->firstChild != NoIndex)
        parts.textTarget = context.HandleFromIndex(node->firstChild);
    return parts;
}

WidgetParts KindCheckbox(Context& context, ElementHandle parent, const WidgetArgs& args)
{
    WidgetParts parts;
    parts.root = Widgets::Checkbox(context, parent, args.GetBool("value", false), {}).box;
    return parts;
}

WidgetParts KindSlider(Context& context, ElementHandle parent, const WidgetArgs& args)
{
    Widgets::SliderDesc desc;
    desc.min = float(args.GetNumber("min", 0));
    desc.max = float(args.GetNumber("max", 1));
    desc.value = float(args.GetNumber("value", 0));
    desc.showValue = false;
    desc.decimals = 2;
    desc.fontSize = 13;
    WidgetParts parts;
    parts.root = Widgets::Slider(context, parent, desc).root;
    return parts;
}

WidgetParts KindDropdown(Context& context, ElementHandle parent, const WidgetArgs& args)
{
    const std::string_view value = args.Get("choices", {});
    std::pmr::vector<std::string_view> choices(Memory::GetResource(MemoryTag::UI));
    if (!value.empty())
    {
        size_t start = 0;
        while (true)
        {
            const size_t comma = value.find(',', start);
            std::string_view piece = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
            while (!piece.empty() && piece.front() == ' ')
                piece.remove_prefix(1);
            while (!piece.empty() && piece.back() == ' ')
                piece.remove_suffix(1);
            choices.push_back(piece);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
    }
    uint32_t index = 0;
    double number = 0;
    if (ParseNumber(args.Get("index", {}), number) && number > 0)
        index = uint32_t(std::floor(std::min(number, 4294967295.0)));
    Widgets::DropdownDesc desc;
    desc.choices = std::span<const std::string_view>(choices.data(), choices.size());
    desc.index = index;
    if (args.textDefaults != nullptr)
    {
        desc.font = args.textDefaults->font;
        desc.size = args.textDefaults->fontSizePx;
    }
    WidgetParts parts;
    parts.root = Widgets::Dropdown(context, parent, desc).root;
    return parts;
}

WidgetParts KindScrollView(Context& context, ElementHandle parent, const WidgetArgs&)
{
    const Widgets::ScrollViewParts view = Widgets::ScrollView(context, parent);
    WidgetParts parts;
    parts.root = view.root;
    parts.content = view.viewport;
    return parts;
}

WidgetParts KindImage(Context& context, ElementHandle parent, const WidgetArgs& args)
{
    const ElementHandle element = context.CreateElement();
    context.AppendChild(parent, element);
    ImageDesc image;
    if (const WidgetArgEntry* src = KindFind(args.entries, args.entryCount, "src"); src != nullptr && src->object)
    {
        const uint64_t type = src->object->GetTypeHash();
        if (type == SpriteAsset::StaticType()->Hash)
            image.sprite = src->object->GetHandle();
        else if (type == TextureAsset::StaticType()->Hash)
            image.texture = src->object->GetHandle();
    }
    const int mode = KindIndexOf(KindScaleModes, KindFind(args.entries, args.entryCount, "scale-mode"));
    image.scaleMode = uint8_t(mode < 0 ? 2 : mode);
    const ImageFill fill = ReadImageFill(args.entries, args.entryCount);
    image.fillMethod = fill.method;
    image.fillOrigin = fill.origin;
    image.fillAmount = fill.amount;
    image.fillClockwise = fill.clockwise ? 1 : 0;
    image.sliceScale = float(args.GetNumber("slice-scale", 1));
    context.SetImage(element, image);
    context.SetImageTint(element, args.GetColor("tint", Color{1, 1, 1, 1}));
    WidgetParts parts;
    parts.root = element;
    return parts;
}

constexpr std::string_view KindButtonClasses[] = {"qfn-button"};
constexpr std::string_view KindCheckboxClasses[] = {"qfn-checkbox"};
constexpr std::string_view KindSliderClasses[] = {"qfn-slider"};
constexpr std::string_view KindDropdownClasses[] = {"qfn-dropdown"};
constexpr std::string_view KindScrollClasses[] = {"qfn-scroll-root"};

const WidgetAttributeDesc KindButtonAttributes[] = {{"text", AttributeKind::String, nullptr, 0, nullptr, 0, {}}};
const WidgetAttributeDesc KindCheckboxAttributes[] = {{"value", AttributeKind::Boolean, nullptr, 0, nullptr, 0, {}}};
const WidgetAttributeDesc KindSliderAttributes[] = {
    {"min", AttributeKind::Number, nullptr, 0, nullptr, 0, {}}, {"max", AttributeKind::Number, nullptr, 0, nullptr, 0, {}}, {"value", AttributeKind::Number, nullptr, 0, nullptr, 0, {}}};
const WidgetAttributeDesc KindDropdownAttributes[] = {{"choices", AttributeKind::String, nullptr, 0, nullptr, 0, {}},
                                                      {"index", AttributeKind::Number, nullptr, 0, nullptr, 0, {}}};
const WidgetAttributeDesc KindImageAttributes[] = {
    {"src", AttributeKind::AssetPath, nullptr, 0, KindImageTypes, 2, {}},
    {"scale-mode", AttributeKind::Choice, KindScaleChoices, 5, nullptr, 0, "scale-to-fit"},
    {"tint", AttributeKind::Color, nullptr, 0, nullptr, 0, "#ffffff"},
    {"fill-method", AttributeKind::Choice, KindFillMethods.data(), 6, nullptr, 0, "none"},
    {"fill-origin", AttributeKind::Choice, KindOriginChoices, 8, nullptr, 0, "bottom"},
    {"fill-amount", AttributeKind::Number, nullptr, 0, nullptr, 0, "1"},
    {"fill-clockwise", AttributeKind::Boolean, nullptr, 0, nullptr, 0, "true"},
    {"slice-scale", AttributeKind::Number, nullptr, 0, nullptr, 0, "1"},
};

const WidgetDesc KindTable[] = {
    {"button", &KindButton, KindButtonAttributes, 1, KindButtonClasses, 1, "Controls", nullptr},
    {"checkbox", &KindCheckbox, KindCheckboxAttributes, 1, KindCheckboxClasses, 1, "Controls", nullptr},
    {"slider", &KindSlider, KindSliderAttributes, 3, KindSliderClasses, 1, "Controls", nullptr},
    {"dropdown", &KindDropdown, KindDropdownAttributes, 2, KindDropdownClasses, 1, "Controls", nullptr},
    {"scroll-view", &KindScrollView, nullptr, 0, KindScrollClasses, 1, "Containers", nullptr},
    {"image", &KindImage, KindImageAttributes, 8, nullptr, 0, "Controls", &CheckImageElement},
};
} // namespace

ImageFill ReadImageFill(const WidgetArgEntry* entries, uint32_t entryCount)
{
    ImageFill fill;
    const int method = KindIndexOf(KindFillMethods, KindFind(entries, entryCount, "fill-method"));
    fill.method = uint8_t(method < 0 ? 0 : method);
    const int origin = KindIndexOf(KindFillOrigins, KindFind(entries, entryCount, "fill-origin"));
    if (origin >= 0)
        fill.origin = uint8_t(origin);
    else
        fill.origin = fill.method == 1 ? 0 : fill.method == 3 ? 6 : 3;
    const WidgetArgs args = KindArgs(entries, entryCount);
    fill.amount = float(args.GetNumber("fill-amount", 1));
    fill.clockwise = KindValue(entries, entryCount, "fill-clockwise") != "false";
    return fill;
}

bool CheckImageElement(const WidgetArgEntry* entries, uint32_t entryCount, uint32_t childCount, std::string& error)
{
    if (childCount > 0)
    {
        error = "takes no child elements";
        return false;
    }
    const ImageFill fill = ReadImageFill(entries, entryCount);
    if (fill.amount < 0 || fill.amount > 1)
    {
        error = "attribute 'fill-amount' wants 0-1, not '" + std::string(KindValue(entries, entryCount, "fill-amount")) +
                "'";
        return false;
    }
    if (!IsValidFillOrigin(fill.method, fill.origin))
    {
        error = "fill-origin '" + std::string(KindValue(entries, entryCount, "fill-origin")) +
                "' doesn't fit fill-method '" + std::string(KindValue(entries, entryCount, "fill-method")) + "'";
        return false;
    }
    if (const WidgetArgEntry* slice = KindFind(entries, entryCount, "slice-scale"))
    {
        double value = 0;
        if (ParseNumber(slice->value, value) && !(std::isfinite(value) && value >= 0))
        {
            error = "attribute 'slice-scale' wants 0 or more, not '" + std::string(slice->value) + "'";
            return false;
        }
    }
    return true;
}

const WidgetDesc* Widgets::FindBuiltInKind(std::string_view tag)
{
    for (const WidgetDesc& desc : KindTable)
        if (desc.tag == tag)
            return &desc;
    return nullptr;
}
} // namespace Quillfern::UI
