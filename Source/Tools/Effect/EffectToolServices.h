#pragma once
// What the device-running qfeffect commands (simulate, agree, preview) share: the services started over the
// mounted package and stopped in reverse, their options, loading the effect, number arguments, and the stop that
// SIGINT and SIGTERM ask for.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include "EffectToolErrors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The services the simulation needs, started over the mounted package and stopped in reverse; the tool's
// error sink catches the engine's reasons from the start.
struct EffectToolServices
{
    Quillfern::Tools::HeadlessDevice device;
    std::shared_ptr<EffectToolErrors> errors = std::make_shared<EffectToolErrors>();
    bool started = false;

    bool Start(const std::string& package);
    void Stop();
};

// The options the device-running commands share: --package PKG, --frames N, and where the command takes
// them --seed S and --size WxH (kept as written), besides positional arguments in order.
struct EffectToolOptions
{
    enum Accepted : uint32_t
    {
        Frames = 1,
        Seed = 2,
        Size = 4,
    };
    std::string package;
    std::vector<std::string> positional;
    uint32_t frames = 10;
    uint32_t seed = 0;
    std::string size;
};
// Fills options (keeping its defaults for what is not given); false for an option the command doesn't take,
// a missing or malformed value, no positional argument or more than maxPositional of them.
bool EffectToolParseOptions(int argc, char** argv, uint32_t accepted, size_t maxPositional, EffectToolOptions& options);
// A decimal number up to limit.
bool EffectToolNumber(const char* text, uint32_t limit, uint32_t& out);
// The package beside the tool when none is named.
std::string EffectToolPackage(const std::string& named);
// The engine's own reason for a refusal when it logged one, else the tool's line ("ERROR: ...").
void EffectToolRefused(EffectToolErrors& errors, const std::string& fallback);
// The effect: a .qfvfx file compiled into owned (with the options), else the packaged asset loaded (held in
// loaded). Null after printing the reason.
const Quillfern::VisualEffectAsset* EffectToolLoadEffect(const std::string& effect, const Quillfern::EffectSource::CompileOptions& options,
                                                         std::unique_ptr<Quillfern::VisualEffectAsset>& owned,
                                                         Quillfern::Asset*& loaded, EffectToolErrors& errors);

// SIGINT and SIGTERM ask the running command to stop: its frame loop ends, the services stop in order and
// the command exits with 128 + the signal's number. The handlers are the tool's own, installed before the
// platform starts (which then leaves them in place); a second signal ends the process at once.
void EffectToolInstallStopSignals();
// The signal that asked for a stop, 0 while none did.
int EffectToolStopSignal();
