#include <Quillfern/Core/DynamicLibrary.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

using namespace Quillfern;

// Found through the executable's own module: the test executable exports its symbols.
extern "C" __attribute__((visibility("default"), noinline)) int QfTestExportedFromExecutable() { return 5; }

namespace
{
bool Contains(const DynamicLibrary::ImageRange& range, const void* address)
{
    return range.start != nullptr && range.start <= address && address < range.end;
}

class LoadedTestLibrary
{
public:
    LoadedTestLibrary() : Handle(DynamicLibrary::Load(QF_TEST_LIBRARY_PATH)) {}
    ~LoadedTestLibrary() { DynamicLibrary::Free(Handle); }
    DynamicLibrary::ModuleHandle Handle;
};
} // namespace

TEST(DynamicLibrary, LoadsLibrariesAndFindsTheirSymbols)
{
    LoadedTestLibrary library;
    ASSERT_NE(library.Handle, nullptr) << DynamicLibrary::GetLastLoadError();
    EXPECT_TRUE(DynamicLibrary::GetLastLoadError().empty());

    using AnswerFunction = int (*)();
    auto answer = reinterpret_cast<AnswerFunction>(DynamicLibrary::GetSymbol(library.Handle, "QfTestLibraryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    const auto* value = static_cast<const int*>(DynamicLibrary::GetSymbol(library.Handle, "QfTestLibraryValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);

    EXPECT_EQ(DynamicLibrary::GetSymbol(library.Handle, "QfNoSuchSymbol"), nullptr);
    EXPECT_EQ(DynamicLibrary::GetSymbol(library.Handle, nullptr), nullptr);
    EXPECT_EQ(DynamicLibrary::GetSymbol(nullptr, "QfTestLibraryAnswer"), nullptr);
    // A library loaded locally does not lend its symbols to the executable.
    EXPECT_EQ(DynamicLibrary::GetSymbol(DynamicLibrary::GetExecutableModule(), "QfTestLibraryAnswer"), nullptr);
    EXPECT_NE(DynamicLibrary::GetSymbol(DynamicLibrary::GetExecutableModule(), "QfTestExportedFromExecutable"),
              nullptr);

    // Loading again hands out the same module.
    const DynamicLibrary::ModuleHandle again = DynamicLibrary::Load(QF_TEST_LIBRARY_PATH);
    EXPECT_EQ(again, library.Handle);
    DynamicLibrary::Free(again);
    DynamicLibrary::Free(nullptr);
}

TEST(DynamicLibrary, LoadFailuresNameTheSystemError)
{
    const std::string notLibrary =
        (std::filesystem::temp_directory_path() / ("qf-notlib-" + std::to_string(::getpid()) + ".so")).string();
    std::ofstream(notLibrary) << "not an ELF image";
    struct Case
    {
        const char* Name;
        std::string Path;
        const char* Expected;
    };
    const Case cases[] = {
        {"missing file", "/nonexistent/Missing.so", "error 2"},
        {"empty path", "", "error 2"},
        {"not a library", notLibrary, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::string error;
        EXPECT_EQ(DynamicLibrary::Load(c.Path, &error), nullptr);
        if (c.Expected != nullptr)
            EXPECT_EQ(error, c.Expected);
        else
            EXPECT_EQ(error.rfind("error ", 0), 0u) << error;
        EXPECT_FALSE(DynamicLibrary::GetLastLoadError().empty());
        EXPECT_EQ(DynamicLibrary::Load(c.Path), nullptr);
    }
    std::filesystem::remove(notLibrary);
}

TEST(DynamicLibrary, AddressesMapToTheirModuleAndImage)
{
    LoadedTestLibrary library;
    ASSERT_NE(library.Handle, nullptr);
    const void* inLibrary = DynamicLibrary::GetSymbol(library.Handle, "QfTestLibraryAnswer");
    const void* inExecutable = reinterpret_cast<const void*>(&QfTestExportedFromExecutable);
    auto onHeap = std::make_unique<int>(0);
    int onStack = 0;

    EXPECT_EQ(DynamicLibrary::GetModuleOf(inLibrary), library.Handle);
    EXPECT_EQ(DynamicLibrary::GetModuleOf(inExecutable), DynamicLibrary::GetExecutableModule());
    EXPECT_EQ(DynamicLibrary::GetModuleOf(nullptr), nullptr);
    EXPECT_EQ(DynamicLibrary::GetModuleOf(onHeap.get()), nullptr);
    EXPECT_EQ(DynamicLibrary::GetModuleOf(&onStack), nullptr);

    const DynamicLibrary::ImageRange libraryRange = DynamicLibrary::GetImageRange(library.Handle);
    EXPECT_TRUE(Contains(libraryRange, inLibrary));
    EXPECT_TRUE(Contains(libraryRange, DynamicLibrary::GetSymbol(library.Handle, "QfTestLibraryValue")));
    EXPECT_FALSE(Contains(libraryRange, inExecutable));
    ASSERT_NE(libraryRange.start, nullptr);
    EXPECT_EQ(std::memcmp(libraryRange.start, "\x7f" "ELF", 4), 0);

    const DynamicLibrary::ImageRange executableRange =
        DynamicLibrary::GetImageRange(DynamicLibrary::GetExecutableModule());
    EXPECT_TRUE(Contains(executableRange, inExecutable));
    EXPECT_FALSE(Contains(executableRange, inLibrary));

    // An image's start address names the image too; any other address inside it does not.
    const DynamicLibrary::ImageRange fromStart = DynamicLibrary::GetImageRange(libraryRange.start);
    EXPECT_EQ(fromStart.start, libraryRange.start);
    EXPECT_EQ(fromStart.end, libraryRange.end);
    for (const void* notImage : {inLibrary, static_cast<const void*>(static_cast<const char*>(libraryRange.start) + 1),
                                 static_cast<const void*>(onHeap.get()), static_cast<const void*>(nullptr)})
    {
        const DynamicLibrary::ImageRange range = DynamicLibrary::GetImageRange(const_cast<void*>(notImage));
        EXPECT_EQ(range.start, nullptr);
        EXPECT_EQ(range.end, nullptr);
    }
}

TEST(DynamicLibrary, FileNamesUseTheSystemsExtensions)
{
    EXPECT_STREQ(DynamicLibrary::GetExtension(), ".so");
    EXPECT_EQ(DynamicLibrary::MakeFileName("Tarnholm"), "Tarnholm.so");
    EXPECT_STREQ(DynamicLibrary::GetSymbolFileExtension(), ".debug");
}
