// The content cook over small content roots written by each test, and the window icon reader.
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Tools/ContentCook.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// The game module's registration, linked in whole as in qfcook: game documents need its element kinds.
extern "C" void QuillfernRegisterCoreExtensions(void* module);

namespace Quillfern
{
namespace
{
namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Pam(uint32_t width, uint32_t height, std::string_view header, size_t pixelBytes)
{
    std::vector<uint8_t> bytes = Bytes(
        "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\n" + std::string(header));
    bytes.resize(bytes.size() + pixelBytes, 0x7f);
    return bytes;
}

TEST(CookIcons, ReadsRgbaPamAndRefusesOthers)
{
    const std::string good = "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    const Case cases[] = {
        {"2x3 image", Pam(2, 3, good, 24), true},
        {"comment in header", Pam(1, 1, "# made by hand\n" + good, 4), true},
        {"not PAM", Bytes("P6\n1 1\n255\n"), false},
        {"RGB without alpha", Pam(1, 1, "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 3), false},
        {"16-bit samples", Pam(1, 1, "DEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 8), false},
        {"pixels cut short", Pam(2, 2, good, 15), false},
        {"pixels past the image", Pam(2, 2, good, 17), false},
        {"zero width", Pam(0, 2, good, 0), false},
        {"huge size", Pam(100000, 100000, good, 4), false},
        {"no header end", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\n"), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IconImageSource image;
        std::string error;
        EXPECT_EQ(ParsePamIcon(c.bytes, image, error), c.ok) << error;
        EXPECT_EQ(error.empty(), c.ok);
    }

    IconImageSource image;
    std::string error;
    ASSERT_TRUE(ParsePamIcon(Pam(2, 3, good, 24), image, error));
    const std::string document = BuildIconDocument({image, image});
    ASSERT_EQ(document.size(), 2 * (8 + 24u));
    EXPECT_EQ(document[0], 2);
    EXPECT_EQ(document[4], 3);
}

// A content root in a fresh temporary directory, removed again by the test's end.
class CookFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool registered = (QuillfernRegisterCoreExtensions(nullptr), true);
        (void)registered;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        Root = fs::temp_directory_path() / ("qf-cook-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "Assets" / "Text");
        Write("ProjectSettings.ini", "[Time]\nfixedDeltaTime = 0.02\n");
        Write("Assets/Text/Interface.csv", "key,en,de\nmenu.play,Play,Spielen\n");
        Write("Assets/Text/Notes.txt", "read me\n");
        Output = (Root / "Out" / "Content.qfpak").string();
    }
    void TearDown() override
    {
        std::error_code code;
        fs::remove_all(Root, code);
    }

    void Write(const std::string& relative, std::string_view text)
    {
        fs::create_directories((Root / relative).parent_path());
        ASSERT_TRUE(Tools::WriteWholeFile((Root / relative).string(), text.data(), text.size()));
    }
    std::string Read(const std::string& relative)
    {
        std::string text;
        Tools::ReadWholeFile((Root / relative).string(), text);
        return text;
    }
    void Manifest(std::string_view scenes)
    {
        Write("BootManifest.json",
              std::string("{\"formatVersion\": 2, \"productName\": \"Test\", \"scenes\": [") + std::string(scenes) + "]}");
    }

    fs::path Root;
    std::string Output;
};

TEST_F(CookFixture, CooksEverySourceIntoAPackageThatResolves)
{
    Manifest("");
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(result.assetCount, 2u); // the string table and the text file
    EXPECT_EQ(result.sceneCount, 0u);

    PackageReader reader;
    std::string openError;
    ASSERT_TRUE(reader.Open(Output, openError)) << openError;
    EXPECT_TRUE(fs::exists(Root / "Assets/Text/Interface.csv.meta"));
    EXPECT_FALSE(fs::exists(Output + ".cooking"));
}

TEST_F(CookFixture, SecondCookKeepsSidecarsByteForByte)
{
    Manifest("");
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    const std::string first = Read("Assets/Text/Interface.csv.meta");
    const std::string firstNotes = Read("Assets/Text/Notes.txt.meta");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(Read("Assets/Text/Interface.csv.meta"), first);
    EXPECT_EQ(Read("Assets/Text/Notes.txt.meta"), firstNotes);
}

TEST_F(CookFixture, RefusesBadManifestsAndKeepsTheOldPackage)
{
    Manifest("");
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    const auto before = fs::last_write_time(Output);

    struct Case
    {
        const char* name;
        std::string manifest;
        std::string error;
    };
    const std::string manifestPath = (Root / "BootManifest.json").string();
    const Case cases[] = {
        {"missing scene", R"({"formatVersion": 2, "scenes": [{"path": "project://Assets/Nowhere.scene"}]})",
         "'" + manifestPath + "': scene 'project://Assets/Nowhere.scene' isn't a source of the content"},
        {"not a scene", R"({"formatVersion": 2, "scenes": [{"path": "project://Assets/Text/Interface.csv"}]})",
         "'" + manifestPath + "': 'project://Assets/Text/Interface.csv' isn't a scene"},
        {"no path", R"({"formatVersion": 2, "scenes": [{"guid": "0000000000000001-0000000000000002"}]})",
         "'" + manifestPath + "': scene 0 has no \"path\""},
        {"old format", R"({"formatVersion": 1, "scenes": []})", "'" + manifestPath + "' isn't a format 2 boot manifest"},
        {"not JSON", "{", "'" + manifestPath + "' isn't valid JSON"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Write("BootManifest.json", c.manifest);
        EXPECT_FALSE(CookContent({Root.string(), Output}, result, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fs::last_write_time(Output), before);
    }
}

TEST_F(CookFixture, RefusesARootThatIsNotADirectory)
{
    ContentCookResult result;
    std::string error;
    EXPECT_FALSE(CookContent({(Root / "nowhere").string(), Output}, result, error));
    EXPECT_EQ(error, "'" + (Root / "nowhere").string() + "' isn't a directory");
}

TEST_F(CookFixture, PackagesWindowIconsInNameOrder)
{
    Manifest("");
    const std::string header = "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::vector<uint8_t> small = Pam(1, 1, header, 4);
    const std::vector<uint8_t> large = Pam(2, 2, header, 16);
    Write("WindowIcons/b.pam", std::string(large.begin(), large.end()));
    Write("WindowIcons/a.pam", std::string(small.begin(), small.end()));
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(result.iconCount, 2u);

    Write("WindowIcons/c.pam", "P7\nbroken");
    EXPECT_FALSE(CookContent({Root.string(), Output}, result, error));
    EXPECT_NE(error.find("c.pam' isn't a window icon"), std::string::npos) << error;
}

// Everything a commit holds: the sources and sidecars, never the index, the artifacts or the output.
void CopyCommittedFiles(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::recursive_directory_iterator(from))
    {
        const fs::path relative = fs::relative(entry.path(), from);
        const std::string first = relative.begin()->string();
        if (first == ".assets.db" || first == "Library" || first == "Out" || !entry.is_regular_file())
            continue;
        fs::create_directories((to / relative).parent_path());
        fs::copy_file(entry.path(), to / relative);
    }
}

TEST_F(CookFixture, TheCookDependsOnlyOnTheCommittedFiles)
{
    Manifest("");
    ContentCookResult result;
    std::string error;
    // A folder with a history: a source that came and went, a sidecar deleted and recreated.
    Write("Assets/Text/Gone.txt", "soon deleted\n");
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    fs::remove(Root / "Assets/Text/Gone.txt");
    fs::remove(Root / "Assets/Text/Gone.txt.meta");
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    fs::remove(Root / "Assets/Text/Notes.txt.meta");
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(result.assetCount, 2u);
    const std::string used = Read("Out/Content.qfpak");

    const fs::path fresh = Root.string() + "-clone";
    fs::remove_all(fresh);
    CopyCommittedFiles(Root, fresh);
    const std::string cloneOutput = (Root / "Out" / "Clone.qfpak").string();
    const bool cloneCooked = CookContent({fresh.string(), cloneOutput}, result, error);
    fs::remove_all(fresh);
    ASSERT_TRUE(cloneCooked) << error;
    EXPECT_EQ(Read("Out/Clone.qfpak"), used);

    fs::remove(Root / ".assets.db");
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(Read("Out/Content.qfpak"), used);
}

TEST_F(CookFixture, AnExtractedProductIsPackedOnceAsItsOwnSource)
{
    Manifest("");
    // Notes.txt offered a product that was later extracted into a file of its own with the same id.
    Write("Assets/Text/Notes.txt.meta", R"({"assetId": "0000000000000001-0000000000000002", "products": [)"
                                        R"({"key": "Summary", "guid": "0000000000000003-0000000000000004"}]})");
    Write("Assets/Text/Summary.txt", "extracted\n");
    Write("Assets/Text/Summary.txt.meta", R"({"assetId": "0000000000000003-0000000000000004"})");
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(result.assetCount, 3u);
    PackageReader reader;
    ASSERT_TRUE(reader.Open(Output, error)) << error;
    EXPECT_EQ(reader.GetAssetCount(), 3u);
    EXPECT_TRUE(reader.Contains(Guid{3, 4}));
}

TEST_F(CookFixture, AProductItsSourceNoLongerMakesIsLeftOut)
{
    Manifest("");
    // Notes.txt once offered "Summary" (its id stays in the sidecar) but no longer makes it.
    const std::string sidecar = R"({"assetId": "0000000000000001-0000000000000002", "products": [)"
                                R"({"key": "Summary", "guid": "0000000000000003-0000000000000004"}]})";
    Write("Assets/Text/Notes.txt.meta", sidecar);
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_EQ(result.assetCount, 2u);
    PackageReader reader;
    ASSERT_TRUE(reader.Open(Output, error)) << error;
    EXPECT_FALSE(reader.Contains(Guid{3, 4}));
}

TEST_F(CookFixture, AnUnreadableSidecarFailsTheCookAndStaysAsItIs)
{
    Manifest("");
    const std::string conflicted = "<<<<<<< HEAD\n{\"assetId\": \"0000000000000001-0000000000000002\"}\n=======\n";
    Write("Assets/Text/Notes.txt.meta", conflicted);
    ContentCookResult result;
    std::string error;
    EXPECT_FALSE(CookContent({Root.string(), Output}, result, error));
    EXPECT_EQ(error, "a source's sidecar isn't readable JSON (the log names it); fix or delete the sidecar");
    EXPECT_EQ(Read("Assets/Text/Notes.txt.meta"), conflicted);
    EXPECT_FALSE(fs::exists(Output));

    // The byte-order mark a Windows editor writes is no fault.
    Write("Assets/Text/Notes.txt.meta", "\xEF\xBB\xBF{\"assetId\": \"0000000000000001-0000000000000002\"}");
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    PackageReader reader;
    ASSERT_TRUE(reader.Open(Output, error)) << error;
    EXPECT_TRUE(reader.Contains(Guid{1, 2}));
}

// Runs qfcook over the root into the output, its messages into the log file; returns its process id.
pid_t StartCook(const std::string& root, const std::string& output, const std::string& log = "/dev/null")
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int quiet = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execl(QF_COOK_COMMAND, "qfcook", root.c_str(), output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

TEST_F(CookFixture, ACookOfALockedRootSaysItWaitsAndRunsOnceFree)
{
    Manifest("");
    // Another cook of the root holds the lock.
    const int held = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string log = (Root / "cook.log").string();
    const pid_t cook = StartCook(Root.string(), Output, log);
    ASSERT_GT(cook, 0);
    const std::string waiting = fmt::format("Cook: another cook of '{}' is running. Waiting for it to finish\n", Root.string());
    for (int i = 0; i < 1000 && Read("cook.log").empty(); ++i)
        ::usleep(10000);
    EXPECT_EQ(Read("cook.log"), waiting);
    EXPECT_EQ(::waitpid(cook, nullptr, WNOHANG), 0);
    EXPECT_FALSE(fs::exists(Root / "Assets/Text/Notes.txt.meta"));

    ::close(held);
    int status = 0;
    ASSERT_EQ(::waitpid(cook, &status, 0), cook);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read("cook.log");
    EXPECT_TRUE(fs::exists(Output));
}

TEST_F(CookFixture, StagingFilesOfKilledCooksAreRemoved)
{
    Manifest("");
    // A process that has ended, as a killed cook has.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string abandoned = fmt::format("Out/.qfcook-{}-3.cooking", ended);
    const std::string running = fmt::format("Out/.qfcook-{}-9.cooking", ::getppid());
    const std::string foreign = fmt::format("Out/.qfcook-{}-3.cooking.keep", ended);
    for (const std::string& name : {abandoned, running, foreign})
        Write(name, "partial package");

    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    EXPECT_FALSE(fs::exists(Root / abandoned));
    EXPECT_TRUE(fs::exists(Root / running));
    EXPECT_TRUE(fs::exists(Root / foreign));
}

TEST_F(CookFixture, CooksRunningAtOnceTakeTurnsAndAllSucceed)
{
    Manifest("");
    constexpr int SourceCount = 40;
    for (int i = 0; i < SourceCount; ++i)
        Write(fmt::format("Assets/Many/Note{:02}.txt", i), fmt::format("note {}\n", i));
    // Copies of the root cook into the same output as well: no lock separates them, only their own
    // staging names do.
    std::vector<fs::path> copies;
    for (int i = 0; i < 4; ++i)
    {
        copies.push_back(Root.string() + fmt::format("-copy{}", i));
        fs::remove_all(copies.back());
        fs::copy(Root, copies.back(), fs::copy_options::recursive);
    }
    std::vector<pid_t> cooks;
    for (int i = 0; i < 8; ++i)
    {
        cooks.push_back(StartCook(Root.string(), Output));
        if (i % 2 == 0)
            cooks.push_back(StartCook(copies[size_t(i / 2)].string(), Output));
    }
    for (pid_t cook : cooks)
    {
        ASSERT_GT(cook, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(cook, &status, 0), cook);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const fs::path& copy : copies)
        fs::remove_all(copy);
    // Each new source got one id, the one its sidecar holds, and no staging file is left.
    const std::string index = Read(".assets.db");
    for (int i = 0; i < SourceCount; ++i)
    {
        const std::string relative = fmt::format("Assets/Many/Note{:02}.txt", i);
        const std::string meta = Read(relative + ".meta");
        const size_t at = meta.find("\"assetId\": \"");
        ASSERT_NE(at, std::string::npos) << relative;
        const std::string id = meta.substr(at + 12, 33);
        EXPECT_NE(index.find(fmt::format("\"{}\": \"project://{}\"", id, relative)), std::string::npos) << relative;
    }
    size_t entries = 0;
    for (size_t at = index.find("project://Assets/"); at != std::string::npos; at = index.find("project://Assets/", at + 1))
        ++entries;
    EXPECT_EQ(entries, SourceCount + 2u);
    for (const auto& entry : fs::directory_iterator(Root / "Out"))
        EXPECT_EQ(entry.path().filename(), "Content.qfpak");
    PackageReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Output, error)) << error;
    EXPECT_EQ(reader.GetAssetCount(), SourceCount + 2u);
}

// The default font goes into the package under its fixed id, its bold face and the sheet naming it with it.
TEST_F(CookFixture, PackagesTheDefaultFontUnderItsFixedId)
{
    Manifest("");
    for (const char* folder : {"Assets/Fonts", "Assets/UI"})
        fs::copy(fs::path(QF_SAMPLE_CONTENT_DIR) / folder, Root / folder, fs::copy_options::recursive);
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    PackageReader reader;
    ASSERT_TRUE(reader.Open(Output, error)) << error;
    const Guid regular = Guid::Parse("5d280fd701b66993-da09822ec0a9b52b");
    const uint32_t font = reader.FindAsset(regular);
    ASSERT_NE(font, PackageReader::NotFound);
    EXPECT_EQ(reader.GetAssetTypeHash(font), 0x36542b4b0c95ec60ull);
    EXPECT_EQ(reader.GetAssetTypeHash(reader.FindAsset(Guid::Parse("a21dde05abe96f7b-4f9fd435a8249528"))),
              0x36542b4b0c95ec60ull);
    bool sheetNamesFont = false;
    for (uint32_t asset = 0; asset < reader.GetAssetCount(); ++asset)
        if (reader.GetAssetName(asset) == "project://Assets/UI/Showcase.qfss")
            for (const PackageDependencyEdge& edge : reader.GetDependencies(asset))
                sheetNamesFont = sheetNamesFont || reader.GetAssetGuid(edge.Target) == regular;
    EXPECT_TRUE(sheetNamesFont);
    // The gear icon is packaged as a vector asset.
    const uint32_t gear = reader.FindAsset(Guid::Parse("ad0eeef47c07f224-c39839095e4784a8"));
    ASSERT_NE(gear, PackageReader::NotFound);
    EXPECT_EQ(reader.GetAssetTypeHash(gear), HashName("VectorAsset"));
}

// A clip that streams keeps its bulk data as one stored run of the package that the player reads in place;
// the other clips' bulk data is loaded as before.
TEST_F(CookFixture, AStreamingClipsBulkDataIsStoredStreamed)
{
    Manifest("");
    fs::copy(fs::path(QF_SAMPLE_CONTENT_DIR) / "Assets/Audio", Root / "Assets/Audio", fs::copy_options::recursive);
    ContentCookResult result;
    std::string error;
    ASSERT_TRUE(CookContent({Root.string(), Output}, result, error)) << error;
    PackageReader reader;
    ASSERT_TRUE(reader.Open(Output, error)) << error;
    const struct
    {
        const char* name;
        uint8_t storage;
    } clips[] = {{"project://Assets/Audio/Ambience.wav", PackageStorageStreamed},
                 {"project://Assets/Audio/Chime.wav", PackageStorageLoaded},
                 {"project://Assets/Audio/Step1.wav", PackageStorageLoaded}};
    for (const auto& clip : clips)
    {
        uint32_t found = PackageReader::NotFound;
        for (uint32_t asset = 0; asset < reader.GetAssetCount(); ++asset)
            if (reader.GetAssetName(asset) == clip.name)
                found = asset;
        ASSERT_NE(found, PackageReader::NotFound) << clip.name;
        const uint32_t region = reader.GetIndex()[found].RegionIndex;
        ASSERT_LT(region, reader.GetRegions().size()) << clip.name;
        EXPECT_EQ(reader.GetRegions()[region].Storage, clip.storage) << clip.name;
    }
}
} // namespace
} // namespace Quillfern
