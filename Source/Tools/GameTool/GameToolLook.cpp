// qfgametool look-json [FILE]: a character look's JSON text (standard input without FILE, or with "-")
// read the way the game client reads the server's text and written back the way the client sends it,
// exactly, with no line feed after it. Text the client can't use prints the default look.
#include "GameToolNet.h"

#include "Player/MirlLook.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

int GameToolLookJson(const std::vector<std::string>& args)
{
    if (args.size() > 1)
    {
        std::fputs("usage: qfgametool look-json [FILE]\n", stderr);
        return 2;
    }
    std::string text;
    if (args.empty() || args[0] == "-")
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    else
    {
        std::ifstream file(args[0], std::ios::binary);
        if (!file)
        {
            std::fprintf(stderr, "look-json: can't read '%s'\n", args[0].c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::string written = MirlLook::ToJson(MirlLook::FromJson(text));
    std::fwrite(written.data(), 1, written.size(), stdout);
    return 0;
}
