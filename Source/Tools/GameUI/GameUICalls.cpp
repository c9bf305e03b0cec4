#include "Tools/GameUI/GameUICalls.h"

#include <map>
#include <utility>

namespace
{
std::map<std::string, GameUICalls::Entry, std::less<>>& Entries()
{
    static std::map<std::string, GameUICalls::Entry, std::less<>> entries;
    return entries;
}

std::vector<std::function<void()>>& Closers()
{
    static std::vector<std::function<void()>> closers;
    return closers;
}
} // namespace

void GameUICalls::Register(std::string name, Entry entry) { Entries()[std::move(name)] = std::move(entry); }

bool GameUICalls::Run(Quillfern::Tools::WidgetsRunnerSession& session, const std::vector<std::string>& words,
                      const std::string& line)
{
    // words: "call", NAME, ARG...
    const auto found = Entries().find(words[1]);
    if (found == Entries().end())
        return false;
    const std::vector<std::string> rest(words.begin() + 2, words.end());
    return found->second(Args{session, rest, line, 2});
}

void GameUICalls::OnClose(std::function<void()> fn) { Closers().push_back(std::move(fn)); }

void GameUICalls::CloseAll()
{
    for (auto it = Closers().rbegin(); it != Closers().rend(); ++it)
        (*it)();
    Closers().clear();
}
