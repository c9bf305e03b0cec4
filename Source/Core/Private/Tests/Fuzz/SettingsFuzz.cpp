// Reads arbitrary INI text into a category of every accepted field kind, saves it and reads the saved
// values back: whatever was read once must read back to the same bits, and nothing may crash.
#include <Quillfern/Core/Config.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace Quillfern
{
enum class FuzzLevel : uint8_t
{
    Off = 0,
    On = 1,
    Max = 255,
};
QF_REFLECT_ENUM(FuzzLevel, Off, On, Max)

struct FuzzKinds
{
    QF_REFLECTED_STRUCT(FuzzKinds)
    bool b = true;
    int8_t i8 = -1;
    int16_t i16 = 2;
    int32_t i32 = 3;
    int64_t i64 = 4;
    uint8_t u8 = 5;
    uint16_t u16 = 6;
    uint32_t u32 = 7;
    uint64_t u64 = 8;
    float f32 = 0.5f;
    double f64 = 0.25;
    std::string s = "text";
    FuzzLevel e = FuzzLevel::On;
};

QF_REFLECT(FuzzKinds)
{
    type.Constructible();
    QF_FIELD(b);
    QF_FIELD(i8);
    QF_FIELD(i16);
    QF_FIELD(i32);
    QF_FIELD(i64);
    QF_FIELD(u8);
    QF_FIELD(u16);
    QF_FIELD(u32);
    QF_FIELD(u64);
    QF_FIELD(f32);
    QF_FIELD(f64);
    QF_FIELD(s);
    QF_FIELD(e);
}
} // namespace Quillfern

using namespace Quillfern;

namespace
{
const char* const FieldNames[] = {"b", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64", "s", "e"};

FuzzKinds* Declare()
{
    return static_cast<FuzzKinds*>(
        Settings::DeclareCategory("Fuzz", FuzzKinds::StaticType(), static_cast<uint8_t>(SettingsScope::Project), 0));
}

template <typename T> bool SameBits(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(a) && std::isnan(b))
            return true;
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool Same(const FuzzKinds& a, const FuzzKinds& b)
{
    return a.b == b.b && a.i8 == b.i8 && a.i16 == b.i16 && a.i32 == b.i32 && a.i64 == b.i64 && a.u8 == b.u8 &&
           a.u16 == b.u16 && a.u32 == b.u32 && a.u64 == b.u64 && SameBits(a.f32, b.f32) && SameBits(a.f64, b.f64) &&
           a.s == b.s && a.e == b.e;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Log::SetLevel(static_cast<int32_t>(LogLevel::Fatal) + 1); // nothing is queued for a log that never runs
        TypeRegistry::Start();
        return true;
    }();
    (void)started;

    std::string text(reinterpret_cast<const char*>(data), size);
    text.insert(0, "[Fuzz]\n");
    Settings::Initialize({"", "", "", text});
    FuzzKinds* first = Declare();
    if (first == nullptr)
        std::abort();
    const FuzzKinds read = *first;

    // Save stores every changed value in the Project document; those texts are what a file would hold.
    Settings::Save();
    Config saved;
    for (const char* name : FieldNames)
    {
        std::string value;
        if (Settings::GetProjectValue("Fuzz", name, value))
            saved.SetString("Fuzz", name, value);
    }
    Settings::Terminate();

    Settings::Initialize({"", "", "", saved.ToText()});
    FuzzKinds* second = Declare();
    if (second == nullptr || !Same(read, *second))
        std::abort();
    Settings::Terminate();
    return 0;
}
