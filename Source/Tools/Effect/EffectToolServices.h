#pragma once
// What the device-running qfeffect commands (simulate, agree) share: the services started over the mounted
// package and stopped in reverse, loading the effect, number arguments, and the stop that SIGINT and SIGTERM
// ask for.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include "EffectToolErrors.h"

#include <cstdint>
#include <memory>
#include <string>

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
