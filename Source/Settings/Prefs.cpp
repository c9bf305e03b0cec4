#include "Settings/Prefs.h"

#include <Quillfern/Core/Config.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Platform.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Quillfern::Config;

namespace
{
constexpr std::string_view PrefsSection = "Prefs";

struct PrefsState
{
    std::string path;
    Config document;
};

std::unique_ptr<PrefsState>& PrefsInstance()
{
    static std::unique_ptr<PrefsState> state;
    return state;
}

PrefsState& PrefsLoaded()
{
    Prefs::Load();
    return *PrefsInstance();
}

bool PrefsMkdirs(const std::string& path)
{
    std::string partial;
    size_t position = 0;
    while (position <= path.size())
    {
        const size_t slash = path.find('/', position);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }
    return true;
}

// Writes the whole text to a private temporary file beside the target, flushes it and renames it over
// the target, so readers only ever see the old or the new document.
bool PrefsWritePrivate(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t written = 0;
    while (ok && written < text.size())
    {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            ok = false;
        else
            written += size_t(count);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

bool PrefsSave(PrefsState& state)
{
    if (PrefsWritePrivate(state.path, state.document.ToText()))
        return true;
    QF_LOG_WARN("Prefs", "couldn't save '{}'", state.path);
    return false;
}
} // namespace

namespace Prefs
{
void Load()
{
    std::unique_ptr<PrefsState>& state = PrefsInstance();
    if (state)
        return;
    state = std::make_unique<PrefsState>();
    const std::string folder = Quillfern::Platform::GetLocalAppDataPath() + "/Tarnholm";
    // A failure here shows later as a failed save. Modes are tightened on the folder and file themselves,
    // never through a link planted in their place, which would change the mode of whatever it points at.
    if (PrefsMkdirs(folder))
        ::fchmodat(AT_FDCWD, folder.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    state->path = folder + "/Prefs.ini";
    if (::access(state->path.c_str(), F_OK) == 0)
    {
        ::fchmodat(AT_FDCWD, state->path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
        state->document.Load(state->path);
    }
}

bool Has(std::string_view key) { return PrefsLoaded().document.Has(PrefsSection, key); }

std::string GetString(std::string_view key, std::string_view defaultValue)
{
    return PrefsLoaded().document.GetString(PrefsSection, key, defaultValue);
}

int64_t GetInt(std::string_view key, int64_t defaultValue)
{
    return PrefsLoaded().document.GetInt(PrefsSection, key, defaultValue);
}

double GetFloat(std::string_view key, double defaultValue)
{
    return PrefsLoaded().document.GetFloat(PrefsSection, key, defaultValue);
}

bool SetString(std::string_view key, std::string_view value)
{
    PrefsState& state = PrefsLoaded();
    if (value.find_first_of("\r\n") != std::string_view::npos || key.empty() ||
        key.find_first_of("\r\n=[]") != std::string_view::npos)
        return false;
    state.document.SetString(PrefsSection, key, value);
    return PrefsSave(state);
}

bool SetInt(std::string_view key, int64_t value)
{
    PrefsState& state = PrefsLoaded();
    state.document.SetInt(PrefsSection, key, value);
    return PrefsSave(state);
}

bool SetFloat(std::string_view key, double value)
{
    PrefsState& state = PrefsLoaded();
    state.document.SetFloat(PrefsSection, key, value);
    return PrefsSave(state);
}

bool Remove(std::string_view key)
{
    PrefsState& state = PrefsLoaded();
    if (!state.document.Remove(PrefsSection, key))
        return false;
    return PrefsSave(state);
}

const std::string& Path()
{
    static const std::string empty;
    const std::unique_ptr<PrefsState>& state = PrefsInstance();
    return state ? state->path : empty;
}

void Unload() { PrefsInstance().reset(); }
} // namespace Prefs
