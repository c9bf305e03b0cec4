// qfuidoc xml FILE|-     parses an XML-subset file and prints the tree as the writer lays it out (indented)
// qfuidoc check FILE|-   builds a .qfxml document with the widget kinds registered in this build and prints
//                        its canonical text
// qfuidoc tree (--root CONTENT_ROOT | --package FILE) VPATH [--layout]
//                        imports the document (or loads it cooked from the package), builds it into a
//                        headless 800x600 context and prints one line per element, depth first, then
//                        "content-hash " and the document's content hash
// qfuidoc cook --root CONTENT_ROOT VPATH OUTDIR
//                        imports the document and writes its cooked record (main.bin) and text (text.qfxml)
// "-" reads standard input. Exit 0 on success; otherwise the reader's error or the document's one message
// is printed to stderr and the exit code is 1 (2 for a usage error).
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Tools/PackagedAsset.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIWidgets.h>
#include <Quillfern/Core/Xml.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Quillfern;

namespace
{
void PrintUsage()
{
    std::fprintf(stderr, "usage: qfuidoc xml|check FILE|-\n"
                         "       qfuidoc tree (--root CONTENT_ROOT | --package FILE) VPATH [--layout]\n"
                         "       qfuidoc cook --root CONTENT_ROOT VPATH OUTDIR\n");
}

bool ReadInput(const std::string& path, std::string& text)
{
    if (path == "-")
    {
        std::cin >> std::noskipws;
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    return Tools::ReadWholeFile(path, text);
}

void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int RunXml(const std::string& text)
{
    Arena arena(text.size() + 64, MemoryTag::Asset);
    Xml::Error error;
    const Xml::Element root = Xml::Parse(text, arena, error);
    if (error.code != Xml::ErrorCode::Ok)
    {
        std::fprintf(stderr, "%s\n", Xml::FormatError(error).c_str());
        return 1;
    }
    std::string out;
    Xml::Write(out, root, true, 0);
    Print(out);
    return 0;
}

int RunCheck(const std::string& text)
{
    UIDocumentAsset asset;
    std::string error;
    if (!asset.BuildFromText(text, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Print(asset.WriteText());
    return 0;
}
// Names by hash: everything the documents (and their templates) and the widget kinds call their tags,
// ids and classes.
using TreeNames = std::unordered_map<uint64_t, std::string>;

void CollectNodeNames(const UIDocumentNode& node, TreeNames& names)
{
    for (std::string_view name : {std::string_view(node.tag), std::string_view(node.id)})
        if (!name.empty())
            names.emplace(UI::StyleHash(name), name);
    for (uint32_t i = 0; i < node.classCount; ++i)
        names.emplace(UI::StyleHash(node.classes[i]), node.classes[i]);
    for (const UIDocumentNode& child : node.children)
        CollectNodeNames(child, names);
}

// Each document once, however many documents declare it and under however many names: walking every
// declaration again would take k^n visits for n documents each declaring the next k times.
void CollectDocumentNames(const UIDocumentAsset& document, TreeNames& names)
{
    std::vector<const UIDocumentAsset*> seen{&document};
    for (size_t next = 0; next < seen.size(); ++next)
    {
        CollectNodeNames(seen[next]->model, names);
        for (const UIDocumentTemplate& entry : seen[next]->templates)
        {
            const auto* target = dynamic_cast<const UIDocumentAsset*>(ObjectRegistry::Resolve(entry.handle));
            if (target != nullptr && std::find(seen.begin(), seen.end(), target) == seen.end())
                seen.push_back(target);
        }
    }
}

std::string TreeName(const TreeNames& names, uint64_t hash)
{
    const auto found = names.find(hash);
    return found != names.end() ? found->second : fmt::format("{:016x}", hash);
}

void PrintElement(UI::Context& context, uint32_t index, uint32_t depth, const TreeNames& names, bool layout)
{
    const UI::ElementHandle handle = context.HandleFromIndex(index);
    const UI::ElementNode& node = *context.GetElement(handle);
    std::string line(size_t(depth) * 2, ' ');
    line += node.tagHash != 0 ? TreeName(names, node.tagHash) : "-";
    if (node.idHash != 0)
        line += " #" + TreeName(names, node.idHash);
    for (uint32_t i = 0; i < node.classCount; ++i)
        line += " ." + TreeName(names, node.classHashes[i]);
    const std::string text = context.GetText(handle);
    if (!text.empty())
        line += fmt::format(" \"{}\"", text);
    if (layout)
    {
        const UI::LayoutRect& box = context.GetLayout(handle).border;
        line += fmt::format(" @{},{},{},{}", box.x, box.y, box.width, box.height);
    }
    line += '\n';
    Print(line);
    for (uint32_t child = node.firstChild; child != UI::NoIndex; child = context.GetElement(context.HandleFromIndex(child))->nextSibling)
        PrintElement(context, child, depth + 1, names, layout);
}

int RunTree(UIDocumentAsset& document, bool layout)
{
    UI::Context context;
    UI::ContextSettings settings;
    settings.viewportWidth = 800;
    settings.viewportHeight = 600;
    settings.scale = 1.0f;
    UI::Context::Create(context, settings, nullptr, nullptr);
    const UI::ElementHandle root = document.Instantiate(context, context.GetRoot(), UI::TextDefaults{});
    if (layout)
        context.UpdateLayout();
    TreeNames names;
    CollectDocumentNames(document, names);
    std::pmr::vector<const UI::WidgetDesc*> kinds{Memory::GetResource(MemoryTag::UI)};
    WidgetRegistry::List(kinds);
    for (const UI::WidgetDesc* kind : kinds)
    {
        names.emplace(UI::StyleHash(kind->tag), kind->tag);
        for (uint32_t i = 0; i < kind->classCount; ++i)
            names.emplace(UI::StyleHash(kind->classes[i]), kind->classes[i]);
    }
    for (std::string_view name : UI::Widgets::GetWidgetClassNames())
        names.emplace(UI::StyleHash(name), name);
    const bool built = context.IsValid(root);
    if (built)
        PrintElement(context, root.index, 0, names, layout);
    Print(fmt::format("content-hash {:016x}\n", document.ContentHash()));
    UI::Context::Destroy(context);
    // A document with a tree that built nothing was refused (its message is on stderr).
    return built || document.model.tag.empty() ? 0 : 1;
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

int RunCook(UIDocumentAsset& document, const std::string& outDir)
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> text;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings);
    CookedWriter textWriter(text, strings);
    if (!document.Cook(recordWriter, textWriter))
        return 1;
    std::error_code code;
    std::filesystem::create_directories(outDir, code);
    if (!WriteBytes(std::filesystem::path(outDir) / "main.bin", record) ||
        !WriteBytes(std::filesystem::path(outDir) / "text.qfxml", text))
    {
        std::fprintf(stderr, "qfuidoc: cannot write into '%s'\n", outDir.c_str());
        return 1;
    }
    return 0;
}

// A packaged asset is named by the source path it was cooked from; the package's index keeps that name.
Guid FindPackagedAsset(const std::string& package, std::string_view path)
{
    PackageReader reader;
    std::string error;
    if (!reader.Open(package, error))
        return {};
    const uint32_t found = Tools::FindPackagedAsset(reader, path);
    return found != PackageReader::NotFound ? reader.GetAssetGuid(found) : Guid{};
}

// tree and cook: open the content, load the document, run the command, close everything.
int RunDocumentCommand(int argc, char** argv)
{
    const std::string_view command = argv[1];
    std::string root;
    std::string package;
    std::vector<std::string> positional;
    bool layout = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if ((option == "--root" || option == "--package") && i + 1 < argc)
            (option == "--root" ? root : package) = argv[++i];
        else if (option == "--layout" && command == "tree")
            layout = true;
        else
            positional.emplace_back(option);
    }
    const size_t wanted = command == "tree" ? 1 : 2;
    if (positional.size() != wanted || root.empty() == package.empty() || (command == "cook" && root.empty()))
    {
        PrintUsage();
        return 2;
    }
    Log::Initialize(LogConfig{false, false, "", false});
    const auto sink = std::make_shared<Tools::StderrLogSink>();
    Log::AddSink(sink);
    const std::string projectRoot = Path::Normalize(
        (root.empty() ? std::filesystem::absolute(package).parent_path() : std::filesystem::absolute(root)).string());
    PathSchemes::Register("project", projectRoot);
    AssetDatabase::Initialize();
    int code = 1;
    std::string error;
    if (!package.empty() && !AssetDatabase::MountPackage(std::filesystem::absolute(package).string(), error))
        std::fprintf(stderr, "%s\n", error.c_str());
    else
    {
        if (package.empty())
            AssetDatabase::ScanProjectDirectory();
        Asset* loaded = package.empty()
                            ? AssetDatabase::LoadByPath(positional[0])
                            : AssetDatabase::LoadProduct(
                                  FindPackagedAsset(std::filesystem::absolute(package).string(), positional[0]));
        Log::Flush();
        if (loaded == nullptr && sink->Errors == 0)
            std::fprintf(stderr, "qfuidoc: '%s' didn't load\n", positional[0].c_str());
        if (auto* document = dynamic_cast<UIDocumentAsset*>(loaded))
            code = command == "tree" ? RunTree(*document, layout) : RunCook(*document, positional[1]);
        else if (loaded != nullptr)
            std::fprintf(stderr, "qfuidoc: '%s' is not a UI document\n", positional[0].c_str());
        AssetDatabase::ReleaseRef(loaded);
    }
    std::fflush(stdout);
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    // Localised text declares the localization settings on first use; they go with the rest.
    Settings::Terminate();
    Log::Terminate();
    return code;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::string_view(argv[1]) == "tree" || std::string_view(argv[1]) == "cook"))
        return RunDocumentCommand(argc, argv);
    if (argc != 3)
    {
        PrintUsage();
        return 2;
    }
    const std::string_view command = argv[1];
    if (command != "xml" && command != "check")
    {
        PrintUsage();
        return 2;
    }
    Log::Initialize(LogConfig{false, false, "", false});
    Log::AddSink(std::make_shared<Tools::StderrLogSink>());
    std::string text;
    int code = 1;
    if (!ReadInput(argv[2], text))
        std::fprintf(stderr, "qfuidoc: cannot read '%s'\n", argv[2]);
    else
        code = command == "xml" ? RunXml(text) : RunCheck(text);
    std::fflush(stdout);
    Log::Terminate();
    return code;
}
