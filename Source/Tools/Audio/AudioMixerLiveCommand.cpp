// qfaudio mixer live FILE --frames N [--at F transition ID:W[,ID:W] SECONDS] [--at F set NAME=V] [--at F clear NAME]
// Applies a ".mixer" source on the recording engine (frame 0), then runs N frames of 1/60 s through the
// live mixers' per-frame pass, doing each --at action at the start of its frame, and prints every call
// the engine received, one a line ("frame N Name args"), with bus numbers named by their group id.
#include "AudioTool.h"
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioMixerLive.h>
#include <Quillfern/Audio/AudioSettings.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::AudioTool
{
namespace
{
struct LiveAction
{
    uint32_t frame = 0;
    std::string verb; // transition, set, clear
    std::vector<std::string> ids;
    std::vector<float> weights;
    float value = 0.0f; // seconds for a transition
    std::string name;
};

bool LiveToolNumber(std::string_view text, float& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

bool LiveToolFrame(std::string_view text, uint32_t& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool LiveToolWeights(std::string_view text, LiveAction& action)
{
    while (!text.empty())
    {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t colon = item.rfind(':');
        float weight = 0.0f;
        if (colon == std::string_view::npos || colon == 0 || !LiveToolNumber(item.substr(colon + 1), weight))
            return false;
        action.ids.emplace_back(item.substr(0, colon));
        action.weights.push_back(weight);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return !action.ids.empty();
}

} // namespace

void NoteBusNames(const AudioMixerLiveState& live, BusNames& names)
{
    for (const LiveGroup& group : live.groups)
        if (group.bus != 0)
            names[std::to_string(static_cast<uint32_t>(group.bus))] = group.id;
}

std::string NameBuses(const std::string& arguments, const BusNames& names)
{
    std::istringstream in(arguments);
    std::string word, previous, out;
    while (in >> word)
    {
        if (previous == "bus" || previous == "output" || previous == "target")
            if (const auto it = names.find(word); it != names.end())
                word = it->second;
        out += " " + word;
        previous = word;
    }
    return out;
}

namespace
{
// The problem (when there is one) on its own line, then the usage; exit code 2.
int LiveToolUsage(const std::string& problem = {})
{
    if (!problem.empty())
        std::fprintf(stderr, "qfaudio mixer live: %s\n", problem.c_str());
    std::fprintf(stderr, "usage: qfaudio mixer live FILE --frames N [--at F transition ID:W[,ID:W] SECONDS] [--at F set NAME=V] "
                         "[--at F clear NAME]\n");
    return 2;
}
} // namespace

int RunMixerLive(int argc, char** argv)
{
    if (argc < 6)
        return LiveToolUsage();
    const std::string file = argv[3];
    uint32_t frames = 0;
    bool haveFrames = false;
    std::vector<LiveAction> actions;
    for (int i = 4; i < argc;)
    {
        const std::string_view flag = argv[i];
        if (flag == "--frames" && i + 1 < argc && LiveToolFrame(argv[i + 1], frames))
        {
            haveFrames = true;
            i += 2;
            continue;
        }
        if (flag == "--frames")
            return LiveToolUsage("--frames needs a whole number of frames");
        if (flag != "--at")
            return LiveToolUsage("unknown argument '" + std::string(flag) + "'");
        if (i + 2 >= argc)
            return LiveToolUsage("--at needs a frame and an action");
        LiveAction action;
        action.verb = argv[i + 2];
        if (!LiveToolFrame(argv[i + 1], action.frame))
            return LiveToolUsage("--at needs a whole frame number, not '" + std::string(argv[i + 1]) + "'");
        const std::string actionText = "--at " + std::string(argv[i + 1]) + " " + action.verb + (i + 3 < argc ? " " + std::string(argv[i + 3]) : "");
        const std::string badAction = "'" + actionText + "' isn't transition ID:W[,ID:W] SECONDS, set NAME=V or clear NAME (finite numbers)";
        if (action.verb == "transition" && i + 4 < argc && LiveToolWeights(argv[i + 3], action) && LiveToolNumber(argv[i + 4], action.value))
            i += 5;
        else if (action.verb == "set" && i + 3 < argc)
        {
            const std::string_view pair = argv[i + 3];
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0 || !LiveToolNumber(pair.substr(equals + 1), action.value))
                return LiveToolUsage(badAction);
            action.name = std::string(pair.substr(0, equals));
            i += 4;
        }
        else if (action.verb == "clear" && i + 3 < argc)
        {
            action.name = argv[i + 3];
            i += 4;
        }
        else
            return LiveToolUsage(badAction);
        actions.push_back(std::move(action));
    }
    if (!haveFrames)
        return LiveToolUsage("--frames N is missing");
    // Frame 0 is the apply and frames past N never run: such an action would be dropped without a word.
    for (const LiveAction& action : actions)
        if (action.frame == 0 || action.frame > frames)
            return LiveToolUsage("--at " + std::to_string(action.frame) + " is not a frame from 1 to " + std::to_string(frames));

    Log::Initialize(LogConfig{true, false, "", false});
    TypeRegistry::Start();
    RecordingAudioEngine engine;
    IAudioEngine* previous = AudioEngine::Install(&engine);
    AudioSettings settings;
    engine.Up(settings);
    engine.RegisterBuiltinEffects(1);
    engine.ClearCalls();
    auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    int code = 0;
    BusNames names;
    const auto print = [&]() {
        if (const AudioMixerLiveState* live = AudioMixerLive::Of(*mixer))
            NoteBusNames(*live, names);
        for (const AudioEngineCall& call : engine.Calls())
            std::printf("frame %u %s%s\n", call.frame, call.name.c_str(), NameBuses(call.arguments, names).c_str());
        engine.ClearCalls();
    };
    mixer->virtualPath = file; // its warnings name the file
    if (!mixer->Import(file) || !AudioMixerLive::ApplyChanges(*mixer))
        code = 1;
    else
    {
        print();
        for (uint32_t frame = 1; frame <= frames; ++frame)
        {
            engine.SetFrame(frame);
            for (const LiveAction& action : actions)
            {
                if (action.frame != frame)
                    continue;
                bool done = false;
                if (action.verb == "transition")
                    done = mixer->TransitionToSnapshots(action.ids, action.weights, action.value);
                else if (action.verb == "set")
                    done = mixer->SetExposedParameter(action.name, action.value);
                else
                    done = mixer->ClearExposedParameter(action.name);
                if (!done)
                    std::printf("frame %u %s refused\n", frame, action.verb.c_str());
            }
            AudioMixerLive::UpdateAll(1.0f / 60.0f, 1.0f / 60.0f, true);
            print();
        }
    }
    TypeRegistry::DestroyInstance(mixer);
    AudioMixerLive::ReleaseAll();
    AudioEngine::Install(previous);
    Log::Terminate();
    return code;
}
} // namespace Quillfern::AudioTool
