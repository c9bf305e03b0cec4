#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include "TestKinds.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillfern;

namespace
{
using TestKinds::Kind;
using TestKinds::MakeAttribute;
using TestKinds::TestOwner;

const std::string_view Sides[] = {"left", "right"};
const UI::WidgetAttributeDesc GaugeAttributes[] = {
    MakeAttribute("text", UI::AttributeKind::String),
    MakeAttribute("value", UI::AttributeKind::Number),
    MakeAttribute("fill", UI::AttributeKind::Boolean),
    MakeAttribute("side", UI::AttributeKind::Choice, Sides, 2),
    MakeAttribute("tint", UI::AttributeKind::Color),
    MakeAttribute("icon", UI::AttributeKind::AssetPath),
};
const std::string_view GaugeClasses[] = {"gauge"};
const std::string_view FullClasses[] = {"a", "b", "c", "d"};
const UI::WidgetAttributeDesc PlainAttributes[] = {MakeAttribute("size", UI::AttributeKind::Number)};

// Refuses more than two children and a size of 13.
bool ValidateBox(const UI::WidgetArgEntry* entries, uint32_t count, uint32_t children, std::string& error)
{
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].name == "size" && entries[i].value == "13")
            return error = "size 13 is unlucky", false;
    if (children > 2)
        return error = "takes at most 2 children", false;
    return true;
}

const UI::WidgetDesc Gauge = Kind("gauge", GaugeAttributes, 6, GaugeClasses, 1);
const UI::WidgetDesc Box = Kind("box", PlainAttributes, 1, nullptr, 0, &ValidateBox);

class UIDocumentBuildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WidgetRegistry::Register(Gauge, &TestOwner);
        WidgetRegistry::Register(Kind("full", nullptr, 0, FullClasses, 4), &TestOwner);
        WidgetRegistry::Register(Box, &TestOwner);
    }
    void TearDown() override { WidgetRegistry::UnregisterOwner(&TestOwner); }

    // The build's one message; empty when the text is accepted.
    std::string Message(std::string_view text)
    {
        UIDocumentAsset asset;
        std::string error;
        if (asset.BuildFromText(text, error))
            return {};
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(asset.model.tag.empty());
        EXPECT_TRUE(asset.sheets.empty());
        EXPECT_TRUE(asset.templates.empty());
        EXPECT_TRUE(asset.WriteText().empty());
        return error;
    }
};

std::string Ui(std::string_view body) { return "<ui version='1'>" + std::string(body) + "</ui>"; }
} // namespace

