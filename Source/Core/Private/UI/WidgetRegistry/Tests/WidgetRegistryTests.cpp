#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

using namespace Quillfern;

namespace
{
UI::WidgetParts Build(UI::Context&, UI::ElementHandle, const UI::WidgetArgs&) { return {}; }

UI::WidgetDesc Kind(std::string_view tag, std::string_view category = "Controls")
{
    UI::WidgetDesc desc;
    desc.tag = tag;
    desc.factory = &Build;
    desc.category = category;
    return desc;
}

const int ModuleM = 0, ModuleN = 0;

class WidgetRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        WidgetRegistry::Clear();
    }
    void TearDown() override
    {
        WidgetRegistry::Clear();
        Log::Terminate();
    }

    std::vector<std::string_view> ListedTags()
    {
        std::pmr::vector<const UI::WidgetDesc*> listed{Memory::GetResource(MemoryTag::UI)};
        listed.push_back(nullptr); // List empties it first
        WidgetRegistry::List(listed);
        std::vector<std::string_view> tags;
        for (const UI::WidgetDesc* desc : listed)
            tags.push_back(desc->tag);
        return tags;
    }
};
} // namespace

TEST_F(WidgetRegistryTest, RefusesDescriptorsWithoutTagOrFactory)
{
    Testing::ScopedLogCapture capture;
    UI::WidgetDesc noFactory = Kind("x");
    noFactory.factory = nullptr;
    EXPECT_FALSE(WidgetRegistry::Register(Kind(""), nullptr));
    EXPECT_FALSE(WidgetRegistry::Register(noFactory, &ModuleM));
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records)
    {
        EXPECT_EQ(record.Level, LogLevel::Warn);
        EXPECT_EQ(record.Category, "UI");
        EXPECT_EQ(record.Message, "WidgetRegistry::Register: ignoring a widget with no tag or no factory");
    }
    EXPECT_EQ(WidgetRegistry::Find("x"), nullptr);
    EXPECT_EQ(WidgetRegistry::Find(""), nullptr);
}

TEST_F(WidgetRegistryTest, LastRegistrationWinsAndOwnersRestore)
{
    const UI::WidgetDesc a = Kind("gauge", "A"), b = Kind("gauge", "B"), c = Kind("gauge", "C");

    // Owner-less twice: the second wins and nothing is saved.
    ASSERT_TRUE(WidgetRegistry::Register(a, nullptr));
    ASSERT_TRUE(WidgetRegistry::Register(b, nullptr));
    EXPECT_EQ(WidgetRegistry::Find("gauge")->category, "B");
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(nullptr), 0u);

    // A module over an owner-less kind: its unregistration brings the owner-less one back.
    WidgetRegistry::Clear();
    WidgetRegistry::Register(a, nullptr);
    WidgetRegistry::Register(b, &ModuleM);
    EXPECT_EQ(WidgetRegistry::Find("gauge")->category, "B");
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 1u);
    EXPECT_EQ(WidgetRegistry::Find("gauge")->category, "A");
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 0u);

    // A second module takes the registration over; the first one's unregistration leaves it alone.
    WidgetRegistry::Register(b, &ModuleM);
    WidgetRegistry::Register(c, &ModuleN);
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 0u);
    EXPECT_EQ(WidgetRegistry::Find("gauge")->category, "C");
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleN), 1u);
    EXPECT_EQ(WidgetRegistry::Find("gauge")->category, "A");

    // An owner-less registration over a module's forgets the saved one.
    WidgetRegistry::Register(b, &ModuleM);
    WidgetRegistry::Register(c, nullptr);
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 0u);
    EXPECT_EQ(WidgetRegistry::Find("gauge")->category, "C");

    // A new tag under a module leaves nothing behind.
    WidgetRegistry::Register(Kind("dial"), &ModuleM);
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 1u);
    EXPECT_EQ(WidgetRegistry::Find("dial"), nullptr);
}

TEST_F(WidgetRegistryTest, ListPutsBuiltInTagsFirstThenRegistrationOrder)
{
    WidgetRegistry::Register(Kind("text"), nullptr);
    WidgetRegistry::Register(Kind("image", "Replacement"), &ModuleM);
    WidgetRegistry::Register(Kind("rect"), nullptr);
    WidgetRegistry::Register(Kind("button", "Replacement"), &ModuleM);
    std::vector<std::string_view> expected;
    for (std::string_view tag : {"button", "checkbox", "slider", "dropdown", "scroll-view", "image"})
        if (WidgetRegistry::Find(tag) != nullptr)
            expected.push_back(tag);
    expected.push_back("text");
    expected.push_back("rect");
    EXPECT_EQ(ListedTags(), expected);
    EXPECT_EQ(ListedTags().front(), "button");
    EXPECT_EQ(WidgetRegistry::Find("button")->category, "Replacement");

    // Taking the replacements back returns the built-in kinds (or nothing where none is built in).
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 2u);
    EXPECT_EQ(WidgetRegistry::Find("button"), WidgetRegistry::FindBuiltIn("button"));
    EXPECT_EQ(WidgetRegistry::Find("image"), WidgetRegistry::FindBuiltIn("image"));
    EXPECT_EQ(WidgetRegistry::FindBuiltIn("text"), nullptr);
}

TEST_F(WidgetRegistryTest, ModulesShareTheHostListThroughTheServiceTable)
{
    ModuleApi api;
    ModuleApi::Fill(api);
    EXPECT_NE(ModuleApi::ReadSlot(api, CoreService::WidgetRegistry), nullptr);
    // Importing the table this image published keeps working on the same list.
    WidgetRegistry::ImportInstance(api);
    WidgetRegistry::Register(Kind("shared"), &ModuleM);
    EXPECT_NE(WidgetRegistry::Find("shared"), nullptr);
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(&ModuleM), 1u);
}
