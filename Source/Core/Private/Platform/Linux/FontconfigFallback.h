#pragma once
// The installed-font fallback on Linux: fontconfig picks the font for a character, weight and slant; the
// chosen file is mapped read-only and stays mapped until the fallback is destroyed. The fontconfig query
// sits behind ISystemFontQuery so tests can answer it themselves.

#include <Quillfern/Core/UIFontSystem.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Quillfern::UI
{
class ISystemFontQuery
{
public:
    virtual ~ISystemFontQuery() = default;
    // The file and face index of the first suitable installed font that has the character; false for none.
    virtual bool Match(uint32_t codePoint, uint16_t weight, uint8_t italic, std::string_view language,
                       std::string& path, int32_t& faceIndex) = 0;
};

// Fontconfig's query; null (one WARN) when fontconfig can't start.
std::unique_ptr<ISystemFontQuery> CreateFontconfigQuery();

// "en_US.UTF-8" -> "en-US"; empty, "C" or "POSIX" -> "en-US".
std::string FontLanguageFromLocale(const char* locale);

class FontconfigFallback final : public ISystemFontFallback
{
public:
    FontconfigFallback(std::unique_ptr<ISystemFontQuery> query, std::string language);
    ~FontconfigFallback() override;

    const MappedFont* Find(uint32_t codePoint, uint16_t weight, uint8_t italic) override;

    uint32_t QueryCount() const { return queries; }
    size_t MappedFileCount() const { return files.size(); }
    const std::string& Language() const { return language; }

private:
    struct MappedFontFile
    {
        MappedFont font;
        void* view = nullptr;
        uint64_t size = 0;
    };
    const MappedFont* MapFontFile(const std::string& path, int32_t faceIndex);

    std::unique_ptr<ISystemFontQuery> query;
    std::string language;
    std::pmr::unordered_map<uint64_t, const MappedFont*> requests;
    std::pmr::unordered_map<std::pmr::string, std::unique_ptr<MappedFontFile>> files;
    uint32_t queries = 0;
};
} // namespace Quillfern::UI
