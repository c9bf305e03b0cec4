// Fontconfig's installed-font fallback and the read-only mapping of the fonts it picks.
#include "FontconfigFallback.h"

#include <Quillfern/Core/Log.h>

#include <fontconfig/fontconfig.h>
#include <fmt/format.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillfern::UI
{
namespace
{
class FontconfigQuery final : public ISystemFontQuery
{
public:
    explicit FontconfigQuery(FcConfig* made) : config(made) {}
    ~FontconfigQuery() override { FcConfigDestroy(config); }

    bool Match(uint32_t codePoint, uint16_t weight, uint8_t italic, std::string_view language, std::string& path,
               int32_t& faceIndex) override
    {
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* charset = FcCharSetCreate();
        FcCharSetAddChar(charset, codePoint);
        FcPatternAddCharSet(pattern, FC_CHARSET, charset);
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(int(weight)));
        FcPatternAddInteger(pattern, FC_SLANT, italic != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        const std::string languageText(language);
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(languageText.c_str()));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
        bool found = false;
        for (int i = 0; sorted != nullptr && i < sorted->nfont && !found; ++i)
        {
            FcPattern* font = sorted->fonts[i];
            FcBool color = FcFalse, outline = FcTrue;
            if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color != FcFalse)
                continue;
            if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && outline == FcFalse)
                continue;
            FcCharSet* fontCharset = nullptr;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &fontCharset) != FcResultMatch ||
                FcCharSetHasChar(fontCharset, codePoint) == FcFalse)
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch)
                index = 0;
            path = reinterpret_cast<const char*>(file);
            faceIndex = index;
            found = true;
        }
        if (sorted != nullptr)
            FcFontSetDestroy(sorted);
        FcCharSetDestroy(charset);
        FcPatternDestroy(pattern);
        return found;
    }

private:
    FcConfig* config = nullptr;
};
} // namespace

std::unique_ptr<ISystemFontQuery> CreateFontconfigQuery()
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
    {
        QF_LOG_WARN("UI", "fontconfig unavailable (no installed font fallback)");
        return nullptr;
    }
    return std::make_unique<FontconfigQuery>(config);
}

std::string FontLanguageFromLocale(const char* locale)
{
    std::string language = locale != nullptr ? locale : "";
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX")
        return "en-US";
    for (char& c : language)
        if (c == '_')
            c = '-';
    return language;
}

std::unique_ptr<ISystemFontFallback> CreateSystemFontFallback()
{
    std::unique_ptr<ISystemFontQuery> query = CreateFontconfigQuery();
    if (query == nullptr)
        return nullptr;
    return std::make_unique<FontconfigFallback>(std::move(query), FontLanguageFromLocale(std::getenv("LANG")));
}

FontconfigFallback::FontconfigFallback(std::unique_ptr<ISystemFontQuery> made, std::string languageName)
    : query(std::move(made)), language(std::move(languageName)), requests(Memory::GetResource(MemoryTag::UI)),
      files(Memory::GetResource(MemoryTag::UI))
{
}

FontconfigFallback::~FontconfigFallback()
{
    for (auto& [key, file] : files)
        if (file->view != nullptr)
            munmap(file->view, size_t(file->size));
}

const MappedFont* FontconfigFallback::Find(uint32_t codePoint, uint16_t weight, uint8_t italic)
{
    const uint64_t key = uint64_t(codePoint) | uint64_t(weight) << 32 | uint64_t(italic) << 48;
    auto cached = requests.find(key);
    if (cached != requests.end())
        return cached->second;
    ++queries;
    std::string path;
    int32_t faceIndex = 0;
    const MappedFont* answer = nullptr;
    if (query != nullptr && query->Match(codePoint, weight, italic, language, path, faceIndex) && !path.empty())
        answer = MapFontFile(path, faceIndex);
    requests.emplace(key, answer);
    return answer;
}

const MappedFont* FontconfigFallback::MapFontFile(const std::string& path, int32_t faceIndex)
{
    std::pmr::string key(fmt::format("{}#{}", path, faceIndex), Memory::GetResource(MemoryTag::UI));
    auto cached = files.find(key);
    if (cached != files.end())
        return cached->second->view != nullptr ? &cached->second->font : nullptr;
    auto file = std::make_unique<MappedFontFile>();
    MappedFontFile& made = *file;
    files.emplace(std::move(key), std::move(file)); // a failure is remembered too
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
    {
        close(descriptor);
        return nullptr;
    }
    void* view = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    close(descriptor);
    if (view == MAP_FAILED)
        return nullptr;
    made.view = view;
    made.size = uint64_t(status.st_size);
    made.font = MappedFont{static_cast<const uint8_t*>(view), made.size, faceIndex};
    return &made.font;
}
} // namespace Quillfern::UI
