#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Variant.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Quillfern;
using namespace Quillfern::Testing;

TEST(Variant, SmallValuesStayInlineAndLargeOnesTakeACoreBlock)
{
    struct Case
    {
        const char* Name;
        Variant Value;
        bool Inline;
        uint64_t HeapSize;
        uint64_t Alignment;
    };
    Case cases[] = {
        {"bool", Variant(true), true, 0, 1},
        {"str", Variant(std::string(100, 'x')), true, 0, 8},
        {"Vec4", Variant(Vec4{1, 2, 3, 4}), true, 0, 16},
        {"handle", Variant(Handle<SceneObject>(7)), true, 0, 8},
        {"40 bytes", Variant(BigValue{}), false, 40, 8},
        {"aligned to 32", Variant(OverAligned{}), false, 32, 32},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.Heap == nullptr, c.Inline);
        EXPECT_EQ(c.Value.Data(), c.Inline ? static_cast<void*>(c.Value.Inline) : c.Value.Heap);
        if (!c.Inline)
        {
            EXPECT_EQ(Memory::GetHeader(c.Value.Heap)->Size, c.HeapSize);
            EXPECT_EQ(Memory::GetHeader(c.Value.Heap)->Tag, static_cast<uint8_t>(MemoryTag::Core));
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.Value.Data()) % c.Alignment, 0u);
    }
}

TEST(Variant, EmplaceFromItsOwnValueKeepsIt)
{
    // The new value is built from the held one, which must still be alive while it is read.
    Variant text(std::string(100, 'x'));
    text.Emplace<std::string>(text.As<std::string>());
    EXPECT_EQ(text.As<std::string>(), std::string(100, 'x'));

    Variant big(BigValue{9, 8, 7, 6, 5});
    big.Emplace<BigValue>(big.As<BigValue>());
    EXPECT_EQ(big.As<BigValue>().a, 9u);
    EXPECT_EQ(big.As<BigValue>().e, 5u);

    Variant changed(std::string("abc"));
    changed.Emplace<std::string>(changed.As<std::string>() + "def");
    EXPECT_EQ(changed.As<std::string>(), "abcdef");
}

TEST(Variant, CopiesAndMovesKeepTheValue)
{
    Variant text(std::string("a string long enough to live outside any small-string buffer"));
    Variant copy(text);
    EXPECT_EQ(copy.As<std::string>(), text.As<std::string>());
    Variant moved(std::move(copy));
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(moved.As<std::string>(), text.As<std::string>());

    Variant big(BigValue{});
    big.As<BigValue>().c = 99;
    void* block = big.Heap;
    Variant takenOver(std::move(big));
    // A heap value changes owner without being moved or copied.
    EXPECT_EQ(takenOver.Heap, block);
    EXPECT_TRUE(big.IsEmpty());
    EXPECT_EQ(big.Heap, nullptr);
    EXPECT_EQ(takenOver.As<BigValue>().c, 99u);

    Variant assigned;
    assigned = takenOver;
    EXPECT_NE(assigned.Heap, takenOver.Heap);
    EXPECT_EQ(assigned.As<BigValue>().c, 99u);
    Variant& alias = assigned; // self-assignment through a second name, as containers do it
    assigned = alias;
    EXPECT_EQ(assigned.As<BigValue>().c, 99u);
}

TEST(Variant, ValuesWithoutOperationsAreNeitherCopiedNorMoved)
{
    Variant empty;
    Variant copyOfEmpty(empty);
    EXPECT_TRUE(copyOfEmpty.IsEmpty());

    Variant unknown;
    new (unknown.AllocateStorage(4, 4)) uint32_t(5);
    unknown.TypeHash = HashName("NoOperationsForThisType");
    Variant copy(unknown);
    EXPECT_TRUE(copy.IsEmpty());
    Variant moved(std::move(unknown));
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(unknown.TypeHash, HashName("NoOperationsForThisType"));
    unknown.Reset();
    EXPECT_TRUE(unknown.IsEmpty());
}

TEST(Variant, TheFirstValueOperationsRegisteredForAHashWin)
{
    static const ValueOps first{nullptr, nullptr, nullptr, 1, 1};
    static const ValueOps second{nullptr, nullptr, nullptr, 2, 2};
    const uint64_t hash = HashName("OpsRegisteredTwice");
    ValueOpsRegistry::Register(hash, &first);
    ValueOpsRegistry::Register(hash, &second);
    EXPECT_EQ(ValueOpsRegistry::Find(hash), &first);
    ValueOpsRegistry::Register(0, &second);
    EXPECT_EQ(ValueOpsRegistry::Find(0), nullptr);
    ValueOpsRegistry::Unregister(hash);
    EXPECT_EQ(ValueOpsRegistry::Find(hash), nullptr);
}

TEST(Variant, EnumsTravelAsI64)
{
    Variant value(BackgroundType::SolidColor);
    EXPECT_EQ(value.TypeHash, BuiltinHash::I64);
    EXPECT_TRUE(value.Is<int64_t>());
    EXPECT_TRUE(value.Is<BackgroundType>());
    EXPECT_EQ(value.As<int64_t>(), 1);
    Variant text("literal");
    EXPECT_EQ(text.TypeHash, BuiltinHash::Str);
    EXPECT_EQ(text.As<std::string>(), "literal");
}

namespace
{
// Writes what the log receives to standard error, where the death test looks for it.
class StderrSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::fprintf(stderr, "[%s] %s:%d %s: %s\n", event.Category.c_str(), event.SourcePath, event.Line,
                     event.Function, event.Message.c_str());
    }
    void Flush() override { std::fflush(stderr); }
};
} // namespace

TEST(VariantDeathTest, AsWithTheWrongTypeStopsWithAFatalRecord)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Variant value(2.5);
    EXPECT_DEATH(
        {
            Log::AddSink(std::make_shared<StderrSink>());
            value.As<float>();
        },
        "\\[Core\\] Source/Core/Public/Quillfern/Core/Reflection/Variant:168 As: Assertion Failed: 'Is<T>\\(\\)'\\. "
        "Variant::As<T> called with type mismatch");
}
