// String table assets: CSV import and parsing, key lookup, adoption of a re-import, the ".csv" importer.
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <bit>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace Quillfern
{
namespace
{
constexpr const char* LogCategory = "Localization";
constexpr const char* SourcePath = "Source/Core/Private/Localization/StringTable";

#define QF_TABLE_LOG(level, function, ...) \
    QF_LOG_AT(::Quillfern::LogLevel::level, LogCategory, SourcePath, __LINE__, function, __VA_ARGS__)

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Reads CSV rows one at a time. Cells are copied out because quoted cells unescape doubled quotes.
class CsvReader
{
public:
    explicit CsvReader(std::string_view text) : Text(text) {}

    bool AtEnd() const { return Position >= Text.size(); }

    // Reads the row at the cursor into cells; startLine receives the text line it starts on. False with
    // the error text on a malformed quoted cell.
    bool ReadRow(std::vector<std::string>& cells, uint32_t& startLine, std::string& error)
    {
        cells.clear();
        startLine = Line;
        for (;;)
        {
            std::string& cell = cells.emplace_back();
            if (Position < Text.size() && Text[Position] == '"')
            {
                if (!ReadQuoted(cell, startLine, error))
                    return false;
            }
            else
            {
                const size_t end = Text.find_first_of(",\r\n", Position);
                const size_t stop = end == std::string_view::npos ? Text.size() : end;
                cell.assign(Text.substr(Position, stop - Position));
                Position = stop;
            }
            if (Position >= Text.size())
                return true;
            const char delimiter = Text[Position++];
            if (delimiter == ',')
                continue; // a comma at the very end leaves one more, empty cell
            if (delimiter == '\r' && Position < Text.size() && Text[Position] == '\n')
                ++Position;
            ++Line;
            return true;
        }
    }

private:
    bool ReadQuoted(std::string& cell, uint32_t startLine, std::string& error)
    {
        ++Position; // opening quote
        for (;;)
        {
            if (Position >= Text.size())
            {
                error = fmt::format("row {}: unclosed quoted field", startLine);
                return false;
            }
            const char c = Text[Position];
            if (c == '"')
            {
                if (Position + 1 < Text.size() && Text[Position + 1] == '"')
                {
                    cell.push_back('"');
                    Position += 2;
                    continue;
                }
                ++Position; // closing quote
                break;
            }
            // Copy the run up to the next quote at once. Only line feeds count as new text lines, so a
            // CRLF inside a quote is one line, not two.
            const size_t next = Text.find('"', Position);
            const size_t stop = next == std::string_view::npos ? Text.size() : next;
            for (size_t i = Position; i < stop; ++i)
                if (Text[i] == '\n')
                    ++Line;
            cell.append(Text.substr(Position, stop - Position));
            Position = stop;
        }
        if (Position < Text.size())
        {
            const char after = Text[Position];
            if (after != ',' && after != '\r' && after != '\n')
            {
                error = fmt::format("row {}: text after closing quote", startLine);
                return false;
            }
        }
        return true;
    }

    std::string_view Text;
    size_t Position = 0;
    uint32_t Line = 1;
};

std::pmr::memory_resource* AssetResource() { return Memory::GetResource(MemoryTag::Asset); }
} // namespace

QF_REFLECT(StringTableAsset)
{
    type.Creatable();
}

StringTableAsset::StringTableAsset()
    : languages(AssetResource()), keys(AssetResource()), texts(AssetResource()), keyIndex(AssetResource())
{
}

StringTableAsset::~StringTableAsset() = default;

uint64_t StringTableAsset::GetTypeHash() const { return StaticType()->Hash; }

bool StringTableAsset::Import(std::string_view sourcePath)
{
    if (!FileSystem::Exists(sourcePath))
    {
        QF_TABLE_LOG(Error, "Import", "string table '{}' doesn't exist", sourcePath);
        return false;
    }
    std::string text;
    std::string error;
    if (!FileSystem::TryReadText(sourcePath, text))
        error = "the file couldn't be read";
    else if (Parse(text, error))
        return true;
    QF_TABLE_LOG(Error, "Import", "'{}' isn't a string table: {}", sourcePath, error);
    return false;
}

bool StringTableAsset::Parse(std::string_view text, std::string& error)
{
    if (text.size() > 2 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
        static_cast<uint8_t>(text[2]) == 0xBF)
        text.remove_prefix(3);
    if (text.empty())
    {
        error = "empty (expected 'key,<language>' header)";
        return false;
    }

    CsvReader reader(text);
    std::vector<std::string> cells;
    uint32_t line = 0;
    if (!reader.ReadRow(cells, line, error))
        return false;

    const std::string_view firstHeader = TrimBlanks(cells[0]);
    if (!String::EqualsIgnoreAsciiCase(firstHeader, "key"))
    {
        error = fmt::format("1st header cell is '{}' (expected 'key')", firstHeader);
        return false;
    }
    std::pmr::vector<std::pmr::string> newLanguages(AssetResource());
    for (size_t column = 1; column < cells.size(); ++column)
    {
        std::string tag = Localization::NormalizeLanguageTag(TrimBlanks(cells[column]));
        if (tag.empty())
        {
            error = fmt::format("header column {} has no language", column + 1);
            return false;
        }
        for (const std::pmr::string& earlier : newLanguages)
        {
            if (std::string_view(earlier) == tag)
            {
                error = fmt::format("header has '{}' twice", tag);
                return false;
            }
        }
        newLanguages.emplace_back(tag);
    }
    const size_t languageCount = newLanguages.size();

    std::pmr::vector<std::pmr::string> newKeys(AssetResource());
    std::pmr::vector<std::pmr::string> newTexts(AssetResource());
    std::unordered_set<std::string> taken;
    for (uint32_t row = 2; !reader.AtEnd(); ++row)
    {
        if (!reader.ReadRow(cells, line, error))
            return false;
        const std::string_view key = TrimBlanks(cells[0]);
        if (key.empty())
        {
            bool hasText = false;
            for (const std::string& cell : cells)
                hasText = hasText || !TrimBlanks(cell).empty();
            if (hasText)
                QF_TABLE_LOG(Warn, "Parse", "'{}' row {} has text but no key (skipped)", virtualPath, row);
            continue;
        }
        if (!taken.emplace(key).second)
        {
            QF_TABLE_LOG(Warn, "Parse", "'{}' row {} has duplicate key '{}' (1st used)", virtualPath, row, key);
            continue;
        }
        if (cells.size() > languageCount + 1)
            QF_TABLE_LOG(Warn, "Parse", "'{}' row {} has {} cell(s) past header (ignored)", virtualPath, row,
                         cells.size() - (languageCount + 1));
        newKeys.emplace_back(key);
        for (size_t column = 0; column < languageCount; ++column)
        {
            if (column + 1 < cells.size())
                newTexts.emplace_back(cells[column + 1]);
            else
                newTexts.emplace_back();
        }
    }

    languages = std::move(newLanguages);
    keys = std::move(newKeys);
    texts = std::move(newTexts);
    RebuildKeyIndex();
    return true;
}

uint64_t StringTableAsset::HashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

void StringTableAsset::RebuildKeyIndex()
{
    keyIndex.clear();
    if (keys.empty())
        return;
    const size_t capacity = std::bit_ceil(keys.size() + keys.size() / 4 + 1);
    keyIndex.assign(capacity, KeySlot{0, 0});
    const size_t mask = capacity - 1;
    for (size_t row = 0; row < keys.size(); ++row)
    {
        const uint64_t hash = HashKey(keys[row]);
        if (FindRow(keys[row], hash) >= 0)
            continue; // of equal keys the first row keeps the key
        size_t slot = hash & mask;
        while (keyIndex[slot].RowPlusOne != 0)
            slot = (slot + 1) & mask;
        keyIndex[slot] = KeySlot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(row + 1)};
    }
}

