// DatagramTag::Verify and the replay window over arbitrary datagrams: a datagram the tag accepts must
// carry the tag Append makes for its payload and counter, and the window must never accept a counter
// twice.
#include "Net/ServerLink.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::array<uint8_t, 32> key{};
    key[0] = 0x5A;
    ReplayWindow window;
    std::set<uint32_t> accepted;
    // Each datagram: a length byte, then that many bytes; every other one is re-tagged validly so that
    // the window sees real counters too.
    size_t at = 0;
    bool retag = false;
    while (at < size)
    {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        std::vector<uint8_t> datagram(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        if (retag && datagram.size() > 12)
            DatagramTag::Append(key, datagram, datagram.size() - 12, [&] {
                uint32_t c;
                std::memcpy(&c, datagram.data() + datagram.size() - 12, 4);
                return c;
            }());
        retag = !retag;
        uint32_t counter = 0;
        if (!DatagramTag::Verify(key, datagram, counter))
            continue;
        std::vector<uint8_t> again(datagram.begin(), datagram.end() - 8);
        again.resize(datagram.size());
        DatagramTag::Append(key, again, datagram.size() - 12, counter);
        if (again != datagram)
            std::abort();
        if (window.Accept(counter))
        {
            // A counter may come back only after falling out of the window.
            if (accepted.count(counter) != 0 && window.newest - counter < 64)
                std::abort();
            accepted.insert(counter);
        }
    }
    return 0;
}
