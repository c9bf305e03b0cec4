#pragma once
// StringTableAsset: the localized texts of one table, a grid of keys (rows) by language tags (columns).
// The source is a CSV file whose header row is "key" followed by one language tag per column; a
// packaged build loads the cooked form. Lookups cost one linear search over the few language tags and
// one hash probe of the key, and hand back views into the table that stay valid until its contents are
// replaced (Parse, LoadCooked, AdoptReimport) or the table is destroyed.
//
//   int32_t column = table->FindLanguage("de");          // tags are compared exactly: pass normalized ones
//   std::string_view text = column >= 0 ? table->GetText("greeting", uint32_t(column)) : std::string_view();
//
// Main thread only.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class StringTableAsset : public Asset
{
    QF_REFLECTED(StringTableAsset, Asset)
public:
    StringTableAsset();
    ~StringTableAsset() override;

    // Reads and parses the CSV file; one ERROR (category "Localization") and false when the file is
    // missing or is not a string table, the contents left as they were.
    bool Import(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    bool CanAdoptReimport() const override { return true; }
    // Takes over the fresh import's contents; the revision grows only when something differs.
    void AdoptReimport(Asset& fresh) override;
    // Record: u32 languageCount, u32 keyCount. Payload: languages, keys, then the key-major texts, each
    // a u32 byte length followed by the bytes.
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // False when the record or payload is short or its counts promise more strings than the payload can
    // hold; the table keeps its previous contents then.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;

    // Parses CSV text into this table. On an error the table is unchanged and error holds the reason;
    // rows that are merely odd (no key, a duplicate key, cells past the header) log a WARN and are skipped
    // or trimmed without failing.
    bool Parse(std::string_view text, std::string& error);

    // Column of the tag (exact comparison), -1 when absent.
    int32_t FindLanguage(std::string_view language) const;
    // The cell's text; empty when the column, key or cell is absent or the cell is empty.
    std::string_view GetText(std::string_view key, uint32_t column) const;
    // As GetText, with the key's HashKey computed once by a caller that probes many tables.
    std::string_view GetTextHashed(std::string_view key, uint64_t keyHash, uint32_t column) const;
    static uint64_t HashKey(std::string_view key);
    // The key's row, -1 when absent; with GetCell, a caller trying several columns probes the key once.
    int64_t FindRow(std::string_view key, uint64_t keyHash) const;
    // The cell's text; empty when the row or column is out of range.
    std::string_view GetCell(uint32_t row, uint32_t column) const;

    // Enters every key with its row, first of equal keys winning.
    void RebuildKeyIndex();

    uint32_t GetLanguageCount() const { return static_cast<uint32_t>(languages.size()); }
    uint32_t GetKeyCount() const { return static_cast<uint32_t>(keys.size()); }
    uint32_t GetRevision() const { return revision; }
    // The lists are read-only from outside: they change only through Parse, LoadCooked and
    // AdoptReimport, which rebuild the key index with them.
    const std::pmr::vector<std::pmr::string>& GetLanguages() const { return languages; }
    const std::pmr::vector<std::pmr::string>& GetKeys() const { return keys; }
    const std::pmr::vector<std::pmr::string>& GetTexts() const { return texts; }

private:
    // Normalized language tags in header order.
    std::pmr::vector<std::pmr::string> languages;
    // Keys in file order.
    std::pmr::vector<std::pmr::string> keys;
    // Key-major grid: the text of key k in language l is texts[k * languageCount + l].
    std::pmr::vector<std::pmr::string> texts;
    // Grows by one each time an adoption changes the contents.
    uint32_t revision = 0;

    // Open addressing over a power-of-two table at most 80% full: each slot holds row + 1 (0 empty)
    // and the high half of the key's hash, so a probe compares key bytes only on a tag match. Eight
    // bytes a slot keep the index small enough to stay in cache for tables of many thousand keys.
    struct KeySlot
    {
        uint32_t Tag;
        uint32_t RowPlusOne;
    };
    std::pmr::vector<KeySlot> keyIndex;
};

// Imports ".csv" files as string tables; one of the asset database's built-in importers.
class StringTableImporter final : public IAssetImporter
{
public:
    static StringTableImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    // A new table (Asset memory tag) filled from the file, or null when the import failed.
    Asset* ImportPath(std::string_view absolutePath) override;
    bool ReservedFlag() const override { return true; }
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Localization/String Table"; }
    std::string_view GetDefaultFileName() const override { return "New String Table.csv"; }
    // The text of a new file: a header row and one row.
    bool WriteTemplate(MemoryBlock& out) override;
};
} // namespace Quillfern
