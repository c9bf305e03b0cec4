#pragma once
// Build identity: constants compiled into the engine. The log file banner shows version, commit and
// configuration; the engine build stamp marks cooked data and scene documents and must match for a
// module to adopt this engine's services (ModuleApi::Bind).

#include <cstdint>

namespace Quillfern::BuildInfo
{
// "0.0.0"
const char* GetVersion();
// The source revision of the build: 12 lower-case hexadecimal digits ("000000000000" when unknown).
const char* GetCommit();
// "Release"
const char* GetConfiguration();
// "2026-11-14T12:34:04Z"
const char* GetBuildTime();
// 0xF83C910108B27F83
uint64_t GetEngineStamp();
// 0x05AD9CF05A5CB649: the identity of the game module built with this engine.
uint64_t GetModuleBuildId();
// The compiler's name ("GCC", "Clang") and version text.
const char* GetCompiler();
const char* GetCompilerVersion();
} // namespace Quillfern::BuildInfo
