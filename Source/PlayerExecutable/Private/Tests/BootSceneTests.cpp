// The player's boot scene: a package whose manifest stages a cooked scene, loaded by guid, then run through
// the frame stages in the main loop's order; and the player executable itself over such packages.

#include "BootManifest.h"
#include "BootSceneLoad.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
// Records its callbacks; declares FixedUpdate and Update, not LateUpdate.
class BootTestBehavior : public Behavior
{
    QF_REFLECTED(BootTestBehavior, Behavior)
public:
    void OnCreate() override { Record("OnCreate"); }
    void OnEnable() override { Record("OnEnable"); }
    void OnFixedUpdate() override { Record("OnFixedUpdate"); }
    void OnUpdate() override { Record("OnUpdate"); }
    void OnLateUpdate() override { Record("OnLateUpdate"); }

    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }

private:
    void Record(const char* callback)
    {
        Calls().push_back(fmt::format("{} {}", callback, owner->name));
        QF_LOG_INFO("BootTest", "{} {}", callback, owner->name);
    }
};

QF_REFLECT(BootTestBehavior) { type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 2)); }
} // namespace Quillfern

using namespace Quillfern;

namespace
{
constexpr uint32_t ManifestDocument = 1;
const Guid BootGuid{0x0b007, 0x5ce9e};
const Guid NotesGuid{0x0707e5, 0x7e47};
const Guid MissingGuid{0xdead, 0xbeef};

std::string BootSceneText()
{
    auto behavior = [](int id) {
        return fmt::format(R"({{"id": {}, "type": "{:016x}", "fields": {{}}}})", id, BootTestBehavior::StaticType()->Hash);
    };
    const std::string objectType = fmt::format("{:016x}", SceneObject::StaticType()->Hash);
    return fmt::format(
        R"({{"name": "Boot", "objects": [
            {{"id": 1, "parent": 0, "type": "{0}", "fields": {{"name": "Boot Root"}}, "components": [{1}]}},
            {{"id": 3, "parent": 1, "type": "{0}", "fields": {{"name": "Boot Child"}}, "components": [{2}]}}]}})",
        objectType, behavior(2), behavior(4));
}

// The scene asset cooked by its own Cook, as the package build stores it: an empty record, the cooked
// document as the region's payload.
PackageWriterAsset CookedScene(const Guid& id, const std::string& path, const std::string& text)
{
    SceneAsset asset;
    asset.virtualPath = path;
    asset.document = SceneSerializer::ParseDocument({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    EXPECT_NE(asset.document, nullptr);
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    std::vector<Guid> references;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings);
    CookedWriter payloadWriter(payload, strings, &references);
    EXPECT_TRUE(asset.Cook(recordWriter, payloadWriter));
    PackageWriterAsset entry;
    entry.Id = id;
    entry.TypeHash = SceneAssetTypeHash;
    entry.Name = path;
    entry.Descriptor = std::move(record);
    entry.HasRegion = true;
    entry.Payload = std::move(payload);
    entry.Dependencies = std::move(references);
    return entry;
}

PackageWriterAsset Notes()
{
    TextAsset text;
    text.content = "notes";
    const MemoryBlock blob = BinarySerializer::Serialize(&text, TextAsset::StaticType());
    PackageWriterAsset entry;
    entry.Id = NotesGuid;
    entry.TypeHash = TextAsset::StaticType()->Hash;
    entry.Name = "Notes/notes.txt";
    entry.Descriptor.assign(blob.Data(), blob.Data() + blob.Size());
    return entry;
}

std::filesystem::path ScratchRoot()
{
    return std::filesystem::temp_directory_path() / ("qf-boot-scene-tests-" + std::to_string(::getpid()));
}

std::string ScratchDirectory(const std::string& name)
{
    const auto directory = ScratchRoot() / name;
    std::filesystem::create_directories(directory / "Data");
    return directory.string();
}

// A package staging one boot scene entry; returns its path.
std::string WriteBootPackage(const std::string& directory, const std::string& scenePath, const Guid& sceneGuid)
{
    PackageWriter writer;
    writer.AddAsset(CookedScene(BootGuid, "Scenes/Boot.scene", BootSceneText()));
    writer.AddAsset(Notes());
    writer.AddDocument(ManifestDocument,
                       fmt::format(R"({{"formatVersion": 2, "productName": "BootTest", "scenes": [{{"path": "{}", "guid": "{}"}}]}})",
                                   scenePath, sceneGuid.ToString()));
    const std::string path = directory + "/Data/Content.qfpak";
    std::string error;
    EXPECT_TRUE(writer.WriteFile(path, error)) << error;
    return path;
}

std::vector<std::string> Messages(const std::vector<Testing::CapturedLogRecord>& records, LogLevel level)
{
    std::vector<std::string> out;
    for (const Testing::CapturedLogRecord& record : records)
        if (record.Level == level && record.Category == "Scene")
            out.push_back(record.Message);
    return out;
}

class BootSceneTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(ScratchRoot(), ignored);
    }
    void SetUp() override { BootTestBehavior::Calls().clear(); }
    void TearDown() override
    {
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }

    // Mounts the package, reads its manifest and starts the scene system, as the player's start-up does.
    BootManifest Start(const std::string& packagePath)
    {
        AssetDatabase::Initialize();
        std::string error;
        EXPECT_TRUE(AssetDatabase::MountPackage(packagePath, error)) << error;
        BootManifest manifest;
        EXPECT_TRUE(manifest.Read(error)) << error;
        SceneSystem::Initialize();
        return manifest;
    }

    Testing::ScopedLogCapture Capture;
};
} // namespace

