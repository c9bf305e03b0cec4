// qfcook CONTENT_ROOT OUTPUT.qfpak: imports and cooks the content root into the package the player mounts.
// Exit 0 when the package was written and resolves; otherwise the reason is printed and the exit code is 1.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Tools/ContentCook.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace Quillfern;

// The game module's registration (linked in whole): its element kinds must be known while documents cook.
extern "C" void QuillfernRegisterCoreExtensions(void* module);

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: qfcook CONTENT_ROOT OUTPUT.qfpak\n", stderr);
        return 1;
    }
    Log::Initialize(LogConfig{false, false, "", false});
    Log::AddSink(std::make_shared<Tools::StderrLogSink>());
    QuillfernRegisterCoreExtensions(nullptr);

    ContentCookResult result;
    std::string error;
    const bool cooked = CookContent({argv[1], argv[2]}, result, error);
    Log::Terminate();
    if (!cooked)
    {
        fmt::print(stderr, "qfcook: {}\n", error);
        return 1;
    }
    fmt::print("qfcook: wrote '{}' ({} assets, {} boot scenes, {} icons, {} bytes)\n", argv[2], result.assetCount,
               result.sceneCount, result.iconCount, result.packageBytes);
    return 0;
}
