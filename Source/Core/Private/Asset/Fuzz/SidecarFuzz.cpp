// Reads arbitrary bytes as a source's sidecar and as the project index, resolves the source's identity
// over them and rewrites the sidecar: whatever the old text was, the rewrite must read back with the id
// and type it was given.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace Quillfern;

namespace
{
void WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = "/tmp/qf-fuzz-sidecar-" + std::to_string(::getpid());
    static const bool ready = [] {
        Log::SetLevel(static_cast<int32_t>(LogLevel::Fatal));
        std::filesystem::create_directories(root + "/Assets");
        const uint8_t text[] = {'h', 'i'};
        WriteAll(root + "/Assets/a.txt", text, sizeof(text));
        PathSchemes::Register("project", root);
        return true;
    }();
    (void)ready;

    const std::string sidecar = root + "/Assets/a.txt.meta";
    WriteAll(sidecar, data, size);
    WriteAll(root + "/.assets.db", data, size);

    AssetDatabase::Initialize();
    Guid id;
    uint64_t type = 0;
    ProductRecordList products;
    AssetDatabase::ReadSidecar(sidecar, id, type, &products);
    AssetDatabase::ResolveGuid("project://Assets/a.txt");

    WriteAll(sidecar, data, size);
    const Guid given{0x0123456789abcdefull, 0xfedcba9876543210ull};
    if (AssetDatabase::WriteSidecar(sidecar, "project://Assets/a.txt", given, 0x42, nullptr, nullptr))
    {
        Guid readId;
        uint64_t readType = 0;
        if (!AssetDatabase::ReadSidecar(sidecar, readId, readType, nullptr) || readId != given || readType != 0x42)
            std::abort();
    }
    AssetDatabase::Terminate();
    return 0;
}
