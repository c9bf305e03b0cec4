#pragma once
// qfgametool's commands over the game's preferences, its server protocol, the character look's text and
// the web (browser sign-in listener, HTTP client).
#include <cstdint>
#include <string>
#include <vector>

// A whole file's bytes, or standard input's for an empty path or "-"; false when it can't be read.
bool GameToolRead(const std::string& path, std::vector<uint8_t>& bytes);

// prefs get KEY [DEFAULT] | prefs set KEY VALUE | prefs remove KEY
int GameToolPrefs(const std::vector<std::string>& args);
// look-json [FILE]: a look's JSON text through the client's reader and writer (GameToolLook.cpp).
int GameToolLookJson(const std::vector<std::string>& args);
// frames FILE: server frames decoded as the client would, one line each.
int GameToolFrames(const std::vector<std::string>& args);
// browser-signin [--wait S] | http METHOD URL [options] (GameToolHttp.cpp).
int GameToolBrowserSignIn(const std::vector<std::string>& args);
int GameToolHttp(const std::vector<std::string>& args);
