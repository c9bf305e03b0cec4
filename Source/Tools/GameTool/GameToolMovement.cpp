// qfgametool movemath | collision | move: the deterministic movement path from the command line, so two
// processes (or two machines) can be compared bit for bit. Floats are given in decimal or as "0x" and 8 hex
// digits (the f32 bits) and printed as "BITS VALUE" (8 lower-case hex digits, %.9g), or as wire bytes.
#include "GameToolMovement.h"

#include "Player/CollisionWorld.h"
#include "Player/MovementSim.h"

#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace
{
constexpr int MoveToolOk = 0;
constexpr int MoveToolFailed = 1;
constexpr int MoveToolUsage = 2;

int MoveToolUsageError()
{
    std::fputs("usage: qfgametool movemath sin|cos|wrap180 X | atan2 Y X | angledelta FROM TO | jumpcurve T\n"
               "       | movemath pack MX MY YAW FLAGS INPUTOFF\n"
               "       | collision FILE [--ray OX OY OZ DX DY DZ MAX MASK]... [--cook OUT]\n"
               "       | move WORLD|none [--pos X Y Z] [--yaw Y] [--seed S] [--from HEX]\n",
               stderr);
    return MoveToolUsage;
}

bool ParseFloat(const std::string& text, float& out)
{
    if (text.size() == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        uint32_t bits = 0;
        for (size_t i = 2; i < text.size(); ++i)
        {
            const int digit = Quillfern::String::HexDigitValue(text[i]);
            if (digit < 0)
                return false;
            bits = bits << 4 | uint32_t(digit);
        }
        out = std::bit_cast<float>(bits);
        return true;
    }
    // strtof would also take C's hexadecimal floats; here "0x" means the bits form only.
    if (text.empty() || text.find_first_of("xX") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Decimal, or "0x" and hex digits; a leading zero does not make a number octal.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& out)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && end == text.c_str() + text.size() && out <= max;
}

void PrintFloat(float value)
{
    std::printf("%08x %.9g\n", std::bit_cast<uint32_t>(value), double(value));
}

std::string MoveToolHex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

bool LoadCollisionWorld(const std::string& path, CollisionWorld& world)
{
    std::vector<uint8_t> bytes;
    if (!Quillfern::Tools::ReadWholeFile(path, bytes) || !world.Read(bytes.data(), bytes.size()))
    {
        std::printf("'%s' isn't a collision world\n", path.c_str());
        return false;
    }
    return true;
}
} // namespace

int GameToolMovemath(const std::vector<std::string>& args)
{
    if (args.empty())
        return MoveToolUsageError();
    const std::string& op = args[0];
    std::vector<float> values;
    const size_t floats = op == "pack" ? 3 : args.size() - 1;
    if (args.size() < 1 + floats)
        return MoveToolUsageError();
    for (size_t i = 1; i <= floats; ++i)
    {
        float v = 0.0f;
        if (!ParseFloat(args[i], v))
            return MoveToolUsageError();
        values.push_back(v);
    }
    using namespace MovementSim;
    if (values.size() == 1 && op == "sin")
        PrintFloat(FastSin(values[0]));
    else if (values.size() == 1 && op == "cos")
        PrintFloat(FastCos(values[0]));
    else if (values.size() == 1 && op == "wrap180")
        PrintFloat(Wrap180(values[0]));
    else if (values.size() == 2 && op == "atan2")
        PrintFloat(FastAtan2(values[0], values[1]));
    else if (values.size() == 2 && op == "angledelta")
        PrintFloat(AngleDelta(values[0], values[1]));
    else if (values.size() == 1 && op == "jumpcurve")
    {
        MoveSettings settings;
        DefaultSettings(settings);
        PrintFloat(EvalKeyCurve(settings.jumpCurve, values[0]));
    }
    else if (op == "pack" && args.size() == 6)
    {
        uint64_t flags = 0;
        uint64_t inputOff = 0;
        if (!ParseUnsigned(args[4], 0x7F, flags) || !ParseUnsigned(args[5], 1, inputOff))
            return MoveToolUsageError();
        MoveInput input;
        input.moveX = values[0];
        input.moveY = values[1];
        input.cameraYaw = values[2];
        input.flags = uint8_t(flags);
        input.inputOff = uint8_t(inputOff);
        const PackedMoveInput packed = PackInput(input);
        const MoveInput back = UnpackInput(packed);
        std::printf("%s %.9g %.9g %.9g %u %u\n", MoveToolHex(packed.bytes, PackedMoveInput::Size).c_str(),
                    double(back.moveX), double(back.moveY), double(back.cameraYaw), unsigned(back.flags),
                    unsigned(back.inputOff));
    }
    else
        return MoveToolUsageError();
    return MoveToolOk;
}

