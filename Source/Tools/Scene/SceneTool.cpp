// qfscene to-cooked IN OUT   converts a scene or prefab document (either form) to the cooked form
// qfscene to-text IN OUT     converts it to the indented JSON text form
// Exit 0 on success; otherwise the reader's messages (or the failure) are printed and the exit code is 1.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
// Prints warnings and errors as the document code writes them, so a conversion that skips rows says so.
class StderrSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        if (event.Level < int32_t(LogLevel::Warn))
            return;
        std::lock_guard lock(Mutex);
        std::fprintf(stderr, "%s: %s\n", event.Category.c_str(), event.Message.c_str());
        if (event.Level >= int32_t(LogLevel::Error))
            ++Errors;
    }
    void Flush() override {}
    std::mutex Mutex;
    int Errors = 0;
};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(static_cast<const char*>(data), std::streamsize(size));
    file.close();
    return !file.fail();
}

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
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::string_view(argv[1]) != "to-cooked" && std::string_view(argv[1]) != "to-text"))
    {
        std::fprintf(stderr, "usage: qfscene to-cooked|to-text IN OUT\n");
        return 1;
    }
    Log::Initialize(LogConfig{false, false, "", false});
    auto sink = std::make_shared<StderrSink>();
    Log::AddSink(sink);
    TypeRegistry::Start();
    const int result = Run(argv[1], argv[2], argv[3], *sink);
    Log::Terminate();
    return result;
}
