// Fixture JSON for retarget profiles: the reader, the cooked-record builder and the loader tests and
// tools share.
#include <Quillfern/Animation/RetargetFixture.h>

#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace Quillfern
{
namespace
{
bool FixtureFloats(const JSON::Value* value, float* out, size_t count)
{
    if (value == nullptr)
        return true;
    if (!value->IsArray() || value->Size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        if (!value->At(i).IsNumber() || !std::isfinite(value->At(i).AsNumber()))
            return false;
        out[i] = static_cast<float>(value->At(i).AsNumber());
    }
    return true;
}

bool FixturePose(const JSON::Value& object, BonePose& pose)
{
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};
    float scale[3] = {1, 1, 1};
    if (!FixtureFloats(object.Find("position"), position, 3) || !FixtureFloats(object.Find("rotation"), rotation, 4) ||
        !FixtureFloats(object.Find("scale"), scale, 3))
        return false;
    pose.position = {position[0], position[1], position[2]};
    pose.rotation = {rotation[0], rotation[1], rotation[2], rotation[3]};
    pose.scale = {scale[0], scale[1], scale[2]};
    return true;
}

int32_t FixtureFindBone(const std::vector<RetargetFixtureBone>& bones, std::string_view name)
{
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}
} // namespace

void RetargetFixtureAssetDestroyer::operator()(Asset* asset) const
{
    TypeRegistry::DestroyInstance(asset);
}

