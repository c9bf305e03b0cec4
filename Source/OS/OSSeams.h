#pragma once
// Replaceable system calls behind MoveReplace and WriteAll, so tests can produce outcomes a real file
// system rarely gives (a rename refused while another process holds the file, a write that takes no
// bytes). Null restores the real call. Set them only while no other thread uses these functions.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace OS::Seams
{
using RenameFunction = int (*)(const char* source, const char* target);
using SleepFunction = void (*)(uint32_t milliseconds);
using WriteFunction = ssize_t (*)(int descriptor, const void* bytes, size_t count);

void SetRename(RenameFunction rename);
void SetSleep(SleepFunction sleep);
void SetWrite(WriteFunction write);
} // namespace OS::Seams
