#include <Quillfern/Physics3D/CollisionCategories.h>

#include <Quillfern/Core/TypeInfo.h>

#include <algorithm>

namespace Quillfern
{
uint64_t CategoryVocabulary::MaskOf(std::string_view text, int32_t& undeclared) const
{
    uint64_t mask = 0;
    ForEachCategoryName(text, [&](std::string_view name) {
        const int32_t index = IndexOf(HashName(name));
        if (index >= 0)
            mask |= 1ull << index;
        else
            ++undeclared;
    });
    return mask;
}

int32_t CategoryVocabulary::IndexOf(uint64_t hash) const
{
    const auto found = std::lower_bound(hashes.begin(), hashes.end(), hash);
    if (found == hashes.end() || *found != hash)
        return -1;
    return static_cast<int32_t>(found - hashes.begin());
}

bool BuildCategoryVocabulary(CategoryVocabulary& vocabulary, std::string_view text)
{
    std::vector<uint64_t> hashes;
    ForEachCategoryName(text, [&](std::string_view name) {
        const uint64_t hash = HashName(name);
        if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end())
            hashes.push_back(hash);
    });
    std::sort(hashes.begin(), hashes.end());
    int32_t dropped = 0;
    if (hashes.size() > MaxCollisionCategories)
    {
        dropped = static_cast<int32_t>(hashes.size() - MaxCollisionCategories);
        hashes.resize(MaxCollisionCategories);
    }
    const bool changed = hashes != vocabulary.hashes || dropped != vocabulary.dropped;
    vocabulary.hashes = std::move(hashes);
    vocabulary.dropped = dropped;
    return changed;
}

CollisionFilter MakeCollisionFilter(const CategoryVocabulary& vocabulary, std::string_view categories,
                                    PhysicsCategoryMatch match, std::string_view collidesWith, int32_t& undeclared)
{
    CollisionFilter filter;
    filter.categoryBits = vocabulary.MaskOf(categories, undeclared);
    const uint64_t listed = vocabulary.MaskOf(collidesWith, undeclared);
    filter.maskBits = match == PhysicsCategoryMatch::Only ? listed : ~listed;
    filter.group = 0;
    return filter;
}

CollisionFilter MakeQueryFilter(const CategoryVocabulary& vocabulary, std::string_view categories,
                                PhysicsCategoryMatch match, std::string_view accepted, int32_t& undeclared)
{
    CollisionFilter filter = MakeCollisionFilter(vocabulary, categories, match, accepted, undeclared);
    bool named = false;
    ForEachCategoryName(categories, [&](std::string_view) { named = true; });
    if (!named)
        filter.categoryBits = ~0ull; // bit 63 too, which no named category uses
    return filter;
}
} // namespace Quillfern
