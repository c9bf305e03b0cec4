#pragma once
// The signed update manifest and the small text, hex, base64 and SHA-256 helpers the staged update uses.
//
// A manifest is one text: a line "signature <base64>" and then the body the signature covers. Nothing in
// it is read before the signature verifies (ManifestReader::Verify), and every path and number is checked
// before any caller sees it. The installed release's manifest is kept byte for byte as "version.txt".
//
//   UpdateManifest manifest;
//   if (!ManifestReader::Verify(text, Endpoints::UpdateKey(), manifest)) { /* refused: treat as absent */ }
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OS::Sha256
{
struct Holder;
}

struct UpdateChunk
{
    int64_t offset = 0;     // sum of the sizes of the file's chunks before it
    int32_t size = 0;       // unpacked bytes, 1 to 1 MiB
    int32_t packedSize = 0; // bytes of the stored raw-DEFLATE form (the download)
    std::string sha256;     // 64 lowercase hex digits of the unpacked bytes; the chunk's name on the server
};

struct UpdateFile
{
    std::string path; // relative, '/' separators, letter case as written
    int64_t size = 0;
    std::string sha256;
    std::vector<UpdateChunk> chunks; // in order; together they cover the file
};

struct UpdateManifest
{
    std::string signedText; // the whole text as received (what "version.txt" holds)
    std::string version;
    int64_t serial = 0;
    std::string exe;
    std::vector<UpdateFile> files; // in manifest order
};

namespace ManifestReader
{
inline constexpr size_t MaxTextBytes = 16777216;
inline constexpr size_t MaxFiles = 10000;
inline constexpr int32_t MaxChunkBytes = 1048576;

// Checks the RSA PKCS #1 v1.5 SHA-256 signature of the body with the key (base64 of the big-endian
// modulus, exponent 65537), then parses. False when either fails; the output then holds nothing usable.
bool Verify(std::string_view text, std::string_view key, UpdateManifest& manifest);
// Reads and validates the body; stores the whole text in signedText. Call only through Verify, or on
// text whose signature was checked.
bool Parse(std::string_view text, std::string_view body, UpdateManifest& manifest);
// A relative path a release may name: no empty, "." or ".." parts, no drive, backslash or device names,
// nothing the updater keeps for itself at the top (".update", ".running", "version.txt").
bool IsSafePath(std::string_view path);
// A decimal number that is the whole text: optional '-', digits, within 64 bits.
bool ParseInteger(std::string_view text, int64_t& value);
} // namespace ManifestReader

namespace Base64
{
// Standard alphabet; whitespace skipped, up to two '=' at the end, missing '=' accepted. Clears the output
// first; false on any other byte or when nothing decodes.
bool Decode(std::string_view text, std::vector<uint8_t>& bytes);
} // namespace Base64

std::string LowerAscii(std::string_view text);
bool IsHexDigest(std::string_view text);
std::string HexLower(std::span<const uint8_t> bytes);

// Streaming SHA-256 with a hex result.
class Sha256Hasher
{
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    void Add(std::span<const uint8_t> bytes);
    // The digest as 64 lowercase hex digits; empty when hashing is unavailable.
    std::string Finish();

private:
    OS::Sha256::Holder* Holder = nullptr;
};

std::string Sha256Hex(std::span<const uint8_t> bytes);

inline std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
