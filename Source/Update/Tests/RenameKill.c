// Preloaded into a process by the kill tests: with QF_KILL_AT_RENAME=N the N-th call of rename (or
// renameat) kills the process with SIGKILL before that rename happens. Shipped code has no such hook.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int RenameKillCount = 0;

static void RenameKillCheck(void)
{
    const char* limit = getenv("QF_KILL_AT_RENAME");
    if (limit != NULL && ++RenameKillCount == atoi(limit))
        kill(getpid(), SIGKILL);
}

int rename(const char* source, const char* target)
{
    RenameKillCheck();
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(source, target);
}

int renameat(int sourceFolder, const char* source, int targetFolder, const char* target)
{
    RenameKillCheck();
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(sourceFolder, source, targetFolder, target);
}
