// Started by the OS tests as a second process:
//   lock PATH shared|exclusive          exit 0 when the lock is taken, 3 on a sharing violation, 4 else
//   hold PATH shared|exclusive SECONDS  take the lock, create PATH.ready, keep it SECONDS, exit 0
//   report OUT [ARGS...]                write the folder, start state, open descriptors >= 3 and ARGS to OUT
//   exit N | abort | segv | term        end that way
#include "OS/OS.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
OS::FileHandle ChildLock(const std::string& path, const std::string& kind, int32_t& error)
{
    error = 0;
    if (kind == "shared")
        return OS::OpenShared(path, error);
    return OS::OpenExclusive(path, false, error);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "lock" && argc == 4)
    {
        int32_t error = 0;
        OS::FileHandle file = ChildLock(argv[2], argv[3], error);
        if (file == nullptr)
            return OS::IsSharingViolation(error) ? 3 : 4;
        OS::CloseFile(file);
        return 0;
    }
    if (mode == "hold" && argc == 5)
    {
        int32_t error = 0;
        OS::FileHandle file = ChildLock(argv[2], argv[3], error);
        if (file == nullptr)
            return OS::IsSharingViolation(error) ? 3 : 4;
        std::FILE* ready = std::fopen((std::string(argv[2]) + ".ready").c_str(), "w");
        if (ready != nullptr)
            std::fclose(ready);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[4])));
        OS::CloseFile(file);
        return 0;
    }
    if (mode == "report" && argc >= 3)
    {
        std::FILE* out = std::fopen(argv[2], "w");
        if (out == nullptr)
            return 4;
        char folder[4096] = {};
        if (::getcwd(folder, sizeof(folder)) == nullptr)
            folder[0] = '\0';
        int open = 0;
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != fileno(out) && ::fcntl(fd, F_GETFD) != -1)
                ++open;
        std::fprintf(out, "folder=%s\ninactive=%d\nopen=%d\n", folder, OS::StartupShowState() ? 1 : 0, open);
        for (int i = 3; i < argc; ++i)
            std::fprintf(out, "arg=%s\n", argv[i]);
        std::fclose(out);
        return 0;
    }
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "abort")
        std::abort();
    if (mode == "segv")
    {
        // A sanitizer's own handler would turn the signal into an abort: the default action is the point.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (mode == "term")
        std::raise(SIGTERM);
    return 2;
}
