// Provisional asset database: packages cannot be read yet, so every mount fails with the reader's text.
#include <Quillfern/Core/AssetDatabase.h>

#include <fmt/format.h>

#include <cstdio>

namespace Quillfern::AssetDatabase
{
bool Initialize() { return true; }
void Terminate() {}

bool MountPackage(const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        error = fmt::format("'{}' couldn't be opened for reading", path);
        return false;
    }
    std::fclose(file);
    error = fmt::format("'{}' couldn't be read", path);
    return false;
}

bool GetPackageDocument(uint32_t, std::string& text)
{
    text.clear();
    return false;
}

void Pump() {}
} // namespace Quillfern::AssetDatabase
