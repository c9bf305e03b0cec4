#pragma once
// MirlLook: how one character looks (colours, race, parts, ear angles, sizes, name, blend shapes and the
// part colour lists), and its JSON form, which is the text the game server stores and sends back. The
// server's keys are kept exactly as it spells them ("TailsColors", "EarsSizeSize", "LegsLenght", ...).
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

enum class MirlRace : uint8_t
{
    Earth = 0,
    Unicorn = 1,
    Pegasus = 2,
    Bat = 3,
};
QF_REFLECT_ENUM(MirlRace, Earth, Unicorn, Pegasus, Bat)

enum class MirlGender : uint8_t
{
    Female = 0,
    Male = 1,
};
QF_REFLECT_ENUM(MirlGender, Female, Male)

// Reflected value "MirlLook": its 27 fields in declaration order, which is also the order of the JSON text.
struct MirlLook
{
    QF_REFLECTED_STRUCT(MirlLook)
public:
    static constexpr size_t BlendShapeCount = 29;
    static constexpr size_t PartColorCount = 6;
    static constexpr size_t WingsColorCount = 3;
    static constexpr size_t EyesColorCount = 2;

    MirlLook() { SetDefaults(); }
    // A copied list would otherwise take the default memory resource: the copy keeps the Scene tag.
    MirlLook(const MirlLook& other) { *this = other; }
    MirlLook(MirlLook&&) noexcept = default;
    MirlLook& operator=(const MirlLook&) = default;
    MirlLook& operator=(MirlLook&&) = default;
    ~MirlLook() = default;
    // Every field back to the value of a new look, the lists at their full lengths.
    void SetDefaults();

    // The defaults overlaid with what the text holds; text that isn't a JSON object gives the defaults.
    static MirlLook FromJson(std::string_view text);
    // Compact JSON, with the server's keys in the server's order. Never writes a non-finite number.
    static std::string ToJson(const MirlLook& look);

    friend bool operator==(const MirlLook&, const MirlLook&) = default;

    using ColorList = std::pmr::vector<Quillfern::Color>;

    Quillfern::Color bodyColor0{1, 1, 1, 1};
    Quillfern::Color bodyColor1{1, 1, 1, 1};
    Quillfern::Color magicColor{1, 1, 1, 1};
    MirlRace race = MirlRace::Earth;
    MirlGender gender = MirlGender::Female;
    int32_t pattern = 0;
    int32_t maneId = 0;
    int32_t backId = 0;
    int32_t tailId = 0; // negative: no tail
    float earRightX = 0;
    float earRightY = 0;
    float earLeftX = 0;
    float earLeftY = 0;
    float earsSize = 1.0f;
    float pupilSize = 1.1f;
    float hornSize = 1.0f;
    float wingsSize = 1.0f;
    float legsLength = 0;
    float backLength = 0;
    float neckLength = 0;
    std::string name = "Mirl";
    std::pmr::vector<float> blendShapes{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    ColorList maneColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    ColorList backColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    ColorList tailColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    ColorList wingsColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    ColorList eyesColors{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
};
