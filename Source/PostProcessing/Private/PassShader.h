#pragma once
// What both passes of the module share: their engine shader looked up once by guid, and the name their
// warnings give.
#include <Quillfern/Core/Asset.h>

#include <cstdint>
#include <string>

namespace Quillfern::PostProcessingDetail
{
// Loads the product of the guid and keeps its handle when it is a shader; else releases it and gives 0.
uint64_t LoadPassShader(const char* guid);
// True when the handle names a live shader.
bool PassShaderResolves(uint64_t shader);
// The asset's file name without folder or extension, "(unnamed)" without a path.
std::string PassDisplayName(const Asset& asset);
// Appends the guid to the cooked record's references when the default cook succeeded.
bool CookWithShader(Asset& asset, bool cooked, CookedWriter& record, const char* guid);
} // namespace Quillfern::PostProcessingDetail
