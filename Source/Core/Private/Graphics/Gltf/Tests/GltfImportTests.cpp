#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/ImportContext.h>

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Quillfern::Gltf
{
namespace
{
namespace fs = std::filesystem;

// Four bytes of buffer data, base64 "AQIDBA==" = 1 2 3 4.
std::string DocumentWithBuffer(const std::string& uri, int length = 4)
{
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(length) + R"(,"uri":")" + uri +
           R"("}]})";
}

std::span<const uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct TempFolder
{
    fs::path root = fs::temp_directory_path() / ("qf-gltf-" + std::to_string(::getpid()));
    TempFolder()
    {
        fs::create_directories(root / "model");
        std::ofstream(root / "model" / "data.bin", std::ios::binary) << std::string("\x01\x02\x03\x04", 4);
        std::ofstream(root / "secret.bin", std::ios::binary) << std::string("\x05\x06\x07\x08", 4);
    }
    ~TempFolder() { fs::remove_all(root); }
};

TEST(GltfLoad, BufferUrisResolveOnlyInsideTheDocumentFolder)
{
    TempFolder folder;
    const std::string base = (folder.root / "model").string();
    struct Case
    {
        std::string uri;
        bool loads;
    };
    const Case cases[] = {
        {"data:application/octet-stream;base64,AQIDBA==", true},
        {"data.bin", true},
        {"../secret.bin", false},
        {(folder.root / "secret.bin").string(), false},
        {"missing.bin", false},
    };
    for (const Case& c : cases)
    {
        tinygltf::Model model;
        std::string error;
        const bool loaded = LoadMemory(Bytes(DocumentWithBuffer(c.uri)), base, model, error);
        EXPECT_EQ(loaded, c.loads) << c.uri << ": " << error;
        if (c.loads)
        {
            ASSERT_EQ(model.buffers.size(), 1u);
            EXPECT_EQ(model.buffers[0].data, (std::vector<unsigned char>{1, 2, 3, 4}));
        }
        else
        {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(model.buffers.empty());
        }
    }
}

TEST(GltfLoad, NoFolderMeansNoFileReads)
{
    TempFolder folder;
    tinygltf::Model model;
    std::string error;
    EXPECT_FALSE(LoadMemory(Bytes(DocumentWithBuffer((folder.root / "model" / "data.bin").string())), "", model, error));
}

TEST(GltfLoad, GarbageAndMissingFilesFailWithText)
{
    tinygltf::Model model;
    std::string error;
    EXPECT_FALSE(LoadMemory(Bytes("glTF\x02\0\0\0garbage"), "", model, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(LoadMemory(Bytes("{not json"), "", model, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(LoadFile("/nonexistent/x.gltf", model, error));
    EXPECT_NE(error.find("/nonexistent/x.gltf"), std::string::npos);
}

std::string g_calls;
bool First(const Document&, ImportContext&) { g_calls += "a"; return true; }
bool Second(const Document&, ImportContext&) { g_calls += "b"; return true; }
bool Failing(const Document&, ImportContext&) { g_calls += "x"; return false; }

TEST(GltfContributors, RunInOrderReplaceByNameStopAtFailure)
{
    tinygltf::Model model;
    const Document document{model, "/a.gltf", "project://a.gltf"};
    ImportContext context;

    AddContributor("test.first", &First);
    AddContributor("test.second", &Second);
    g_calls.clear();
    EXPECT_TRUE(RunContributors(document, context));
    EXPECT_EQ(g_calls, "ab");

    AddContributor("test.first", &Failing);
    g_calls.clear();
    EXPECT_FALSE(RunContributors(document, context));
    EXPECT_EQ(g_calls, "x");

    RemoveContributor("test.first");
    RemoveContributor("test.second");
    EXPECT_FALSE(HasContributor("test.first"));
    g_calls.clear();
    EXPECT_TRUE(RunContributors(document, context));
    EXPECT_EQ(g_calls, "");
}
} // namespace
} // namespace Quillfern::Gltf
