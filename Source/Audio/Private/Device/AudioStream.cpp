#include "AudioStream.h"

#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace Quillfern::AudioEngineCore
{
namespace
{
// Five packets of eight streams at the largest legal Opus frame (1275 bytes) with their length prefixes:
// no well-formed clip reads more at once, whatever its packet table claims.
constexpr uint64_t kStreamOpusLargestRead = 5 * (8 * (1275 + 2) + 2);

} // namespace

VoiceStream* VoiceStream::Create(AudioClipData* data, uint64_t readAhead)
{
    if (data == nullptr || data->Kind != AudioClipDataKind::Stream || data->BlockFrames == 0 || data->Channels == 0 ||
        data->PrimeFrames >= data->Frames)
        return nullptr;
    auto* stream = new (std::nothrow) VoiceStream();
    if (stream == nullptr)
        return nullptr;
    const uint32_t f = data->BlockFrames;
    const uint64_t wanted = (std::min<uint64_t>(readAhead, 1ull << 32) + f - 1) / f + 2;
    stream->Clip = data;
    AudioClipData::Retain(data);
    stream->Channels = data->Channels;
    stream->ChunkFrames = f;
    stream->Count = static_cast<uint32_t>(std::clamp<uint64_t>(wanted, 3, 1024));
    stream->Resident = data->PrimeFrames;
    const uint64_t stride = (static_cast<uint64_t>(data->Channels) * f * sizeof(float) + 63) / 64 * 64;
    stream->SampleBlock = static_cast<float*>(Memory::Allocate(stride * stream->Count, MemoryTag::Audio, 64));
    bool ok = stream->SampleBlock != nullptr;
    if (ok)
    {
        stream->Chunks.resize(stream->Count);
        for (uint32_t i = 0; i < stream->Count; ++i)
            stream->Chunks[i].Samples = stream->SampleBlock + i * (stride / sizeof(float));
    }
    if (ok && data->StreamEncoding == AudioClipData::EncodingQoa)
        stream->ScratchSize = Qoa::FrameSize(data->Channels, Qoa::FrameSamples);
    else if (ok && data->StreamEncoding == AudioClipData::EncodingOpus && data->Source.Memory == nullptr)
        stream->ScratchSize = std::min<uint64_t>(data->Opus.ReadBatchSize, kStreamOpusLargestRead);
    if (ok && stream->ScratchSize != 0)
    {
        stream->Scratch = static_cast<uint8_t*>(Memory::Allocate(stream->ScratchSize, MemoryTag::Audio, 16));
        ok = stream->Scratch != nullptr;
    }
    if (ok && data->StreamEncoding == AudioClipData::EncodingOpus)
    {
        const uint64_t size = OpusClip::DecoderSize(data->Opus);
        stream->Decoder = size != 0 ? Memory::Allocate(size, MemoryTag::Audio, 16) : nullptr;
        ok = stream->Decoder != nullptr;
    }
    if (!ok)
    {
        Destroy(stream);
        return nullptr;
    }
    stream->Filled = std::make_unique<SpscRing<uint16_t>>(stream->Count);
    stream->FreeSlots = std::make_unique<SpscRing<uint16_t>>(stream->Count);
    for (uint16_t i = 0; i < stream->Count; ++i)
        (void)stream->FreeSlots->TryWrite(&i, 1);
    return stream;
}

VoiceStream::~VoiceStream()
{
    Memory::Free(SampleBlock);
    Memory::Free(Scratch);
    Memory::Free(Decoder);
    AudioClipData::Release(Clip);
}

void VoiceStream::Destroy(VoiceStream* stream) { delete stream; }

void VoiceStream::Publish(const StreamRequest& request)
{
    Mail[WriterSlot] = request;
    WriterSlot = State.exchange(WriterSlot | 4u, std::memory_order_acq_rel) & 3u;
}

bool VoiceStream::TakeRequest(StreamRequest& out)
{
    if ((State.load(std::memory_order_acquire) & 4u) == 0)
        return false;
    ReaderSlot = State.exchange(ReaderSlot, std::memory_order_acq_rel) & 3u;
    out = Mail[ReaderSlot];
    return true;
}

bool VoiceStream::Holds(uint64_t first) const
{
    for (uint32_t i = 0; i < HeldCount; ++i)
        if (Chunks[Held[i]].First == first)
            return true;
    return false;
}

void VoiceStream::Advance(uint64_t& chunk, int32_t direction, bool loop, bool& stop) const
{
    const auto end = static_cast<int64_t>((Clip->Frames + ChunkFrames - 1) / ChunkFrames);
    const auto first = static_cast<int64_t>(Resident / ChunkFrames);
    const int64_t next = static_cast<int64_t>(chunk) + direction;
    if (next < first)
    {
        chunk = static_cast<uint64_t>(end - 1);
        stop = !loop;
    }
    else if (next >= end)
    {
        chunk = static_cast<uint64_t>(first);
        stop = !loop;
    }
    else
        chunk = static_cast<uint64_t>(next);
}

void VoiceStream::Request(uint64_t frame, int32_t direction, bool loop)
{
    Serial += 1;
    Direction = direction < 0 ? -1 : 1;
    Loop = loop;
    Waiting = true;
    uint16_t slot = 0;
    while (Filled->TryRead(slot))
        ReturnSlot(slot);
    const uint64_t length = Clip->Frames;
    uint64_t start = 0;
    bool inRange = false;
    if (Direction > 0)
    {
        start = std::max(frame, Resident);
        inRange = start < length;
        if (!inRange)
            start = Resident;
    }
    else
    {
        start = std::min(frame, length - 1);
        inRange = start >= Resident;
        if (!inRange)
            start = length - 1;
    }
    StreamRequest request;
    request.Serial = Serial;
    request.Direction = Direction;
    request.FirstChunk = start / ChunkFrames;
    request.Loop = loop ? 1 : 0;
    bool stop = true;
    if (inRange || loop)
    {
        stop = false;
        // Chunks the reader already holds are not decoded again.
        for (int pass = 0; pass < 2 && !stop && HeldCount > 0 && Holds(request.FirstChunk * ChunkFrames); ++pass)
            Advance(request.FirstChunk, Direction, loop, stop);
    }
    request.Stop = stop ? 1 : 0;
    Publish(request);
}

bool VoiceStream::ReadHeld(uint64_t frame, float* out) const
{
    for (uint32_t i = 0; i < HeldCount; ++i)
    {
        const StreamChunk& chunk = Chunks[Held[i]];
        if (frame >= chunk.First && frame < chunk.First + chunk.Frames)
        {
            std::memcpy(out, chunk.Samples + (frame - chunk.First) * Channels, Channels * sizeof(float));
            return true;
        }
    }
    return false;
}

void VoiceStream::ReadFrame(uint64_t frame, float* out)
{
    const uint32_t c = Channels;
    if (ReadHeld(frame, out))
        return;
    bool farPast = false;
    bool exhausted = true;
    uint16_t slot = 0;
    while (Filled->TryRead(slot))
    {
        StreamChunk& chunk = Chunks[slot];
        if (chunk.Serial != Serial)
        {
            ReturnSlot(slot);
            continue;
        }
        Waiting = false;
        const uint64_t end = chunk.First + chunk.Frames;
        if (frame >= chunk.First && frame < end)
        {
            if (HeldCount < 2)
                Held[HeldCount++] = slot;
            else
            {
                // The chunk just before this one in the reading direction stays: interpolation across the
                // boundary reads both. Otherwise the one farther away goes (the first on a tie).
                const auto before = [&](uint16_t held) {
                    const StreamChunk& h = Chunks[held];
                    return Direction > 0 ? h.First + h.Frames == chunk.First : end == h.First;
                };
                const auto distance = [&](uint16_t held) {
                    const uint64_t a = Chunks[held].First;
                    return a > chunk.First ? a - chunk.First : chunk.First - a;
                };
                const uint32_t out0 = before(Held[0]) != before(Held[1]) ? (before(Held[0]) ? 1 : 0)
                                      : distance(Held[1]) > distance(Held[0]) ? 1 : 0;
                ReturnSlot(Held[out0]);
                Held[out0] = slot;
            }
            std::memcpy(out, chunk.Samples + (frame - chunk.First) * c, c * sizeof(float));
            return;
        }
        // Once returned the slot is the stream thread's to refill: what is still needed of it is read first.
        const uint64_t first = chunk.First;
        ReturnSlot(slot);
        const bool behind = Direction > 0 ? frame < first : frame >= end;
        if (behind)
        {
            // The decoding ran ahead of the voice.
            Request(frame, Direction, Loop);
            exhausted = false;
            break;
        }
        farPast = farPast || (Direction > 0 ? frame >= end + ChunkFrames : first >= frame + ChunkFrames);
    }
    std::fill(out, out + c, 0.0f);
    Starved = true;
    Counted = Counted || !Waiting; // the first chunk of a new request may be late
    if (exhausted && farPast)
        Request(frame, Direction, Loop);
}

bool VoiceStream::FillChunk(StreamChunk& chunk)
{
    const AudioClipData& data = *Clip;
    const uint32_t c = Channels;
    switch (data.StreamEncoding)
    {
    case AudioClipData::EncodingPcm:
        return AudioClipData::ReadBytes(data.Source, chunk.First * c * sizeof(float), chunk.Samples,
                                        static_cast<uint64_t>(chunk.Frames) * c * sizeof(float));
    case AudioClipData::EncodingQoa:
    {
        const uint64_t size = Qoa::FrameSize(c, chunk.Frames);
        return size <= ScratchSize && Scratch != nullptr &&
               AudioClipData::ReadBytes(data.Source, Qoa::StreamSize(c, chunk.First / Qoa::FrameSamples), Scratch, size) &&
               Qoa::DecodeFrame(Scratch, size, c, data.SampleRate, chunk.Frames, chunk.Samples);
    }
    case AudioClipData::EncodingOpus:
    {
        const uint64_t packet = chunk.First / OpusClip::PacketFrames;
        const uint64_t end = packet + 1 + (chunk.Frames + OpusClip::PacketFrames - 1) / OpusClip::PacketFrames;
        if (OpusPosition != packet + 1)
        {
            // After a jump the decoder starts afresh and settles on the packets before the chunk.
            OpusPosition = ~0ull;
            if (!OpusClip::InitDecoder(Decoder, c, data.Opus))
                return false;
            const uint64_t from = packet > Resident / OpusClip::PacketFrames && chunk.First >= 7680 ? packet - 7 : 0;
            if (!OpusClip::DecodePackets(Decoder, data.Source, data.Opus, c, from, packet + 1, chunk.Samples, false,
                                         Scratch, ScratchSize))
                return false;
        }
        if (!OpusClip::DecodePackets(Decoder, data.Source, data.Opus, c, packet + 1, end, chunk.Samples, true, Scratch,
                                     ScratchSize))
        {
            OpusPosition = ~0ull;
            return false;
        }
        OpusPosition = end;
        return true;
    }
    default: return false;
    }
}

bool VoiceStream::DecodeNext(std::atomic<uint64_t>& unreadable)
{
    StreamRequest request;
    if (TakeRequest(request))
    {
        DecodeSerial = request.Serial;
        NextChunk = request.FirstChunk;
        DecodeDirection = request.Direction < 0 ? -1 : 1;
        DecodeLoop = request.Loop != 0;
        Stopped = request.Stop != 0;
    }
    if (Stopped)
        return false;
    uint16_t slot = 0;
    if (!FreeSlots->TryRead(slot))
        return false;
    StreamChunk& chunk = Chunks[slot];
    chunk.Serial = DecodeSerial;
    chunk.First = NextChunk * ChunkFrames;
    chunk.Frames = static_cast<uint32_t>(std::min<uint64_t>(Clip->Frames - std::min(chunk.First, Clip->Frames), ChunkFrames));
    if (chunk.Frames == 0 || !FillChunk(chunk))
    {
        std::fill(chunk.Samples, chunk.Samples + static_cast<size_t>(ChunkFrames) * Channels, 0.0f);
        unreadable.fetch_add(1, std::memory_order_relaxed);
    }
    (void)Filled->TryWrite(&slot, 1);
    Advance(NextChunk, DecodeDirection, DecodeLoop, Stopped);
    return true;
}

bool AudioStreamThread::Start(uint32_t capacity, bool startThread)
{
    if (Started)
        return true;
    Started = true;
    Intake = std::make_unique<SpscRing<VoiceStream*>>(std::max(capacity, 1u));
    Active.clear();
    Active.reserve(std::max(capacity, 1u));
    UnreadableCount.store(0, std::memory_order_relaxed);
    WakeFlag = StopFlag = false;
    if (!startThread)
        return true;
    try
    {
        if (FailStartForTesting)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        Thread = std::thread([this] { Run(); });
    }
    catch (const std::system_error&)
    {
        // Nothing would ever decode a stream: none is opened, streamed voices play their resident prefixes.
        Started = false;
        return false;
    }
    return true;
}

void AudioStreamThread::Stop()
{
    if (Thread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            WakeFlag = StopFlag = true;
        }
        Condition.notify_one();
        Thread.join();
    }
    VoiceStream* stream = nullptr;
    while (Intake != nullptr && Intake->TryRead(stream))
        stream->Finished.store(true, std::memory_order_release);
    for (VoiceStream* active : Active)
        active->Finished.store(true, std::memory_order_release);
    Active.clear();
    Started = false;
}

