#include "Dev/BenchJob.h"

#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillfern;

namespace
{
BenchJob ParseJob(std::string_view text)
{
    BenchJob job;
    BenchJobFile::Parse(text, job);
    return job;
}

void ExpectNear(const Vec3& a, const Vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}
} // namespace

TEST(BenchJob, MissingOrMistypedKeysKeepTheDefaults)
{
    for (const char* text : {"{}", "[1]", "not json", R"({"out": 3, "hour": "x", "capture": 1, "startSeconds": null,
        "fov": true, "views": {}, "scenes": "a"})"})
    {
        SCOPED_TRACE(text);
        const BenchJob job = ParseJob(text);
        EXPECT_TRUE(job.scenes.empty() && job.passes.empty() && job.views.empty() && job.out.empty());
        EXPECT_FALSE(job.capture || job.radiance || job.passive || job.uncapped || job.rain);
        EXPECT_EQ(job.hour, 12);
        EXPECT_EQ(job.startSeconds, 15.0);
        EXPECT_EQ(job.settleSeconds, 2.0);
        EXPECT_EQ(job.measureSeconds, 5.0);
        EXPECT_EQ(job.fieldOfView, 75.0f);
        EXPECT_FLOAT_EQ(job.nearPlane, 0.04f);
        EXPECT_EQ(job.farPlane, 600.0f);
        EXPECT_EQ(job.terrainPixelError, -1.0f);
        EXPECT_EQ(job.grassDistance, -1.0f);
        EXPECT_EQ(job.grassDensity, -1.0f);
        EXPECT_EQ(job.lodBias, 0.0f);
        EXPECT_EQ(job.timeScale, 1.0f);
        EXPECT_FALSE(job.IsValid());
    }
}

TEST(BenchJob, ReadsSettingsAndValidity)
{
    const BenchJob job = ParseJob(R"({"scenes": ["00000000000000ab-00000000000000cd", 7], "passes": ["bad"],
        "out": "o", "capture": true, "radiance": true, "hour": 18.9, "rain": true, "startSeconds": 0.5,
        "near": 0.2, "far": 100, "lodBias": 2, "timeScale": 0.5, "views": [{}]})");
    ASSERT_EQ(job.scenes.size(), 2u);
    EXPECT_EQ(job.scenes[0].ToString(), "00000000000000ab-00000000000000cd");
    EXPECT_EQ(job.scenes[1], Guid{}); // a non-string entry is the zero guid
    ASSERT_EQ(job.passes.size(), 1u);
    EXPECT_EQ(job.passes[0], Guid{});
    EXPECT_EQ(job.hour, 18);
    EXPECT_TRUE(job.capture && job.radiance && job.rain);
    EXPECT_EQ(job.startSeconds, 0.5);
    EXPECT_FLOAT_EQ(job.nearPlane, 0.2f);
    EXPECT_EQ(job.lodBias, 2.0f);
    ASSERT_EQ(job.views.size(), 1u);
    EXPECT_EQ(job.views[0].farPlane, 100.0f); // the job's far plane is the views' default
    EXPECT_TRUE(job.IsValid());

    struct Case { const char* text; bool valid; };
    const Case cases[] = {
        {R"({"passive": true, "out": "o"})", true},
        {R"({"passive": true})", false},
        {R"({"out": "o", "views": [{}]})", false},
        {R"({"out": "o", "scenes": ["x"]})", false},
        {R"({"out": "", "scenes": ["x"], "views": [{}]})", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseJob(c.text).IsValid(), c.valid);
    }
}

TEST(BenchJob, ViewRules)
{
    const BenchJob job = ParseJob(R"({"fov": 50, "views": [
        {"name": "a", "position": [1, 2, 3, 4], "fov": 30, "far": 9, "size": [320, 200.9]},
        {"position": [1, 2], "size": [1920]},
        {"position": [1, "x", 3], "euler": [0, 90], "size": [640, 480, 1]}]})");
    ASSERT_EQ(job.views.size(), 3u);
    const BenchView& a = job.views[0];
    EXPECT_EQ(a.name, "a");
    ExpectNear(a.position, {1, 2, 3});
    EXPECT_EQ(a.fieldOfView, 30.0f);
    EXPECT_EQ(a.farPlane, 9.0f);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 200);
    const BenchView& b = job.views[1];
    EXPECT_EQ(b.name, "view");
    ExpectNear(b.position, {0, 0, 0}); // a shorter array gives 0
    EXPECT_EQ(b.fieldOfView, 50.0f);
    EXPECT_EQ(b.width, 1280);
    EXPECT_EQ(b.height, 720);
    const BenchView& c = job.views[2];
    ExpectNear(c.position, {1, 0, 3});
    EXPECT_EQ(c.rotation, Quat::Identity());
    EXPECT_EQ(c.width, 1280);
}

