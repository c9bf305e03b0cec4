#pragma once
// UIDocumentAsset: a .qfxml UI document as a validated model. BuildFromText is the only way from text to
// model (at import and again at every cooked load); WriteText gives the canonical text back.
//
// A document is an envelope <ui version="1"> holding <sheet src> and <template name src> declarations
// beside exactly one tree root. Tree elements are widget nodes (the tag names a registered widget kind),
// instance nodes ("instance", expanding a declared template) or plain nodes (anything else).

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/Xml.h>

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
inline std::pmr::memory_resource* UIDocumentResource() { return Memory::GetResource(MemoryTag::Asset); }

struct UIDocumentAttribute
{
    std::pmr::string name{UIDocumentResource()};
    std::pmr::string value{UIDocumentResource()};
};

// One "attribute-overrides" element of an instance: what it changes on the template element it addresses.
struct UIDocumentOverride
{
    std::pmr::string elementId{UIDocumentResource()};
    std::pmr::vector<UIDocumentAttribute> attributes{UIDocumentResource()}; // in document order
    std::pmr::string text{UIDocumentResource()};
    std::pmr::string textKey{UIDocumentResource()};
};

inline constexpr uint32_t UIDocumentMaxClasses = 4;
inline constexpr uint32_t UIDocumentMaxShadows = 6;
inline constexpr std::string_view UIDocumentVersion = "1";

struct UIDocumentNode
{
    std::pmr::string tag{UIDocumentResource()};
    std::pmr::string id{UIDocumentResource()};
    std::pmr::string classes[UIDocumentMaxClasses] = {std::pmr::string{UIDocumentResource()},
                                                      std::pmr::string{UIDocumentResource()},
                                                      std::pmr::string{UIDocumentResource()},
                                                      std::pmr::string{UIDocumentResource()}};
    uint8_t classCount = 0;
    std::pmr::string style{UIDocumentResource()}; // inline declarations, verbatim
    std::pmr::string text{UIDocumentResource()};
    std::pmr::string textKey{UIDocumentResource()};
    bool richText = true;
    std::pmr::vector<UIDocumentAttribute> attributes{UIDocumentResource()}; // widget nodes: in declaration order
    std::pmr::string templateName{UIDocumentResource()};                   // instance nodes
    std::pmr::vector<UIDocumentOverride> overrides{UIDocumentResource()};  // instance nodes
    std::pmr::vector<UIDocumentNode> children{UIDocumentResource()};
};

struct UIDocumentSheet
{
    std::pmr::string src{UIDocumentResource()};
    uint64_t handle = 0; // StyleSheetAsset, once resolved
};

struct UIDocumentTemplate
{
    std::pmr::string name{UIDocumentResource()};
    std::pmr::string src{UIDocumentResource()};
    uint64_t handle = 0; // UIDocumentAsset, once resolved
};

// Holds strings made while writing (joined classes, the version) until the text is written.
using UIDocumentStringStore = std::deque<std::string>;

// Reflected "UIDocumentAsset": base Asset, creatable (storage zeroed before construction), no fields.
class UIDocumentAsset : public Asset
{
    QF_REFLECTED(UIDocumentAsset, Asset)
public:
    UIDocumentAsset() = default;
    ~UIDocumentAsset() override = default;

    // Reads the file and builds the model; false with one ERROR line when it is unreadable, empty or
    // rejected (the model is then empty).
    bool Import(std::string_view sourcePath) override;
    // Writes the canonical text; false with one ERROR line when there is no model, else the write's result.
    bool Export(std::string_view sourcePath) override;

    // True: the model is complete and every handle 0. False: `error` holds exactly one message naming the
    // element, and the model and declarations are empty.
    bool BuildFromText(std::string_view text, std::string& error);
    void ClearModel();
    bool BuildNode(const Xml::Element& element, UIDocumentNode& node, std::string& error);
    bool CheckTemplateUses(const UIDocumentNode& node, std::string& error) const;

    // The canonical text; empty when there is no model.
    std::string WriteText() const;
    Xml::Element NodeToXml(const UIDocumentNode& node, UIDocumentStringStore& store) const;

    UIDocumentNode model; // an empty tag: no document
    std::pmr::vector<UIDocumentSheet> sheets{UIDocumentResource()};
    std::pmr::vector<UIDocumentTemplate> templates{UIDocumentResource()};
};

// "<tag>: message"
std::string FormatTagError(std::string_view tag, std::string_view message);
// "<name attr=\"value\">" with the first non-empty of id, element-id, name and src; "<name>" with none.
std::string DescribeElement(const Xml::Element& element);
// DescribeElement, ": ", message
std::string FormatElementError(const Xml::Element& element, std::string_view message);

// How messages name what an attribute's kind wants: "a number", "1 of 'left'/'right'", ...
std::string DescribeValueKind(const UI::WidgetAttributeDesc& attribute);
// The first declared attribute of that name; null for no kind or no such attribute.
const UI::WidgetAttributeDesc* FindAttributeDescriptor(const UI::WidgetDesc* desc, std::string_view name);
// True when the kind has no validate function or it accepts the element; else false with `error` filled.
bool RunWidgetValidator(const UI::WidgetDesc& desc, const UIDocumentAttribute* attributes, size_t attributeCount,
                        uint32_t childCount, std::string& error);
} // namespace Quillfern