TEST_F(BootSceneTest, BootSceneRunsItsBehavioursInStageOrder)
{
    const BootManifest manifest = Start(WriteBootPackage(ScratchDirectory("in-process"), "Scenes/Boot.scene", BootGuid));
    ASSERT_EQ(manifest.scenes.size(), 1u);
    std::string label;
    ASSERT_TRUE(LoadBootScene(manifest.scenes.front(), label));
    EXPECT_EQ(label, "Scenes/Boot.scene");
    ASSERT_EQ(SceneSystem::GetWorldScenes().size(), 1u);
    EXPECT_EQ(Scene::Resolve(SceneSystem::GetPrimaryScene())->name, "Boot");

    // Two frames in the main loop's stage order, one fixed step each.
    int context = 0;
    for (int frame = 0; frame < 2; ++frame)
    {
        FrameStages::Run(FrameStage::FixedUpdate, &context);
        FrameStages::Run(FrameStage::Update, &context);
        FrameStages::Run(FrameStage::UIUpdate, &context);
        FrameStages::Run(FrameStage::LateUpdate, &context);
        FrameStages::Run(FrameStage::EndFrame, &context);
        AssetDatabase::Pump();
    }
    const std::vector<std::string> expected = {
        "OnCreate Boot Root",      "OnCreate Boot Child",      "OnEnable Boot Root", "OnEnable Boot Child",
        "OnFixedUpdate Boot Root", "OnFixedUpdate Boot Child", "OnUpdate Boot Root", "OnUpdate Boot Child",
        "OnFixedUpdate Boot Root", "OnFixedUpdate Boot Child", "OnUpdate Boot Root", "OnUpdate Boot Child",
    };
    EXPECT_EQ(BootTestBehavior::Calls(), expected);
    EXPECT_TRUE(Messages(Capture.Take(), LogLevel::Error).empty());
}

TEST_F(BootSceneTest, BootGuidThatIsNoSceneFails)
{
    struct Case
    {
        const char* Name;
        std::string Path;
        Guid Id;
        std::string Label;
        std::string Error;
    };
    const Case cases[] = {
        {"resolves to nothing", "Scenes/Missing.scene", MissingGuid, "Scenes/Missing.scene",
         "LoadSceneByGuid: nothing resolves " + MissingGuid.ToString()},
        {"no path: labelled by guid", "", MissingGuid, MissingGuid.ToString(),
         "LoadSceneByGuid: nothing resolves " + MissingGuid.ToString()},
        {"not a scene", "Notes/notes.txt", NotesGuid, "Notes/notes.txt",
         "LoadSceneByGuid: " + NotesGuid.ToString() + " isn't a scene"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const BootManifest manifest = Start(WriteBootPackage(ScratchDirectory("failures"), c.Path, c.Id));
        std::string label;
        EXPECT_FALSE(LoadBootScene(manifest.scenes.front(), label));
        EXPECT_EQ(label, c.Label);
        EXPECT_EQ(Messages(Capture.Take(), LogLevel::Error), std::vector<std::string>{c.Error});
        EXPECT_TRUE(SceneSystem::GetWorldScenes().empty());
        TearDown();
    }
}

#ifdef QF_TARNHOLM_PATH
// The player executable over a package beside it: exit code and log of a --frames run.
TEST(BootScenePlayer, PlayerExitsByWhetherTheBootSceneLoads)
{
    struct Case
    {
        const char* Name;
        std::string Path;
        Guid Id;
        int ExitCode;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {"boot scene with objects", "Scenes/Boot.scene", BootGuid, 0,
         // The player does not know the test's behaviour class: both rows keep their data as placeholders.
         {fmt::format("'Boot' loaded with 2 component row(s) of 1 unloaded type(s) ({:#018x}). Their data is saved unchanged",
                      BootTestBehavior::StaticType()->Hash),
          "--frames run complete after 3 frame(s). Closing", "player exited after 3 frame(s)"}},
        {"guid resolves to nothing", "Scenes/Missing.scene", MissingGuid, 1,
         {"LoadSceneByGuid: nothing resolves " + MissingGuid.ToString(), "the boot scene didn't load: Scenes/Missing.scene"}},
        {"guid of a text asset", "Notes/notes.txt", NotesGuid, 1,
         {"LoadSceneByGuid: " + NotesGuid.ToString() + " isn't a scene", "the boot scene didn't load: Notes/notes.txt"}},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string directory = ScratchDirectory(fmt::format("player-{}", index++));
        WriteBootPackage(directory, c.Path, c.Id);
        const std::string player = directory + "/tarnholm";
        std::filesystem::copy_file(QF_TARNHOLM_PATH, player, std::filesystem::copy_options::overwrite_existing);
        const std::string command = fmt::format("cd '{}' && ./tarnholm --frames 3 2>&1", directory);
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, count);
        const int status = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), c.ExitCode) << output;
        for (const std::string& line : c.Lines)
            EXPECT_NE(output.find(line), std::string::npos) << "missing: " << line << "\n" << output;
    }
    std::error_code ignored;
    std::filesystem::remove_all(ScratchRoot(), ignored); // three copies of the player are large
}