TEST(BenchJob, ViewNamesThatLeaveTheOutputFolderAreReplaced)
{
    Testing::ScopedLogCapture capture;
    const BenchJob job = ParseJob("{\"views\": [{\"name\": \"../up\"}, {\"name\": \"a/b\"}, {\"name\": \"a\\\\b\"}, "
                                  "{\"name\": \"\"}, {\"name\": \"bell\\u0007\"}, {\"name\": \"..\"}, {\"name\": \"ok.v1\"}]}");
    ASSERT_EQ(job.views.size(), 7u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(job.views[i].name, "view" + std::to_string(i));
    EXPECT_EQ(job.views[6].name, "ok.v1");
    size_t warnings = 0;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        warnings += record.Level == LogLevel::Warn && record.Category == "Bench";
    EXPECT_EQ(warnings, 6u);
}

TEST(BenchJob, EveryViewWritesItsOwnFilesAndReportField)
{
    // Unnamed views all default to one name, and a name may repeat or hold the report's separators: each
    // view still gets files of its own and a single field in bench.csv.
    Testing::ScopedLogCapture capture;
    const BenchJob job = ParseJob(R"({"views": [{}, {}, {"name": "a"}, {"name": "a"}, {"name": "x,y"},
        {"name": "say \"hi\""}, {"name": "view7"}, {"name": "../up"}]})");
    std::vector<std::string> names;
    for (const BenchView& view : job.views)
        names.push_back(view.name);
    EXPECT_EQ(names, (std::vector<std::string>{"view", "view1", "a", "view3", "view4", "view5", "view7", "view7_2"}));
    size_t warnings = 0;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        warnings += record.Level == LogLevel::Warn && record.Category == "Bench";
    EXPECT_EQ(warnings, 5u);
}

TEST(BenchJob, ViewSizesOutOfRangeAreRefused)
{
    Testing::ScopedLogCapture capture;
    const BenchJob job = ParseJob(R"({"views": [{"name": "zero", "size": [0, 10]}, {"name": "huge", "size": [8193, 10]},
        {"name": "negative", "size": [10, -5]}, {"name": "vast", "size": [1e300, 10]}, {"name": "edge", "size": [8192, 1]}]})");
    ASSERT_EQ(job.views.size(), 1u);
    EXPECT_EQ(job.views[0].name, "edge");
    std::vector<std::string> errors;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == LogLevel::Error)
            errors.push_back(record.Message);
    EXPECT_EQ(errors, (std::vector<std::string>{"view 'zero' size 0x10 out of range", "view 'huge' size 8193x10 out of range",
                                                "view 'negative' size 10x-5 out of range",
                                                "view 'vast' size 2147483647x10 out of range"}));
}

TEST(BenchJob, EulerAnglesApplyZThenXThenY)
{
    const Vec3 forward{0, 0, 1};
    ExpectNear(Quat::Rotate(BenchJobFile::EulerDegrees(0, 90, 0), forward), {1, 0, 0});
    ExpectNear(Quat::Rotate(BenchJobFile::EulerDegrees(90, 0, 0), forward), {0, -1, 0});
    // With x and y both set, x tips the view down first and y then turns it: down-and-right, not sideways.
    const Quat both = BenchJobFile::EulerDegrees(90, 90, 0);
    ExpectNear(Quat::Rotate(both, forward), {0, -1, 0});
    ExpectNear(Quat::Rotate(both, Vec3{0, 1, 0}), {1, 0, 0});
    // z rolls first: the up vector turns about the forward axis before the others apply.
    ExpectNear(Quat::Rotate(BenchJobFile::EulerDegrees(0, 90, 90), Vec3{0, 1, 0}), {0, 0, 1});
}

TEST(BenchJob, ProjectionIsReversedDepth)
{
    const float f = 60.0f, aspect = 1.6f, far = 500.0f;
    const Mat4 m = BenchJobFile::Projection(f, aspect, far);
    const float cot = 1.0f / std::tan(f * 0.5f * 3.14159265f / 180.0f);
    const float expected[16] = {cot / aspect, 0, 0, 0, 0, cot, 0, 0, 0, 0, -0.1f / (far - 0.1f), 1, 0, 0, 0.1f * far / (far - 0.1f), 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], expected[i], 1e-5f) << "element " << i;
    // The near plane lands at depth 1 and the far plane at 0.
    auto depth = [&m](float z) { return (m.At(2, 2) * z + m.At(2, 3)) / (m.At(3, 2) * z); };
    EXPECT_NEAR(depth(0.1f), 1.0f, 1e-5f);
    EXPECT_NEAR(depth(far), 0.0f, 1e-5f);
}
