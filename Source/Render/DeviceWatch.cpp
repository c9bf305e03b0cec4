#include "Render/DeviceWatch.h"

#include "OS/OS.h"
#include "UI/Lang.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cstdlib>
#include <string>

namespace DeviceWatch
{
namespace
{
constexpr const char* SourcePath = "Source/Render/DeviceWatch";
bool givenUp = false;
} // namespace

void Update()
{
    if (givenUp)
        return;
    Quillfern::RHI::Device* device = Quillfern::RenderSystem::GetDevice();
    if (device == nullptr)
    {
        Detail::Step(false, false, 0);
        return;
    }
    Detail::Step(true, Quillfern::RHI::IsDeviceLost(*device), Quillfern::RHI::GetRebuildAttempts(*device));
}

namespace Detail
{
bool Step(bool hasDevice, bool lost, uint32_t failedAttempts)
{
    if (givenUp || !hasDevice || !lost || failedAttempts < GiveUpAttempts)
        return false;
    givenUp = true;
    const std::string text(Lang::Get("GraphicsDeviceLost"));
    QF_LOG_AT(Quillfern::LogLevel::Error, "Render", SourcePath, __LINE__, "Update",
              "graphics device lost for good after {} rebuild(s), quitting", failedAttempts);
    const char* noDialogs = std::getenv("TARNHOLM_NO_DIALOGS");
    if (noDialogs == nullptr || *noDialogs == '\0')
        OS::ShowErrorBox("Tarnholm", text);
    else
        QF_LOG_AT(Quillfern::LogLevel::Info, "Render", SourcePath, __LINE__, "Update", "dialog: {}", text);
    // Carried out by the next window pump; with no window left the main loop ends.
    if (const uint64_t window = Quillfern::WindowSystem::GetMainWindow())
        Quillfern::WindowSystem::Close(window);
    return true;
}

bool HasGivenUp() { return givenUp; }
void Reset() { givenUp = false; }
} // namespace Detail
} // namespace DeviceWatch
