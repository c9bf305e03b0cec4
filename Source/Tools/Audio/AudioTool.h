#pragma once
// qfaudio's subcommands; each returns the process exit code (1 after printing the reason).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quillfern
{
struct AudioMixerLiveState;
}

namespace Quillfern::AudioTool
{
using Args = std::vector<std::string>;
// Runs argv[1] as one of the commands below; usage and 1 for an unknown one.
int RunCodecCommand(int argc, char** argv);
int Tone(const Args& args);
int QoaEncode(const Args& args);
int QoaDecode(const Args& args);
int OpusDecode(const Args& args);
int OpusPack(const Args& args);
int Compare(const Args& args);
int ClipInfo(const Args& args);
int ClipDecode(const Args& args);
// qfaudio mixer live: a mixer applied on the recording engine, traced frame by frame.
int RunMixerLive(int argc, char** argv);
// One built-in effect offline over a generated input (argv as given to main).
int Effect(int argc, char** argv);
// qfaudio render --root DIR --resource PATH: a source clip played through the playback API.
int RenderResource(int argc, char** argv);

// Shared by the subcommands.
int Fail(const std::string& message);
bool ReadWhole(const std::string& path, std::vector<uint8_t>& out);
// The value after --name, or fallback.
std::string Option(const Args& args, const std::string& name, const std::string& fallback = {});
bool ParseUnsigned(const std::string& text, uint64_t& out);
// FNV-1a 64 over the bytes of the samples.
uint64_t Checksum(const std::vector<float>& samples);
// Bus numbers as the recording engine prints them -> the id of the live mixer group that made the bus.
using BusNames = std::map<std::string, std::string>;
// Adds the buses of a live mixer's groups (a number reused later takes its new group's name).
void NoteBusNames(const AudioMixerLiveState& live, BusNames& names);
// A call's arguments with the numbers after "bus", "output" and "target" named where known.
std::string NameBuses(const std::string& arguments, const BusNames& names);
// Interleaved samples as a 16-bit or float WAV file; 1 after the reason when it can't be written.
int WriteWav(const std::string& path, const std::vector<float>& samples, uint64_t frames, uint32_t channels,
             uint32_t rate, bool asFloat);
} // namespace Quillfern::AudioTool