int64_t StringTableAsset::FindRow(std::string_view key, uint64_t keyHash) const
{
    if (keyIndex.empty())
        return -1;
    const size_t mask = keyIndex.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(keyHash >> 32);
    for (size_t slot = keyHash & mask;; slot = (slot + 1) & mask)
    {
        const KeySlot& entry = keyIndex[slot];
        if (entry.RowPlusOne == 0)
            return -1;
        if (entry.Tag == tag && keys[entry.RowPlusOne - 1] == key)
            return entry.RowPlusOne - 1;
    }
}

int32_t StringTableAsset::FindLanguage(std::string_view language) const
{
    for (size_t column = 0; column < languages.size(); ++column)
        if (languages[column] == language)
            return static_cast<int32_t>(column);
    return -1;
}

std::string_view StringTableAsset::GetText(std::string_view key, uint32_t column) const
{
    return GetTextHashed(key, HashKey(key), column);
}

std::string_view StringTableAsset::GetTextHashed(std::string_view key, uint64_t keyHash, uint32_t column) const
{
    if (column >= languages.size())
        return {};
    const int64_t row = FindRow(key, keyHash);
    return row < 0 ? std::string_view() : GetCell(static_cast<uint32_t>(row), column);
}

std::string_view StringTableAsset::GetCell(uint32_t row, uint32_t column) const
{
    if (column >= languages.size())
        return {};
    const uint64_t cell = uint64_t(row) * languages.size() + column;
    return cell < texts.size() ? std::string_view(texts[cell]) : std::string_view();
}

void StringTableAsset::AdoptReimport(Asset& fresh)
{
    auto* other = dynamic_cast<StringTableAsset*>(&fresh);
    if (other == nullptr || other == this)
        return;
    if (languages == other->languages && keys == other->keys && texts == other->texts)
        return;
    languages = other->languages;
    keys = other->keys;
    texts = other->texts;
    RebuildKeyIndex();
    ++revision;
}

StringTableImporter& StringTableImporter::Instance()
{
    static StringTableImporter importer;
    return importer;
}

uint64_t StringTableImporter::GetAssetTypeHash() const { return StringTableAsset::StaticType()->Hash; }

Asset* StringTableImporter::ImportPath(std::string_view absolutePath)
{
    Object* object = TypeRegistry::CreateInstance(StringTableAsset::StaticType(), MemoryTag::Asset);
    auto* table = dynamic_cast<StringTableAsset*>(object);
    if (table != nullptr && table->Import(absolutePath))
        return table;
    TypeRegistry::DestroyInstance(object);
    return nullptr;
}

bool StringTableImporter::WriteTemplate(MemoryBlock& out)
{
    constexpr std::string_view text = "key,en\ngreeting,Hello\n";
    out.Reset(text.size(), MemoryTag::Asset);
    std::memcpy(out.Data(), text.data(), text.size());
    return true;
}
} // namespace Quillfern
