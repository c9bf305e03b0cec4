// Starting child processes with posix_spawn and judging how they ended, plus this process's own
// command line and start-up state.
#include "OS/OS.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace OS
{
namespace
{
constexpr const char* ProcessInactiveVariable = "TARNHOLM_START_INACTIVE";

// posix_spawn resolves a relative executable after the child has changed folder; the caller means it
// relative to this process's folder.
std::string ProcessAbsoluteExecutable(const std::string& executable)
{
    if (executable.empty() || executable.front() == '/')
        return executable;
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr)
        return executable;
    std::string absolute = std::string(current) + "/" + executable;
    std::free(current);
    return absolute;
}

int32_t ProcessSpawn(const std::string& executable, char* const* argv, char* const* envp,
                     const std::string& workingDirectory, bool newSession, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0)
        return error;
    if (int error = posix_spawnattr_init(&attributes); error != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    int error = 0;
    if (!workingDirectory.empty())
        error = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The child gets standard input, output and error only: lock files and sockets stay ours.
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Default signal handling and an empty mask, whatever this process set for itself.
    sigset_t defaults;
    sigset_t empty;
    sigfillset(&defaults);
    sigemptyset(&empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes, flags);
    if (error == 0)
        error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

bool ProcessIsCrashSignal(int signal)
{
    switch (signal)
    {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}
} // namespace

std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> arguments;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file)
        return arguments;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t start = 0;
    bool first = true;
    while (start < text.size())
    {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        if (!first)
            arguments.emplace_back(text.substr(start, end - start));
        first = false;
        start = end + 1;
    }
    return arguments;
}

int32_t StartProcess(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::string& workingDirectory, bool activate, ProcessRecord& process)
{
    process = {};
    if (executable.empty())
        return ENOENT;
    const std::string program = ProcessAbsoluteExecutable(executable);

    // With SIGCHLD ignored (or SA_NOCLDWAIT) the system reaps children itself and CrashExitCode could
    // never see how this one ended; a caller that starts a process means to learn that, so the default
    // disposition comes back.
    struct sigaction childAction{};
    if (::sigaction(SIGCHLD, nullptr, &childAction) == 0 &&
        (childAction.sa_handler == SIG_IGN || (childAction.sa_flags & SA_NOCLDWAIT) != 0))
    {
        struct sigaction restored{};
        restored.sa_handler = SIG_DFL;
        sigemptyset(&restored.sa_mask);
        (void)::sigaction(SIGCHLD, &restored, nullptr);
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The parent's environment; an inactive start adds (or replaces) the variable the child reads.
    std::vector<std::string> added;
    std::vector<char*> envp;
    const std::string inactivePrefix = std::string(ProcessInactiveVariable) + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (activate || std::strncmp(*entry, inactivePrefix.c_str(), inactivePrefix.size()) != 0)
            envp.push_back(*entry);
    if (!activate)
    {
        added.push_back(inactivePrefix + "1");
        envp.push_back(added.back().data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    int32_t error = ProcessSpawn(program, argv.data(), envp.data(), workingDirectory, true, pid);
    // A new session lets the child outlive this one's terminal; where the system refuses it (EPERM for a
    // session leader), the child starts in ours instead.
    if (error == EPERM)
        error = ProcessSpawn(program, argv.data(), envp.data(), workingDirectory, false, pid);
    if (error != 0)
        return error;
    process.Pid = int32_t(pid);
    return 0;
}

bool CrashExitCode(ProcessRecord& process, bool& crashed, uint32_t& code)
{
    crashed = false;
    code = 0;
    if (process.Pid <= 0)
        return false;
    if (!process.Reaped)
    {
        int status = 0;
        pid_t result;
        do
            result = ::waitpid(pid_t(process.Pid), &status, WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result <= 0)
            return false; // still running, or not ours to wait for
        process.Reaped = true;
        process.Status = status;
    }
    if (WIFEXITED(process.Status))
    {
        code = uint32_t(WEXITSTATUS(process.Status));
        return true;
    }
    if (WIFSIGNALED(process.Status))
    {
        code = 128u + uint32_t(WTERMSIG(process.Status));
        crashed = ProcessIsCrashSignal(WTERMSIG(process.Status));
        return true;
    }
    return false;
}

void CloseProcess(ProcessRecord& process)
{
    if (process.Pid > 0 && !process.Reaped)
    {
        // Collects an already ended child so it leaves no zombie; a running one is left alone.
        int status = 0;
        (void)::waitpid(pid_t(process.Pid), &status, WNOHANG);
    }
    process = {};
}

bool StartupShowState()
{
    const char* value = std::getenv(ProcessInactiveVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}
} // namespace OS
