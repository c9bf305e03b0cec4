// The cue registry: the most-derived registered type wins, re-registration replaces, the table is full
// at sixteen types, and cues for assets that don't resolve reach nobody.
#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioPlayback.h>

#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <vector>

namespace Quillfern
{
namespace
{
struct CueLog
{
    std::vector<int> calls;
    std::vector<AudioCue> cues;
};

bool CueHandlerA(const AudioCue& cue, void* user)
{
    auto* log = static_cast<CueLog*>(user);
    log->calls.push_back(1);
    log->cues.push_back(cue);
    return true;
}

bool CueHandlerB(const AudioCue& cue, void* user)
{
    auto* log = static_cast<CueLog*>(user);
    log->calls.push_back(2);
    log->cues.push_back(cue);
    return false;
}

TEST(AudioCues, MostDerivedRegisteredTypeHandlesTheCue)
{
    TypeRegistry::Start();
    Object* clip = TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset);
    Object* mixer = TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(mixer, nullptr);
    CueLog log;

    // Registered base first, then the derived type: the derived one handles a clip; a mixer only
    // matches the base.
    ASSERT_TRUE(AudioPlayback::RegisterCueHandler(Asset::StaticType(), &CueHandlerB, &log));
    ASSERT_TRUE(AudioPlayback::RegisterCueHandler(AudioResource::StaticType(), &CueHandlerA, &log));
    EXPECT_TRUE(AudioPlayback::DispatchCue({clip->GetHandle(), 77, 0.5f}));
    EXPECT_FALSE(AudioPlayback::DispatchCue({mixer->GetHandle(), 0, 0.0f}));
    ASSERT_EQ(log.calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.cues[0].target, 77u);
    EXPECT_EQ(log.cues[0].value, 0.5f);

    // Registering a type again replaces its handler.
    ASSERT_TRUE(AudioPlayback::RegisterCueHandler(AudioResource::StaticType(), &CueHandlerB, &log));
    EXPECT_FALSE(AudioPlayback::DispatchCue({clip->GetHandle(), 0, 0.0f}));
    EXPECT_EQ(log.calls.back(), 2);

    // Nulls are refused; a stale or zero asset handle reaches no handler.
    EXPECT_FALSE(AudioPlayback::RegisterCueHandler(nullptr, &CueHandlerA, &log));
    EXPECT_FALSE(AudioPlayback::RegisterCueHandler(AudioClip::StaticType(), nullptr, &log));
    const size_t before = log.calls.size();
    EXPECT_FALSE(AudioPlayback::DispatchCue({0, 0, 0.0f}));
    const uint64_t stale = mixer->GetHandle();
    TypeRegistry::DestroyInstance(mixer);
    EXPECT_FALSE(AudioPlayback::DispatchCue({stale, 0, 0.0f}));
    EXPECT_EQ(log.calls.size(), before);

    EXPECT_TRUE(AudioPlayback::UnregisterCueHandler(Asset::StaticType()));
    EXPECT_TRUE(AudioPlayback::UnregisterCueHandler(AudioResource::StaticType()));
    EXPECT_FALSE(AudioPlayback::UnregisterCueHandler(AudioResource::StaticType()));
    EXPECT_FALSE(AudioPlayback::DispatchCue({clip->GetHandle(), 0, 0.0f}));
    TypeRegistry::DestroyInstance(clip);
}

// Sixteen types fill the table; a seventeenth is refused while a registered one can still be replaced.
TEST(AudioCues, SixteenTypesFillTheTable)
{
    TypeRegistry::Start();
    std::vector<const TypeInfo*> types;
    struct Collect
    {
        static void Add(const TypeInfo* type, uint64_t user) { reinterpret_cast<std::vector<const TypeInfo*>*>(user)->push_back(type); }
    };
    TypeRegistry::ForEach(&Collect::Add, reinterpret_cast<uint64_t>(&types));
    ASSERT_GE(types.size(), 17u);
    CueLog log;
    for (uint32_t i = 0; i < AudioPlayback::MaxCueHandlers; ++i)
        ASSERT_TRUE(AudioPlayback::RegisterCueHandler(types[i], &CueHandlerA, &log)) << i;
    EXPECT_FALSE(AudioPlayback::RegisterCueHandler(types[16], &CueHandlerA, &log));
    EXPECT_TRUE(AudioPlayback::RegisterCueHandler(types[3], &CueHandlerB, &log));
    for (uint32_t i = 0; i < AudioPlayback::MaxCueHandlers; ++i)
        EXPECT_TRUE(AudioPlayback::UnregisterCueHandler(types[i]));
}
} // namespace
} // namespace Quillfern