TEST_F(UIDocumentBuildTest, GrammarMessages)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        // Reader errors pass through unchanged.
        {"<ui version='1'>\n<panel>", "line 2: unterminated tag, comment or attribute: 'panel'"},
        // Envelope.
        {"<panel/>", "<panel>: the document root must be <ui>"},
        {"<UI version='1'><p/></UI>", "<UI>: the document root must be <ui>"},
        {"<ui x='1'><p/></ui>", "<ui>: missing the required 'version' attribute"},
        {"<ui version='01'><p/></ui>", "<ui>: version '01' isn't readable by this build (which reads 1)"},
        {"<ui version='1.0'><p/></ui>", "<ui>: version '1.0' isn't readable by this build (which reads 1)"},
        {"<ui version=' 1'><p/></ui>", "<ui>: version ' 1' isn't readable by this build (which reads 1)"},
        {"<ui x='1' version='1'><p/></ui>", "<ui>: unknown attribute 'x'"},
        {"<ui version='1'/>", "<ui>: the document has no root element"},
        {Ui("<sheet src='a.qfss'/>"), "<ui>: the document has no root element"},
        {Ui("<p id='one'/><q name='two'/>"), "<ui>: more than one root element (<q name=\"two\"> follows <p id=\"one\">)"},
        // Declarations.
        {Ui("<sheet src='a' media='x'/><p/>"), "<sheet src=\"a\">: unknown attribute 'media'"},
        {Ui("<sheet/><p/>"), "<sheet>: needs a 'src' set to the style document to load"},
        {Ui("<sheet src=''/><p/>"), "<sheet>: needs a 'src' set to the style document to load"},
        {Ui("<sheet src='a'>x</sheet><p/>"), "<sheet src=\"a\">: is a declaration and has no content"},
        {Ui("<sheet src='a'><p/></sheet><p/>"), "<sheet src=\"a\">: is a declaration and has no content"},
        {Ui("<sheet src='a'/><p/><sheet src='a'/>"), "<sheet src=\"a\">: uses 'a' a 2nd time"},
        {Ui("<template/><p/>"), "<template>: needs a 'src' set to the document to import"},
        {Ui("<template src='t'/><p/>"), "<template src=\"t\">: needs a 'name' for an <instance> to refer to"},
        {Ui("<template name='n' src='t' x='1'/><p/>"), "<template name=\"n\">: unknown attribute 'x'"},
        {Ui("<template name='n' src='t'>x</template><p/>"), "<template name=\"n\">: is a declaration and has no content"},
        {Ui("<template name='n' src='t'/><template name='n' src='u'/><p/>"),
         "<template name=\"n\">: declares the name 'n' a second time"},
        // Placement.
        {Ui("<p><attribute-overrides element-id='x' a='1'/></p>"),
         "<attribute-overrides element-id=\"x\">: belongs directly inside an <instance>"},
        {Ui("<p><sheet src='a'/></p>"),
         "<sheet src=\"a\">: is a declaration and belongs directly inside <ui>, beside the root element"},
        // Common attributes.
        {Ui("<p class='a b c d e'/>"), "<p>: has 5+ style classes, the cap is 4"},
        {Ui("<gauge class='a b c d'/>"), "<gauge>: has 4+ style classes, the cap is 4 and <gauge> contributes 1 (gauge)"},
        {Ui("<full id='f' class='x'/>"), "<full id=\"f\">: has 1+ style classes, the cap is 4 and <full> contributes 4 (a, b, c, d)"},
        {Ui("<p style='box-shadow: 1px red, 2px red, 3px red, 4px red, 5px red, 6px red, 7px red'/>"),
         "<p>: box-shadow lists 7 shadows, the cap is 6"},
        {Ui("<p style='color: red; box-shadow:a,b,c,d,e,f,g;'/>"), "<p>: box-shadow lists 7 shadows, the cap is 6"},
        {Ui("<p enable-rich-text='TRUE'/>"), "<p>: attribute 'enable-rich-text' wants true/false, not 'TRUE'"},
        {Ui("<p enable-rich-text='1'/>"), "<p>: attribute 'enable-rich-text' wants true/false, not '1'"},
        {Ui("<full enable-rich-text='true'/>"), "<full>: attribute 'enable-rich-text' needs text (<full> has none)"},
        {Ui("<p text-key=''/>"), "<p>: attribute 'text-key' is empty"},
        {Ui("<full text-key=''/>"), "<full>: attribute 'text-key' needs text (<full> has none)"},
        {Ui("<p size='1'/>"), "<p>: unknown attribute 'size'"},
        // Widget attributes and content.
        {Ui("<gauge wobble='1'/>"), "<gauge>: unknown attribute 'wobble'"},
        {Ui("<gauge fill='yes'/>"), "<gauge>: attribute 'fill' wants a boolean ('true' or 'false'), not 'yes'"},
        {Ui("<gauge value='.5'/>"), "<gauge>: attribute 'value' wants a number, not '.5'"},
        {Ui("<gauge side='up'/>"), "<gauge>: attribute 'side' wants 1 of 'left'/'right', not 'up'"},
        {Ui("<gauge tint='ff8800'/>"), "<gauge>: attribute 'tint' wants a hex color (like #ff8800), not 'ff8800'"},
        {Ui("<gauge icon='#star'/>"),
         "<gauge>: attribute 'icon' wants an asset path (project://path, or project://path#name for a sprite), not '#star'"},
        {Ui("<gauge>text</gauge>"), "<gauge>: a widget element can't have text content (use its declared attributes)"},
        {Ui("<box id='b' size='13'/>"), "<box id=\"b\">: size 13 is unlucky"},
        {Ui("<box><p/><p/><p/></box>"), "<box>: takes at most 2 children"},
        // Instances and overrides.
        {Ui("<instance/>"), "<instance>: needs a 'template' naming a <template> this document declares"},
        {Ui("<instance template='t' x='1'/>"), "<instance>: unknown attribute 'x'"},
        {Ui("<template name='t' src='t'/><instance template='t'>x<!-- --></instance>"),
         "<instance>: can't have text content (change text inside the template with <attribute-overrides>)"},
        {Ui("<template name='t' src='t'/><instance template='t'><instance template='t'/></instance>"),
         "<instance>: isn't allowed inside an <instance>, which takes only <attribute-overrides> children"},
        {Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides element-id='e'/></instance>"),
         "<attribute-overrides element-id=\"e\">: overrides nothing (give it an attribute to set or text content to use)"},
        {Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides a='1'/></instance>"),
         "<attribute-overrides>: needs an 'element-id' set to the element inside the template to change"},
        {Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides element-id='e' class='x'/></instance>"),
         "<attribute-overrides element-id=\"e\">: 'class' can't be overridden. Vary an instance's appearance with a selector"},
        {Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides element-id='e'><p/></attribute-overrides></instance>"),
         "<attribute-overrides element-id=\"e\">: changes attributes and text on ONE element and takes no child elements"},
        {Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides element-id='e' a='1'/>"
            "<attribute-overrides element-id='e' text-key='k'/></instance>"),
         "<attribute-overrides element-id=\"e\">: addresses 'e' a 2nd time in one <instance>"},
        // Whitespace made by references is no text: it would not survive the canonical text.
        {Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides element-id='e'>&#32;&#10;</attribute-overrides></instance>"),
         "<attribute-overrides element-id=\"e\">: overrides nothing (give it an attribute to set or text content to use)"},
        // Undeclared templates are reported after the whole tree, so a later tree error comes first.
        {Ui("<p><instance template='x'/><p class='a b c d e'/></p>"), "<p>: has 5+ style classes, the cap is 4"},
        {Ui("<p><instance template='x'/></p>"), "<instance>: uses the template 'x' (this document doesn't declare it)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Message(c.text), c.message);
    }
}

