// Reflect block of TimeSettings, the "Time" settings category: two f32 fields, constructible in place,
// not creatable by type.
#include "TimeSettingsReflection.h"

#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeBuilder.h>

#include <new>
#include <span>

namespace Quillfern
{
namespace
{
const TypeInfo* BuildTimeSettingsType()
{
    TypeBuilder builder(HashName("TimeSettings"), sizeof(TimeSettings), alignof(TimeSettings));
    builder.SetName("TimeSettings");
    builder.SetConstruct([](void* memory) { new (memory) TimeSettings(); });
    builder.SetDestruct([](void* object) { static_cast<TimeSettings*>(object)->~TimeSettings(); });
    builder.AddField(HashName("fixedDeltaTime"), "fixedDeltaTime", TypeOf<float>(), sizeof(float), alignof(float),
                     &Detail::FieldGet<&TimeSettings::fixedDeltaTime>, &Detail::FieldSet<&TimeSettings::fixedDeltaTime>,
                     &Detail::FieldAddress<&TimeSettings::fixedDeltaTime>, FieldDefault, std::span<const Attribute>());
    builder.AddField(HashName("maximumDeltaTime"), "maximumDeltaTime", TypeOf<float>(), sizeof(float), alignof(float),
                     &Detail::FieldGet<&TimeSettings::maximumDeltaTime>,
                     &Detail::FieldSet<&TimeSettings::maximumDeltaTime>,
                     &Detail::FieldAddress<&TimeSettings::maximumDeltaTime>, FieldDefault, std::span<const Attribute>());
    return builder.Finish();
}

StaticRegistrar TimeSettingsRegistrar{&GetTimeSettingsType};
} // namespace

const TypeInfo* GetTimeSettingsType()
{
    static const TypeInfo* const registered = BuildTimeSettingsType();
    return registered;
}
} // namespace Quillfern
