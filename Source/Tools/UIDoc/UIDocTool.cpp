// qfuidoc xml FILE|-     parses an XML-subset file and prints the tree as the writer lays it out (indented)
// qfuidoc check FILE|-   builds a .qfxml document with the widget kinds registered in this build and prints
//                        its canonical text
// "-" reads standard input. Exit 0 on success; otherwise the reader's error or the document's one message
// is printed to stderr and the exit code is 1 (2 for a usage error).
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/Xml.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace Quillfern;

namespace
{
void PrintUsage() { std::fprintf(stderr, "usage: qfuidoc xml|check FILE|-\n"); }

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
} // namespace

int main(int argc, char** argv)
{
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
