#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Xml.h>

#include <gtest/gtest.h>

#include <string>

using namespace Quillfern;

namespace
{
struct Parsed
{
    explicit Parsed(std::string source) : text(std::move(source)), arena(text.size() + 64, MemoryTag::Asset)
    {
        root = Xml::Parse(text, arena, error);
    }
    std::string text;
    Arena arena;
    Xml::Error error;
    Xml::Element root;
};

std::string Repeat(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// " a0='0' a1='1' ...": more attributes than an element usually has.
std::string Numbered(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return text;
}

std::string Chain(int depth)
{
    return Repeat("<e>", depth - 1) + "<e/>" + Repeat("</e>", depth - 1);
}
} // namespace

TEST(XmlReader, RefusesWithCodeDetailAndLine)
{
    struct Case
    {
        std::string text;
        Xml::ErrorCode code;
        std::string detail;
        uint32_t line;
    };
    using C = Xml::ErrorCode;
    const Case cases[] = {
        {"", C::NoRoot, "", 1},
        {" \n<!-- only -->\n\n", C::NoRoot, "", 4},
        {"\n<?xml version='1.0'?><a/>", C::ProcessingInstruction, "<?xml", 2},
        {"<?xml?><a/>", C::ProcessingInstruction, "<?xml", 1},
        {"<?xml-stylesheet href='a'?><a/>", C::ProcessingInstruction, "<?xml-stylesheet", 1},
        {"<?xml version='1.0'", C::Unterminated, "<?xml", 1},
        {"<!doctype html><a/>", C::DocumentType, "<!DOCTYPE", 1},
        {"<!ENTITY x 'y'><a/>", C::DocumentType, "<!ENTITY x 'y'><a/>", 1},
        {"<![CDATA[x]]><a/>", C::CData, "<![CDATA[", 1},
        {"<a><![CDATA[x]]></a>", C::CData, "<![CDATA[", 1},
        {"<a>\n<?pi x?></a>", C::ProcessingInstruction, "<?pi", 2},
        {"\xEF\xBB\xBF \xEF\xBB\xBF<a/>", C::Malformed, "\xEF\xBB\xBF<a/>", 1},
        {"<a><b/></a>\n<c/>", C::ContentAfterRoot, "<c/>", 2},
        {"<a b='1'c='2'/>", C::Malformed, "a", 1},
        {"<a b/>", C::Malformed, "b", 1},
        {"<a/ >", C::Malformed, "a", 1},
        {"<a b=1/>", C::Malformed, "b", 1},
        {"<a b='1>", C::Unterminated, "b", 1},
        {"<a b='<'/>", C::Malformed, "b", 1},
        {"<a x='1'\n x='2'/>", C::DuplicateAttribute, "x", 2},
        {"<a x='1' y='\n\n' x='\n2'/>", C::DuplicateAttribute, "x", 4},
        {"<a xlink:href='x'/>", C::Namespace, "xlink:href", 1},
        {"<x:a/>", C::Namespace, "x:a", 1},
        {"<xmlns/>", C::Namespace, "xmlns", 1},
        {"<1a/>", C::NameNotAscii, "1a", 1},
        {"<\xC3\xA9/>", C::NameNotAscii, "\xC3\xA9", 1},
        {"<:a/>", C::Namespace, ":a", 1},
        {"< a/>", C::Malformed, " a/>", 1},
        {"<a>x<b/></a>", C::MixedContent, "a", 1},
        {"<a>\n<b/>x\n</a>", C::MixedContent, "a", 3},
        {"<a></b>", C::MismatchedClose, "b", 1},
        {"<a></a x>", C::Malformed, "a", 1},
        {"<a>", C::Unterminated, "a", 1},
        {"<a>\n\ntext", C::Unterminated, "a", 3},
        {"<a", C::Unterminated, "a", 1},
        {"<a>\n<!-- open", C::Unterminated, "<!--", 2},
        {"<!--><a/>", C::Unterminated, "<!--", 1},
        {"<a>\x01</a>", C::ForbiddenCharacter, "\x01", 1},
        {"<a v='\n0123456789\x02" "abcdef'/>", C::ForbiddenCharacter, "\n0123456789\x02", 1},
        {"<a>&nbsp;</a>", C::UnsupportedReference, "nbsp", 1},
        {"<a>&AMP;</a>", C::UnsupportedReference, "AMP", 1},
        {"<a>&x;</a>", C::UnsupportedReference, "x", 1},
        {"<a>&#;</a>", C::UnsupportedReference, "#", 1},
        {"<a>&#x;</a>", C::UnsupportedReference, "#x", 1},
        {"<a>&#x110000;</a>", C::UnsupportedReference, "#x110000", 1},
        {"<a>&#xD800;</a>", C::ForbiddenCharacter, "#xD800", 1},
        {"<a>&#0;</a>", C::ForbiddenCharacter, "#0", 1},
        {"<a>&#000000065;</a>", C::UnsupportedReference, "#000000065", 1},
        {"<a>&#12a;</a>", C::UnsupportedReference, "#12a", 1},
        {"<a>&amp and more text;</a>", C::UnsupportedReference, "&amp and mor", 1},
        {"<a>&amp</a>", C::UnsupportedReference, "&amp", 1},
        {"<a>&am<!-- c -->p;</a>", C::UnsupportedReference, "&am", 1},
        {"<a>\n x\n &bad; </a>", C::UnsupportedReference, "bad", 1},
        {"<a\nv='\n&bad;'/>", C::UnsupportedReference, "bad", 2},
        {Chain(33), C::TooDeep, "<e/></e></e></e></e></e>", 1},
        {"<a" + Numbered(40) + "\n\n a17='x'/>", C::DuplicateAttribute, "a17", 3},
        {"<a" + Numbered(40) + "><b" + Numbered(3) + " a2=''/></a>", C::DuplicateAttribute, "a2", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.error.code, c.code);
        EXPECT_EQ(parsed.error.detail, c.detail);
        EXPECT_EQ(parsed.error.line, c.line);
        EXPECT_TRUE(parsed.root.name.empty());
        EXPECT_TRUE(parsed.root.children.empty());
        EXPECT_TRUE(parsed.root.attributes.empty());
    }
}

TEST(XmlReader, AcceptsTheSubset)
{
    const std::string accepted[] = {
        "\xEF\xBB\xBF<a/>",
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c --><a/>",
        "<a><b/></a><!-- c -->\n \t",
        "<a x='1' X='2'/>",
        "<a></a >",
        "<a\n\tx = \"1\"\n/>",
        "<a>\x7F\x80\xFF</a>",
        "<a>&#00000065;</a>",
        "<a><!-- -- inside --></a>",
        "<a.b-c_d _e='1'/>",
        Chain(32),
        "<a" + Numbered(40) + " A17='x'><b" + Numbered(40) + "/></a>",
    };
    for (const std::string& text : accepted)
    {
        SCOPED_TRACE(text);
        Parsed parsed(text);
        EXPECT_EQ(parsed.error.code, Xml::ErrorCode::Ok) << Xml::FormatError(parsed.error);
        EXPECT_FALSE(parsed.root.name.empty());
    }
}

TEST(XmlReader, NamespaceDeclarationsStayPlainAttributes)
{
    Parsed parsed("<svg xmlns='u' xmlns:xlink='v'><path d='M0 0'/></svg>");
    ASSERT_EQ(parsed.error.code, Xml::ErrorCode::Ok);
    ASSERT_EQ(parsed.root.attributes.size(), 2u);
    EXPECT_EQ(parsed.root.attributes[0].name, "xmlns");
    EXPECT_EQ(parsed.root.attributes[1].name, "xmlns:xlink");
    EXPECT_EQ(parsed.root.attributes[1].value, "v");
    ASSERT_EQ(parsed.root.children.size(), 1u);
    EXPECT_EQ(parsed.root.children[0].attributes[0].value, "M0 0");
}

TEST(XmlReader, DecodesTextAndValues)
{
    struct Case
    {
        std::string text;
        std::string expected; // root text, or the value of its attribute v
    };
    const Case cases[] = {
        {"<a> x </a>", " x "},
        {"<a>x<!--c-->y</a>", "xy"},
        {"<a>\r\n</a>", ""},
        {"<a>1\r\n2</a>", "1\n2"},
        {"<a>1\r\r2\t3\n</a>", "1\n\n2\t3\n"},
        {"<a>&lt;&gt;&amp;&apos;&quot;</a>", "<>&'\""},
        {"<a>&#65;&#x42;&#X43;</a>", "ABC"},
        {"<a>&#xE9;&#x20AC;&#x10FFFF;</a>", "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF"},
        {"<a>></a>", ">"},
        {"<a v='\t\n\r'/>", "   "},
        {"<a v='\r\n'/>", "  "},
        {"<a v='&#9;&#10;&#13;'/>", "\t\n\r"},
        {"<a v=\"it's\"/>", "it's"},
        {"<a v=''/>", ""},
        {"<a v='&amp;'/>", "&"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Parsed parsed(c.text);
        ASSERT_EQ(parsed.error.code, Xml::ErrorCode::Ok) << Xml::FormatError(parsed.error);
        const std::string_view got = parsed.root.attributes.empty() ? parsed.root.text : parsed.root.attributes[0].value;
        EXPECT_EQ(got, c.expected);
    }
}

TEST(XmlReader, ViewsIntoTheSourceUnlessDecoded)
{
    Parsed parsed("<a plain='abc' coded='a&amp;b'>t<!--c--><!--d--></a>");
    ASSERT_EQ(parsed.error.code, Xml::ErrorCode::Ok);
    const char* begin = parsed.text.data();
    const char* end = begin + parsed.text.size();
    auto inSource = [&](std::string_view view) { return view.data() >= begin && view.data() + view.size() <= end; };
    EXPECT_TRUE(inSource(parsed.root.name));
    EXPECT_TRUE(inSource(parsed.root.attributes[0].value));
    EXPECT_FALSE(inSource(parsed.root.attributes[1].value));
    EXPECT_EQ(parsed.root.attributes[1].value, "a&b");
    // Text split by comments is joined in the arena.
    EXPECT_FALSE(inSource(parsed.root.text));
    EXPECT_EQ(parsed.root.text, "t");
    EXPECT_LE(parsed.arena.GetUsed(), parsed.text.size());
}

TEST(XmlReader, ChildrenAndBlankContent)
{
    Parsed parsed("<a> <b/> <!-- c --> <c>x</c>\n</a>");
    ASSERT_EQ(parsed.error.code, Xml::ErrorCode::Ok);
    ASSERT_EQ(parsed.root.children.size(), 2u);
    EXPECT_TRUE(parsed.root.text.empty());
    EXPECT_EQ(parsed.root.children[0].name, "b");
    EXPECT_EQ(parsed.root.children[1].text, "x");
}

TEST(XmlReader, ErrorResetsBetweenCalls)
{
    Arena arena(64, MemoryTag::Asset);
    Xml::Error error;
    Xml::Parse("<a", arena, error);
    ASSERT_NE(error.code, Xml::ErrorCode::Ok);
    Xml::Parse("<a/>", arena, error);
    EXPECT_EQ(error.code, Xml::ErrorCode::Ok);
    EXPECT_TRUE(error.detail.empty());
    EXPECT_EQ(error.line, 1u);
}

TEST(XmlReader, FormatError)
{
    EXPECT_EQ(Xml::FormatError({Xml::ErrorCode::Ok, "", 1}), "ok");
    EXPECT_EQ(Xml::FormatError({Xml::ErrorCode::NoRoot, "", 3}), "line 3: no root element");
    EXPECT_EQ(Xml::FormatError({Xml::ErrorCode::DuplicateAttribute, "id", 7}),
              "line 7: attribute appears twice on one element: 'id'");
    EXPECT_EQ(Xml::FormatError({static_cast<Xml::ErrorCode>(99), "", 2}), "line 2: malformed XML");
    const std::pair<Xml::ErrorCode, const char*> messages[] = {
        {Xml::ErrorCode::Malformed, "malformed XML"},
        {Xml::ErrorCode::NameNotAscii, "name is outside the ASCII subset"},
        {Xml::ErrorCode::Namespace, "namespaces aren't in the subset"},
        {Xml::ErrorCode::DocumentType, "document type declarations aren't in the subset"},
        {Xml::ErrorCode::ProcessingInstruction, "processing instructions aren't in the subset"},
        {Xml::ErrorCode::CData, "CDATA sections aren't in the subset"},
        {Xml::ErrorCode::MixedContent, "mixed content is not in the subset (an element has text and child elements)"},
        {Xml::ErrorCode::Unterminated, "unterminated tag, comment or attribute"},
        {Xml::ErrorCode::MismatchedClose, "closing tag does not match the open element"},
        {Xml::ErrorCode::DuplicateAttribute, "attribute appears twice on one element"},
        {Xml::ErrorCode::UnsupportedReference, "entity or character reference is not in the subset"},
        {Xml::ErrorCode::ForbiddenCharacter, "character cannot appear in an XML document"},
        {Xml::ErrorCode::TooDeep, "nested past the depth limit"},
        {Xml::ErrorCode::NoRoot, "no root element"},
        {Xml::ErrorCode::ContentAfterRoot, "content after the root element"},
    };
    for (const auto& [code, message] : messages)
        EXPECT_EQ(Xml::ErrorMessage(code), message);
}
