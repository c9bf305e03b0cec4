#pragma once
// Retarget profiles described as JSON, for tests and tools only. Profiles have no source form in the
// engine (no importer reads this); a fixture is turned into a skeleton asset and the profile's exact
// cooked record, which the profile then loads like any packaged one.
//
//   {"bones": [{"name": "Hips", "parent": "Root", "position": [x, y, z], "rotation": [x, y, z, w],
//               "scale": [x, y, z]}, ...],            parent absent for a root; TRS optional
//    "chains": [{"role": "LeftArm", "mirrorRole": "RightArm", "bones": ["Shoulder.L", ...]}, ...],
//    "ikGoals": ["LeftArm"],
//    "referencePose": [{"position": [...], "rotation": [...], "scale": [...]}, ...]}   optional
//
// Bone names are unique, a parent must name an earlier bone, every chain bone must name a bone, and a
// reference pose, when given, has one entry per bone.

#include <Quillfern/Animation/Retarget.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct RetargetFixtureAssetDestroyer
{
    void operator()(Asset* asset) const;
};
template <typename T> using RetargetFixtureOwned = std::unique_ptr<T, RetargetFixtureAssetDestroyer>;

struct RetargetFixtureBone
{
    std::string name;
    int32_t parent = -1;
    BonePose pose;
};

struct RetargetFixtureChain
{
    std::string role;
    std::string mirrorRole;
    std::vector<int16_t> bones;
};

struct RetargetFixtureDesc
{
    std::vector<RetargetFixtureBone> bones;
    std::vector<RetargetFixtureChain> chains;
    std::vector<std::string> ikGoals;
    std::vector<BonePose> referencePose;
};

// A skeleton and the profile that describes it; the profile's skeletonHandle names the skeleton, so
// the skeleton must outlive the profile's use (both die together here).
struct RetargetFixture
{
    RetargetFixtureOwned<SkeletonAsset> skeleton;
    RetargetFixtureOwned<RetargetProfile> profile;
};

namespace RetargetFixtures
{
// Parses fixture JSON; false with a message in error for anything malformed.
bool Read(std::string_view text, RetargetFixtureDesc& out, std::string& error);
// The profile's cooked record (main section, bulk section, string table) for a description.
void WriteCooked(const RetargetFixtureDesc& desc, const Guid& skeleton, std::vector<uint8_t>& record,
                 std::vector<uint8_t>& bulk, CookedStringTable& strings);
// Builds the skeleton, cooks the profile record and loads it into a fresh profile named path.
bool Build(const RetargetFixtureDesc& desc, std::string_view path, RetargetFixture& out, std::string& error);
// Read, then Build, from a file.
bool Load(const std::string& path, RetargetFixture& out, std::string& error);
// Loads a cooked record through a profile with the string table the writer filled.
bool LoadCooked(RetargetProfile& profile, const std::vector<uint8_t>& record, const std::vector<uint8_t>& bulk,
                const CookedStringTable& strings);
} // namespace RetargetFixtures
} // namespace Quillfern
