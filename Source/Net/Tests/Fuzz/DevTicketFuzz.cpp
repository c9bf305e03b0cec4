// The dev-ticket reader over arbitrary file contents: it reads or refuses, never crashes, and ports it
// reports are real ports.
#include "Net/GameClient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DevTicket ticket;
    if (DevTicket::Read(std::string_view(reinterpret_cast<const char*>(data), size), ticket) &&
        (ticket.tcpPort < 0 || ticket.tcpPort > 65535 || ticket.udpPort < 0 || ticket.udpPort > 65535))
        std::abort();
    return 0;
}
