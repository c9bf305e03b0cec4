#include "LocalizationTestSupport.h"

#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace Quillfern::LocalizationTest
{
namespace
{
[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

using Testing::CapturedLogRecord;
using Testing::ScopedLogCapture;

std::vector<CapturedLogRecord> OfCategory(const std::vector<CapturedLogRecord>& records, const char* category)
{
    std::vector<CapturedLogRecord> kept;
    for (const CapturedLogRecord& record : records)
        if (record.Category == category)
            kept.push_back(record);
    return kept;
}

std::string ScratchFile(const std::string& name, std::string_view contents)
{
    const auto directory = std::filesystem::temp_directory_path() / ("qf-loc-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string path = (directory / name).string();
    EXPECT_TRUE(FileSystem::WriteText(path, contents));
    return path;
}

TEST(StringTableParse, MalformedTextFailsWithItsReasonAndKeepsThePreviousContents)
{
    struct Case
    {
        const char* Name;
        std::string Text;
        const char* Error;
    };
    const Case cases[] = {
        {"empty", "", "empty (expected 'key,<language>' header)"},
        {"byte order mark alone", "\xEF\xBB\xBF", "empty (expected 'key,<language>' header)"},
        {"first header cell not key", "id,en\n", "1st header cell is 'id' (expected 'key')"},
        {"first header cell blank", " \t,en\n", "1st header cell is '' (expected 'key')"},
        {"language twice by case", "key,en,EN\n", "header has 'en' twice"},
        {"language twice by separator", "key,en_us,en-US\n", "header has 'en-US' twice"},
        {"empty language cell", "key,en,,de\n", "header column 3 has no language"},
        {"language that normalizes to nothing", "key,en,C\n", "header column 3 has no language"},
        {"unclosed quote", "key,en\nhello,\"Hi\n", "row 2: unclosed quoted field"},
        {"text ends right after the opening quote", "key,en\nhello,\"", "row 2: unclosed quoted field"},
        {"text after closing quote", "key,en\nhello,\"Hi\"x\n", "row 2: text after closing quote"},
        {"quoted header cell with a tail", "\"key\"x,en\n", "row 1: text after closing quote"},
        // The quoted line feed of row 2 moves row 3 onto text line 4.
        {"row after a two-line cell", "key,en\na,\"multi\nline\"\nb,\"x\"y\n", "row 4: text after closing quote"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TableHolder table("key,en\nkept,Kept\n");
        std::string error;
        EXPECT_FALSE(table->Parse(c.Text, error));
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(Strings(table->GetLanguages()), std::vector<std::string>{"en"});
        EXPECT_EQ(table->GetText("kept", 0), "Kept");
    }
}

TEST(StringTableParse, CellsHeaderAndQuotingReadAsWritten)
{
    struct Case
    {
        const char* Name;
        std::string Text;
        std::vector<std::string> Languages;
        std::vector<std::string> Keys;
        std::vector<std::string> Texts;
    };
    const Case cases[] = {
        {"short row leaves empty cells", "key,en,de\nhello,Hello,Hallo\nbye,Bye", {"en", "de"}, {"hello", "bye"},
         {"Hello", "Hallo", "Bye", ""}},
        {"header trimmed and normalized", "Key , en_us ,DE\n", {"en-US", "de"}, {}, {}},
        {"header alone", "key,en", {"en"}, {}, {}},
        {"no language columns", "key\nq\n", {}, {"q"}, {}},
        {"quoted commas and doubled quotes", "key,en\nq,\"Say, \"\"hi\"\", please\"\n", {"en"}, {"q"},
         {"Say, \"hi\", please"}},
        {"line feed inside quotes", "key,en\nq,\"a\nb\"\nr,c\n", {"en"}, {"q", "r"}, {"a\nb", "c"}},
        {"CRLF inside quotes kept", "key,en\nq,\"a\r\nb\"\n", {"en"}, {"q"}, {"a\r\nb"}},
        {"quote inside an unquoted cell", "key,en\nq,a\"b\n", {"en"}, {"q"}, {"a\"b"}},
        {"empty quoted cell", "key,en\nq,\"\"\n", {"en"}, {"q"}, {""}},
        {"trailing comma gives an empty last cell", "key,en,de\nq,a,\n", {"en", "de"}, {"q"}, {"a", ""}},
        {"key trimmed, text kept as is", "key,en\n q \t,  spaced  \n", {"en"}, {"q"}, {"  spaced  "}},
        {"carriage returns alone end rows", "key,en\rq,x\rr,y", {"en"}, {"q", "r"}, {"x", "y"}},
        {"keys are case-sensitive", "key,en\nHello,A\nhello,B\n", {"en"}, {"Hello", "hello"}, {"A", "B"}},
        {"UTF-8 passes through", "key,ja\ngreet,\xE3\x81\x93\xE3\x82\x93\n", {"ja"}, {"greet"}, {"\xE3\x81\x93\xE3\x82\x93"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TableHolder table;
        std::string error;
        ASSERT_TRUE(table->Parse(c.Text, error)) << error;
        EXPECT_EQ(Strings(table->GetLanguages()), c.Languages);
        EXPECT_EQ(Strings(table->GetKeys()), c.Keys);
        EXPECT_EQ(Grid(*table), c.Texts);
        for (size_t row = 0; row < c.Keys.size(); ++row)
            for (size_t column = 0; column < c.Languages.size(); ++column)
                EXPECT_EQ(table->GetText(c.Keys[row], uint32_t(column)), c.Texts[row * c.Languages.size() + column]);
    }
}

TEST(StringTableParse, ByteOrderMarkAndCrlfParseLikePlainText)
{
    const std::string plain = "key,en,de\nhello,\"Hi,\nthere\",Hallo\nbye,Bye,\n";
    std::string crlf = "\xEF\xBB\xBF";
    for (char c : plain)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Inside the quoted cell CRLF is text, so compare only what lies outside it.
    TableHolder a(plain);
    TableHolder b(crlf);
    EXPECT_EQ(Strings(a->GetLanguages()), Strings(b->GetLanguages()));
    EXPECT_EQ(Strings(a->GetKeys()), Strings(b->GetKeys()));
    EXPECT_EQ(a->GetText("bye", 0), b->GetText("bye", 0));
    EXPECT_EQ(a->GetText("hello", 1), b->GetText("hello", 1));
    EXPECT_EQ(b->GetText("hello", 0), "Hi,\r\nthere");
    // Two bytes are too short to be a mark and are read as the first header cell.
    TableHolder c;
    std::string error;
    EXPECT_FALSE(c->Parse("\xEF\xBB", error));
    EXPECT_EQ(error, "1st header cell is '\xEF\xBB' (expected 'key')");
}

TEST(StringTableParse, OddRowsWarnAndAreSkippedOrCut)
{
    ScopedLogCapture capture;
    TableHolder table;
    table->virtualPath = "Tables/ui.csv";
    std::string error;
    ASSERT_TRUE(table->Parse("key,en,de\n"
                             ",Hello\n"          // row 2: text without key
                             ",\n"               // row 3: a lone comma, silently skipped
                             "hello,Hi,Hallo\n"  // row 4
                             "hello,Again\n"     // row 5: duplicate
                             "k,a,b,c\n"         // row 6: one cell too many
                             "\n"                // row 7: an empty line
                             " \t,\" \"\n",      // row 8: blanks only
                             error))
        << error;
    const auto records = OfCategory(capture.Take(), "Localization");
    const std::vector<std::string> expected = {
        "'Tables/ui.csv' row 2 has text but no key (skipped)",
        "'Tables/ui.csv' row 5 has duplicate key 'hello' (1st used)",
        "'Tables/ui.csv' row 6 has 1 cell(s) past header (ignored)",
    };
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(records[i].Level, LogLevel::Warn);
        EXPECT_EQ(records[i].Message, expected[i]);
        EXPECT_EQ(records[i].SourcePath, "Source/Core/Private/Localization/StringTable");
    }
    EXPECT_EQ(Strings(table->GetKeys()), (std::vector<std::string>{"hello", "k"}));
    EXPECT_EQ(Grid(*table), (std::vector<std::string>{"Hi", "Hallo", "a", "b"}));
}

TEST(StringTableLookup, MissesAreEmptyAndLanguagesCompareExactly)
{
    TableHolder table("key,en,de\nhello,Hello,\n");
    EXPECT_EQ(table->FindLanguage("en"), 0);
    EXPECT_EQ(table->FindLanguage("de"), 1);
    EXPECT_EQ(table->FindLanguage("EN"), -1);
    EXPECT_EQ(table->FindLanguage("en-US"), -1);
    EXPECT_EQ(table->GetText("hello", 1), "");  // empty cell
    EXPECT_EQ(table->GetText("hello", 2), "");  // column past the header
    EXPECT_EQ(table->GetText("Hello", 0), "");  // keys are case-sensitive
    EXPECT_EQ(table->GetText("", 0), "");
}

TEST(StringTableLookup, ManyKeysAllResolveToTheirOwnRows)
{
    std::string csv = "key,en\n";
    for (int i = 0; i < 5000; ++i)
        csv += fmt::format("k{},t{}\n", i, i);
    TableHolder table(csv);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(table->GetText(fmt::format("k{}", i), 0), fmt::format("t{}", i));
    EXPECT_EQ(table->GetText("k5000", 0), "");
}

TEST(StringTableCooked, RoundTripKeepsEveryCell)
{
    TableHolder source("key,en,de,zh-Hant\nhello,Hello,Hallo,\xE4\xBD\xA0\xE5\xA5\xBD\nbye,Bye,,\nq,\"a,\n\"\"b\"\"\",,\n");
    const CookedTable cooked = Cook(*source);
    TableHolder loaded;
    CookedReader record(cooked.Record.data(), cooked.Record.size());
    CookedReader payload(cooked.Payload.data(), cooked.Payload.size());
    ASSERT_TRUE(loaded->LoadCooked(record, payload));
    EXPECT_EQ(Strings(loaded->GetLanguages()), Strings(source->GetLanguages()));
    EXPECT_EQ(Strings(loaded->GetKeys()), Strings(source->GetKeys()));
    EXPECT_EQ(Grid(*loaded), Grid(*source));
    EXPECT_EQ(loaded->GetText("q", 0), "a,\n\"b\"");
    EXPECT_EQ(payload.Remaining(), 0u);
}

// Builds a record of two counts and a payload of the given strings.
CookedTable RawCooked(uint32_t languageCount, uint32_t keyCount, const std::vector<std::string>& strings)
{
    CookedTable cooked;
    auto put32 = [](std::vector<uint8_t>& bytes, uint32_t value) {
        const auto* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + 4);
    };
    put32(cooked.Record, languageCount);
    put32(cooked.Record, keyCount);
    for (const std::string& text : strings)
    {
        put32(cooked.Payload, static_cast<uint32_t>(text.size()));
        cooked.Payload.insert(cooked.Payload.end(), text.begin(), text.end());
    }
    return cooked;
}

TEST(StringTableCooked, BadRecordsAndPayloadsAreRefusedWithoutTouchingTheTable)
{
    struct Case
    {
        const char* Name;
        CookedTable Cooked;
        size_t RecordBytes;     // the record is cut to this many bytes
        size_t PayloadCut;      // bytes removed from the payload's end
        bool RecordFailed;      // the record reader arrives failed
        bool PayloadFailed;     // the payload reader arrives failed
    };
    // 65536 x 65537 wraps to 65536 in 32 bits: a reader multiplying in 32 bits would accept this payload of
    // 65536 + 65537 + 65536 empty strings and read a grid far smaller than the counts claim.
    CookedTable wrapping = RawCooked(65536, 65537, std::vector<std::string>(65536 + 65537 + 65536));
    const Case cases[] = {
        {"record shorter than the counts", RawCooked(1, 1, {"en", "k", "t"}), 6, 0, false, false},
        {"record already failed", RawCooked(1, 1, {"en", "k", "t"}), 8, 0, true, false},
        {"payload already failed", RawCooked(1, 1, {"en", "k", "t"}), 8, 0, false, true},
        {"counts whose product wraps in 32 bits", std::move(wrapping), 8, 0, false, false},
        {"largest counts, tiny payload", RawCooked(0xFFFFFFFFu, 0xFFFFFFFFu, {"en"}), 8, 0, false, false},
        {"more strings than the payload holds", RawCooked(1, 2, {"en", "a", "b", "x"}), 8, 0, false, false},
        {"string length past the end", RawCooked(1, 1, {"en", "k", "text"}), 8, 2, false, false},
        {"length cut in half", RawCooked(1, 1, {"en", "k", ""}), 8, 2, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TableHolder table("key,en\nkept,Kept\n");
        CookedReader record(c.Cooked.Record.data(), c.RecordBytes);
        CookedReader payload(c.Cooked.Payload.data(), c.Cooked.Payload.size() - c.PayloadCut);
        record.Failed = c.RecordFailed;
        payload.Failed = c.PayloadFailed;
        EXPECT_FALSE(table->LoadCooked(record, payload));
        EXPECT_EQ(Strings(table->GetLanguages()), std::vector<std::string>{"en"});
        EXPECT_EQ(table->GetText("kept", 0), "Kept");
    }
}

TEST(StringTableCooked, EmptyCountsNeedNoPayload)
{
    TableHolder table("key,en\nkept,Kept\n");
    const CookedTable cooked = RawCooked(0, 0, {});
    CookedReader record(cooked.Record.data(), cooked.Record.size());
    CookedReader payload;
    ASSERT_TRUE(table->LoadCooked(record, payload));
    EXPECT_EQ(table->GetLanguageCount(), 0u);
    EXPECT_EQ(table->GetKeyCount(), 0u);
    EXPECT_EQ(table->GetText("kept", 0), "");
}

TEST(StringTableAdopt, RevisionMovesOnlyWhenTheContentsChange)
{
    struct Case
    {
        const char* Name;
        const char* Fresh;
        uint32_t Revision;
        const char* HelloEn;
    };
    const Case cases[] = {
        {"unchanged", "key,en,de\nhello,Hello,Hallo\n", 0, "Hello"},
        {"one text changed", "key,en,de\nhello,Hi,Hallo\n", 1, "Hi"},
        {"key added", "key,en,de\nhello,Hello,Hallo\nbye,Bye,\n", 1, "Hello"},
        {"languages reordered", "key,de,en\nhello,Hallo,Hello\n", 1, "Hello"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TableHolder live("key,en,de\nhello,Hello,Hallo\n");
        TableHolder fresh(c.Fresh);
        live->AdoptReimport(*fresh);
        EXPECT_EQ(live->GetRevision(), c.Revision);
        EXPECT_EQ(live->GetText("hello", uint32_t(live->FindLanguage("en"))), c.HelloEn);
        live->AdoptReimport(*fresh); // a second adoption of the same contents changes nothing
        EXPECT_EQ(live->GetRevision(), c.Revision);
    }
}

TEST(StringTableImport, FilesAndTheCsvImporter)
{
    ScopedLogCapture capture;
    const std::string good = ScratchFile("good.csv", "key,en\ngreeting,Hello\n");
    const std::string bad = ScratchFile("bad.csv", "id,en\n");
    const std::string missing = ScratchFile("unused.csv", "") + ".missing";

    StringTableImporter& importer = StringTableImporter::Instance();
    Asset* imported = importer.ImportPath(good);
    ASSERT_NE(imported, nullptr);
    auto* table = dynamic_cast<StringTableAsset*>(imported);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetText("greeting", 0), "Hello");
    TypeRegistry::DestroyInstance(imported);
    capture.Take();

    EXPECT_EQ(importer.ImportPath(bad), nullptr);
    EXPECT_EQ(importer.ImportPath(missing), nullptr);
    const auto records = OfCategory(capture.Take(), "Localization");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, fmt::format("'{}' isn't a string table: 1st header cell is 'id' (expected 'key')", bad));
    EXPECT_EQ(records[1].Level, LogLevel::Error);
    EXPECT_EQ(records[1].Message, fmt::format("string table '{}' doesn't exist", missing));

    // A failed re-import leaves the live table as it was.
    TableHolder live("key,en\nkept,Kept\n");
    EXPECT_FALSE(live->Import(bad));
    EXPECT_EQ(live->GetText("kept", 0), "Kept");
}

TEST(StringTableImport, NewFileTemplateIsAValidTableAndCsvMapsToTheImporter)
{
    StringTableImporter& importer = StringTableImporter::Instance();
    MemoryBlock block;
    ASSERT_TRUE(importer.WriteNewFile(0, block));
    const std::string_view text(reinterpret_cast<const char*>(block.Data()), block.Size());
    EXPECT_EQ(text, "key,en\ngreeting,Hello\n");
    TableHolder table(text);
    EXPECT_EQ(table->GetText("greeting", 0), "Hello");
    EXPECT_EQ(importer.GetAssetTypeHash(), HashName("StringTableAsset"));
    EXPECT_EQ(StringTableAsset::StaticType()->Hash, HashName("StringTableAsset"));

    AssetSource::RegisterBuiltinImporters();
    EXPECT_EQ(ImporterRegistry::FindByExtension(".CSV"), &importer);
    EXPECT_EQ(ImporterRegistry::FindByType(HashName("StringTableAsset")), &importer);
    AssetSource::UnregisterBuiltinImporters();
    EXPECT_EQ(ImporterRegistry::FindByExtension(".csv"), nullptr);
}
} // namespace
} // namespace Quillfern::LocalizationTest
