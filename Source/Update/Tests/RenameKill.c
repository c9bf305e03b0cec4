// Preloaded into a process by the kill tests: with QF_KILL_AT_RENAME=N the N-th call of rename (or
// renameat) kills the process with SIGKILL before that rename happens. With QF_RENAME_TRACE=FILE every
// rename and fsync is appended to FILE as "rename SOURCE TARGET" or "fsync PATH", in call order, so a test
// can check what reached the disk before what. Shipped code has no such hook.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int RenameKillCount = 0;

static void RenameKillTrace(const char* verb, const char* first, const char* second)
{
    const char* path = getenv("QF_RENAME_TRACE");
    if (path == NULL)
        return;
    FILE* trace = fopen(path, "a");
    if (trace == NULL)
        return;
    if (second != NULL)
        fprintf(trace, "%s %s %s\n", verb, first, second);
    else
        fprintf(trace, "%s %s\n", verb, first);
    fclose(trace);
}

static void RenameKillCheck(void)
{
    const char* limit = getenv("QF_KILL_AT_RENAME");
    if (limit != NULL && ++RenameKillCount == atoi(limit))
        kill(getpid(), SIGKILL);
}

int fsync(int descriptor)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    RenameKillTrace("fsync", path, NULL);
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(descriptor);
}

int rename(const char* source, const char* target)
{
    RenameKillCheck();
    RenameKillTrace("rename", source, target);
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(source, target);
}

int renameat(int sourceFolder, const char* source, int targetFolder, const char* target)
{
    RenameKillCheck();
    RenameKillTrace("rename", source, target);
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(sourceFolder, source, targetFolder, target);
}
