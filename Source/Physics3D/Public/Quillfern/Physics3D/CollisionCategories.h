#pragma once
// Collision categories by name. The project lists its category names in PhysicsSettings::categories;
// each name gets a bit from the sorted order of the names' FNV-1a 64 hashes (at most 63 names), and the
// name lists of colliders and queries become the category and mask words of a CollisionFilter.
//
// Name lists share one grammar: split at each comma, trim spaces and tabs at both ends, skip empty
// pieces. Nothing else is special; names compare by hash, so letter case matters.

#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Physics3D/PhysicsTypes.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace Quillfern
{
enum class PhysicsCategoryMatch : uint8_t
{
    AllExcept = 0,
    Only = 1,
};
QF_REFLECT_ENUM(PhysicsCategoryMatch, AllExcept, Only)

enum class QueryTriggers : uint8_t
{
    UseSettings = 0,
    Ignore = 1,
    Hit = 2,
};
QF_REFLECT_ENUM(QueryTriggers, UseSettings, Ignore, Hit)

// What a query belongs to and which categories it accepts.
struct PhysicsQueryFilter
{
    std::string_view isCategories;
    PhysicsCategoryMatch acceptMode = PhysicsCategoryMatch::AllExcept;
    std::string_view acceptCategories;
    QueryTriggers triggers = QueryTriggers::UseSettings;
};

inline constexpr size_t MaxCollisionCategories = 63;

struct CategoryVocabulary
{
    std::vector<uint64_t> hashes; // ascending, unique, at most 63
    int32_t dropped = 0;          // declared names whose hashes sort after the 63rd

    // The bits of the names in text; each name the vocabulary lacks adds 1 to undeclared.
    uint64_t MaskOf(std::string_view text, int32_t& undeclared) const;
    // The bit index of a hash, or -1.
    int32_t IndexOf(uint64_t hash) const;
};

// Calls visit(name) for each name of the list, trimmed.
template <typename Visit> void ForEachCategoryName(std::string_view text, Visit&& visit)
{
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        size_t first = start;
        size_t last = end;
        while (first < last && (text[first] == ' ' || text[first] == '\t'))
            ++first;
        while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t'))
            --last;
        if (last > first)
            visit(text.substr(first, last - first));
        start = end + 1;
    }
}

// Rebuilds the vocabulary from the text; true when its hashes or dropped count changed.
bool BuildCategoryVocabulary(CategoryVocabulary& vocabulary, std::string_view text);
// Category bits from the categories text; mask bits from collidesWith (Only) or its complement (AllExcept
// and any other value). Undeclared names of both texts add up in undeclared.
CollisionFilter MakeCollisionFilter(const CategoryVocabulary& vocabulary, std::string_view categories,
                                    PhysicsCategoryMatch match, std::string_view collidesWith, int32_t& undeclared);
// As MakeCollisionFilter; a query that names no category belongs to all 64 bits.
CollisionFilter MakeQueryFilter(const CategoryVocabulary& vocabulary, std::string_view categories,
                                PhysicsCategoryMatch match, std::string_view accepted, int32_t& undeclared);
} // namespace Quillfern