// --capture: the main window's image written as PNG of the window's size, or exit code 2.
TEST(BootScenePlayer, CaptureWritesTheWindowImageOrFails)
{
    const std::string directory = ScratchDirectory("player-capture");
    WriteBootPackage(directory, "Scenes/Boot.scene", BootGuid);
    std::filesystem::copy_file(QF_TARNHOLM_PATH, directory + "/tarnholm", std::filesystem::copy_options::overwrite_existing);
    const auto run = [&](const std::string& arguments, std::string& output) {
        const std::string command = fmt::format("cd '{}' && ./tarnholm {} 2>&1", directory, arguments);
        std::FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        size_t count = 0;
        while (pipe != nullptr && (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, count);
        const int status = pipe != nullptr ? ::pclose(pipe) : -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string output;
    const int code = run("--frames 4 --capture Shots/shot.png --screen-width 320 --screen-height 200", output);
    if (output.find("RenderSystem initialized headless") != std::string::npos)
    {
        EXPECT_EQ(code, 2) << output;
        EXPECT_NE(output.find("capture failed: 'Shots/shot.png'"), std::string::npos) << output;
    }
    else
    {
        EXPECT_EQ(code, 0) << output;
        EXPECT_NE(output.find("capture written: 'Shots/shot.png' ("), std::string::npos) << output;
        std::ifstream file(directory + "/Shots/shot.png", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 24u);
        const auto be32 = [&](size_t at) { return uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
        const size_t sizeAt = output.find("capture written: 'Shots/shot.png' (");
        EXPECT_NE(output.find(fmt::format("({}x{})", be32(16), be32(20)), sizeAt), std::string::npos) << output;
    }
    output.clear();
    EXPECT_EQ(run("--frames 4 --capture /proc/none/shot.png", output), 2) << output;
    EXPECT_NE(output.find("capture failed: '/proc/none/shot.png'"), std::string::npos) << output;
    // A device that stays lost never serves the capture: the run gives up once, and the failure the
    // shutdown hands to the waiting request is not reported a second time.
    output.clear();
    EXPECT_EQ(run("--frames 2 --lose-device 0 --fail-rebuilds 1000 --capture Shots/lost.png", output), 2) << output;
    size_t failures = 0;
    for (size_t at = output.find("capture failed: 'Shots/lost.png'"); at != std::string::npos;
         at = output.find("capture failed: 'Shots/lost.png'", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << output;
    // A capture frame the run never reaches fails instead of capturing some later frame.
    output.clear();
    EXPECT_EQ(run("--frames 3 --capture-frame 50 --capture Shots/late.png", output), 2) << output;
    EXPECT_NE(output.find("capture failed: 'Shots/late.png'"), std::string::npos) << output;
    EXPECT_EQ(output.find("capture written"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(directory + "/Shots/late.png"));
    output.clear();
    EXPECT_EQ(run("--frames 3 --capture-frame x3 --capture Shots/bad.png", output), 1) << output;
    EXPECT_NE(output.find("tarnholm: --capture-frame needs a frame number (0 or more), not 'x3'\nusage: tarnholm "),
              std::string::npos) << output;
    EXPECT_EQ(output.find("RunGame"), std::string::npos) << "refused before the game starts: " << output;
    std::error_code ignored;
    std::filesystem::remove_all(ScratchRoot(), ignored);
}
#endif
