// qfscene to-cooked IN OUT   converts a scene or prefab document (either form) to the cooked form
// qfscene to-text IN OUT     converts it to the indented JSON text form
// qfscene resave IN OUT [--root DIR]
//                            loads a scene document into a live scene (its prefab instances composed from the
//                            content root DIR, the "project" scheme) and saves it back as text
// Exit 0 on success; otherwise the reader's messages (or the failure) are printed and the exit code is 1.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
using Tools::ReadWholeFile;
using Tools::WriteWholeFile;
using StderrSink = Tools::StderrLogSink;

int Run(std::string_view command, const std::string& input, const std::string& output, StderrSink& sink)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(input, bytes))
    {
        std::fprintf(stderr, "qfscene: cannot read '%s'\n", input.c_str());
        return 1;
    }
    std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(bytes);
    Log::Flush();
    if (!document)
    {
        if (sink.Errors == 0)
            std::fprintf(stderr, "qfscene: '%s' is not a readable scene or prefab document\n", input.c_str());
        return 1;
    }
    if (command == "to-cooked")
    {
        MemoryBlock cooked = SceneSerializer::WriteDocumentBinary(*document);
        Log::Flush();
        if (cooked.Size() == 0)
        {
            std::fprintf(stderr, "qfscene: '%s' has fields that cannot be encoded\n", input.c_str());
            return 1;
        }
        if (!WriteWholeFile(output, cooked.Data(), cooked.Size()))
        {
            std::fprintf(stderr, "qfscene: cannot write '%s'\n", output.c_str());
            return 1;
        }
        return 0;
    }
    const std::string text = SceneSerializer::WriteDocumentJSON(*document);
    Log::Flush();
    if (!WriteWholeFile(output, text.data(), text.size()))
    {
        std::fprintf(stderr, "qfscene: cannot write '%s'\n", output.c_str());
        return 1;
    }
    return 0;
}
int Resave(const std::string& input, const std::string& output, const std::string& root)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(input, bytes))
    {
        std::fprintf(stderr, "qfscene: cannot read '%s'\n", input.c_str());
        return 1;
    }
    // Parsed here as well as by the load: the saved document keeps the name the file gave the scene.
    std::unique_ptr<SceneDocument> source = SceneSerializer::ParseDocument(bytes);
    if (!source || source->kind != DocumentKind::Scene)
    {
        std::fprintf(stderr, "qfscene: '%s' is not a readable scene document\n", input.c_str());
        return 1;
    }
    if (!root.empty())
    {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(root, error);
        if (error || !std::filesystem::is_directory(absolute, error))
        {
            std::fprintf(stderr, "qfscene: content root '%s' is not a directory\n", root.c_str());
            return 1;
        }
        PathSchemes::Register("project", Path::Normalize(absolute.string()));
    }
    AssetDatabase::Initialize();
    // The scene system registers the ".scene" and ".prefab" importers, which the scan needs to know the
    // prefabs by guid.
    SceneSystem::Initialize();
    if (!root.empty())
        AssetDatabase::ScanProjectDirectory();

    int result = 1;
    const uint64_t handle = SceneSerializer::LoadScene(input);
    Scene* scene = Scene::Resolve(handle);
    // An instance whose prefab did not compose keeps its row as it was read; the scene writes it back. An
    // instance row that is neither an instance of the scene nor kept (one inside another instance's added
    // objects) would not come back as read: the file is left alone instead.
    size_t instanceRows = 0;
    for (const DocumentRow& row : source->rows)
        instanceRows += row.kind == RowKind::Instance ? 1 : 0;
    size_t composed = 0;
    size_t kept = 0;
    if (scene != nullptr)
    {
        for (const PrefabInstanceRecord* record : scene->instances)
            composed += record != nullptr ? 1 : 0;
        for (const std::unique_ptr<SceneDocument>& preserved : scene->preservedInstanceRows)
            for (const DocumentRow& row : preserved->rows)
                kept += row.kind == RowKind::Instance ? 1 : 0;
    }
    if (scene != nullptr && composed + kept < instanceRows)
    {
        Log::Flush();
        std::fprintf(stderr, "qfscene: %zu of %zu prefab instance(s) in '%s' would not be saved as read; not saved\n",
                     instanceRows - composed - kept, instanceRows, input.c_str());
    }
    else if (scene != nullptr)
    {
        if (kept != 0)
        {
            Log::Flush();
            std::fprintf(stderr,
                         "qfscene: %zu of %zu prefab instance(s) in '%s' could not be composed; their rows are saved "
                         "unchanged\n",
                         kept, instanceRows, input.c_str());
        }
        scene->name = source->name;
        RefreshAllInstanceOverrides(*scene);
        std::unique_ptr<SceneDocument> saved = SceneSerializer::BuildSceneDocument(*scene, DocumentForm::Text);
        const std::string text = SceneSerializer::WriteDocumentJSON(*saved);
        if (text.empty())
            std::fprintf(stderr, "qfscene: '%s' could not be written as text\n", input.c_str());
        else if (!WriteWholeFile(output, text.data(), text.size()))
            std::fprintf(stderr, "qfscene: cannot write '%s'\n", output.c_str());
        else
            result = 0;
    }
    else
    {
        std::fprintf(stderr, "qfscene: '%s' could not be loaded\n", input.c_str());
    }
    Log::Flush();
    SceneSystem::Terminate();
    AssetDatabase::Terminate();
    if (!root.empty())
        PathSchemes::Unregister("project");
    return result;
}

int Usage()
{
    std::fprintf(stderr, "usage: qfscene to-cooked|to-text IN OUT\n       qfscene resave IN OUT [--root DIR]\n");
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const std::string_view command = argv[1];
    std::string root;
    if (command == "resave")
    {
        if (argc == 6 && std::string_view(argv[4]) == "--root")
            root = argv[5];
        else if (argc != 4)
            return Usage();
    }
    else if (argc != 4 || (command != "to-cooked" && command != "to-text"))
    {
        return Usage();
    }
    Log::Initialize(LogConfig{false, false, "", false});
    auto sink = std::make_shared<StderrSink>();
    Log::AddSink(sink);
    TypeRegistry::Start();
    const int result = command == "resave" ? Resave(argv[2], argv[3], root) : Run(command, argv[2], argv[3], *sink);
    Log::Terminate();
    return result;
}
