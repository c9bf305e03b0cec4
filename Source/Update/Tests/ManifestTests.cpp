#include "UpdateTestRelease.h"

#include "Update/UpdateManifest.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace
{
const std::string ManifestDigest(64, 'a');

std::string ManifestBody(const std::string& lines)
{
    return "tarnholm-update 1\nserial 4\nversion 1.2\nexe tarnholm\nfile 0 " + ManifestDigest + " tarnholm\n" + lines;
}

bool ManifestParses(const std::string& body, UpdateManifest& manifest)
{
    return ManifestReader::Parse("signature x\n" + body, body, manifest);
}
} // namespace

TEST(UpdateManifest, VerifiesTheSignatureOverTheBodyOnly)
{
    UpdateTest::Release release;
    release.serial = 7;
    release.files = {{"tarnholm", "binary"}, {"Data/a b.txt", std::string(3000, 'x')}};
    release.chunkBytes = 1024;
    const std::string text = UpdateTest::ManifestText(release);
    UpdateManifest manifest;
    ASSERT_TRUE(ManifestReader::Verify(text, UpdateTest::PublicKey(), manifest));
    EXPECT_EQ(manifest.serial, 7);
    EXPECT_EQ(manifest.version, "1.0");
    EXPECT_EQ(manifest.signedText, text);
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[0].path, "Data/a b.txt");
    ASSERT_EQ(manifest.files[0].chunks.size(), 3u);
    EXPECT_EQ(manifest.files[0].chunks[2].offset, 2048);
    EXPECT_EQ(manifest.files[0].chunks[2].size, 952);

    // Any changed or appended body byte fails; the signature line may end in CR LF.
    std::string changed = text;
    changed[changed.size() - 3] ^= 1;
    EXPECT_FALSE(ManifestReader::Verify(changed, UpdateTest::PublicKey(), manifest));
    EXPECT_FALSE(ManifestReader::Verify(text + "\n", UpdateTest::PublicKey(), manifest));
    std::string crlf = text;
    crlf.insert(crlf.find('\n'), "\r");
    EXPECT_TRUE(ManifestReader::Verify(crlf, UpdateTest::PublicKey(), manifest));
    // Another key, a damaged key, no signature line: refused.
    EXPECT_FALSE(ManifestReader::Verify(text, UpdateTest::PublicKey().substr(4), manifest));
    EXPECT_FALSE(ManifestReader::Verify(text, "!!", manifest));
    EXPECT_FALSE(ManifestReader::Verify(text.substr(text.find('\n') + 1), UpdateTest::PublicKey(), manifest));
    EXPECT_FALSE(ManifestReader::Verify("", UpdateTest::PublicKey(), manifest));
    EXPECT_FALSE(ManifestReader::Verify("signature", UpdateTest::PublicKey(), manifest));

    // A body with CR LF line ends is signed, yet its header is 18 bytes: refused.
    std::string body =
        "tarnholm-update 1\r\nserial 4\r\nversion 1\r\nexe tarnholm\r\nfile 0 " + ManifestDigest + " tarnholm\r\n";
    EXPECT_FALSE(ManifestReader::Verify(UpdateTest::Sign(body), UpdateTest::PublicKey(), manifest));
}

