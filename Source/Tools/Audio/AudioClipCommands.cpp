// qfaudio clip-info and clip-decode: an AudioClip read from a content package through its own
// LoadCooked (streamed regions through the package file, as the player reads them).
#include "AudioTool.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/WavFile.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Tools/PackagedAsset.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace Quillfern::AudioTool
{
namespace
{
struct LoadedClip
{
    PackageReader Reader;
    AudioClip* Clip = nullptr;
    ~LoadedClip() { TypeRegistry::DestroyInstance(Clip); }
};

bool AudioToolLoadClip(const Args& args, LoadedClip& out, std::string& error)
{
    if (args.size() < 2)
    {
        error = "needs PACKAGE PATH";
        return false;
    }
    if (!out.Reader.Open(args[0], error))
        return false;
    const uint32_t found = Tools::FindPackagedAsset(out.Reader, args[1]);
    if (found == PackageReader::NotFound)
    {
        error = fmt::format("no asset '{}' in the package", args[1]);
        return false;
    }
    if (out.Reader.GetAssetTypeHash(found) != AudioClip::StaticType()->Hash)
    {
        error = fmt::format("'{}' is not an AudioClip", args[1]);
        return false;
    }
    const auto descriptor = out.Reader.GetDescriptor(found);
    CookedReader record(descriptor.data(), descriptor.size());
    const PackageIndexEntry& entry = out.Reader.GetIndex()[found];
    MemoryBlock bytes;
    CookedReader payload;
    PayloadStreamSource stream;
    bool streamed = false;
    if (entry.RegionIndex != PackageNoRegion)
    {
        const auto regions = out.Reader.GetRegions();
        if (entry.RegionIndex >= regions.size())
        {
            error = "its region is out of range";
            return false;
        }
        if (regions[entry.RegionIndex].Storage == PackageStorageStreamed)
        {
            if (!out.Reader.ReadStreamedRegion(entry.RegionIndex, stream.Offset, stream.Length, error))
                return false;
            stream.File = out.Reader.GetFile();
            streamed = true;
        }
        else
        {
            if (!out.Reader.ReadRegion(entry.RegionIndex, bytes, error))
                return false;
            payload = CookedReader(bytes.Data(), bytes.Size());
        }
    }
    out.Clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
    const PayloadStreamSource* outer = AssetSource::ExchangePayloadStream(streamed ? &stream : nullptr);
    const bool loaded = out.Clip && out.Clip->LoadCooked(record, payload);
    AssetSource::ExchangePayloadStream(outer);
    if (!loaded)
    {
        error = fmt::format("'{}' couldn't load its cooked record", args[1]);
        return false;
    }
    return true;
}

const char* AudioToolFormatName(AudioCompressionFormat format)
{
    return format == AudioCompressionFormat::QOA ? "QOA" : format == AudioCompressionFormat::Opus ? "Opus" : "PCM";
}

const char* AudioToolLoadName(AudioClipLoadType load)
{
    return load == AudioClipLoadType::Streaming            ? "Streaming"
           : load == AudioClipLoadType::CompressedInMemory ? "CompressedInMemory"
                                                           : "DecompressOnLoad";
}

// A stream's whole play data, one stream block at a time, as the stream thread reads it.
bool AudioToolDecodeStream(const AudioClipData& data, float* out)
{
    const uint32_t c = data.Channels;
    switch (data.StreamEncoding)
    {
    case AudioClipData::EncodingPcm:
        for (uint64_t first = 0; first < data.Frames; first += data.BlockFrames)
        {
            const uint64_t n = std::min<uint64_t>(data.BlockFrames, data.Frames - first);
            if (!AudioClipData::ReadBytes(data.Source, first * c * 4, out + first * c, n * c * 4))
                return false;
        }
        return true;
    case AudioClipData::EncodingQoa:
    {
        std::vector<uint8_t> frame(Qoa::FrameSize(c, Qoa::FrameSamples));
        for (uint64_t k = 0; k * Qoa::FrameSamples < data.Frames; ++k)
        {
            const uint32_t n = uint32_t(std::min<uint64_t>(Qoa::FrameSamples, data.Frames - k * Qoa::FrameSamples));
            const uint64_t size = Qoa::FrameSize(c, n);
            if (!AudioClipData::ReadBytes(data.Source, Qoa::StreamSize(c, k), frame.data(), size)
                || !Qoa::DecodeFrame(frame.data(), size, c, data.SampleRate, n, out + k * Qoa::FrameSamples * c))
                return false;
        }
        return true;
    }
    case AudioClipData::EncodingOpus:
    {
        // Decoder state runs on from block to block: packet 0 settles it, then each block of five packets.
        std::vector<uint8_t> decoder(OpusClip::DecoderSize(data.Opus));
        std::vector<uint8_t> scratch(std::max<uint32_t>(data.Opus.ReadBatchSize, 1));
        std::vector<float> packet(size_t(OpusClip::PacketFrames) * c);
        if (decoder.empty() || !OpusClip::InitDecoder(decoder.data(), c, data.Opus)
            || !OpusClip::DecodePackets(decoder.data(), data.Source, data.Opus, c, 0, 1, packet.data(), true,
                                        scratch.data(), scratch.size()))
            return false;
        const uint64_t packets = data.Opus.PacketCount - 1;
        for (uint64_t first = 1; first <= packets; first += 5)
        {
            const uint64_t end = std::min(first + 5, packets + 1);
            std::vector<float> block((end - first) * OpusClip::PacketFrames * c);
            if (!OpusClip::DecodePackets(decoder.data(), data.Source, data.Opus, c, first, end, block.data(), true,
                                         scratch.data(), scratch.size()))
                return false;
            const uint64_t at = (first - 1) * OpusClip::PacketFrames;
            const uint64_t n = std::min<uint64_t>(block.size() / c, data.Frames - at);
            std::copy(block.begin(), block.begin() + n * c, out + at * c);
        }
        return true;
    }
    default:
        return false;
    }
}
} // namespace

int ClipInfo(const Args& args)
{
    LoadedClip loaded;
    std::string error;
    if (!AudioToolLoadClip(args, loaded, error))
        return Fail("clip-info: " + error);
    const AudioClip& clip = *loaded.Clip;
    std::printf("format %s load %s rate %u channels %u frames %llu prime %llu\n",
                AudioToolFormatName(clip._compressionFormat), AudioToolLoadName(clip._loadType), clip._frequency,
                clip._channels, (unsigned long long)clip._samples,
                (unsigned long long)(clip.playData ? clip.playData->PrimeFrames : 0));
    return 0;
}

int ClipDecode(const Args& args)
{
    if (args.size() < 3)
        return Fail("clip-decode needs PACKAGE PATH OUT.wav");
    LoadedClip loaded;
    std::string error;
    if (!AudioToolLoadClip(args, loaded, error))
        return Fail("clip-decode: " + error);
    const AudioClipData* data = loaded.Clip->playData;
    if (!data)
        return Fail("clip-decode: the clip has no play data");
    std::vector<float> samples(data->Frames * data->Channels);
    bool ok = true;
    switch (data->Kind)
    {
    case AudioClipDataKind::Pcm:
        std::copy(data->Samples, data->Samples + samples.size(), samples.begin());
        break;
    case AudioClipDataKind::Qoa:
        QoaClip::DecodeAll(data->Qoa, samples.data());
        break;
    case AudioClipDataKind::Stream:
        ok = AudioToolDecodeStream(*data, samples.data());
        break;
    default:
        ok = false;
    }
    if (!ok)
        return Fail("clip-decode: the play data didn't decode");
    std::printf("frames %llu channels %u rate %u checksum %016llx\n", (unsigned long long)data->Frames, data->Channels,
                data->SampleRate, (unsigned long long)Checksum(samples));
    return WriteWav(args[2], samples, data->Frames, data->Channels, data->SampleRate, true);
}
} // namespace Quillfern::AudioTool
