#include "UpdateTestRelease.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include "OS/OSSeams.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateTest
{
namespace
{
EVP_PKEY* TestKey()
{
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}
} // namespace

std::string Base64Encode(const std::vector<uint8_t>& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

const std::string& PublicKey()
{
    static const std::string text = []
    {
        BIGNUM* modulus = nullptr;
        EVP_PKEY_get_bn_param(TestKey(), OSSL_PKEY_PARAM_RSA_N, &modulus);
        std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(modulus)));
        BN_bn2bin(modulus, bytes.data());
        BN_free(modulus);
        return Base64Encode(bytes);
    }();
    return text;
}

std::string Sign(const std::string& body)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::vector<uint8_t> signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, TestKey()) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(body.data()), body.size()) ==
            1)
    {
        signature.resize(length);
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size());
        signature.resize(length);
    }
    EVP_MD_CTX_free(context);
    return "signature " + Base64Encode(signature) + "\n" + body;
}

std::vector<uint8_t> Deflate(const std::string& bytes)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, bytes.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

namespace
{
struct ReleaseChunk
{
    std::string bytes;
    std::vector<uint8_t> packed;
    std::string digest;
};

std::vector<ReleaseChunk> ReleaseCut(const std::string& contents, size_t chunkBytes)
{
    std::vector<ReleaseChunk> chunks;
    for (size_t offset = 0; offset < contents.size(); offset += chunkBytes)
    {
        ReleaseChunk chunk;
        chunk.bytes = contents.substr(offset, chunkBytes);
        chunk.packed = Deflate(chunk.bytes);
        chunk.digest = Sha256Hex(AsBytes(chunk.bytes));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}
} // namespace

Release MakeRelease(int64_t serial, std::map<std::string, std::string> files, size_t chunkBytes)
{
    Release release;
    release.serial = serial;
    release.files = std::move(files);
    release.files.emplace("tarnholm", "exe");
    release.chunkBytes = chunkBytes;
    return release;
}

std::string ManifestText(const Release& release)
{
    std::string body =
        fmt::format("tarnholm-update 1\nserial {}\nversion {}\nexe {}\n", release.serial, release.version, release.exe);
    for (const auto& [path, contents] : release.files)
    {
        body += fmt::format("file {} {} {}\n", contents.size(), Sha256Hex(AsBytes(contents)), path);
        for (const ReleaseChunk& chunk : ReleaseCut(contents, release.chunkBytes))
            body += fmt::format("chunk {} {} {}\n", chunk.bytes.size(), chunk.packed.size(), chunk.digest);
    }
    body += release.extraLines;
    return Sign(body);
}

void WriteRelease(const std::string& folder, const Release& release)
{
    std::filesystem::create_directories(folder + "/manifests");
    std::filesystem::create_directories(folder + "/chunks");
    WriteFile(fmt::format("{}/manifests/{}", folder, release.serial), ManifestText(release));
    for (const auto& [path, contents] : release.files)
        for (const ReleaseChunk& chunk : ReleaseCut(contents, release.chunkBytes))
            WriteFile(folder + "/chunks/" + chunk.digest, std::string(chunk.packed.begin(), chunk.packed.end()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (auto walk = std::filesystem::recursive_directory_iterator(folder);
         walk != std::filesystem::recursive_directory_iterator(); ++walk)
    {
        const std::string relative = std::filesystem::relative(walk->path(), folder).string();
        if (relative == ".update" || relative == ".running")
        {
            if (walk->is_directory())
                walk.disable_recursion_pending();
            continue;
        }
        if (walk->is_regular_file())
            files[relative] = ReadFile(walk->path().string());
    }
    return files;
}

std::string MakeTempFolder()
{
    char pattern[] = "/tmp/qf-update-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace
{
std::string DiskFullSuffix;
size_t DiskFullBytes = 0;

ssize_t DiskFullWrite(int descriptor, const void* bytes, size_t count)
{
    char path[4096] = {};
    const ssize_t length = ::readlink(fmt::format("/proc/self/fd/{}", descriptor).c_str(), path, sizeof path - 1);
    if (!std::string_view(path, length > 0 ? static_cast<size_t>(length) : 0).ends_with(DiskFullSuffix))
        return ::write(descriptor, bytes, count);
    struct stat info = {};
    if (::fstat(descriptor, &info) == 0 && static_cast<size_t>(info.st_size) >= DiskFullBytes)
    {
        errno = ENOSPC;
        return -1;
    }
    return ::write(descriptor, bytes, std::min<size_t>(count, DiskFullBytes - static_cast<size_t>(info.st_size)));
}
} // namespace

void SetDiskFull(const std::string& suffix, size_t bytes)
{
    DiskFullSuffix = suffix;
    DiskFullBytes = bytes;
    OS::Seams::SetWrite(&DiskFullWrite);
}
} // namespace UpdateTest
