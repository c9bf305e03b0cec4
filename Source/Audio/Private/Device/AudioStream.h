#pragma once
// Streamed clips past their resident prefix. A heard voice of a streamed clip owns a VoiceStream: a few
// chunk buffers the stream thread decodes ahead of the voice and the render thread reads from. The two
// meet only through two lock-free rings of slot indexes (filled and free) and a three-slot request
// mailbox; neither allocates, logs or waits on the other. The game thread makes, hands over and destroys
// streams.

#include "AudioCommands.h"

#include <Quillfern/Audio/AudioClipData.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quillfern::AudioEngineCore
{
struct StreamChunk
{
    uint32_t Serial = 0;
    uint32_t Frames = 0;
    uint64_t First = 0;
    float* Samples = nullptr; // channels x chunk frames, interleaved by frame
};

struct StreamRequest
{
    uint32_t Serial = 0;
    int32_t Direction = 1;
    uint64_t FirstChunk = 0;
    uint8_t Loop = 0;
    uint8_t Stop = 1;
};

class VoiceStream
{
public:
    // Null unless the data is streamed with a chunk length; readAhead is in frames.
    static VoiceStream* Create(AudioClipData* data, uint64_t readAhead);
    static void Destroy(VoiceStream* stream);

    // Render thread.
    void Request(uint64_t frame, int32_t direction, bool loop);
    void ReadFrame(uint64_t frame, float* out);
    // A frame from the chunks already held, without taking new ones or recording a starved read.
    bool ReadHeld(uint64_t frame, float* out) const;
    // Stream thread: decodes one chunk into a free slot; false when stopped or no slot is free.
    bool DecodeNext(std::atomic<uint64_t>& unreadable);

    uint32_t ChunkCount() const { return Count; }
    const AudioClipData* Data() const { return Clip; }

    // Underrun flags of the block being rendered (render thread; the mix clears and reads them).
    bool Starved = false;
    bool Counted = false;
    // Game thread sets Closing; the stream thread sets Finished once it let go.
    std::atomic<bool> Closing{false};
    std::atomic<bool> Finished{false};

private:
    VoiceStream() = default;
    ~VoiceStream();
    bool FillChunk(StreamChunk& chunk);
    void Publish(const StreamRequest& request);
    bool TakeRequest(StreamRequest& out);
    bool Holds(uint64_t first) const;
    void ReturnSlot(uint16_t slot) { (void)FreeSlots->TryWrite(&slot, 1); }
    void Advance(uint64_t& chunk, int32_t direction, bool loop, bool& stop) const;

    AudioClipData* Clip = nullptr;
    uint32_t Channels = 0;
    uint32_t ChunkFrames = 0;
    uint32_t Count = 0;
    uint64_t Resident = 0;
    float* SampleBlock = nullptr;
    std::vector<StreamChunk> Chunks;
    uint8_t* Scratch = nullptr;
    uint64_t ScratchSize = 0;
    void* Decoder = nullptr;
    // Slot indexes: decoded chunks (stream thread to render thread) and free ones (the other way).
    std::unique_ptr<SpscRing<uint16_t>> Filled;
    std::unique_ptr<SpscRing<uint16_t>> FreeSlots;

    // Request mailbox: three slots, the writer's and reader's own, and the exchanged one in State
    // (bits 0..1 its index, bit 2 set while not yet taken).
    StreamRequest Mail[3];
    uint32_t WriterSlot = 0;
    uint32_t ReaderSlot = 1;
    std::atomic<uint32_t> State{2};

    // Render side.
    uint32_t Serial = 0;
    int32_t Direction = 1;
    bool Loop = false;
    bool Waiting = false;
    uint16_t Held[2] = {};
    uint32_t HeldCount = 0;

    // Stream side.
    uint32_t DecodeSerial = 0;
    uint64_t NextChunk = 0;
    int32_t DecodeDirection = 1;
    bool DecodeLoop = false;
    bool Stopped = true;
    uint64_t OpusPosition = ~0ull;
};

class AudioStreamThread
{
public:
    ~AudioStreamThread() { Stop(); }
    // Sizes the lists for capacity streams; startThread runs Run on a thread of its own (false when the
    // thread could not start: the thread counts as not started and takes no streams).
    bool Start(uint32_t capacity, bool startThread);
    void Stop();
    bool Enqueue(VoiceStream* stream);
    void Wake();
    void Step();
    bool Running() const { return Thread.joinable(); }
    bool IsStarted() const { return Started; }
    uint64_t Unreadable() const { return UnreadableCount.load(std::memory_order_relaxed); }
    // Tests: while held, Step decodes nothing (the readers starve).
    void HoldForTesting(bool hold) { Held.store(hold, std::memory_order_relaxed); }
    // Tests: Start fails as when the system refuses another thread.
    bool FailStartForTesting = false;

private:
    void Run();

    std::unique_ptr<SpscRing<VoiceStream*>> Intake; // game thread to stream thread
    std::vector<VoiceStream*> Active;
    std::atomic<uint64_t> UnreadableCount{0};
    std::atomic<bool> Held{false};
    bool WakeFlag = false;
    bool StopFlag = false;
    bool Started = false;
    std::mutex Mutex;
    std::condition_variable Condition;
    std::thread Thread;
};
} // namespace Quillfern::AudioEngineCore
