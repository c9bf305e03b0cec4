#pragma once
// Fatal assertions are for our own invariants: one FATAL record, the log drained, then the process stops.

#include <cstdint>

namespace Quillfern
{
[[noreturn]] void FatalAssert(const char* sourcePath, int32_t line, const char* function, const char* expression,
                              const char* message);
} // namespace Quillfern

#define QF_ASSERT(expression, message)                                                                          \
    do                                                                                                          \
    {                                                                                                           \
        if (!(expression))                                                                                      \
            ::Quillfern::FatalAssert(__FILE__, __LINE__, __func__, #expression, message);                      \
    } while (0)