TEST_F(UIDocumentBuildTest, AcceptedShapes)
{
    const std::string accepted[] = {
        Ui("<sheet src='a'>  \n </sheet><p/>"),
        Ui("<template name='a' src='t'/><template name='b' src='t'/><p/>"),
        Ui("<p enable-rich-text='false' text-key='k'/>"),
        Ui("<p style='box-shadow: a, b, c, d, e, f,'/>"),
        Ui("<p style='BOX-SHADOW: a,b,c,d,e,f,g'/>"),
        Ui("<full/>"),
        Ui("<gauge>&#32;&#9;</gauge>"),
        Ui("<box><p/><p/></box>"),
        Ui("<p><ui/></p>"),
        Ui("<template name='t' src='t'/><p><instance template='t'/></p>"),
        Ui("<template name='t' src='t'/><gauge><instance template='t'/></gauge>"),
        Ui("<template name='t' src='t'/><instance template='t'><attribute-overrides element-id='e'>x</attribute-overrides></instance>"),
    };
    for (const std::string& text : accepted)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Message(text), "");
    }
}

TEST_F(UIDocumentBuildTest, Model)
{
    UIDocumentAsset asset;
    std::string error;
    const std::string text = Ui("<template name='row' src='project://Row.qfxml'/>"
                                "<gauge id='g' class='  a \t b ' icon='project://i.png' value='3' side='left' "
                                "text-key='k' enable-rich-text='false'>"
                                "<instance template='row' id='r'>"
                                "<attribute-overrides element-id='label' text-key='t' x='1'>hi</attribute-overrides>"
                                "</instance><p>plain &amp; text</p></gauge>"
                                "<sheet src='project://a.qfss'/>");
    ASSERT_TRUE(asset.BuildFromText(text, error)) << error;
    const UIDocumentNode& gauge = asset.model;
    EXPECT_EQ(gauge.tag, "gauge");
    EXPECT_EQ(gauge.id, "g");
    ASSERT_EQ(gauge.classCount, 2);
    EXPECT_EQ(gauge.classes[0], "a");
    EXPECT_EQ(gauge.classes[1], "b");
    EXPECT_EQ(gauge.textKey, "k");
    EXPECT_FALSE(gauge.richText);
    // Declaration order of the kind: value, side, icon.
    ASSERT_EQ(gauge.attributes.size(), 3u);
    EXPECT_EQ(gauge.attributes[0].name, "value");
    EXPECT_EQ(gauge.attributes[1].name, "side");
    EXPECT_EQ(gauge.attributes[2].name, "icon");
    ASSERT_EQ(gauge.children.size(), 2u);
    const UIDocumentNode& instance = gauge.children[0];
    EXPECT_EQ(instance.templateName, "row");
    EXPECT_TRUE(instance.richText);
    ASSERT_EQ(instance.overrides.size(), 1u);
    EXPECT_EQ(instance.overrides[0].elementId, "label");
    EXPECT_EQ(instance.overrides[0].textKey, "t");
    EXPECT_EQ(instance.overrides[0].text, "hi");
    ASSERT_EQ(instance.overrides[0].attributes.size(), 1u);
    EXPECT_EQ(instance.overrides[0].attributes[0].name, "x");
    EXPECT_EQ(gauge.children[1].text, "plain & text");
    ASSERT_EQ(asset.sheets.size(), 1u);
    EXPECT_EQ(asset.sheets[0].src, "project://a.qfss");
    EXPECT_EQ(asset.sheets[0].handle, 0u);
    ASSERT_EQ(asset.templates.size(), 1u);
    EXPECT_EQ(asset.templates[0].name, "row");

    // A failed build empties what an earlier one left.
    EXPECT_FALSE(asset.BuildFromText(Ui("<p/><q/>"), error));
    EXPECT_TRUE(asset.model.tag.empty());
    EXPECT_TRUE(asset.templates.empty());
    EXPECT_TRUE(asset.sheets.empty());
}

