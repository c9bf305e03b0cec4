#pragma once
// qfgametool's commands over the game's preferences and its server protocol.
#include <string>
#include <vector>

// prefs get KEY [DEFAULT] | prefs set KEY VALUE | prefs remove KEY
int GameToolPrefs(const std::vector<std::string>& args);
// frames FILE: server frames decoded as the client would, one line each.
int GameToolFrames(const std::vector<std::string>& args);
