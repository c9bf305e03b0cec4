// Ogg Opus files (one logical stream: OpusHead, OpusTags, then audio packets) repacked into clip Opus
// data. The page reader is deliberately strict: every page's CRC is checked, pages run in sequence from
// 0 on a single serial number, packets may span pages only through continued pages, and the file ends
// with the end-of-stream page and nothing after it. The clip's leading packet is the file's first audio
// packet, so clip frame 0 is the file's decoded sample 960 (its pre-skip being at most that).
#include <Quillfern/Audio/AudioCodecs.h>

#include <opus/opus.h>

#include <cstring>
#include <string>

namespace Quillfern::OggOpus
{
namespace
{
uint32_t OggOpusCrc(uint32_t crc, const uint8_t* bytes, uint64_t size)
{
    static const auto table = [] {
        struct Table
        {
            uint32_t Entries[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t.Entries[i] = r;
        }
        return t;
    }();
    for (uint64_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table.Entries[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

uint32_t OggOpusLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t OggOpusLe64(const uint8_t* p) { return uint64_t(OggOpusLe32(p)) | uint64_t(OggOpusLe32(p + 4)) << 32; }
} // namespace

bool Pack(const uint8_t* bytes, uint64_t size, std::vector<uint8_t>& out, uint32_t& channels, uint64_t& frames,
          std::string& error)
{
    out.clear();
    channels = 0;
    frames = 0;
    std::vector<std::vector<uint8_t>> audio;
    std::vector<uint8_t> packet;
    bool pending = false; // a packet continues onto the next page
    uint32_t packetIndex = 0; // 0 OpusHead, 1 OpusTags, then audio
    uint32_t serial = 0;
    uint32_t sequence = 0;
    uint64_t offset = 0;
    bool ended = false;
    int64_t lastGranule = 0;
    uint32_t streams = 0, coupled = 0;
    uint8_t mapping[8] = {};
    uint32_t preSkip = 0;

    while (offset < size)
    {
        if (ended)
            return error = "bytes follow the end-of-stream page", false;
        if (size - offset < 27 || std::memcmp(bytes + offset, "OggS", 4) != 0)
            return error = "not an Ogg page at byte " + std::to_string(offset), false;
        const uint8_t* page = bytes + offset;
        if (page[4] != 0)
            return error = "Ogg page version " + std::to_string(page[4]) + " (only 0 is known)", false;
        const uint8_t flags = page[5];
        if (flags & ~0x07u)
            return error = "unknown Ogg page flags", false;
        const int64_t granule = int64_t(OggOpusLe64(page + 6));
        const uint32_t pageSerial = OggOpusLe32(page + 14);
        const uint32_t pageSequence = OggOpusLe32(page + 18);
        const uint32_t storedCrc = OggOpusLe32(page + 22);
        const uint32_t segments = page[26];
        if (size - offset < 27ull + segments)
            return error = "a page's segment table is cut short", false;
        uint64_t bodySize = 0;
        for (uint32_t s = 0; s < segments; ++s)
            bodySize += page[27 + s];
        const uint64_t pageSize = 27ull + segments + bodySize;
        if (size - offset < pageSize)
            return error = "a page's data is cut short", false;
        static const uint8_t zeroCrc[4] = {};
        uint32_t crc = OggOpusCrc(0, page, 22);
        crc = OggOpusCrc(crc, zeroCrc, 4);
        if (OggOpusCrc(crc, page + 26, pageSize - 26) != storedCrc)
            return error = "page " + std::to_string(pageSequence) + " fails its CRC", false;
        const bool first = offset == 0;
        if (first != bool(flags & 0x02))
            return error = first ? "the first page doesn't begin the stream" : "a second stream begins (only one is read)", false;
        if (first)
            serial = pageSerial;
        else if (pageSerial != serial)
            return error = "pages of another stream (only one is read)", false;
        if (pageSequence != sequence)
            return error = "page " + std::to_string(pageSequence) + " where " + std::to_string(sequence) + " was due", false;
        ++sequence;
        if (bool(flags & 0x01) != pending)
            return error = pending ? "a packet isn't continued on the next page" : "a page continues a packet that isn't there", false;

        const uint8_t* body = page + 27 + segments;
        uint64_t at = 0;
        uint32_t completed = 0;
        for (uint32_t s = 0; s < segments; ++s)
        {
            const uint32_t lace = page[27 + s];
            packet.insert(packet.end(), body + at, body + at + lace);
            at += lace;
            if (packetIndex >= 2 && packet.size() > 65535 + 255)
                return error = "a packet is larger than 64 KiB", false;
            if (lace == 255)
                continue;
            ++completed;
            if (packetIndex == 0)
            {
                if (packet.size() < 19 || std::memcmp(packet.data(), "OpusHead", 8) != 0)
                    return error = "the first packet isn't an OpusHead", false;
                if (packet[8] >> 4 != 0)
                    return error = "OpusHead version " + std::to_string(packet[8]) + " (only 0.x is read)", false;
                channels = packet[9];
                preSkip = uint32_t(packet[10]) | uint32_t(packet[11]) << 8;
                const int gain = int16_t(uint16_t(packet[16] | packet[17] << 8));
                const uint32_t family = packet[18];
                if (channels < 1 || channels > 8)
                    return error = std::to_string(channels) + " channel(s) (a clip holds 1..8)", false;
                if (gain != 0)
                    return error = "an output gain (a clip plays its packets as decoded)", false;
                if (preSkip > OpusClip::PacketFrames)
                    return error = "a pre-skip of " + std::to_string(preSkip) + " (at most 960 is dropped with the leading packet)", false;
                if (family == 0)
                {
                    if (channels > 2 || packet.size() != 19)
                        return error = "mapping family 0 with more than 2 channels or a mapping table", false;
                    streams = 1;
                    coupled = channels - 1;
                    for (uint32_t c = 0; c < channels; ++c)
                        mapping[c] = uint8_t(c);
                }
                else if (family == 1)
                {
                    if (packet.size() != 21 + channels)
                        return error = "an OpusHead of the wrong size for its mapping", false;
                    streams = packet[19];
                    coupled = packet[20];
                    if (streams < 1 || coupled > streams || streams + coupled != channels)
                        return error = "stream counts that don't add up to the channel count", false;
                    uint32_t seen = 0;
                    for (uint32_t c = 0; c < channels; ++c)
                    {
                        mapping[c] = packet[21 + c];
                        if (mapping[c] >= channels || (seen >> mapping[c] & 1))
                            return error = "a silent or repeated channel mapping entry", false;
                        seen |= 1u << mapping[c];
                    }
                }
                else
                    return error = "channel mapping family " + std::to_string(family) + " (0 and 1 are read)", false;
            }
            else if (packetIndex == 1)
            {
                if (packet.size() < 8 || std::memcmp(packet.data(), "OpusTags", 8) != 0)
                    return error = "the second packet isn't an OpusTags", false;
            }
            else
            {
                const uint64_t largest = 1277ull * streams - 2;
                if (packet.empty() || packet.size() > largest)
                    return error = "an audio packet of " + std::to_string(packet.size()) + " byte(s)", false;
                if (opus_packet_get_nb_samples(packet.data(), int32_t(packet.size()), int32_t(OpusClip::SampleRate))
                    != int(OpusClip::PacketFrames))
                    return error = "an audio packet that isn't 20 ms (clips hold 960-frame packets)", false;
                audio.push_back(packet);
            }
            // OpusHead and OpusTags each end their pages; audio starts on a fresh page.
            if (packetIndex < 2 && at != bodySize)
                return error = "a header packet doesn't end its page", false;
            ++packetIndex;
            packet.clear();
        }
        pending = segments > 0 && page[27 + segments - 1] == 255;
        if (packetIndex <= 2 && granule != 0)
            return error = "a header page with a granule position", false;
        if (packetIndex > 2 && !(pending && completed == 0 && granule == -1))
        {
            if (completed == 0)
                return error = "a page ending no packet has a granule position", false;
            const int64_t total = int64_t(audio.size()) * OpusClip::PacketFrames;
            const bool last = flags & 0x04;
            if (last ? (granule > total || granule < lastGranule) : granule != total)
                return error = "page " + std::to_string(pageSequence) + "'s granule position doesn't match its packets", false;
            lastGranule = granule;
        }
        ended = flags & 0x04;
        offset += pageSize;
    }
    if (!ended)
        return error = "the stream has no end-of-stream page", false;
    if (pending)
        return error = "the last packet is cut short", false;
    if (audio.size() < 2 || lastGranule <= int64_t(OpusClip::PacketFrames))
        return error = "no audio after the leading packet", false;
    frames = uint64_t(lastGranule) - OpusClip::PacketFrames;
    if ((frames + OpusClip::PacketFrames - 1) / OpusClip::PacketFrames != audio.size() - 1)
        return error = "the end granule trims more than the last packet", false;

    out.assign(OpusClip::HeaderSize, 0);
    out[0] = uint8_t(streams);
    out[1] = uint8_t(coupled);
    std::memcpy(out.data() + 2, mapping, channels);
    for (const auto& p : audio)
    {
        out.push_back(uint8_t(p.size()));
        out.push_back(uint8_t(p.size() >> 8));
    }
    for (const auto& p : audio)
    {
        out.insert(out.end(), p.begin(), p.end());
        if (out.size() >= (1ull << 32))
            return out.clear(), error = "the packed data would reach 4 GiB", false;
    }
    return true;
}
} // namespace Quillfern::OggOpus
