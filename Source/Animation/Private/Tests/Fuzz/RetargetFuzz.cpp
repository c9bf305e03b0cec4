// The retarget profile readers on arbitrary bytes; the first byte picks the reader:
//   0 a profile's cooked record and bulk (a u16 record length, the record, then the bulk), loaded onto
//     a small fixed skeleton and mapped onto itself, mirrored and not;
//   1 fixture JSON, built into a skeleton and profile and mapped and posed onto itself.
// Nothing may read outside its input, allocate by an unchecked count, or crash on what it refuses.
#include <Quillfern/Animation/Retarget.h>
#include <Quillfern/Animation/RetargetFixture.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
const uint32_t RetargetFuzzOffsets[] = {0, 0, 4, 8};
const char RetargetFuzzBytes[] = "LArmRArm";

void RetargetFuzzExercise(const RetargetProfile& profile, size_t boneCount, bool mirror)
{
    RetargetMap map;
    if (!BuildRetargetMap(profile, profile, map, mirror))
        return;
    const auto reference = profile.GetReferencePose();
    std::vector<BonePose> source(reference.begin(), reference.end());
    std::vector<BonePose> target(boneCount);
    RetargetPose(map, profile, profile, source, target);
    RetargetRootTransform(map, profile, profile, BonePose{});
    RetargetRootMotion(map, profile, profile, BonePose{});
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Log::SetLevel(int32_t(LogLevel::Fatal));
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 2;
    const bool mirror = (data[0] & 2) != 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    if (mode == 0)
    {
        if (restSize < 2)
            return 0;
        const size_t recordSize = std::min<size_t>(size_t(rest[0]) | (size_t(rest[1]) << 8), restSize - 2);
        CookedReader record(rest + 2, recordSize);
        record.SetStringTable(RetargetFuzzOffsets, RetargetFuzzBytes, 3, 8);
        CookedReader bulk(rest + 2 + recordSize, restSize - 2 - recordSize);
        RetargetFixture fixture;
        RetargetFixtureDesc desc;
        std::string error;
        std::string_view rig = R"({"bones": [{"name": "Root"}, {"name": "A", "parent": "Root", "position": [1, 0, 0]},
                                             {"name": "B", "parent": "A", "position": [1, 0, 0]},
                                             {"name": "C", "parent": "B", "position": [0, 1, 0]}]})";
        if (!RetargetFixtures::Read(rig, desc, error) || !RetargetFixtures::Build(desc, "fuzz://rig", fixture, error))
            return 0;
        if (fixture.profile->LoadCooked(record, bulk))
            RetargetFuzzExercise(*fixture.profile, fixture.skeleton->GetBoneCount(), mirror);
        return 0;
    }
    RetargetFixtureDesc desc;
    std::string error;
    if (!RetargetFixtures::Read(std::string_view(reinterpret_cast<const char*>(rest), restSize), desc, error))
        return 0;
    RetargetFixture fixture;
    if (RetargetFixtures::Build(desc, "fuzz://fixture", fixture, error))
        RetargetFuzzExercise(*fixture.profile, fixture.skeleton->GetBoneCount(), mirror);
    return 0;
}