TEST(UpdateManifest, BodyRules)
{
    const std::string d = ManifestDigest;
    struct Case
    {
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {ManifestBody(""), true},
        {"tarnholm-update 1\n", false},
        {"tarnholm-update 1 \nserial 4\nversion 1\nexe tarnholm\nfile 0 " + d + " tarnholm\n", false},
        {ManifestBody("serial 0\n"), false},
        {ManifestBody("serial -4\n"), false},
        {ManifestBody("serial +4\n"), false},
        {ManifestBody("serial  4\n"), false},
        {ManifestBody("serial 99999999999999999999\n"), false},
        {ManifestBody("serial 4 x\n"), true},
        {ManifestBody("file 5 " + d + " a.txt\n"), false},
        {ManifestBody("file 0 " + d + " \n"), false},
        {ManifestBody("file 0 " + std::string(64, 'A') + " a.txt\n"), false},
        {ManifestBody("file 0 " + d + " Data/A.bin\nfile 0 " + d + " data/a.BIN\n"), false},
        {"tarnholm-update 1\nchunk 1 1 " + d + "\n" + ManifestBody("").substr(18), false},
        {ManifestBody("file 1048577 " + d + " big\nchunk 1048577 1048577 " + d + "\n"), false},
        {ManifestBody("file 1048576 " + d + " big\nchunk 1048576 1065984 " + d + "\n"), true},
        {ManifestBody("file 1048576 " + d + " big\nchunk 1048576 1065985 " + d + "\n"), false},
        {ManifestBody("file 1 " + d + " one\nchunk 1 0 " + d + "\n"), false},
        {ManifestBody("file 1 " + d + " one\nchunk 1 1 " + std::string(64, 'F') + "\n"), false},
        {ManifestBody("file 2 " + d + " two\nchunk 1 1 " + d + "\n"), false},
        {ManifestBody("exe Tarnholm\n"), true},
        {ManifestBody("exe missing\n"), false},
        {ManifestBody("version\n"), false},
        {ManifestBody("something else\n\n"), true},
    };
    for (const Case& c : cases)
    {
        UpdateManifest manifest;
        EXPECT_EQ(ManifestParses(c.body, manifest), c.accepted) << c.body;
    }

    UpdateManifest manifest;
    ASSERT_TRUE(ManifestParses(ManifestBody("file 3 " + d + " My Documents/a b.txt\nchunk 3 5 " + d + "\n"), manifest));
    EXPECT_EQ(manifest.files[1].path, "My Documents/a b.txt");
}

TEST(UpdateManifest, FileCountLimit)
{
    for (const size_t count : {size_t(10000), size_t(10001)})
    {
        std::string body = "tarnholm-update 1\nserial 1\nversion 1\nexe f0\n";
        for (size_t i = 0; i < count; ++i)
            body += fmt::format("file 0 {} f{}\n", ManifestDigest, i);
        UpdateManifest manifest;
        EXPECT_EQ(ManifestParses(body, manifest), count == 10000);
    }
}

TEST(UpdateManifest, SafePaths)
{
    for (const char* refused : {"", "/a", "a\\b", "c:a", "a//b", "a/", ".", "..", "a/../b", "dir./x", "nul", "Com3.txt",
                                "CON .log", ".update/x", ".RUNNING", "Version.txt", "a\tb", "a?b", "x "})
        EXPECT_FALSE(ManifestReader::IsSafePath(refused)) << refused;
    for (const char* accepted :
         {"com0.txt", "lpt0", "x/.update", "sub/version.txt", "Data/\xc3\xa9t\xc3\xa9.bin", "a b/c"})
        EXPECT_TRUE(ManifestReader::IsSafePath(accepted)) << accepted;
    EXPECT_FALSE(ManifestReader::IsSafePath(std::string_view("a\0b", 3)));
}

TEST(UpdateManifest, Base64AndHex)
{
    struct Case
    {
        const char* text;
        bool decodes;
        size_t bytes;
    };
    const Case cases[] = {{"QQ", true, 1},       {"QQ==", true, 1},    {"QQ===", false, 0},
                          {"QQ=A", false, 0},    {"Q Q\r\n", true, 1}, {"", false, 0},
                          {" \t\r\n", false, 0}, {"QUJD", true, 3},    {"QU*D", false, 0}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes{9, 9};
        EXPECT_EQ(Base64::Decode(c.text, bytes), c.decodes) << c.text;
        if (c.decodes)
        {
            EXPECT_EQ(bytes.size(), c.bytes) << c.text;
        }
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Base64::Decode("QUJD", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ABC");

    const uint8_t raw[] = {0x00, 0xab, 0xff};
    EXPECT_EQ(HexLower(raw), "00abff");
    EXPECT_EQ(LowerAscii("AbC\xc3\x89"), "abc\xc3\x89");
    EXPECT_EQ(Sha256Hex(AsBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256Hasher hasher;
    hasher.Add(AsBytes("a"));
    hasher.Add(AsBytes("bc"));
    EXPECT_EQ(hasher.Finish(), Sha256Hex(AsBytes("abc")));
    EXPECT_TRUE(IsHexDigest(Sha256Hex(AsBytes(""))));
    EXPECT_FALSE(IsHexDigest(std::string(63, 'a')));
}
