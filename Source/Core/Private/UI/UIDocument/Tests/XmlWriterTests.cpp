#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Xml.h>

#include "SameTree.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillfern;

using XmlTesting::SameTree;

TEST(XmlWriter, IndentedAndCompactLayout)
{
    Xml::Element a;
    a.name = "a";
    a.attributes.push_back({"v", "\n"});
    Xml::Element& b = a.children.emplace_back();
    b.name = "b";
    b.text = "x<y";
    std::string indented;
    Xml::Write(indented, a, true, 0);
    EXPECT_EQ(indented, "<a v=\"&#10;\">\n\t<b>x&lt;y</b>\n</a>\n");
    std::string compact;
    Xml::Write(compact, a, false, 0);
    EXPECT_EQ(compact, "<a v=\"&#10;\"><b>x&lt;y</b></a>");
    std::string deeper = "keep:";
    Xml::Write(deeper, b, true, 2);
    EXPECT_EQ(deeper, "keep:\t\t<b>x&lt;y</b>\n");
}

TEST(XmlWriter, Escapes)
{
    Xml::Element e;
    e.name = "e";
    e.attributes.push_back({"v", "\t\n\r\"&<>'\x01z"});
    e.text = "\t\n\r\"&<>'\x1Fz";
    std::string out;
    Xml::Write(out, e, false, 0);
    EXPECT_EQ(out, "<e v=\"&#9;&#10;&#13;&quot;&amp;&lt;&gt;'\xEF\xBF\xBDz\">\t\n&#13;\"&amp;&lt;&gt;'\xEF\xBF\xBDz</e>");
}

TEST(XmlWriter, OutputReadsBackToTheSameTree)
{
    Xml::Element root;
    root.name = "root";
    root.attributes.push_back({"ws", " \t\r\n "});
    root.attributes.push_back({"quotes", "'\"&"});
    Xml::Element& text = root.children.emplace_back();
    text.name = "t";
    text.text = "line\r\nnext\rlast\t<&>";
    Xml::Element& empty = root.children.emplace_back();
    empty.name = "empty";
    for (bool indent : {false, true})
    {
        std::string out;
        Xml::Write(out, root, indent, 0);
        Arena arena(out.size() + 64, MemoryTag::Asset);
        Xml::Error error;
        const Xml::Element back = Xml::Parse(out, arena, error);
        ASSERT_EQ(error.code, Xml::ErrorCode::Ok) << Xml::FormatError(error);
        EXPECT_TRUE(SameTree(root, back)) << out;
    }
}
