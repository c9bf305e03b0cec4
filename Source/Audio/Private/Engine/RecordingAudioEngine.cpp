#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

// A call's line is built only while the engine keeps its record: the arguments are not evaluated otherwise.
#define QF_RECORDING_ONLY(call)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (RecordingCalls)                                                                                            \
            call;                                                                                                      \
    } while (false)
#define QF_RECORD_CALL(...) QF_RECORDING_ONLY(Add(__VA_ARGS__))
#define QF_RECORD_VOICE_CALL(...) QF_RECORDING_ONLY(VoiceCall(__VA_ARGS__))

namespace Quillfern
{
namespace
{
// Six decimals, and no negative zero, appended to out (a float takes at most 47 characters so). Below 1e9
// the float times 10^6 is exact in a double, and rounding it half to even gives the digits the formatter
// gives; larger and non-finite values go to the formatter.
void AppendRecordingNumber(std::string& out, float value)
{
    if (std::fabs(value) < 1e9f)
    {
        const auto millionths = static_cast<uint64_t>(std::fabs(std::nearbyint(static_cast<double>(value) * 1e6)));
        if (millionths == 0)
        {
            out += "0.000000";
            return;
        }
        char digits[32];
        char* end = digits + sizeof(digits);
        char* at = end;
        uint64_t rest = millionths;
        for (int i = 0; i < 6; ++i, rest /= 10)
            *--at = static_cast<char>('0' + rest % 10);
        *--at = '.';
        do
        {
            *--at = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (value < 0.0f)
            *--at = '-';
        out.append(at, end);
        return;
    }
    char digits[64];
    const auto written = fmt::format_to_n(digits, sizeof(digits), "{:.6f}", value);
    std::string_view text(digits, std::min<size_t>(written.size, sizeof(digits)));
    if (text == "-0.000000")
        text.remove_prefix(1);
    out.append(text);
}

std::string RecordingNumber(float value)
{
    std::string text;
    AppendRecordingNumber(text, value);
    return text;
}

void AppendRecordingVec3(std::string& out, const Vec3& v)
{
    AppendRecordingNumber(out, v.x);
    out += ' ';
    AppendRecordingNumber(out, v.y);
    out += ' ';
    AppendRecordingNumber(out, v.z);
}

std::string RecordingVec3(const Vec3& v)
{
    std::string text;
    AppendRecordingVec3(text, v);
    return text;
}

std::string RecordingBool(bool value) { return value ? "true" : "false"; }
const char* RecordingClock(AudioBusClock clock)
{
    switch (clock)
    {
    case AudioBusClock::Gameplay: return "Gameplay";
    case AudioBusClock::FollowParent: return "FollowParent";
    case AudioBusClock::Direct: return "Direct";
    default: return "Wall";
    }
}

// Resources by their virtual path, else their handle.
std::string RecordingResource(uint64_t handle)
{
    if (handle == 0)
        return "none";
    const auto* asset = dynamic_cast<const Asset*>(ObjectRegistry::Resolve(handle));
    if (asset != nullptr && !asset->virtualPath.empty())
        return asset->virtualPath;
    return fmt::format("#{:x}", handle);
}

std::string RecordingVoice(VoiceHandle voice)
{
    return fmt::format("{}:{}", VoiceSlot(voice), VoiceGeneration(voice));
}

std::string RecordingBus(BusHandle bus)
{
    return bus == 0 ? std::string("listener") : fmt::format("{}", static_cast<uint32_t>(bus));
}

const char* RecordingRolloff(AudioRolloffMode mode)
{
    switch (mode)
    {
    case AudioRolloffMode::Logarithmic: return "Logarithmic";
    case AudioRolloffMode::Linear: return "Linear";
    case AudioRolloffMode::Custom: return "Custom";
    }
    return "?";
}

std::string Recording3D(const Audio3DSettings& s)
{
    return fmt::format(" spatialBlend {} minDistance {} maxDistance {} rolloffMode {} spread {} dopplerLevel {} "
                       "occlusion {} spatialize {} spatializePostEffects {}",
                       RecordingNumber(s.spatialBlend), RecordingNumber(s.minDistance), RecordingNumber(s.maxDistance),
                       RecordingRolloff(s.rolloffMode), RecordingNumber(s.spread), RecordingNumber(s.dopplerLevel),
                       RecordingNumber(s.occlusion), RecordingBool(s.spatialize), RecordingBool(s.spatializePostEffects));
}

// Filters as their effect name and parameter values.
std::string RecordingFilters(const AudioFilterDesc* filters, uint64_t count)
{
    std::string text;
    for (uint64_t i = 0; filters != nullptr && i < count; ++i)
    {
        text += fmt::format(" filter {}", filters[i].EffectName());
        for (uint64_t p = 0; filters[i].parameters != nullptr && p < filters[i].parameterCount; ++p)
            text += " " + RecordingNumber(filters[i].parameters[p]);
    }
    return text;
}

const char* RecordingUnitKind(AudioMixerUnitKind kind)
{
    switch (kind)
    {
    case AudioMixerUnitKind::Attenuation: return "Attenuation";
    case AudioMixerUnitKind::Send: return "Send";
    case AudioMixerUnitKind::Effect: return "Effect";
    case AudioMixerUnitKind::Receive: return "Receive";
    }
    return "Attenuation";
}
} // namespace

RecordingAudioEngine& RecordingAudioEngine::Shared()
{
    static RecordingAudioEngine engine;
    return engine;
}

std::string RecordingAudioEngine::FormatCalls() const
{
    std::string text;
    for (const AudioEngineCall& call : Record)
        text += fmt::format("frame {} {}{}\n", call.frame, call.name, call.arguments);
    return text;
}

std::vector<std::string> RecordingAudioEngine::TakeCalls()
{
    std::vector<std::string> lines;
    lines.reserve(Record.size());
    for (const AudioEngineCall& call : Record)
        lines.push_back(call.name + call.arguments);
    Record.clear();
    return lines;
}

void RecordingAudioEngine::Reset()
{
    const bool recording = RecordingCalls;
    *this = RecordingAudioEngine();
    RecordingCalls = recording;
}

uint32_t RecordingAudioEngine::BusCount() const
{
    return Buses.LiveCount();
}

void RecordingAudioEngine::Add(std::string_view name, std::string arguments)
{
    if (!RecordingCalls)
        return;
    if (Record.size() >= MaxCalls)
        Record.erase(Record.begin(), Record.begin() + static_cast<std::ptrdiff_t>(MaxCalls / 2));
    Record.push_back(AudioEngineCall{Frame, std::string(name), std::move(arguments)});
}

RecordingAudioEngine::Voice* RecordingAudioEngine::FindVoice(VoiceHandle voice)
{
    if (!IsVoice(voice) || VoiceSlot(voice) >= Voices.size())
        return nullptr;
    Voice& found = Voices[VoiceSlot(voice)];
    return found.playing && found.generation == VoiceGeneration(voice) ? &found : nullptr;
}

const RecordingAudioEngine::Voice* RecordingAudioEngine::FindVoice(VoiceHandle voice) const
{
    return const_cast<RecordingAudioEngine*>(this)->FindVoice(voice);
}

void RecordingAudioEngine::VoiceCall(std::string_view name, VoiceHandle voice, std::string arguments)
{
    // Calls on no voice or a finished one are recorded too: the record is what callers asked for.
    Add(name, " voice " + RecordingVoice(voice) + arguments);
}

void RecordingAudioEngine::Up(AudioSettings& settings)
{
    if (Running)
        return;
    Running = true;
    BusesWarned = false;
    const int32_t period = std::clamp(settings.periodMilliseconds, 1, 100);
    settings.obtainedPeriod = fmt::format("recording engine, {} Hz x {}, 1 period of {} ms ({} device)", OutputRate,
                                          OutputChannelCount, period,
                                          settings.device == AudioOutputDevice::None ? "null" : "default");
    QF_RECORD_CALL("Up", fmt::format(" device {} periodMilliseconds {} maxVirtualVoices {} maxRealVoices {}",
                          settings.device == AudioOutputDevice::None ? "None" : "Default", period,
                          std::clamp(settings.maxVirtualVoices, 1, 4096), std::clamp(settings.maxRealVoices, 1, 256)));
}

void RecordingAudioEngine::Down()
{
    if (!Running)
        return;
    Running = false;
    for (Voice& voice : Voices)
        voice.playing = false;
    QF_RECORD_CALL("Down");
}

void RecordingAudioEngine::Pump()
{
    QF_RECORD_CALL("Pump");
    // A frame's worth of output at 60 frames a second, so scheduled times move on.
    if (Running)
        Dsp += OutputRate / 60;
}

void RecordingAudioEngine::MarkGameplayTick() { QF_RECORD_CALL("MarkGameplayTick"); }
void RecordingAudioEngine::FlushGameplayClock() { QF_RECORD_CALL("FlushGameplayClock"); }
void RecordingAudioEngine::SetMasterLevel(float level) { QF_RECORD_CALL("SetMasterLevel", " level " + RecordingNumber(level)); }

void RecordingAudioEngine::SetListenerPresent(bool present)
{
    ListenerPresent = present;
    QF_RECORD_CALL("SetListenerPresent", " present " + RecordingBool(present));
}

VoiceHandle RecordingAudioEngine::Play(uint64_t resource, const AudioPlayDesc& desc)
{
    QF_RECORD_CALL("Play",
        fmt::format(" resource {} startTime {} startPosition {} volume {} pitch {} stereoPan {} loop {} output {} "
                    "reverbZoneMix {} bypassEffects {} bypassListenerEffects {} priority {} concurrency {} owner {}{}{} "
                    "curves {} position {}",
                    RecordingResource(resource), desc.startTime, desc.startPosition,
                    RecordingNumber(std::clamp(desc.volume, 0.0f, 16.0f)), RecordingNumber(std::clamp(desc.pitch, -3.0f, 3.0f)),
                    RecordingNumber(std::clamp(desc.stereoPan, -1.0f, 1.0f)), RecordingBool(desc.loop),
                    RecordingBus(desc.output), RecordingNumber(std::clamp(desc.reverbZoneMix, 0.0f, 1.1f)),
                    RecordingBool(desc.bypassEffects), RecordingBool(desc.bypassListenerEffects),
                    std::clamp(desc.priority, 0, 256), RecordingResource(desc.concurrency),
                    desc.owner != 0 ? fmt::format("#{:x}", desc.owner) : std::string("none"),
                    Recording3D(desc.settings3D), RecordingFilters(desc.filters, std::min<uint64_t>(desc.filterCount, MaxVoiceFilters)),
                    desc.curves != nullptr && !desc.curves->Empty() ? "set" : "none", RecordingVec3(desc.position)));
    const auto* asset = dynamic_cast<const AudioResource*>(ObjectRegistry::Resolve(resource));
    if (!Running || asset == nullptr)
        return 0;
    uint32_t slot = 0;
    while (slot < Voices.size() && Voices[slot].playing)
        ++slot;
    if (slot == Voices.size())
        Voices.emplace_back();
    Voice& voice = Voices[slot];
    // Generations start at 1 and skip 0 when they wrap, so a started voice is never "no voice".
    voice.generation = voice.generation + 1 == 0 ? 1 : voice.generation + 1;
    voice.playing = true;
    voice.paused = false;
    voice.timeSamples = desc.startPosition;
    return MakeVoiceHandle(slot, voice.generation);
}

void RecordingAudioEngine::Stop(VoiceHandle voice)
{
    QF_RECORD_VOICE_CALL("Stop", voice, {});
    if (Voice* found = FindVoice(voice))
        found->playing = false;
}

void RecordingAudioEngine::Pause(VoiceHandle voice)
{
    QF_RECORD_VOICE_CALL("Pause", voice, {});
    if (Voice* found = FindVoice(voice))
        found->paused = true;
}

void RecordingAudioEngine::UnPause(VoiceHandle voice)
{
    QF_RECORD_VOICE_CALL("UnPause", voice, {});
    if (Voice* found = FindVoice(voice))
        found->paused = false;
}

bool RecordingAudioEngine::IsPlaying(VoiceHandle voice) const { return FindVoice(voice) != nullptr; }
bool RecordingAudioEngine::IsVirtual(VoiceHandle) const { return false; }

void RecordingAudioEngine::SetVolume(VoiceHandle voice, float value) { QF_RECORD_VOICE_CALL("SetVolume", voice, " value " + RecordingNumber(value)); }
void RecordingAudioEngine::SetPitch(VoiceHandle voice, float value) { QF_RECORD_VOICE_CALL("SetPitch", voice, " value " + RecordingNumber(value)); }
void RecordingAudioEngine::SetStereoPan(VoiceHandle voice, float value) { QF_RECORD_VOICE_CALL("SetStereoPan", voice, " value " + RecordingNumber(value)); }
void RecordingAudioEngine::SetReverbZoneMix(VoiceHandle voice, float value)
{
    QF_RECORD_VOICE_CALL("SetReverbZoneMix", voice, " value " + RecordingNumber(value));
}
void RecordingAudioEngine::SetPriority(VoiceHandle voice, int32_t value) { QF_RECORD_VOICE_CALL("SetPriority", voice, fmt::format(" value {}", value)); }
void RecordingAudioEngine::SetLoop(VoiceHandle voice, bool value) { QF_RECORD_VOICE_CALL("SetLoop", voice, " value " + RecordingBool(value)); }
void RecordingAudioEngine::SetBypassEffects(VoiceHandle voice, bool value)
{
    QF_RECORD_VOICE_CALL("SetBypassEffects", voice, " value " + RecordingBool(value));
}
void RecordingAudioEngine::SetBypassListenerEffects(VoiceHandle voice, bool value)
{
    QF_RECORD_VOICE_CALL("SetBypassListenerEffects", voice, " value " + RecordingBool(value));
}
void RecordingAudioEngine::SetOutput(VoiceHandle voice, BusHandle bus) { QF_RECORD_VOICE_CALL("SetOutput", voice, " bus " + RecordingBus(bus)); }
void RecordingAudioEngine::Set3DSettings(VoiceHandle voice, const Audio3DSettings& settings)
{
    QF_RECORD_VOICE_CALL("Set3DSettings", voice, Recording3D(settings));
}
void RecordingAudioEngine::SetCurves(VoiceHandle voice, const AudioSourceCurves* curves)
{
    QF_RECORD_VOICE_CALL("SetCurves", voice, curves != nullptr && !curves->Empty() ? " curves set" : " curves none");
}
void RecordingAudioEngine::SetFilters(VoiceHandle voice, const AudioFilterDesc* filters, uint64_t count)
{
    QF_RECORD_VOICE_CALL("SetFilters", voice, fmt::format(" count {}", count) + RecordingFilters(filters, count));
}
void RecordingAudioEngine::SetGeneratorParameter(VoiceHandle voice, uint32_t index, float value)
{
    QF_RECORD_VOICE_CALL("SetGeneratorParameter", voice, fmt::format(" index {} value {}", index, RecordingNumber(value)));
}

void RecordingAudioEngine::SetFilterParameter(VoiceHandle voice, uint32_t filter, uint32_t parameter, float value)
{
    QF_RECORD_VOICE_CALL("SetFilterParameter", voice, fmt::format(" filter {} parameter {} value {}", filter, parameter, RecordingNumber(value)));
}
// Every playing source sends its motion each frame: its line is built in one piece.
void RecordingAudioEngine::SetMotion(VoiceHandle voice, const Vec3& position, const Vec3& velocity)
{
    if (!RecordingCalls)
        return;
    std::string line;
    line.reserve(128);
    line += " voice ";
    fmt::format_to(std::back_inserter(line), "{}:{}", VoiceSlot(voice), VoiceGeneration(voice));
    line += " position ";
    AppendRecordingVec3(line, position);
    line += " velocity ";
    AppendRecordingVec3(line, velocity);
    Add("SetMotion", std::move(line));
}

uint64_t RecordingAudioEngine::GetTimeSamples(VoiceHandle voice) const
{
    const Voice* found = FindVoice(voice);
    return found != nullptr ? found->timeSamples : 0;
}

void RecordingAudioEngine::SetTimeSamples(VoiceHandle voice, uint64_t samples)
{
    QF_RECORD_VOICE_CALL("SetTimeSamples", voice, fmt::format(" samples {}", samples));
    if (Voice* found = FindVoice(voice))
        found->timeSamples = samples;
}
void RecordingAudioEngine::SetScheduledStartTime(VoiceHandle voice, uint64_t time)
{
    QF_RECORD_VOICE_CALL("SetScheduledStartTime", voice, fmt::format(" time {}", time));
}
void RecordingAudioEngine::SetScheduledEndTime(VoiceHandle voice, uint64_t time)
{
    QF_RECORD_VOICE_CALL("SetScheduledEndTime", voice, fmt::format(" time {}", time));
}

void RecordingAudioEngine::BeginBatch()
{
    ++Batches;
    QF_RECORD_CALL("BeginBatch", fmt::format(" depth {}", Batches));
}

void RecordingAudioEngine::EndBatch()
{
    // An unmatched end is recorded and changes nothing.
    QF_RECORD_CALL("EndBatch", fmt::format(" depth {}", Batches));
    if (Batches > 0)
        --Batches;
}

BusHandle RecordingAudioEngine::CreateBus(const AudioBusDesc& desc)
{
    QF_RECORD_CALL("CreateBus", fmt::format(" output {} clock {} followTimeScale {} volume {} pitch {}", RecordingBus(desc.output),
                                 RecordingClock(desc.clock),
                                 RecordingBool(desc.followTimeScale), RecordingNumber(desc.volume), RecordingNumber(desc.pitch)));
    const uint32_t output = Buses.Resolve(desc.output);
    const BusHandle bus = Buses.Allocate();
    if (bus == 0)
    {
        if (!BusesWarned)
        {
            BusesWarned = true;
            QF_LOG_WARN("Audio", "all {} mixer buses are in use (extra groups play straight to the listener)", MaxBuses);
        }
        return 0;
    }
    AudioBusTable::Entry& entry = *Buses.Find(bus);
    entry.Output = output;
    entry.Volume = desc.volume;
    entry.Clock = desc.clock;
    entry.FollowTimeScale = desc.followTimeScale;
    return bus;
}

void RecordingAudioEngine::DestroyBus(BusHandle bus)
{
    QF_RECORD_CALL("DestroyBus", " bus " + RecordingBus(bus));
    const uint32_t index = Buses.Resolve(bus);
    if (index == 0)
        return;
    // Buses that fed the removed one take its output; it leaves every send list.
    Buses.Unlink(index);
    if (!HoldsRemovedBusSlots())
        Buses.FreeSlot(index, static_cast<uint32_t>(bus >> 32));
}

void RecordingAudioEngine::ForgetBus(BusHandle bus)
{
    if (Buses.Resolve(bus) != 0)
        Buses.FreeSlot(static_cast<uint32_t>(bus), static_cast<uint32_t>(bus >> 32));
}

bool RecordingAudioEngine::SetBusOutput(BusHandle bus, BusHandle output)
{
    QF_RECORD_CALL("SetBusOutput", " bus " + RecordingBus(bus) + " output " + RecordingBus(output));
    AudioBusTable::Entry* found = Buses.Find(bus);
    if (found == nullptr)
        return false;
    // A stale output is the listener; a route that leads back to the bus (itself included) is refused.
    const uint32_t target = Buses.Resolve(output);
    if (target == found->Output)
        return true;
    if (Buses.Reaches(static_cast<uint32_t>(bus), target))
        return false;
    found->Output = target;
    return true;
}

bool RecordingAudioEngine::SetBusUnits(BusHandle bus, const AudioMixerUnitDesc* units, uint32_t count)
{
    std::string arguments = " bus " + RecordingBus(bus) + fmt::format(" count {}", count);
    uint32_t attenuations = 0;
    for (uint32_t i = 0; units != nullptr && i < count && i < MaxBusUnits; ++i)
    {
        const AudioMixerUnitDesc& unit = units[i];
        const AudioMixerUnitKind kind = static_cast<uint8_t>(unit.kind) > 3 ? AudioMixerUnitKind::Attenuation : unit.kind;
        attenuations += kind == AudioMixerUnitKind::Attenuation ? 1 : 0;
        arguments += fmt::format(" unit {} target {} targetUnit {} fedBySend {} level {} effect {} bypass {} wetMixing {}",
                                 RecordingUnitKind(kind), RecordingBus(unit.target), unit.targetUnit,
                                 RecordingBool(unit.fedBySend), RecordingNumber(unit.level),
                                 unit.effect != nullptr ? "set" : "none", RecordingBool(unit.bypass),
                                 RecordingBool(unit.wetMixing));
    }
    QF_RECORD_CALL("SetBusUnits", std::move(arguments));
    // Sends are checked for loops and repeats before anything is taken; a refusal keeps the old list.
    return Buses.Find(bus) != nullptr && units != nullptr && count >= 1 && count <= MaxBusUnits && attenuations == 1 &&
           Buses.SetSends(static_cast<uint32_t>(bus), units, count);
}

void RecordingAudioEngine::SetBusVolume(BusHandle bus, float gain, uint32_t ramp)
{
    QF_RECORD_CALL("SetBusVolume", " bus " + RecordingBus(bus) + " gain " + RecordingNumber(gain) + fmt::format(" ramp {}", ramp));
    if (AudioBusTable::Entry* entry = Buses.Find(bus))
        entry->Volume = gain;
}
void RecordingAudioEngine::SetBusPitch(BusHandle bus, float pitch, uint32_t ramp)
{
    QF_RECORD_CALL("SetBusPitch", " bus " + RecordingBus(bus) + " pitch " + RecordingNumber(pitch) + fmt::format(" ramp {}", ramp));
}
void RecordingAudioEngine::SetUnitLevel(BusHandle bus, uint32_t unit, float level, uint32_t ramp)
{
    QF_RECORD_CALL("SetUnitLevel", " bus " + RecordingBus(bus) + fmt::format(" unit {} level {} ramp {}", unit, RecordingNumber(level), ramp));
}
void RecordingAudioEngine::SetUnitParameter(BusHandle bus, uint32_t unit, uint32_t parameter, float value)
{
    QF_RECORD_CALL("SetUnitParameter",
        " bus " + RecordingBus(bus) + fmt::format(" unit {} parameter {} value {}", unit, parameter, RecordingNumber(value)));
}
void RecordingAudioEngine::SetUnitBypass(BusHandle bus, uint32_t unit, bool bypass)
{
    QF_RECORD_CALL("SetUnitBypass", " bus " + RecordingBus(bus) + fmt::format(" unit {} bypass {}", unit, RecordingBool(bypass)));
}
void RecordingAudioEngine::SetBusBypassEffects(BusHandle bus, bool value)
{
    QF_RECORD_CALL("SetBusBypassEffects", " bus " + RecordingBus(bus) + " value " + RecordingBool(value));
}
void RecordingAudioEngine::SetBusMute(BusHandle bus, bool value)
{
    QF_RECORD_CALL("SetBusMute", " bus " + RecordingBus(bus) + " value " + RecordingBool(value));
    if (AudioBusTable::Entry* entry = Buses.Find(bus))
        entry->Muted = value;
}
void RecordingAudioEngine::SetBusSolo(BusHandle bus, bool value)
{
    QF_RECORD_CALL("SetBusSolo", " bus " + RecordingBus(bus) + " value " + RecordingBool(value));
    if (AudioBusTable::Entry* entry = Buses.Find(bus))
        entry->Soloed = value;
}
void RecordingAudioEngine::SetBusClock(BusHandle bus, AudioBusClock clock, bool followTimeScale)
{
    QF_RECORD_CALL("SetBusClock", " bus " + RecordingBus(bus) + " clock " + RecordingClock(clock) +
                           " followTimeScale " + RecordingBool(followTimeScale));
    if (AudioBusTable::Entry* entry = Buses.Find(bus))
    {
        entry->Clock = clock;
        entry->FollowTimeScale = followTimeScale;
    }
}

bool RecordingAudioEngine::SetUnitEffect(BusHandle bus, uint32_t unit, IAudioEffectInstance* instance)
{
    QF_RECORD_CALL("SetUnitEffect", " bus " + RecordingBus(bus) + fmt::format(" unit {} effect {}", unit, instance != nullptr ? "set" : "none"));
    return Buses.Find(bus) != nullptr && unit < MaxBusUnits;
}

bool RecordingAudioEngine::DescribeEffectFormat(AudioEffectFormat& format, const void* context, const float* values, uint32_t count)
{
    // The format exists once the engine is (or was) up.
    if (!Running && Dsp == 0)
        return false;
    format.sampleRate = OutputRate;
    format.blockFrames = 256;
    format.channels = OutputChannelCount;
    format.channelLayout = 3; // front left and right
    format.parameters = values;
    format.parameterCount = count;
    format.context = context;
    return true;
}

void RecordingAudioEngine::RetireEffect(IAudioEffectInstance* instance)
{
    QF_RECORD_CALL("RetireEffect");
    if (instance != nullptr)
        instance->Release();
}

void RecordingAudioEngine::DiscardEffect(IAudioEffectInstance* instance)
{
    QF_RECORD_CALL("DiscardEffect");
    if (instance != nullptr)
        instance->Release();
}

void RecordingAudioEngine::RegisterBuiltinEffects(uint64_t)
{
    for (uint32_t i = 0; i < AudioEffects::BuiltinCount; ++i)
    {
        const std::string_view name = AudioEffects::BuiltinName(i);
        IAudioEffectDefinition* definition = AudioEffects::Builtin(name);
        auto it = std::find_if(Effects.begin(), Effects.end(), [&](const auto& entry) { return entry.first == name; });
        if (it != Effects.end() && it->second == definition)
            continue;
        if (it != Effects.end())
            it->second = definition;
        else
            Effects.emplace_back(std::string(name), definition);
        QF_RECORD_CALL("RegisterEffect", fmt::format(" name {}", name));
    }
}

IAudioEffectDefinition* RecordingAudioEngine::FindEffect(std::string_view name) const
{
    for (const auto& [registered, definition] : Effects)
        if (registered == name)
            return definition;
    return nullptr;
}

void RecordingAudioEngine::ClearEffects()
{
    Effects.clear();
    QF_RECORD_CALL("ClearEffects");
}

void RecordingAudioEngine::ClearSpatializers() { QF_RECORD_CALL("ClearSpatializers"); }

void RecordingAudioEngine::AddSource(uint64_t source)
{
    if (std::find(SourceList.begin(), SourceList.end(), source) == SourceList.end())
        SourceList.push_back(source);
}

void RecordingAudioEngine::RemoveSource(uint64_t source)
{
    SourceList.erase(std::remove(SourceList.begin(), SourceList.end(), source), SourceList.end());
    Motions.erase(source);
}

void RecordingAudioEngine::AddListener(uint64_t listener)
{
    if (std::find(ListenerList.begin(), ListenerList.end(), listener) == ListenerList.end())
        ListenerList.push_back(listener);
    SetListenerPresent(std::any_of(ListenerList.begin(), ListenerList.end(),
                                   [](uint64_t handle) { return Component::Resolve(handle) != nullptr; }));
}

void RecordingAudioEngine::RemoveListener(uint64_t listener)
{
    ListenerList.erase(std::remove(ListenerList.begin(), ListenerList.end(), listener), ListenerList.end());
    Motions.erase(listener);
    SetListenerPresent(std::any_of(ListenerList.begin(), ListenerList.end(),
                                   [](uint64_t handle) { return Component::Resolve(handle) != nullptr; }));
}

void RecordingAudioEngine::AddReverbZone(uint64_t zone)
{
    if (std::find(ZoneList.begin(), ZoneList.end(), zone) == ZoneList.end())
        ZoneList.push_back(zone);
}

void RecordingAudioEngine::RemoveReverbZone(uint64_t zone)
{
    ZoneList.erase(std::remove(ZoneList.begin(), ZoneList.end(), zone), ZoneList.end());
}

void RecordingAudioEngine::SampleMotion(bool fixed)
{
    const TimeState* time = Time::GetState();
    const float dt = time != nullptr ? (fixed ? time->fixedDeltaTime : time->deltaTime) : 0.0f;
    auto sample = [&](uint64_t handle) {
        const Component* component = Component::Resolve(handle);
        const SceneObject* owner = component != nullptr ? component->GetOwner() : nullptr;
        if (owner == nullptr)
            return;
        const Vec3 position = owner->GetWorldPosition();
        Motion& motion = Motions[handle];
        motion.velocity = motion.sampled && dt > 0.0f ? (position - motion.position) * (1.0f / dt) : Vec3{0.0f, 0.0f, 0.0f};
        motion.position = position;
        motion.sampled = true;
    };
    for (uint64_t source : SourceList)
        sample(source);
    for (uint64_t listener : ListenerList)
        sample(listener);
}

void RecordingAudioEngine::TrackMotionFixed()
{
    QF_RECORD_CALL("TrackMotionFixed");
    SampleMotion(true);
}

void RecordingAudioEngine::TrackMotion()
{
    QF_RECORD_CALL("TrackMotion");
    SampleMotion(false);
}

void RecordingAudioEngine::LateUpdate()
{
    MarkGameplayTick();
    QF_RECORD_CALL("LateUpdate", fmt::format(" sources {} listeners {} reverbZones {}", SourceList.size(), ListenerList.size(), ZoneList.size()));
    // A copy: an update may add or remove sources.
    const std::vector<uint64_t> sources = SourceList;
    for (uint64_t handle : sources)
    {
        auto* source = dynamic_cast<AudioSource*>(Component::Resolve(handle));
        if (source == nullptr || source->GetOwner() == nullptr)
            continue;
        const auto motion = Motions.find(handle);
        const Vec3 position = source->GetOwner()->GetWorldPosition();
        const Vec3 velocity = motion != Motions.end() ? motion->second.velocity : Vec3{0.0f, 0.0f, 0.0f};
        QF_RECORD_CALL("UpdateSource", fmt::format(" object {} resource {} concurrency {} position {} velocity {}",
                                        source->GetOwner()->name, RecordingResource(source->_resource.Value),
                                        RecordingResource(source->_concurrency.Value), RecordingVec3(position),
                                        RecordingVec3(velocity)));
        source->Update(position, velocity);
    }
}

void RecordingAudioEngine::ShutdownScene()
{
    SourceList.clear();
    ListenerList.clear();
    ZoneList.clear();
    Motions.clear();
    QF_RECORD_CALL("ShutdownScene");
}
} // namespace Quillfern

#undef QF_RECORD_CALL
#undef QF_RECORD_VOICE_CALL
#undef QF_RECORDING_ONLY
