#include "Render/Screenshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
std::tm At(int year, int month, int day, int hour, int minute, int second)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

void Touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "png";
}
} // namespace

TEST(Screenshot, NamesTheFileByLocalTimeAndNeverReusesATakenName)
{
    const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "screenshot-names";
    std::filesystem::remove_all(root);
    const std::tm time = At(2026, 3, 7, 21, 4, 9);
    const std::string first = Screenshot::MakePath(root.string(), time);
    EXPECT_EQ(first, root.string() + "/Tarnholm/Screen_2026-03-07T21-04-09.png");
    EXPECT_EQ(Screenshot::MakePath("/p", At(2026, 12, 31, 0, 0, 0)), "/p/Tarnholm/Screen_2026-12-31T00-00-00.png");

    // Two shots in the same second: the second gets its own name, and so does a third.
    Touch(first);
    const std::string second = Screenshot::MakePath(root.string(), time);
    EXPECT_EQ(second, root.string() + "/Tarnholm/Screen_2026-03-07T21-04-09_2.png");
    Touch(second);
    EXPECT_EQ(Screenshot::MakePath(root.string(), time), root.string() + "/Tarnholm/Screen_2026-03-07T21-04-09_3.png");
    std::filesystem::remove_all(root);
}

TEST(Screenshot, TakeSavedPathAnswersOncePerCapture)
{
    std::string path = "untouched";
    EXPECT_FALSE(Screenshot::TakeSavedPath(path));
    EXPECT_EQ(path, "untouched");

    Screenshot::Detail::OnCaptured({true, "/pics/Tarnholm/a.png", 4, 4});
    EXPECT_TRUE(Screenshot::TakeSavedPath(path));
    EXPECT_EQ(path, "/pics/Tarnholm/a.png");
    EXPECT_FALSE(Screenshot::TakeSavedPath(path));

    // A failed capture answers once too, with an empty path.
    Screenshot::Detail::OnCaptured({false, "/pics/Tarnholm/b.png", 0, 0});
    EXPECT_TRUE(Screenshot::TakeSavedPath(path));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(Screenshot::TakeSavedPath(path));
}

TEST(Screenshot, TakeRefusesWithoutALiveCamera)
{
    EXPECT_FALSE(Screenshot::Take(Quillfern::Handle<Quillfern::Camera>()));
    EXPECT_FALSE(Screenshot::Take(Quillfern::Handle<Quillfern::Camera>(uint64_t(0x0000000500000007))));
}

TEST(Screenshot, DisplayPathKeepsTheLastThreeComponents)
{
    struct Case { const char* path; const char* shown; };
    const Case cases[] = {
        {"/home/player/Pictures/Tarnholm/Screen_2026-03-07T21-04-09.png", "Pictures/Tarnholm/Screen_2026-03-07T21-04-09.png"},
        {"Tarnholm/Screen.png", "Tarnholm/Screen.png"},
        {"Screen.png", "Screen.png"},
        {"/Tarnholm/Screen.png", "Tarnholm/Screen.png"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Screenshot::DisplayPath(c.path), c.shown);
    }
}
