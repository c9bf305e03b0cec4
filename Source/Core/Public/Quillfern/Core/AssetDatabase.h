#pragma once
// Asset database: assets by guid over one mounted content package.

#include <cstdint>
#include <string>

namespace Quillfern::AssetDatabase
{
bool Initialize();
void Terminate();
// Maps and validates the package file; one package per process. On failure fills error.
bool MountPackage(const std::string& path, std::string& error);
// Copies the first document of that kind; false (text empty) when none is mounted or it is empty.
bool GetPackageDocument(uint32_t kind, std::string& text);
// Releases the assets that are no longer referenced. Once per frame.
void Pump();
} // namespace Quillfern::AssetDatabase
