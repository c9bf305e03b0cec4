// qfaudio's clip and codec commands (trace lives in AudioTool.cpp, whose main hands the others here).
#include "AudioTool.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

namespace Quillfern::AudioTool
{
int Fail(const std::string& message)
{
    std::fprintf(stderr, "qfaudio: %s\n", message.c_str());
    return 1;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

std::string Option(const Args& args, const std::string& name, const std::string& fallback)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return fallback;
}

bool ParseUnsigned(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.size() > 18)
        return false;
    out = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + uint64_t(c - '0');
    }
    return true;
}

uint64_t Checksum(const std::vector<float>& samples)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}
} // namespace Quillfern::AudioTool

namespace
{
constexpr const char* AudioCodecUsage =
    "usage: qfaudio COMMAND ...\n"
    "  trace PACKAGE SCENE --frames N [--dt S]                  the audio engine calls of a scene, one a line\n"
    "  tone OUT.wav --rate R --channels C --frames N --freq F [--loop]\n"
    "                                    16-bit sine test tone (channel c at (c + 1) x F), faded in and out over\n"
    "                                    256 frames; --loop: whole cycles without fades, for looping clips\n"
    "  qoa-encode IN.wav OUT.qoa                                 QOA stream of a WAV source\n"
    "  qoa-decode IN.qoa OUT.wav                                 float WAV of a QOA stream\n"
    "  opus-pack IN.opus OUT                                     clip Opus data of an Ogg Opus file\n"
    "  opus-decode IN OUT.wav --channels C --frames F            float WAV of clip Opus data\n"
    "  compare A.wav B.wav [--offset N]                          max diff X over N frame(s)\n"
    "  clip-info PACKAGE PATH                                    an AudioClip's format and sizes\n"
    "  clip-decode PACKAGE PATH OUT.wav                          all its play data, as a float WAV\n";
}

int Quillfern::AudioTool::RunCodecCommand(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs(AudioCodecUsage, stderr);
        return 1;
    }
    const std::string command = argv[1];
    const Args args(argv + 2, argv + argc);
    if (command == "tone")
        return Tone(args);
    if (command == "qoa-encode")
        return QoaEncode(args);
    if (command == "qoa-decode")
        return QoaDecode(args);
    if (command == "opus-pack")
        return OpusPack(args);
    if (command == "opus-decode")
        return OpusDecode(args);
    if (command == "compare")
        return Compare(args);
    if (command == "clip-info")
        return ClipInfo(args);
    if (command == "clip-decode")
        return ClipDecode(args);
    std::fputs(AudioCodecUsage, stderr);
    return Fail(fmt::format("unknown command '{}'", command));
}
