// The command ring and the render snapshot between two threads; also run under ThreadSanitizer.
#include "AudioCommands.h"

#include <gtest/gtest.h>

#include <thread>

namespace Quillfern::AudioEngineCore
{
namespace
{
TEST(AudioCommandTest, RingAndSnapshotAcrossThreads)
{
    CommandRing ring(64);
    RenderSnapshot snapshot;
    RenderSnapshotValues read;
    EXPECT_FALSE(snapshot.Read(read)); // never written
    constexpr uint32_t kCount = 20000;
    std::thread consumer([&] {
        uint32_t expected = 0;
        AudioCommand command;
        while (expected < kCount)
        {
            if (!ring.TryRead(command))
                continue;
            EXPECT_EQ(command.param, expected);
            ++expected;
            snapshot.Write({expected, expected / 2, 0, 1});
        }
    });
    for (uint32_t i = 0; i < kCount;)
    {
        AudioCommand command;
        command.param = i;
        if (ring.TryWrite(&command, 1))
            ++i;
        if (snapshot.Read(read))
        {
            EXPECT_EQ(read.GameplayPosition, read.Position / 2);
        }
    }
    consumer.join();
    ASSERT_TRUE(snapshot.Read(read));
    EXPECT_EQ(read.Position, kCount);
}
} // namespace
} // namespace Quillfern::AudioEngineCore
