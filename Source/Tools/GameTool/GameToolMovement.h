#pragma once
// qfgametool's movement commands (movemath, collision, move), kept apart from the OS and network commands.
#include <string>
#include <vector>

// Each returns the tool's exit code: 0 ok, 1 failure, 2 usage.
int GameToolMovemath(const std::vector<std::string>& args);
int GameToolCollision(const std::vector<std::string>& args);
int GameToolMove(const std::vector<std::string>& args);
