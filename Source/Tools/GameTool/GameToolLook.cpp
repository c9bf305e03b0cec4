// qfgametool look-json [FILE]: a character look's JSON text (standard input without FILE, or with "-")
// read the way the game client reads the server's text and written back the way the client sends it,
// exactly, with no line feed after it. Text the client can't use prints the default look.
#include "GameToolNet.h"

#include "Player/MirlLook.h"

#include <cstdio>
#include <cstdint>
#include <string_view>

int GameToolLookJson(const std::vector<std::string>& args)
{
    if (args.size() > 1)
    {
        std::fputs("usage: qfgametool look-json [FILE]\n", stderr);
        return 2;
    }
    std::vector<uint8_t> bytes;
    const std::string path = args.empty() ? "" : args[0];
    // A directory opens like a file but fails on the first read: the shared reader reports that as well.
    if (!GameToolRead(path, bytes))
    {
        std::fprintf(stderr, "look-json: can't read '%s'\n", path.empty() ? "-" : path.c_str());
        return 1;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string written = MirlLook::ToJson(MirlLook::FromJson(text));
    std::fwrite(written.data(), 1, written.size(), stdout);
    return 0;
}
