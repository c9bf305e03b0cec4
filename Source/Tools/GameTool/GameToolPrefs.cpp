// qfgametool prefs: reads and writes the game's Prefs.ini (under LOCALAPPDATA) as the game does.
//   prefs get KEY [DEFAULT]   prints the value, or DEFAULT (empty without one) when the key is absent
//   prefs set KEY VALUE       prints saved=1 when the file was written, saved=0 (exit 1) otherwise
//   prefs remove KEY          prints removed=1 when the key was there and the file was written
#include "GameToolNet.h"

#include "Settings/Prefs.h"

#include <cstdio>

int GameToolPrefs(const std::vector<std::string>& args)
{
    constexpr int Usage = 2;
    if (args.size() >= 2 && args[0] == "get" && args.size() <= 3)
    {
        const std::string value = Prefs::GetString(args[1], args.size() == 3 ? args[2] : std::string());
        std::printf("%s\n", value.c_str());
        return 0;
    }
    if (args.size() == 3 && args[0] == "set")
    {
        const bool saved = Prefs::SetString(args[1], args[2]);
        std::printf("saved=%d\n", saved ? 1 : 0);
        return saved ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "remove")
    {
        std::printf("removed=%d\n", Prefs::Remove(args[1]) ? 1 : 0);
        return 0;
    }
    std::fputs("usage: qfgametool prefs get KEY [DEFAULT] | prefs set KEY VALUE | prefs remove KEY\n", stderr);
    return Usage;
}
