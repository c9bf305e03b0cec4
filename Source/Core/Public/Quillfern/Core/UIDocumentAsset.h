#pragma once
// UIDocumentAsset: a .qfxml UI document as a validated model. BuildFromText is the only way from text to
// model (at import and again at every cooked load); WriteText gives the canonical text back.
//
// A document is an envelope <ui version="1"> holding <sheet src> and <template name src> declarations
// beside exactly one tree root. Tree elements are widget nodes (the tag names a registered widget kind),
// instance nodes ("instance", expanding a declared template) or plain nodes (anything else).

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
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
// The most elements one document may expand to through its instances; Instantiate refuses a larger one whole.
inline constexpr uint64_t UIDocumentMaxElements = 65536;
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

// One distinct asset path the document uses, with the asset it resolved to (0: unresolved).
struct UIDocumentReference
{
    std::pmr::string path{UIDocumentResource()}; // as written in the document
    uint64_t handle = 0;
};

class UIDocumentAsset;

// One use of an asset path in a model: the path (a view into the model), the attribute that asked for it
// (its assetTypes restrict what may load there) and the tag of the element using it (for messages).
struct UIAssetReferenceOccurrence
{
    std::string_view path;
    const UI::WidgetAttributeDesc* descriptor = nullptr;
    std::string_view tag;
};
using UIAssetReferenceList = std::vector<UIAssetReferenceOccurrence>;

// One element made by InstantiateWithNames: the document being expanded, its node the element stands for
// and the element. An expanded instance names the document holding the instance node, with the handle of
// its template's root. The entries point into the documents' models: they hold while the documents'
// ContentHash stays the same (a live re-import swaps the models); build again when it changes.
struct InstantiatedElement
{
    const UIDocumentAsset* document = nullptr;
    const UIDocumentNode* node = nullptr;
    UI::ElementHandle handle;
};

// What VisitComposedElements runs on each composed element that is not an instance, with its effective id.
class UIComposedElementVisitor
{
public:
    virtual void Visit(const UIDocumentNode& node, std::string_view id) = 0;

protected:
    ~UIComposedElementVisitor() = default;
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

    // A live document takes over a re-import whose written text differs, raising `revision`.
    bool CanAdoptReimport() const override { return true; }
    void AdoptReimport(Asset& fresh) override;
    // Main record: u32 sheet count and the sheets' asset ids (16 bytes each), the same for templates and
    // then references; the text section is WriteText's text. False (one ERROR) when anything is unresolved.
    bool Cook(CookedWriter& record, CookedWriter& text) override;
    // Builds the text again and loads every id; false leaves no reference held (the model may stay built).
    bool LoadCooked(CookedReader& record, CookedReader& text) override;
    void OnUnload() override { ReleaseReferences(); }
    // Releases every resolved sheet, template and reference; references are emptied, declarations stay.
    void ReleaseReferences();

    // Builds the model under the parent and returns its root element, or the invalid handle. A document that
    // expands past UIDocumentMaxElements is refused before anything is made, with one WARN naming the count;
    // one whose widgets make more elements than that is stopped while building, with one WARN, and what it
    // made destroyed.
    UI::ElementHandle Instantiate(UI::Context& context, UI::ElementHandle parent, const UI::TextDefaults& defaults);
    // The same, filling `names` (emptied first) with one entry per element made and per instance expanded.
    UI::ElementHandle InstantiateWithNames(UI::Context& context, UI::ElementHandle parent,
                                           const UI::TextDefaults& defaults, std::vector<InstantiatedElement>& names);
    // Digest of this document's and everything it draws on's identities and revisions. Each distinct template
    // document is digested once per depth, so the cost follows the documents, not the expansion.
    uint64_t ContentHash() const;
    // The document nodes the model expands to through its templates (an element per node, instances replaced
    // by what their templates expand to; saturating), worked out without building anything.
    uint64_t CountExpandedElements() const;

    // The resolved template document of that name, or null.
    UIDocumentAsset* FindTemplate(std::string_view name) const;

    UIDocumentNode model; // an empty tag: no document
    std::pmr::vector<UIDocumentSheet> sheets{UIDocumentResource()};
    std::pmr::vector<UIDocumentTemplate> templates{UIDocumentResource()};
    std::pmr::vector<UIDocumentReference> references{UIDocumentResource()};
    uint32_t revision = 0;
};

// Importer of .qfxml sources: builds the model, then resolves sheets and templates by path (importing
// nested documents first, refusing cycles), checks instances against what their templates compose, and
// resolves every asset path into `references`. A refused document logs one ERROR and leaves nothing held.
class UIDocumentImporter final : public IAssetImporter
{
public:
    static UIDocumentImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    Asset* ImportWithSettings(std::string_view absolutePath, std::string_view projectPath,
                              const JSON::Value& settings) override;
    uint32_t GetVersion() const override { return 4; }
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "UI/UI Document"; }
    std::string_view GetDefaultFileName() const override { return "New UI Document.qfxml"; }
    // A document whose tree is one <panel>.
    Asset* CreateDraft() override;
};

// Walks the elements a node composes through instances and templates (at most 16 levels), with the id
// each ends up with: the outermost instance that names an id gives it to its template's root.
void VisitComposedElements(const UIDocumentAsset& document, const UIDocumentNode& node, std::string_view id,
                           uint32_t depth, UIComposedElementVisitor& visitor);
// Appends every asset-path use of the subtree, depth first (templates are not entered): fonts named by
// path in inline styles and rich text, widgets' AssetPath attributes, and what overrides bring.
void CollectAssetReferences(const UIDocumentAsset& document, const UIDocumentNode& node, UIAssetReferenceList& out);
// Applies an element's inline declarations to the style; one WARN when the text isn't one declaration list.
void ApplyInlineStyle(std::string_view text, UI::Style& style, const UI::StyleEnvironment& environment);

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
