#include "Player/MirlLook.h"

#include <Quillfern/Core/Json.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

using namespace Quillfern;

QF_REFLECT(MirlLook)
{
    type.Constructible();
    QF_FIELD(bodyColor0);
    QF_FIELD(bodyColor1);
    QF_FIELD(magicColor);
    QF_FIELD(race);
    QF_FIELD(gender);
    QF_FIELD(pattern);
    QF_FIELD(maneId);
    QF_FIELD(backId);
    QF_FIELD(tailId);
    QF_FIELD(earRightX);
    QF_FIELD(earRightY);
    QF_FIELD(earLeftX);
    QF_FIELD(earLeftY);
    QF_FIELD(earsSize);
    QF_FIELD(pupilSize);
    QF_FIELD(hornSize);
    QF_FIELD(wingsSize);
    QF_FIELD(legsLength);
    QF_FIELD(backLength);
    QF_FIELD(neckLength);
    QF_FIELD(name);
    QF_FIELD(blendShapes);
    QF_FIELD(maneColors);
    QF_FIELD(backColors);
    QF_FIELD(tailColors);
    QF_FIELD(wingsColors);
    QF_FIELD(eyesColors);
}

namespace
{
constexpr Color White{1, 1, 1, 1};

// The float fields in the order of their keys, which is also the order they are written in.
struct FloatKey
{
    const char* key;
    float MirlLook::*field;
};
constexpr std::array<FloatKey, 11> FloatKeys{{
    {"EarsRotateRightX", &MirlLook::earRightX},
    {"EarsRotateRightY", &MirlLook::earRightY},
    {"EarsRotateLeftX", &MirlLook::earLeftX},
    {"EarsRotateLeftY", &MirlLook::earLeftY},
    {"EarsSizeSize", &MirlLook::earsSize},
    {"PupilSize", &MirlLook::pupilSize},
    {"HornSize", &MirlLook::hornSize},
    {"WingsSize", &MirlLook::wingsSize},
    {"LegsLenght", &MirlLook::legsLength},
    {"BackLenght", &MirlLook::backLength},
    {"NeckLenght", &MirlLook::neckLength},
}};

struct ColorListKey
{
    const char* key;
    MirlLook::ColorList MirlLook::*field;
};
constexpr std::array<ColorListKey, 5> ColorListKeys{{
    {"ManeColors", &MirlLook::maneColors},
    {"BackColors", &MirlLook::backColors},
    {"TailsColors", &MirlLook::tailColors},
    {"WingsColors", &MirlLook::wingsColors},
    {"EyesColors", &MirlLook::eyesColors},
}};

// A colour object's members over the fallback; a value that isn't an object leaves the fallback whole. The
// members are read in one pass (the first of each key wins, as a lookup by key would find it), since a look
// holds some thirty colours and a lookup per component would walk each object four times.
Color ReadColor(const JSON::Value& value, Color fallback)
{
    if (!value.IsObject())
        return fallback;
    float components[4] = {1, 1, 1, 1};
    bool seen[4] = {};
    for (const JSON::Member member : value.Members())
    {
        if (member.key.size() != 2 || member.key[0] != '_')
            continue;
        const char name = member.key[1];
        const int index = name == 'r' ? 0 : name == 'g' ? 1 : name == 'b' ? 2 : name == 'a' ? 3 : -1;
        if (index < 0 || seen[index])
            continue;
        seen[index] = true;
        components[index] = static_cast<float>(member.value.AsNumber(1.0));
    }
    return Color{components[0], components[1], components[2], components[3]};
}

// Every key FromJson reads, in the order the server writes them. The root's members are matched to these
// slots in one pass (the first member with a key wins); a key in its usual place is found at the first try.
constexpr std::array<std::string_view, 27> SlotKeys{
    "BodyColor0", "BodyColor1", "MagicColor", "Race", "Gender", "Pattern", "ManeID", "BackID", "TailID",
    "EarsRotateRightX", "EarsRotateRightY", "EarsRotateLeftX", "EarsRotateLeftY", "EarsSizeSize", "PupilSize",
    "HornSize", "WingsSize", "LegsLenght", "BackLenght", "NeckLenght", "PlayerName", "BlendShapes", "ManeColors",
    "BackColors", "TailsColors", "WingsColors", "EyesColors"};
enum Slot : size_t
{
    SlotBodyColor0 = 0,
    SlotBodyColor1 = 1,
    SlotMagicColor = 2,
    SlotRace = 3,
    SlotGender = 4,
    SlotPattern = 5,
    SlotManeID = 6,
    SlotBackID = 7,
    SlotTailID = 8,
    SlotFirstFloat = 9,
    SlotPlayerName = 20,
    SlotBlendShapes = 21,
    SlotFirstColorList = 22,
};

constexpr bool SlotsMatchTheWrittenKeys()
{
    for (size_t i = 0; i < FloatKeys.size(); ++i)
        if (SlotKeys[SlotFirstFloat + i] != std::string_view(FloatKeys[i].key))
            return false;
    for (size_t i = 0; i < ColorListKeys.size(); ++i)
        if (SlotKeys[SlotFirstColorList + i] != std::string_view(ColorListKeys[i].key))
            return false;
    return SlotFirstFloat + FloatKeys.size() == SlotPlayerName;
}
static_assert(SlotsMatchTheWrittenKeys(), "FromJson's slots and ToJson's keys disagree");

class KeySlots
{
public:
    explicit KeySlots(const JSON::Value& root)
    {
        size_t next = 0;
        for (const JSON::Member member : root.Members())
        {
            size_t slot = next < SlotKeys.size() && member.key == SlotKeys[next] ? next : SlotKeys.size();
            for (size_t k = 0; slot == SlotKeys.size() && k < SlotKeys.size(); ++k)
                if (member.key == SlotKeys[k])
                    slot = k;
            if (slot == SlotKeys.size())
                continue;
            next = slot + 1;
            if (Found[slot] == nullptr)
                Found[slot] = &member.value;
        }
    }
    const JSON::Value& operator[](size_t slot) const { return Found[slot] != nullptr ? *Found[slot] : JSON::NullValue(); }

private:
    std::array<const JSON::Value*, SlotKeys.size()> Found{};
};

constexpr double Two63 = 9223372036854775808.0;

// A number truncated toward zero to 64 bits; outside that range (or not a number) it counts as 0.
int64_t ReadInteger(const JSON::Value& value)
{
    if (!value.IsNumber())
        return 0;
    if (value.IsInteger())
        return value.integerKind == JSON::IntegerKind::Unsigned ? 0 : static_cast<int64_t>(value.integer);
    const double truncated = std::trunc(value.number);
    if (!(truncated >= -Two63 && truncated < Two63))
        return 0;
    return static_cast<int64_t>(truncated);
}

void AppendInteger(std::string& out, int64_t value)
{
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

// The shortest text that reads back as the same float. Infinities become the largest finite float of
// their sign and NaN becomes 0, since no JSON reader accepts inf or nan.
void AppendFloat(std::string& out, float value)
{
    if (std::isnan(value))
        value = 0.0f;
    else if (std::isinf(value))
        value = value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    // Whole numbers below 100000 (most of a look: white colours, zero weights) are their own shortest
    // text in fixed notation; the general conversion costs several times as much.
    if (value > -100000.0f && value < 100000.0f && value == static_cast<float>(static_cast<int32_t>(value)) &&
        !(value == 0.0f && std::signbit(value)))
    {
        AppendInteger(out, static_cast<int32_t>(value));
        return;
    }
    char buffer[32];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void AppendColor(std::string& out, const Color& color)
{
    out += "{\"_r\":";
    AppendFloat(out, color.r);
    out += ",\"_g\":";
    AppendFloat(out, color.g);
    out += ",\"_b\":";
    AppendFloat(out, color.b);
    out += ",\"_a\":";
    AppendFloat(out, color.a);
    out += '}';
}

void AppendName(std::string& out, std::string_view name)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
        {
            out += "\\u00";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}
} // namespace

void MirlLook::SetDefaults()
{
    bodyColor0 = White;
    bodyColor1 = White;
    magicColor = White;
    race = MirlRace::Earth;
    gender = MirlGender::Female;
    pattern = 0;
    maneId = 0;
    backId = 0;
    tailId = 0;
    earRightX = earRightY = earLeftX = earLeftY = 0.0f;
    earsSize = 1.0f;
    pupilSize = 1.1f;
    hornSize = 1.0f;
    wingsSize = 1.0f;
    legsLength = backLength = neckLength = 0.0f;
    name = "Mirl";
    blendShapes.assign(BlendShapeCount, 0.0f);
    blendShapes[15] = 20.0f;
    blendShapes[16] = 20.0f;
    maneColors.assign(PartColorCount, White);
    backColors.assign(PartColorCount, White);
    tailColors.assign(PartColorCount, White);
    wingsColors.assign(WingsColorCount, White);
    eyesColors.assign(EyesColorCount, White);
}

MirlLook MirlLook::FromJson(std::string_view text)
{
    MirlLook look;
    Arena arena(text.size() * 2 + 256, MemoryTag::Scene);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
        return look;

    const KeySlots keys(root);
    look.bodyColor0 = ReadColor(keys[SlotBodyColor0], look.bodyColor0);
    look.bodyColor1 = ReadColor(keys[SlotBodyColor1], look.bodyColor1);
    look.magicColor = ReadColor(keys[SlotMagicColor], look.magicColor);

    // A race outside 0..3 is clamped; one beyond the 64-bit range reads as 0 and so as Earth.
    const int64_t race = ReadInteger(keys[SlotRace]);
    look.race = static_cast<MirlRace>(race < 0 ? 0 : race > 3 ? 3 : race);

    const JSON::Value& gender = keys[SlotGender];
    look.gender = gender.IsNumber() && std::trunc(gender.number) > 0.0 ? MirlGender::Male : MirlGender::Female;

    look.pattern = static_cast<int32_t>(static_cast<uint32_t>(ReadInteger(keys[SlotPattern])));
    look.maneId = static_cast<int32_t>(static_cast<uint32_t>(ReadInteger(keys[SlotManeID])));
    look.backId = static_cast<int32_t>(static_cast<uint32_t>(ReadInteger(keys[SlotBackID])));
    look.tailId = static_cast<int32_t>(static_cast<uint32_t>(ReadInteger(keys[SlotTailID])));

    for (size_t i = 0; i < FloatKeys.size(); ++i)
    {
        const JSON::Value& value = keys[SlotFirstFloat + i];
        if (value.IsNumber())
            look.*FloatKeys[i].field = static_cast<float>(value.number);
    }

    if (const JSON::Value& name = keys[SlotPlayerName]; name.IsString())
        look.name.assign(name.string);

    const JSON::Value& shapes = keys[SlotBlendShapes];
    for (size_t i = 0; i < shapes.Size() && i < look.blendShapes.size(); ++i)
        if (const JSON::Value& shape = shapes.At(i); shape.IsNumber())
            look.blendShapes[i] = static_cast<float>(shape.number);

    for (size_t k = 0; k < ColorListKeys.size(); ++k)
    {
        const JSON::Value& colors = keys[SlotFirstColorList + k];
        ColorList& list = look.*ColorListKeys[k].field;
        for (size_t i = 0; i < colors.Size() && i < list.size(); ++i)
            list[i] = ReadColor(colors.At(i), list[i]);
    }
    return look;
}

std::string MirlLook::ToJson(const MirlLook& look)
{
    std::string out;
    out.reserve(1280 + look.name.size() * 6 + (look.blendShapes.size() + 4 * 27) * 16);
    out += "{\"BodyColor0\":";
    AppendColor(out, look.bodyColor0);
    out += ",\"BodyColor1\":";
    AppendColor(out, look.bodyColor1);
    out += ",\"MagicColor\":";
    AppendColor(out, look.magicColor);
    const std::pair<const char*, int64_t> integers[] = {
        {",\"Race\":", static_cast<int64_t>(look.race)}, {",\"Gender\":", static_cast<int64_t>(look.gender)},
        {",\"Pattern\":", look.pattern},                 {",\"ManeID\":", look.maneId},
        {",\"BackID\":", look.backId},                   {",\"TailID\":", look.tailId},
    };
    for (const auto& [key, value] : integers)
    {
        out += key;
        AppendInteger(out, value);
    }
    for (const FloatKey& entry : FloatKeys)
    {
        out += ",\"";
        out += entry.key;
        out += "\":";
        AppendFloat(out, look.*entry.field);
    }
    out += ",\"PlayerName\":";
    AppendName(out, look.name);
    out += ",\"BlendShapes\":[";
    for (size_t i = 0; i < look.blendShapes.size(); ++i)
    {
        if (i != 0)
            out += ',';
        AppendFloat(out, look.blendShapes[i]);
    }
    out += ']';
    for (const ColorListKey& entry : ColorListKeys)
    {
        out += ",\"";
        out += entry.key;
        out += "\":[";
        const ColorList& list = look.*entry.field;
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (i != 0)
                out += ',';
            AppendColor(out, list[i]);
        }
        out += ']';
    }
    out += '}';
    return out;
}
