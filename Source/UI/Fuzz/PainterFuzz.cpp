// The character editor on arbitrary bytes. The first byte picks the road: the name filter (its result is
// well-formed UTF-8 and filters to itself), a look JSON text through Painter::LoadCustoms followed by an
// editor frame, or the same text stored as the local backup and taken in by the next LoadCustoms (the
// backup is then gone from the preferences).
#include "Settings/Prefs.h"
#include "UI/Tests/PainterControls.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace Quillfern;

namespace
{
std::unique_ptr<PainterTesting::EditorControls> screen;
std::filesystem::path folder;

// The UI system lives for the whole run; it goes at exit, before the leak check.
void TearDown()
{
    screen.reset();
    PainterTesting::StopSurface();
    Prefs::Unload();
    std::filesystem::remove_all(folder);
}

Painter& Editor()
{
    if (!screen)
    {
        folder = std::filesystem::temp_directory_path() / ("fuzz-painter-" + std::to_string(::getpid()));
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        Prefs::Unload();
        screen = std::make_unique<PainterTesting::EditorControls>(PainterTesting::StartSurface());
        // Registered once the widgets' process-wide records exist, so it runs before they go.
        std::atexit(&TearDown);
        if (!screen->editor.IsSetUp())
            std::abort();
    }
    return screen->editor;
}

bool WellFormed(std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const uint8_t lead = uint8_t(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                             : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3)
    {
    case 0:
    {
        const std::string name = Painter::FilterName(text);
        if (name.empty() || !WellFormed(name) || Painter::FilterName(name) != name)
            std::abort();
        break;
    }
    case 1:
        Editor().LoadCustoms(text);
        Editor().Tick();
        break;
    default:
        // A text with a line break cannot be stored as one value; the store refuses it and nothing is loaded.
        Prefs::SetString("MirlEditorBackup", text);
        Editor().LoadCustoms("{}");
        if (Prefs::Has("MirlEditorBackup"))
            std::abort();
        Editor().Tick();
        break;
    }
    return 0;
}
