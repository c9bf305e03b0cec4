#pragma once
// Links between the Net module's own sources that callers outside the module do not use.

namespace Quillfern::Net::HTTP
{
// Builds the transfer registry if it does not exist yet. The worker pools call it when they are built,
// so that at exit the pools stop (and finish their transfers) before the registry is destroyed.
void EnsureRegistry();
} // namespace Quillfern::Net::HTTP

namespace Quillfern::Net
{
// Builds the watch registry if it does not exist yet. The worker pools call it too: a transfer that
// finishes while the pools stop at exit still posts its completion into the registry.
void EnsureWatchRegistry();
} // namespace Quillfern::Net