TEST_F(UIDocumentBuildTest, UnregisteredTagsArePlain)
{
    WidgetRegistry::UnregisterOwner(&TestOwner);
    EXPECT_EQ(Message(Ui("<gauge value='1'/>")), "<gauge>: unknown attribute 'value'");
    EXPECT_EQ(Message(Ui("<gauge class='a b c d'>text</gauge>")), "");
}

TEST(UIDocumentValues, DescribeAndFind)
{
    const std::string_view none[] = {""};
    UI::WidgetAttributeDesc choice = GaugeAttributes[3];
    EXPECT_EQ(DescribeValueKind(choice), "1 of 'left'/'right'");
    choice.choiceCount = 0;
    choice.choices = none;
    EXPECT_EQ(DescribeValueKind(choice), "1 of ");
    EXPECT_EQ(DescribeValueKind(MakeAttribute("x", static_cast<UI::AttributeKind>(7))), "a string");
    EXPECT_EQ(DescribeValueKind(GaugeAttributes[0]), "a string");

    EXPECT_EQ(FindAttributeDescriptor(&Gauge, "fill"), &GaugeAttributes[2]);
    EXPECT_EQ(FindAttributeDescriptor(&Gauge, "Fill"), nullptr);
    EXPECT_EQ(FindAttributeDescriptor(nullptr, "fill"), nullptr);

    std::string error;
    EXPECT_TRUE(RunWidgetValidator(Gauge, nullptr, 0, 99, error));
    UIDocumentAttribute size;
    size.name = "size";
    size.value = "13";
    EXPECT_FALSE(RunWidgetValidator(Box, &size, 1, 0, error));
    EXPECT_EQ(error, "size 13 is unlucky");
}
