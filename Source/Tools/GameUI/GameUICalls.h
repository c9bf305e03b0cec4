#pragma once
// qfgameui's "call NAME ARG..." entries: each screen's file registers its own names (Hud.SetStats,
// HudChat.Receive, MirlPose.Update, ...) through a static GameUICallRegistrar, so a new screen adds its
// entries without touching the tool. An entry gets the session, the words after the name and the whole
// line (for text arguments), prints its results through the session and answers false for arguments it
// cannot read.
#include <Quillfern/Tools/WidgetsRunner.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace GameUICalls
{
struct Args
{
    Quillfern::Tools::WidgetsRunnerSession& session;
    const std::vector<std::string>& words; // after the entry's name
    const std::string& line;
    size_t firstWord; // index of words[0] in the line's words, for RestOfLine
};
using Entry = std::function<bool(const Args& args)>;

void Register(std::string name, Entry entry);
// Runs the entry; false (the line fails) for an unknown name or an entry that refused its arguments.
bool Run(Quillfern::Tools::WidgetsRunnerSession& session, const std::vector<std::string>& words, const std::string& line);
// Called when the script ends, so entries drop what they made before the UI system goes.
void OnClose(std::function<void()> fn);
void CloseAll();

// The line after the first `words` words, with the \t, \n and \\ escapes; false for a bad escape.
bool RestOfLine(const std::string& line, size_t words, std::string& out);
bool ReadFloat(const std::string& text, float& out);
bool ReadInt(const std::string& text, int32_t& out);

// The tool's --modes WxH@HZ,...: the display modes its screen service reports; false for a bad list.
bool SetScreenModes(std::string_view list);

struct Registrar
{
    explicit Registrar(void (*registerEntries)()) { registerEntries(); }
};
} // namespace GameUICalls