int GameToolCollision(const std::vector<std::string>& args)
{
    if (args.empty())
        return MoveToolUsageError();
    struct Ray
    {
        Quillfern::Vec3 origin;
        Quillfern::Vec3 dir;
        float maxDist = 0.0f;
        uint8_t mask = 0;
    };
    std::vector<Ray> rays;
    std::string cookPath;
    for (size_t i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--cook" && i + 1 < args.size())
        {
            cookPath = args[++i];
            continue;
        }
        if (args[i] != "--ray" || i + 8 >= args.size())
            return MoveToolUsageError();
        float v[7];
        for (int k = 0; k < 7; ++k)
            if (!ParseFloat(args[i + 1 + k], v[k]))
                return MoveToolUsageError();
        uint64_t mask = 0;
        if (!ParseUnsigned(args[i + 8], 0xFF, mask))
            return MoveToolUsageError();
        rays.push_back({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6], uint8_t(mask)});
        i += 8;
    }
    CollisionWorld world;
    if (!LoadCollisionWorld(args[0], world))
        return MoveToolFailed;
    std::printf("collision: %zu heightfield(s), %zu triangle(s), grid %d x %d\n", world.heightfields.size(),
                world.triangles.size(), world.cellsX, world.cellsZ);
    for (const Ray& ray : rays)
    {
        CollisionRayHit hit;
        if (world.Raycast(ray.origin, ray.dir, ray.maxDist, ray.mask, hit))
            std::printf("hit %.9g %.9g %.9g %.9g\n", double(hit.distance), double(hit.normal.x), double(hit.normal.y),
                        double(hit.normal.z));
        else
            std::puts("miss");
    }
    if (!cookPath.empty())
    {
        std::vector<uint8_t> cooked;
        world.Write(cooked);
        if (!Quillfern::Tools::WriteWholeFile(cookPath, cooked.data(), cooked.size()))
        {
            std::fprintf(stderr, "collision: '%s' can't be written\n", cookPath.c_str());
            return MoveToolFailed;
        }
    }
    return MoveToolOk;
}

int GameToolMove(const std::vector<std::string>& args)
{
    if (args.empty())
        return MoveToolUsageError();
    using namespace MovementSim;
    Quillfern::Vec3 position;
    float yaw = 0.0f;
    uint64_t seed = 1;
    std::string from;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--pos" && i + 3 < args.size())
        {
            if (!ParseFloat(args[i + 1], position.x) || !ParseFloat(args[i + 2], position.y)
                || !ParseFloat(args[i + 3], position.z))
                return MoveToolUsageError();
            i += 3;
        }
        else if (a == "--yaw" && i + 1 < args.size())
        {
            if (!ParseFloat(args[++i], yaw))
                return MoveToolUsageError();
        }
        else if (a == "--seed" && i + 1 < args.size())
        {
            if (!ParseUnsigned(args[++i], 0xFFFFFFFFu, seed))
                return MoveToolUsageError();
        }
        else if (a == "--from" && i + 1 < args.size())
            from = args[++i];
        else
            return MoveToolUsageError();
    }

    CollisionWorld world;
    if (args[0] != "none" && !LoadCollisionWorld(args[0], world))
        return MoveToolFailed;
    MoveSettings settings;
    DefaultSettings(settings);
    MoveState state;
    if (!from.empty())
    {
        MoveStateWire wire;
        if (from.size() != MoveStateWire::Size * 2)
        {
            std::fputs("move: --from needs the 290 hex digits of a state\n", stderr);
            return MoveToolUsage;
        }
        for (size_t i = 0; i < MoveStateWire::Size; ++i)
        {
            const int high = Quillfern::String::HexDigitValue(from[2 * i]);
            const int low = Quillfern::String::HexDigitValue(from[2 * i + 1]);
            if (high < 0 || low < 0)
            {
                std::fputs("move: --from needs the 290 hex digits of a state\n", stderr);
                return MoveToolUsage;
            }
            wire.bytes[i] = uint8_t(high << 4 | low);
        }
        state = ReadStateWire(wire);
    }
    else
        Init(state, settings, position, yaw, uint32_t(seed));
    MoveStateWire wire = WriteStateWire(state);
    std::printf("%s\n", MoveToolHex(wire.bytes, MoveStateWire::Size).c_str());

    std::string line;
    size_t lineNumber = 0;
    while (std::getline(std::cin, line))
    {
        ++lineNumber;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        uint64_t count = 0;
        float mx = 0.0f;
        float my = 0.0f;
        float cameraYaw = 0.0f;
        uint64_t flags = 0;
        uint64_t extra[3] = {0, 0, 0};
        bool ok = words.size() >= 5 && words.size() <= 8 && ParseUnsigned(words[0], 1000000, count)
            && ParseFloat(words[1], mx) && ParseFloat(words[2], my) && ParseFloat(words[3], cameraYaw)
            && ParseUnsigned(words[4], 0x7F, flags);
        for (size_t k = 5; ok && k < words.size(); ++k)
            ok = ParseUnsigned(words[k], 1, extra[k - 5]);
        if (!ok)
        {
            std::fprintf(stderr, "move: line %zu isn't 'N MX MY YAW FLAGS [INPUTOFF [FLYALLOWED [FORCEDWALK]]]'\n",
                         lineNumber);
            return MoveToolFailed;
        }
        MoveInput input;
        input.moveX = mx;
        input.moveY = my;
        input.cameraYaw = cameraYaw;
        input.flags = uint8_t(flags);
        input.inputOff = uint8_t(extra[0]);
        QuantizeInput(input);
        for (uint64_t n = 0; n < count; ++n)
        {
            settings.flyAllowed = uint8_t(extra[1]);
            settings.forcedWalk = uint8_t(extra[2]);
            Step(world, settings, input, state);
            wire = WriteStateWire(state);
            std::printf("%s\n", MoveToolHex(wire.bytes, MoveStateWire::Size).c_str());
        }
    }
    return MoveToolOk;
}
