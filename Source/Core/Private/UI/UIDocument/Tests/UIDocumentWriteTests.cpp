#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include "TestKinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Quillfern;

namespace
{
using TestKinds::Kind;
using TestKinds::MakeAttribute;
using TestKinds::TestOwner;

const UI::WidgetAttributeDesc LabelAttributes[] = {
    MakeAttribute("text", UI::AttributeKind::String),
    MakeAttribute("size", UI::AttributeKind::Number),
    MakeAttribute("color", UI::AttributeKind::Color),
};

class UIDocumentWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        WidgetRegistry::Register(Kind("label", LabelAttributes, 3), &TestOwner);
        directory = std::filesystem::temp_directory_path() /
                    ("qf_uidocument_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override
    {
        WidgetRegistry::UnregisterOwner(&TestOwner);
        std::filesystem::remove_all(directory);
        Log::Terminate();
    }

    static std::string Written(std::string_view text)
    {
        UIDocumentAsset asset;
        std::string error;
        EXPECT_TRUE(asset.BuildFromText(text, error)) << error;
        return asset.WriteText();
    }

    std::filesystem::path directory;
};

constexpr std::string_view Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
} // namespace

TEST_F(UIDocumentWriteTest, CanonicalText)
{
    EXPECT_EQ(Written("<ui version='1'><template name='t' src='project://T.qfxml'/><panel/><sheet src='a.qfss'/></ui>"),
              std::string(Head) + "<ui version=\"1\">\n"
                                  "\t<sheet src=\"a.qfss\"/>\n"
                                  "\t<template src=\"project://T.qfxml\" name=\"t\"/>\n"
                                  "\t<panel/>\n"
                                  "</ui>\n");

    // Attribute order: template, id, class, style, enable-rich-text, text-key, then the kind's declared order.
    EXPECT_EQ(Written("<ui version='1'><p><label color='#fff' text-key='k' size='2' enable-rich-text='false' "
                      "style='a: b' class=' x\n y ' id='i'/><label enable-rich-text='true'>\n</label>"
                      "<p>line&#13;&#10;two\ttab &lt;</p></p></ui>"),
              std::string(Head) + "<ui version=\"1\">\n"
                                  "\t<p>\n"
                                  "\t\t<label id=\"i\" class=\"x y\" style=\"a: b\" enable-rich-text=\"false\" "
                                  "text-key=\"k\" size=\"2\" color=\"#fff\"/>\n"
                                  "\t\t<label/>\n"
                                  "\t\t<p>line&#13;\ntwo\ttab &lt;</p>\n"
                                  "\t</p>\n"
                                  "</ui>\n");

    // Overrides: element-id first, its attributes in order, text-key last; instance's template first.
    EXPECT_EQ(Written("<ui version='1'><template name='t' src='s'/><instance id='x' template='t'>"
                      "<attribute-overrides text-key='k' b='2' element-id='e' a='&#9;&quot;&#10;'>hi</attribute-overrides>"
                      "</instance></ui>"),
              std::string(Head) + "<ui version=\"1\">\n"
                                  "\t<template src=\"s\" name=\"t\"/>\n"
                                  "\t<instance template=\"t\" id=\"x\">\n"
                                  "\t\t<attribute-overrides element-id=\"e\" b=\"2\" a=\"&#9;&quot;&#10;\" "
                                  "text-key=\"k\">hi</attribute-overrides>\n"
                                  "\t</instance>\n"
                                  "</ui>\n");
}

TEST_F(UIDocumentWriteTest, WrittenTextBuildsToTheSameText)
{
    const std::string source = "<?xml version='1.0'?>\n<!-- layout and comments do not survive -->\n"
                               "<ui version='1'>\n  <template src='s' name='t'/>\n  <p id='a\tb' class='c'>\n"
                               "    <label text='say &quot;hi&quot;&#10;twice' size='-1e3'/>\n"
                               "    <instance template='t'><attribute-overrides element-id='e'>x&amp;y</attribute-overrides></instance>\n"
                               "    <p>\r\n  text\r\n</p>\n    <p>&#32;&#9;&#10;</p>\n  </p>\n</ui>\n";
    const std::string once = Written(source);
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(Written(once), once);
}

TEST_F(UIDocumentWriteTest, ImportAndExport)
{
    const std::string good = (directory / "good.qfxml").string();
    const std::string empty = (directory / "empty.qfxml").string();
    const std::string bad = (directory / "bad.qfxml").string();
    const std::string missing = (directory / "missing.qfxml").string();
    const std::string out = (directory / "out.qfxml").string();
    ASSERT_TRUE(FileSystem::WriteText(good, "<ui version='1'><label size='3'/></ui>"));
    ASSERT_TRUE(FileSystem::WriteText(empty, ""));
    ASSERT_TRUE(FileSystem::WriteText(bad, "<ui version='2'><p/></ui>"));

    Testing::ScopedLogCapture capture;
    UIDocumentAsset asset;
    ASSERT_TRUE(asset.Import(good));
    EXPECT_TRUE(capture.Take().empty());
    ASSERT_TRUE(asset.Export(out));
    EXPECT_EQ(FileSystem::ReadText(out), asset.WriteText());

    struct Case
    {
        std::string path;
        std::string message;
    };
    const Case failures[] = {
        {empty, "UIDocumentAsset: '" + empty + "' unreadable/empty"},
        {missing, "UIDocumentAsset: '" + missing + "' unreadable/empty"},
        {bad, "UIDocumentAsset: '" + bad + "' rejected -> <ui>: version '2' isn't readable by this build (which reads 1)"},
    };
    for (const Case& c : failures)
    {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(asset.Import(good));
        EXPECT_FALSE(asset.Import(c.path));
        EXPECT_TRUE(asset.model.tag.empty());
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Category, "UI");
        EXPECT_EQ(records[0].Message, c.message);
    }

    // Nothing to write: the file stays as it was.
    ASSERT_TRUE(FileSystem::WriteText(out, "keep"));
    EXPECT_FALSE(asset.Export(out));
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, "UIDocumentAsset: nothing to write to '" + out + "' (the document has no root element)");
    EXPECT_EQ(FileSystem::ReadText(out), "keep");
}

TEST_F(UIDocumentWriteTest, FixturesAreCanonical)
{
    // The .qfxml fixtures are kept in canonical form: building and writing gives their bytes back.
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QF_UIDOCUMENT_FIXTURES))
    {
        if (entry.path().extension() != ".qfxml")
            continue;
        SCOPED_TRACE(entry.path().string());
        ++seen;
        const std::string text = FileSystem::ReadText(entry.path().string());
        UIDocumentAsset asset;
        std::string error;
        ASSERT_TRUE(asset.BuildFromText(text, error)) << error;
        EXPECT_EQ(asset.WriteText(), text);
    }
    EXPECT_GT(seen, 0);
}
