// Arbitrary bytes as a cooked UI document: the first two bytes give the main record's length, the record
// follows and the rest is the text. The document loads in a small source tree whose sheet, template and
// texture have fixed ids, so seeds can name them. A refused load holds nothing; a load that succeeds
// instantiates into a context and gives every reference back.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quillfern;

namespace
{
namespace fs = std::filesystem;

UI::WidgetParts CookedFuzzPic(UI::Context& context, UI::ElementHandle parent, const UI::WidgetArgs&)
{
    const UI::ElementHandle root = context.CreateElement();
    context.AppendChild(parent, root);
    return {root, {}, {}};
}

void CookedFuzzWrite(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

void CookedFuzzSidecar(const fs::path& path, const char* id, const char* type)
{
    CookedFuzzWrite(path.string() + ".meta",
                    fmt::format("{{\"assetId\": \"{}\", \"type\": \"{}\"}}", id,
                                AssetDatabase::FormatTypeHash(HashName(type))));
}

bool StartCookedFuzz()
{
    Log::Initialize(LogConfig{std::getenv("QF_FUZZ_LOG") != nullptr, false, "", false});
    const fs::path root = fs::temp_directory_path() / fmt::format("qf-fuzz-uidoc-{}", ::getpid());
    fs::remove_all(root);
    fs::create_directories(root / "Assets" / "UI");
    fs::copy_file(QF_CONTENT_DIR "/Assets/Textures/Checker.png", root / "Assets" / "UI" / "Checker.png");
    fs::copy_file(QF_CONTENT_DIR "/Assets/Textures/Checker.png.meta", root / "Assets" / "UI" / "Checker.png.meta");
    CookedFuzzWrite(root / "Assets" / "UI" / "S.qfss", ".s { color: #ff0000; }");
    CookedFuzzSidecar(root / "Assets" / "UI" / "S.qfss", "1111111111111111-2222222222222222", "StyleSheetAsset");
    CookedFuzzWrite(root / "Assets" / "UI" / "T.qfxml", "<ui version=\"1\"><panel id=\"p\"><pic id=\"q\"/></panel></ui>");
    CookedFuzzSidecar(root / "Assets" / "UI" / "T.qfxml", "3333333333333333-4444444444444444", "UIDocumentAsset");
    PathSchemes::Register("project", root.string());
    AssetDatabase::Initialize();
    static const std::string_view images[] = {"TextureAsset", "SpriteAsset"};
    static const UI::WidgetAttributeDesc attributes[] = {
        {"src", UI::AttributeKind::AssetPath, nullptr, 0, images, 2, {}},
        {"text", UI::AttributeKind::String, nullptr, 0, nullptr, 0, {}},
    };
    UI::WidgetDesc pic;
    pic.tag = "pic";
    pic.factory = &CookedFuzzPic;
    pic.attributes = attributes;
    pic.attributeCount = 2;
    WidgetRegistry::Register(pic, nullptr);
    AssetDatabase::ScanProjectDirectory();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = StartCookedFuzz();
    (void)started;
    if (size < 2)
        return 0;
    const size_t split = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    // Copies, so that a read past either section shows as an overflow of that exact allocation.
    const std::vector<uint8_t> record(data + 2, data + 2 + split);
    const std::vector<uint8_t> text(data + 2 + split, data + size);
    static const uint8_t present = 0;
    UIDocumentAsset document;
    document.virtualPath = "project://Assets/UI/Fuzzed.qfxml";
    CookedReader recordReader(record.empty() ? &present : record.data(), record.size());
    CookedReader textReader(text.empty() ? &present : text.data(), text.size());
    if (document.LoadCooked(recordReader, textReader))
    {
        UI::Context context;
        UI::ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        UI::Context::Create(context, settings, nullptr, nullptr);
        document.Instantiate(context, context.GetRoot(), UI::TextDefaults{});
        context.UpdateLayout();
        (void)document.ContentHash();
        UI::Context::Destroy(context);
        // Text keys declare the localization settings on first use.
        Settings::Terminate();
    }
    else
    {
        if (!document.references.empty())
            std::abort();
        for (const UIDocumentSheet& sheet : document.sheets)
            if (sheet.handle != 0)
                std::abort();
        for (const UIDocumentTemplate& entry : document.templates)
            if (entry.handle != 0)
                std::abort();
    }
    document.ReleaseReferences();
    AssetDatabase::Pump();
    return 0;
}
