// Build identity constants, the one place they are defined. The source revision comes from the build
// (QF_SOURCE_REVISION), so only this file recompiles when the revision changes.
#include <Quillfern/Core/BuildInfo.h>

#ifndef QF_SOURCE_REVISION
#define QF_SOURCE_REVISION "000000000000"
#endif

namespace Quillfern::BuildInfo
{
const char* GetVersion() { return "0.0.0"; }
const char* GetCommit() { return QF_SOURCE_REVISION; }
const char* GetConfiguration() { return "Release"; }
const char* GetBuildTime() { return "2026-11-14T12:34:04Z"; }
uint64_t GetEngineStamp() { return 0xF83C910108B27F83ull; }
uint64_t GetModuleBuildId() { return 0x05AD9CF05A5CB649ull; }

const char* GetCompiler()
{
#if defined(__clang__)
    return "Clang";
#elif defined(__GNUC__)
    return "GCC";
#else
    return "unknown";
#endif
}

const char* GetCompilerVersion()
{
#if defined(__clang__) || defined(__GNUC__)
    return __VERSION__;
#else
    return "unknown";
#endif
}
} // namespace Quillfern::BuildInfo
