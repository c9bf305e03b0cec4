#include "Update/UpdateManifest.h"

#include "OS/OS.h"

#include <Quillfern/Core/StringUtils.h>

#include <array>
#include <charconv>
#include <unordered_set>

namespace
{
constexpr std::string_view ManifestHeader = "tarnholm-update 1";
constexpr std::string_view ManifestSignaturePrefix = "signature ";

// Cuts a body line at single spaces: at most three cuts, the rest (spaces kept) is the fourth token.
size_t ManifestTokenize(std::string_view line, std::array<std::string_view, 4>& tokens)
{
    size_t count = 0;
    while (count < 3)
    {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            break;
        tokens[count++] = line.substr(0, space);
        line.remove_prefix(space + 1);
    }
    tokens[count++] = line;
    return count;
}

bool ManifestIsReservedName(std::string_view stem)
{
    static constexpr std::string_view Names[] = {"con", "prn", "aux", "nul"};
    for (std::string_view name : Names)
        if (stem == name)
            return true;
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
        return true;
    return false;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

namespace ManifestReader
{
bool ParseInteger(std::string_view text, int64_t& value)
{
    if (text.empty() || text.front() == '+')
        return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

bool IsSafePath(std::string_view path)
{
    if (path.empty())
        return false;
    for (char c : path)
        if (c == '\0' || c == ':' || c == '\\')
            return false;
    if (path.front() == '/')
        return false;
    bool first = true;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part.back() == ' ' || part.back() == '.')
            return false;
        for (char c : part)
        {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
                return false;
        }
        std::string_view stem = part.substr(0, part.find('.'));
        while (!stem.empty() && stem.back() == ' ')
            stem.remove_suffix(1);
        if (ManifestIsReservedName(LowerAscii(stem)))
            return false;
        if (first)
        {
            const std::string lower = LowerAscii(part);
            if (lower == ".update" || lower == ".running" || lower == "version.txt")
                return false;
            first = false;
        }
        start = slash + 1;
    }
    return true;
}

bool Parse(std::string_view text, std::string_view body, UpdateManifest& manifest)
{
    manifest = UpdateManifest{};
    manifest.signedText.assign(text);

    std::unordered_set<std::string> seen;
    bool header = true;
    size_t start = 0;
    while (start < body.size())
    {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(start, end - start);
        start = end + 1;
        if (header)
        {
            if (line != ManifestHeader)
                return false;
            header = false;
            continue;
        }
        std::array<std::string_view, 4> tokens;
        const size_t count = ManifestTokenize(line, tokens);
        const std::string_view key = tokens[0];
        if (key == "serial")
        {
            if (count < 2 || !ParseInteger(tokens[1], manifest.serial))
                return false;
        }
        else if (key == "version")
            manifest.version.assign(line.size() > 8 ? line.substr(8) : std::string_view());
        else if (key == "exe")
            manifest.exe.assign(line.size() > 4 ? line.substr(4) : std::string_view());
        else if (key == "file")
        {
            UpdateFile file;
            if (count < 4 || !ParseInteger(tokens[1], file.size) || !IsSafePath(tokens[3]))
                return false;
            file.sha256.assign(tokens[2]);
            file.path.assign(tokens[3]);
            if (!seen.insert(LowerAscii(file.path)).second || seen.size() > MaxFiles)
                return false;
            manifest.files.push_back(std::move(file));
        }
        else if (key == "chunk")
        {
            int64_t size = 0;
            int64_t packed = 0;
            if (manifest.files.empty() || count < 4 || !ParseInteger(tokens[1], size) ||
                !ParseInteger(tokens[2], packed) || size < INT32_MIN || size > INT32_MAX || packed < INT32_MIN ||
                packed > INT32_MAX)
                return false;
            auto& chunks = manifest.files.back().chunks;
            UpdateChunk chunk;
            chunk.offset = chunks.empty() ? 0 : chunks.back().offset + chunks.back().size;
            chunk.size = static_cast<int32_t>(size);
            chunk.packedSize = static_cast<int32_t>(packed);
            chunk.sha256.assign(tokens[3]);
            chunks.push_back(std::move(chunk));
        }
    }
    if (header)
        return false;

    for (const UpdateFile& file : manifest.files)
    {
        int64_t total = 0;
        for (const UpdateChunk& chunk : file.chunks)
        {
            if (chunk.size < 1 || chunk.size > MaxChunkBytes)
                return false;
            if (chunk.packedSize < 1 || chunk.packedSize > chunk.size + chunk.size / 64 + 1024)
                return false;
            if (!IsHexDigest(chunk.sha256))
                return false;
            total += chunk.size;
        }
        if (total != file.size || !IsHexDigest(file.sha256))
            return false;
    }
    if (manifest.version.empty() || manifest.serial < 1 || manifest.exe.empty())
        return false;
    const std::string exe = LowerAscii(manifest.exe);
    // OS::ExeSuffix is "" here: every listed file may be the executable.
    return seen.contains(exe) && exe.ends_with(OS::ExeSuffix());
}

bool Verify(std::string_view text, std::string_view key, UpdateManifest& manifest)
{
    manifest = UpdateManifest{};
    if (text.empty() || text.size() > MaxTextBytes)
        return false;
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd < ManifestSignaturePrefix.size() ||
        !text.starts_with(ManifestSignaturePrefix))
        return false;
    std::vector<uint8_t> signature;
    std::vector<uint8_t> modulus;
    if (!Base64::Decode(text.substr(ManifestSignaturePrefix.size(), lineEnd - ManifestSignaturePrefix.size()),
                        signature) ||
        !Base64::Decode(key, modulus))
        return false;
    const std::string_view body = text.substr(lineEnd + 1);
    if (!OS::VerifyRsaSha256(AsBytes(body), signature, modulus))
        return false;
    return Parse(text, body, manifest);
}
} // namespace ManifestReader

namespace Base64
{
bool Decode(std::string_view text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    uint32_t bits = 0;
    int pending = 0;
    int pads = 0;
    for (char c : text)
    {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        if (c == '=')
        {
            if (++pads > 2)
                return false;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || pads > 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8)
        {
            pending -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> pending));
        }
    }
    return !bytes.empty();
}
} // namespace Base64

std::string LowerAscii(std::string_view text) { return Quillfern::String::ToLower(text); }

bool IsHexDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string HexLower(std::span<const uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        text[i * 2] = Digits[bytes[i] >> 4];
        text[i * 2 + 1] = Digits[bytes[i] & 15];
    }
    return text;
}

Sha256Hasher::Sha256Hasher() { (void)OS::Sha256::Begin(Holder); }
Sha256Hasher::~Sha256Hasher() { OS::Sha256::Destroy(Holder); }
void Sha256Hasher::Add(std::span<const uint8_t> bytes) { OS::Sha256::Update(Holder, bytes); }

std::string Sha256Hasher::Finish()
{
    std::array<uint8_t, 32> digest{};
    if (Holder == nullptr || OS::Sha256::Finish(Holder, digest) != 0)
        return {};
    return HexLower(digest);
}

std::string Sha256Hex(std::span<const uint8_t> bytes)
{
    // One holder per thread, reused: a chunk check costs the digest and no set-up.
    thread_local Sha256Hasher hasher;
    hasher.Add(bytes);
    return hasher.Finish();
}
