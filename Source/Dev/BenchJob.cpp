#include "Dev/BenchJob.h"

#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RenderSystem.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

namespace
{
constexpr const char* JobSourcePath = "Source/Dev/BenchJob";
using Quillfern::JSON::Value;

void ReadBool(const Value& object, const char* key, bool& member)
{
    member = object.Get(key).AsBool(member);
}

void ReadDouble(const Value& object, const char* key, double& member)
{
    member = object.Get(key).AsNumber(member);
}

void ReadFloat(const Value& object, const char* key, float& member)
{
    const Value& value = object.Get(key);
    if (value.IsNumber())
        member = static_cast<float>(value.AsNumber());
}

// Truncation toward zero that stays defined for any double the file holds: NaN gives 0, and values past
// the 32-bit range stop at its ends.
int32_t Truncate(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::vector<Quillfern::Guid> ReadGuids(const Value& list)
{
    std::vector<Quillfern::Guid> guids;
    if (!list.IsArray())
        return guids;
    for (const Value& entry : list.Elements())
        guids.push_back(entry.IsString() ? Quillfern::Guid::Parse(entry.AsString()) : Quillfern::Guid{});
    return guids;
}

// At least three elements; a non-number element reads as 0.
bool ReadVec3(const Value& value, float (&out)[3])
{
    if (!value.IsArray() || value.Size() < 3)
        return false;
    for (size_t i = 0; i < 3; ++i)
        out[i] = static_cast<float>(value.At(i).AsNumber(0.0));
    return true;
}

// The wanted name, or it with "_2", "_3", ... when an earlier view already has it.
std::string UnusedName(const std::unordered_set<std::string>& taken, const std::string& wanted)
{
    std::string name = wanted;
    for (int suffix = 2; taken.contains(name); ++suffix)
        name = fmt::format("{}_{}", wanted, suffix);
    return name;
}

// Refuses the view (false) when a side is outside 1..MaxViewSide.
bool ReadView(const Value& entry, size_t index, const BenchJob& job, const std::unordered_set<std::string>& taken,
              BenchView& view)
{
    view.fieldOfView = job.fieldOfView;
    view.farPlane = job.farPlane;
    if (entry.IsObject())
        if (const Value& name = entry.Get("name"); name.IsString())
            view.name = std::string(name.AsString());
    if (!BenchJobFile::IsSafeFileName(view.name))
    {
        // The name becomes the capture's file name inside "out"; one that could leave the folder (or make
        // no name at all) is replaced by the view's place in the list.
        view.name = UnusedName(taken, fmt::format("view{}", index));
        QF_LOG_AT(Quillfern::LogLevel::Warn, "Bench", JobSourcePath, __LINE__, "Register",
                  "view {}'s name can't be a file name or a report field. Written as '{}'", index, view.name);
    }
    else if (taken.contains(view.name))
    {
        // Each view's capture would replace the earlier one's file, and its report row couldn't be told apart.
        const std::string repeated = std::move(view.name);
        view.name = UnusedName(taken, fmt::format("view{}", index));
        QF_LOG_AT(Quillfern::LogLevel::Warn, "Bench", JobSourcePath, __LINE__, "Register",
                  "view {}'s name '{}' is an earlier view's. Written as '{}'", index, repeated, view.name);
    }
    // An entry that isn't an object is a view with the defaults, under a name of its own.
    if (!entry.IsObject())
        return true;
    float position[3];
    if (ReadVec3(entry.Get("position"), position))
        view.position = {position[0], position[1], position[2]};
    float euler[3];
    if (ReadVec3(entry.Get("euler"), euler))
        view.rotation = BenchJobFile::EulerDegrees(euler[0], euler[1], euler[2]);
    ReadFloat(entry, "fov", view.fieldOfView);
    ReadFloat(entry, "far", view.farPlane);
    const Value& size = entry.Get("size");
    if (size.IsArray() && size.Size() == 2)
    {
        view.width = Truncate(size.At(0).AsNumber(0.0));
        view.height = Truncate(size.At(1).AsNumber(0.0));
    }
    if (view.width < 1 || view.width > BenchJobFile::MaxViewSide || view.height < 1 ||
        view.height > BenchJobFile::MaxViewSide)
    {
        QF_LOG_AT(Quillfern::LogLevel::Error, "Bench", JobSourcePath, __LINE__, "Register",
                  "view '{}' size {}x{} out of range", view.name, view.width, view.height);
        return false;
    }
    return true;
}
} // namespace

bool BenchJob::IsValid() const { return !out.empty() && (passive || (!scenes.empty() && !views.empty())); }

namespace BenchJobFile
{
void Parse(std::string_view text, BenchJob& job)
{
    Quillfern::Arena arena(text.size() + 64, Quillfern::MemoryTag::Game);
    Value root;
    if (!Quillfern::JSON::Parse(root, text, arena) || !root.IsObject())
        return;
    job.scenes = ReadGuids(root.Get("scenes"));
    job.passes = ReadGuids(root.Get("passes"));
    if (root.Get("out").IsString())
        job.out = std::string(root.Get("out").AsString());
    ReadBool(root, "capture", job.capture);
    ReadBool(root, "radiance", job.radiance);
    ReadBool(root, "passive", job.passive);
    ReadBool(root, "uncapped", job.uncapped);
    if (root.Get("hour").IsNumber())
        job.hour = Truncate(root.Get("hour").AsNumber());
    ReadBool(root, "rain", job.rain);
    ReadDouble(root, "startSeconds", job.startSeconds);
    ReadDouble(root, "settleSeconds", job.settleSeconds);
    ReadDouble(root, "measureSeconds", job.measureSeconds);
    ReadFloat(root, "fov", job.fieldOfView);
    ReadFloat(root, "near", job.nearPlane);
    ReadFloat(root, "far", job.farPlane);
    ReadFloat(root, "terrainPixelError", job.terrainPixelError);
    ReadFloat(root, "grassDistance", job.grassDistance);
    ReadFloat(root, "grassDensity", job.grassDensity);
    ReadFloat(root, "lodBias", job.lodBias);
    ReadFloat(root, "timeScale", job.timeScale);
    const Value& views = root.Get("views");
    job.views.clear();
    if (views.IsArray())
    {
        std::unordered_set<std::string> taken;
        for (size_t i = 0; i < views.Size(); ++i)
        {
            BenchView view;
            if (ReadView(views.At(i), i, job, taken, view))
            {
                taken.insert(view.name);
                job.views.push_back(std::move(view));
            }
        }
    }
}

bool IsSafeFileName(std::string_view name)
{
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ',' || c == '"' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

Quillfern::Quat EulerDegrees(float x, float y, float z)
{
    using Quillfern::Quat;
    using Quillfern::Vec3;
    return Quat::AngleAxis(y, Vec3{0, 1, 0}) * Quat::AngleAxis(x, Vec3{1, 0, 0}) * Quat::AngleAxis(z, Vec3{0, 0, 1});
}

Quillfern::Mat4 Projection(float fieldOfViewDeg, float aspect, float farPlane)
{
    return Quillfern::RenderSystem::PerspectiveReversed(fieldOfViewDeg, aspect, 0.1f, farPlane);
}
} // namespace BenchJobFile