namespace RetargetFixtures
{
bool Read(std::string_view text, RetargetFixtureDesc& out, std::string& error)
{
    out = {};
    Arena arena(text.size() + 64, MemoryTag::Asset);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
    {
        error = "not a JSON object";
        return false;
    }
    const JSON::Value& bones = root.Get("bones");
    if (!bones.IsArray() || bones.Size() > SkeletonAsset::MaxBones)
    {
        error = "\"bones\" must be an array of at most 32767 bones";
        return false;
    }
    for (size_t i = 0; i < bones.Size(); ++i)
    {
        const JSON::Value& bone = bones.At(i);
        RetargetFixtureBone entry;
        if (!bone.IsObject() || !bone.Get("name").IsString() || !FixturePose(bone, entry.pose))
        {
            error = fmt::format("bone {} needs a name and numeric position[3], rotation[4], scale[3]", i);
            return false;
        }
        entry.name = bone.Get("name").AsString();
        if (FixtureFindBone(out.bones, entry.name) >= 0)
        {
            error = fmt::format("bone '{}' appears twice", entry.name);
            return false;
        }
        if (const JSON::Value* parent = bone.Find("parent"); parent != nullptr)
        {
            entry.parent = parent->IsString() ? FixtureFindBone(out.bones, parent->AsString()) : -1;
            if (entry.parent < 0)
            {
                error = fmt::format("bone '{}' names a parent that isn't an earlier bone", entry.name);
                return false;
            }
        }
        out.bones.push_back(std::move(entry));
    }
    const JSON::Value& chains = root.Get("chains");
    for (size_t i = 0; chains.IsArray() && i < chains.Size(); ++i)
    {
        const JSON::Value& chain = chains.At(i);
        if (!chain.IsObject() || !chain.Get("role").IsString() || !chain.Get("bones").IsArray())
        {
            error = fmt::format("chain {} needs a role and a list of bones", i);
            return false;
        }
        RetargetFixtureChain entry;
        entry.role = chain.Get("role").AsString();
        entry.mirrorRole = chain.Get("mirrorRole").AsString();
        const JSON::Value& names = chain.Get("bones");
        for (size_t b = 0; b < names.Size(); ++b)
        {
            const int32_t bone = names.At(b).IsString() ? FixtureFindBone(out.bones, names.At(b).AsString()) : -1;
            if (bone < 0)
            {
                error = fmt::format("chain '{}' names a bone the fixture doesn't have", entry.role);
                return false;
            }
            entry.bones.push_back(static_cast<int16_t>(bone));
        }
        out.chains.push_back(std::move(entry));
    }
    const JSON::Value& goals = root.Get("ikGoals");
    for (size_t i = 0; goals.IsArray() && i < goals.Size(); ++i)
    {
        if (!goals.At(i).IsString())
        {
            error = "\"ikGoals\" must list role names";
            return false;
        }
        out.ikGoals.emplace_back(goals.At(i).AsString());
    }
    const JSON::Value& poses = root.Get("referencePose");
    if (poses.IsArray() && poses.Size() != 0 && poses.Size() != out.bones.size())
    {
        error = fmt::format("the reference pose has {} entries for {} bones", poses.Size(), out.bones.size());
        return false;
    }
    for (size_t i = 0; poses.IsArray() && i < poses.Size(); ++i)
    {
        BonePose pose;
        if (!poses.At(i).IsObject() || !FixturePose(poses.At(i), pose))
        {
            error = fmt::format("reference pose {} needs numeric position[3], rotation[4], scale[3]", i);
            return false;
        }
        out.referencePose.push_back(pose);
    }
    return true;
}

void WriteCooked(const RetargetFixtureDesc& desc, const Guid& skeleton, std::vector<uint8_t>& record, std::vector<uint8_t>& bulk,
                 CookedStringTable& strings)
{
    RetargetProfile profile;
    profile.skeleton = skeleton;
    for (const RetargetFixtureChain& source : desc.chains)
    {
        RetargetChain& chain = profile.chains.emplace_back();
        chain.role = source.role;
        chain.mirrorRole = source.mirrorRole;
        chain.bones.assign(source.bones.begin(), source.bones.end());
    }
    for (const std::string& goal : desc.ikGoals)
        profile.ikGoals.emplace_back(goal);
    profile.referencePose.assign(desc.referencePose.begin(), desc.referencePose.end());
    CookedWriter recordWriter(record, strings);
    CookedWriter bulkWriter(bulk, strings);
    profile.WriteRecord(recordWriter, bulkWriter);
}

bool LoadCooked(RetargetProfile& profile, const std::vector<uint8_t>& record, const std::vector<uint8_t>& bulk,
                const CookedStringTable& strings)
{
    const CookedFlatStrings flat(strings);
    CookedReader reader(record.data(), record.size());
    flat.Attach(reader);
    CookedReader bulkReader(bulk.data(), bulk.size());
    return profile.LoadCooked(reader, bulkReader);
}

bool Build(const RetargetFixtureDesc& desc, std::string_view path, RetargetFixture& out, std::string& error)
{
    TypeRegistry::Start();
    out = {};
    out.skeleton.reset(static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset)));
    out.profile.reset(static_cast<RetargetProfile*>(TypeRegistry::CreateInstance(RetargetProfile::StaticType(), MemoryTag::Asset)));
    if (out.skeleton == nullptr || out.profile == nullptr)
    {
        error = "couldn't create the skeleton and profile";
        return false;
    }
    std::vector<std::string> names;
    for (const RetargetFixtureBone& bone : desc.bones)
    {
        names.push_back(bone.name);
        out.skeleton->parents.push_back(static_cast<int16_t>(bone.parent));
        out.skeleton->bindPoses.push_back(bone.pose);
    }
    out.skeleton->SetBoneNames(names);
    // A guid of the fixture's own, derived from its path, so cooked records built twice are equal.
    out.skeleton->assetId = Guid{HashName(path), HashName(std::string(path) + "#skeleton")};
    out.skeleton->virtualPath = std::string(path) + "#skeleton";
    std::vector<uint8_t> record;
    std::vector<uint8_t> bulk;
    CookedStringTable strings;
    WriteCooked(desc, out.skeleton->assetId, record, bulk, strings);
    if (!LoadCooked(*out.profile, record, bulk, strings))
    {
        error = "the profile's cooked record didn't load";
        return false;
    }
    out.profile->virtualPath = std::string(path);
    out.profile->skeletonHandle = out.skeleton->GetHandle();
    return true;
}

bool Load(const std::string& path, RetargetFixture& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = fmt::format("couldn't read '{}'", path);
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    RetargetFixtureDesc desc;
    if (!Read(text.str(), desc, error))
    {
        error = fmt::format("'{}': {}", path, error);
        return false;
    }
    return Build(desc, path, out, error);
}
} // namespace RetargetFixtures
} // namespace Quillfern
