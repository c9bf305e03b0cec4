#include "PlayerOptions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quillfern;

namespace
{
PlayerOptions Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "tarnholm");
    return ParsePlayerOptions(static_cast<int>(args.size()), args.data());
}
} // namespace

TEST(PlayerOptions, DefaultsWithNoArguments)
{
    const PlayerOptions options = Parse({});
    EXPECT_EQ(options.frames, -1);
    EXPECT_FALSE(options.console);
    EXPECT_EQ(options.loseDeviceFrame, -1);
    EXPECT_EQ(options.failRebuilds, 0);
    EXPECT_FALSE(options.screenWidth);
    EXPECT_FALSE(options.screenHeight);
    EXPECT_FALSE(options.screenFullscreen);
    EXPECT_FALSE(options.monitor);
}

TEST(PlayerOptions, ValuesAreConvertedAsTheLoopExpects)
{
    struct Case
    {
        const char* Name;
        std::vector<const char*> Args;
        int32_t Frames;
        int32_t LoseDevice;
        int32_t FailRebuilds;
    };
    const Case cases[] = {
        {"frames 3", {"--frames", "3"}, 3, -1, 0},
        {"negative frames clamp to 0", {"--frames", "-5"}, 0, -1, 0},
        {"frames 0", {"--frames", "0"}, 0, -1, 0},
        {"frames as the last argument is ignored", {"--frames"}, -1, -1, 0},
        {"leading number taken", {"--frames", "12abc"}, 12, -1, 0},
        {"later overrides earlier", {"--frames", "3", "--frames", "7"}, 7, -1, 0},
        {"lose-device keeps negatives", {"--lose-device", "-2"}, -1, -2, 0},
        {"fail-rebuilds clamps", {"--fail-rebuilds", "-1", "--lose-device", "0"}, -1, 0, 0},
        {"unknown arguments ignored", {"--bogus", "--frames", "2", "x"}, 2, -1, 0},
        {"a value may look like an option", {"--frames", "--console"}, 0, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const PlayerOptions options = Parse(c.Args);
        EXPECT_EQ(options.frames, c.Frames);
        EXPECT_EQ(options.loseDeviceFrame, c.LoseDevice);
        EXPECT_EQ(options.failRebuilds, c.FailRebuilds);
    }
}

TEST(PlayerOptions, ScreenOptionsAreOptional)
{
    const PlayerOptions options =
        Parse({"--screen-width", "abc", "--screen-height", "720", "--screen-fullscreen", "2", "--monitor", "1", "--console"});
    ASSERT_TRUE(options.screenWidth);
    EXPECT_EQ(*options.screenWidth, 0); // non-numeric text requests a width of 0
    EXPECT_EQ(*options.screenHeight, 720);
    EXPECT_EQ(*options.screenFullscreen, true);
    EXPECT_EQ(*options.monitor, 1);
    EXPECT_TRUE(options.console);
}

TEST(PlayerOptions, CaptureFrameDefaultsToFourBeforeTheEnd)
{
    struct Case
    {
        std::vector<const char*> Args;
        int32_t Frame;
    };
    const Case cases[] = {
        {{"--capture", "a.png", "--frames", "10"}, 6},
        {{"--capture", "a.png", "--frames", "2"}, 0},
        {{"--capture", "a.png"}, 0},
        {{"--capture", "a.png", "--frames", "10", "--capture-frame", "3"}, 3},
        {{"--capture", "a.png", "--capture-frame", "0"}, 0},
        {{"--capture", "a.png", "--capture-frame", "2147483647"}, 2147483647},
    };
    for (const Case& c : cases)
    {
        const PlayerOptions options = Parse(c.Args);
        EXPECT_EQ(options.capturePath, "a.png");
        EXPECT_EQ(ResolveCaptureFrame(options), c.Frame) << c.Args.size();
        EXPECT_EQ(options.usageError, "");
    }
}

TEST(PlayerOptions, CaptureFramesThatArentFrameNumbersAreAUsageError)
{
    for (const char* option : {"--capture-frame", "--screenshot-frame"})
    {
        for (const char* value : {"-3", "abc", "12abc", "", "1.5", "+4", "2147483648", "99999999999999999999"})
        {
            SCOPED_TRACE(std::string(option) + " " + value);
            const PlayerOptions options = Parse({"--capture", "a.png", option, value, "--frames", "10"});
            EXPECT_EQ(options.usageError, std::string(option) + " needs a frame number (0 or more), not '" + value + "'");
            EXPECT_EQ(options.frames, 10) << "the rest is still read";
            EXPECT_EQ(options.screenshotFrame, -1);
        }
    }
    EXPECT_EQ(Parse({"--screenshot-frame", "7"}).screenshotFrame, 7);
}