bool AudioStreamThread::Enqueue(VoiceStream* stream)
{
    return Started && Intake->TryWrite(&stream, 1);
}

void AudioStreamThread::Wake()
{
    if (!Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        WakeFlag = true;
    }
    Condition.notify_one();
}

void AudioStreamThread::Step()
{
    VoiceStream* stream = nullptr;
    while (Intake != nullptr && Intake->TryRead(stream))
    {
        if (Active.size() < Active.capacity())
            Active.push_back(stream);
        else
            stream->Finished.store(true, std::memory_order_release); // never read; the open-stream limit prevents it
    }
    std::erase_if(Active, [](VoiceStream* stream) {
        if (!stream->Closing.load(std::memory_order_acquire))
            return false;
        stream->Finished.store(true, std::memory_order_release);
        return true;
    });
    if (Held.load(std::memory_order_relaxed))
        return;
    for (bool decoded = true; decoded;)
    {
        decoded = false;
        for (VoiceStream* stream : Active)
            decoded = stream->DecodeNext(UnreadableCount) || decoded;
    }
}

void AudioStreamThread::Run()
{
    for (;;)
    {
        Step();
        std::unique_lock<std::mutex> lock(Mutex);
        if (!WakeFlag && !StopFlag)
        {
            if (Active.empty())
                Condition.wait(lock, [this] { return WakeFlag || StopFlag; });
            else
                Condition.wait_for(lock, std::chrono::milliseconds(4), [this] { return WakeFlag || StopFlag; });
        }
        WakeFlag = false;
        if (StopFlag)
            return;
    }
}
} // namespace Quillfern::AudioEngineCore
